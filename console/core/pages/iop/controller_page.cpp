/*
 * Presents an I/O controller node with two groups of edits, each with its own commit and reset.
 * The cache policy group (flush frequency and the dirty start and stop thresholds) is read only
 * when IsQx6 is 0, and the on/off and auto-flush group only otherwise. Fill reads every value on
 * each call, loading editable ones through EditedValue fields and formatting sizes and module rows
 * into c_. Since the controller sends no notice for its settings, a successful send makes the page
 * reload the node itself. OnUpdate refills whenever any child arrives under the folder.
 */
#include "console/core/pages/iop/controller_page.h"

#include "console/core/document.h"
#include "console/core/pages/common/page_support.h"
#include "console/core/pages/common/page_texts.h"
#include "console/core/strings.h"
#include "console/core/ui_services.h"
#include "platform/base/format.h"

namespace kelm::console::pages {

ControllerPage::ControlSet ControllerPage::controlSet() const { return ModelSetOf(isQx6_); }

void ControllerPage::OnShowNode() {
  CVirtualFolder* node = GetFolder();
  const bool same = shown_.Again(node);
  if (!node) return;
  // A different node forgets both groups' edits and the cache-modified flag. The same node keeps
  // them.
  if (!same) {
    UntouchCache();
    UntouchSettings();
    modified_ = false;
  }
  Fill();
}

void ControllerPage::Fill() {
  CVirtualFolder* node = GetFolder();
  if (!node) return;
  // A missing value gives 99, which counts as non-zero and reads the settings group.
  isQx6_ = node->GetIntProperty("IsQx6", 99);
  if (isQx6_ == 0) {
    flush_.Load(node->GetIntProperty("CacheFlushFrequency", 0));
    start_.Load(node->GetIntProperty("DirtyThresholdStart", 0));
    stop_.Load(node->GetIntProperty("DirtyThresholdStop", 0));
    c_.cacheSize = MegabytesText(static_cast<std::uint32_t>(node->GetIntProperty("CacheSize", 0)));
    c_.cacheBlockSize =
        plat::format("%.2f", static_cast<std::uint32_t>(node->GetIntProperty("CacheBlockSize", 0)) / 1024.0);
    c_.rwCacheSize = MegabytesText(static_cast<std::uint32_t>(node->GetIntProperty("RWCacheSize", 0)));
  }
  c_.memory = MegabytesText(static_cast<std::uint32_t>(node->GetIntProperty("ProcessorMemory", 0)));
  c_.processor = ProcessorName(node->GetIntProperty("ProcessorType", -1));
  c_.hardware = node->GetProperty("HWVersion", "");
  // Module rows are rebuilt from scratch each time. The ModuleList rows come first, followed by at
  // most one row decoded from Quorlin.
  c_.modules.clear();
  std::vector<std::uint8_t> bytes;
  if (node->GetBinaryProperty("ModuleList", bytes)) c_.modules = DecodeModuleList(bytes);
  bytes.clear();
  if (node->GetBinaryProperty("Quorlin", bytes)) {
    if (auto row = DecodeQuorlin(bytes)) c_.modules.push_back(std::move(*row));
  }
  if (isQx6_ != 0) {
    smart_.Load(node->GetIntProperty("GetSmart", 0) != 0);
    hdCache_.Load(node->GetIntProperty("GetHDCache", 0) != 0);
    rebuildPriority_.Load(node->GetIntProperty("GetRebuildPriority", 0) != 0);
    c_.bbu = false;
    autoFlush_.Load(node->GetIntProperty("GetAutoFlushFreq", 5));
    // The buffer count and maximum are written straight into c_, not through edited values.
    c_.bufferCount = node->GetIntProperty("GetBufferCount", 100);
    c_.bufferMax = node->GetIntProperty("MaxBufferCount", 20);
  }
}

void ControllerPage::UntouchCache() {
  flush_.Reset();
  start_.Reset();
  stop_.Reset();
}

void ControllerPage::UntouchSettings() {
  smart_.Reset();
  hdCache_.Reset();
  rebuildPriority_.Reset();
  autoFlush_.Reset();
}

ControllerPage::Enables ControllerPage::enables() const {
  Enables e;
  CVirtualFolder* node = GetFolder();
  if (!node) return e;
  const bool policy = node->HasMethod("SetCachePolicy");
  // Cache commit also needs an edit since the last commit or reset. The cells themselves only need
  // the method.
  e.cacheCommit = policy && modified_;
  e.cacheCells = policy;
  e.smart = node->HasMethod("SetSmart");
  e.hdCache = node->HasMethod("SetHDCache");
  e.rebuildPriority = node->HasMethod("SetRebuildPriority");
  e.autoFlush = node->HasMethod("SetAutoFlushFreq");
  e.bbu = false;  // no battery-backup state is ever read, so none is sent
  e.settingsCommit = e.smart || e.hdCache || e.rebuildPriority || e.autoFlush || node->HasMethod("SetBBU");
  return e;
}

// Setting the other two cells to their current values marks all three as edited together, so the
// policy is handled as one unit.
void ControllerPage::EditCache(EditedValue<int>& cell, int v) {
  cell.Set(v);
  for (EditedValue<int>* c : {&flush_, &start_, &stop_}) c->Set(c->value());
  modified_ = true;
  Changed();
}

void ControllerPage::SetFlush(int v) { EditCache(flush_, v); }
void ControllerPage::SetStart(int v) { EditCache(start_, v); }
void ControllerPage::SetStop(int v) { EditCache(stop_, v); }
void ControllerPage::SetSmart(bool on) {
  smart_.Set(on);
  Changed();
}
void ControllerPage::SetHdCache(bool on) {
  hdCache_.Set(on);
  Changed();
}
void ControllerPage::SetRebuildPriority(bool on) {
  rebuildPriority_.Set(on);
  Changed();
}
void ControllerPage::SetAutoFlush(int v) {
  autoFlush_.Set(v);
  Changed();
}

void ControllerPage::ResetCachePolicy() {
  modified_ = false;
  UntouchCache();
  Fill();
  Changed();
}

void ControllerPage::ResetSettings() {
  UntouchSettings();
  Fill();
  Changed();
}

void ControllerPage::OnUpdate(int hint, CPea* node) {
  CVirtualFolder* folder = GetFolder();
  if (hint != kHintChildArrived || !folder || !node || node->GetParent() != folder) return;
  Fill();
  Changed();
}

void ControllerPage::CommitCachePolicy() {
  PeaRef<CVirtualFolder> hold(GetFolder());
  CVirtualFolder* node = hold.get();
  // The page returns unless the folder is in the tree and the controller is the Standard model.
  if (!node || !NodeInTree() || controlSet() != ControlSet::Standard) return;
  CDremmoralDoc& doc = document();
  const std::string text = CachePolicyArgument(c_.flush, c_.start, c_.stop);
  // CachePolicyCheck returns a message id for an invalid combination of the three values, and 0
  // when they are valid. A non-zero id beeps and shows that message without sending.
  if (const int id = CachePolicyCheck(c_.flush, c_.start, c_.stop)) {
    doc.ui().Beep(kBeepHand);
    Message(doc, id, MsgIcon::Exclamation);
    return;
  }
  if (!node->HasMethod("SetCachePolicy")) return;
  if (node->Invoke("SetCachePolicy", text) == 0) {
    // Only a successful send clears the edits. A failure keeps them for another try.
    modified_ = false;
    UntouchCache();
    // The controller sends no change notice for its settings: the page reads them again itself.
    node->Reload();
    Message(doc, kStrCacheReboot, MsgIcon::Information);
  } else {
    ConnectionError(doc);
  }
  Changed();
}

// This group applies only when IsQx6 is non-zero. Settings go in order and stop after the first
// failed Invoke. A rebuild-priority send alone reports no result, while any failure always shows
// the connection error. Example: only rebuild priority changed and succeeded leaves made true and
// shown false, so the node reloads with no message.
void ControllerPage::CommitSettings() {
  PeaRef<CVirtualFolder> hold(GetFolder());
  CVirtualFolder* node = hold.get();
  if (!node || !NodeInTree() || isQx6_ == 0) return;
  CDremmoralDoc& doc = document();
  int last = 0;
  bool shown = false;  // a setting whose result is reported
  bool made = false;
  const auto send = [&](const char* method, auto& field, bool reported) {
    if (last != 0 || !field.Changed() || !node->HasMethod(method)) return;
    made = true;
    shown |= reported;
    last = node->Invoke(method, std::to_string(static_cast<int>(field.value())));
    if (last == 0) field.Sent();
  };
  // The battery-backup, optimisation and buffer-count controls are never shown: nothing of them goes.
  send("SetSmart", smart_, true);
  send("SetHDCache", hdCache_, true);
  send("SetRebuildPriority", rebuildPriority_, false);
  send("SetAutoFlushFreq", autoFlush_, true);
  // Edits are forgotten whether the sends succeeded or not.
  UntouchSettings();
  // The controller sends no change notice for its settings: the page reads them again itself, so
  // that shown afresh, or reset, it shows what the controller holds.
  if (made) node->Reload();
  if (made && (shown || last != 0)) {
    if (last == 0) {
      Message(doc, kStrRebootForSetting, MsgIcon::Information);
    } else {
      ConnectionError(doc);
    }
  }
  Changed();
}

}  // namespace kelm::console::pages
