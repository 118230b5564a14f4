/*
 * Presents an array node either as the editor of an existing array or as the create form of a
 * console-made one, which is flagged new. Fill reads the node and its parent controller. The
 * controller's IsQx6 value, 99 when absent, picks the controls: non-zero reads the two buffer
 * check boxes, zero reads the cache policies and nine statistics. Setters update EditedValue
 * fields and accumulate modified_ bits. Commit either hands a new array to CommitConsoleArray or
 * sends the changed settings of an existing one, checking after each message box that the same
 * array is still shown. RefreshPage rereads the statistics periodically, and OnUpdate folds single
 * arriving property values into the controls.
 */
#include "console/core/pages/iop/array_page.h"

#include <algorithm>

#include "console/core/array_action.h"
#include "console/core/document.h"
#include "console/core/pages/common/page_support.h"
#include "console/core/pages/common/page_texts.h"
#include "console/core/strings.h"

namespace kelm::console::pages {

// The order matches the indices of c_.stats. The same names are matched against arriving property
// names in OnUpdate.
const std::array<const char*, ArrayPage::kStatCount> ArrayPage::kStatNames = {
    "ReadCacheHit", "WriteCacheHit", "PartialReadCacheHit", "PartialWriteCacheHit", "DirtyUsage",
    "CacheAccessR", "CacheAccessW", "RAIDAccessR",          "RAIDAccessW"};

namespace {

// The index of a policy value among the list's own values (0 and 1), -1 when absent or unknown.
int PolicyIndex(CVirtualFolder* node, const char* name) {
  // Example: 2 or a missing property gives -1. The list then shows no choice, and CommitExisting
  // skips the cache policy because it requires c_.readCache >= 0.
  const int v = node->GetIntProperty(name, -1);
  return v == 0 || v == 1 ? v : -1;
}

}  // namespace

CVirtualFolder* ArrayPage::Controller() const {
  CVirtualFolder* array = GetFolder();
  // Null when there is no array, or when its parent is not a CVirtualFolder.
  return array ? dynamic_cast<CVirtualFolder*>(array->GetParent()) : nullptr;
}

ArrayPage::ControlSet ArrayPage::controlSet() const { return ModelSetOf(isQx6_); }

void ArrayPage::OnShowNode() {
  CVirtualFolder* array = GetFolder();
  const bool same = shown_.Again(array);
  if (!array) return;
  // Every edit is discarded only when shown_.Again returns false.
  Fill(!same);
}

void ArrayPage::Fill(bool everything) {
  CVirtualFolder* array = GetFolder();
  if (!array) return;
  if (everything) Untouch();
  CVirtualFolder* controller = Controller();
  // A missing controller or property gives 99, which takes the non-zero path with a block maximum
  // of 64.
  isQx6_ = controller ? controller->GetIntProperty("IsQx6", 99) : 99;
  flags_ = array->flags();
  // A console-made array, members or none, shows its members above the form.
  if (isNewArray()) document().ui().ShowAllPanes();

  c_.blockMax = isQx6_ != 0 ? 64 : 1024;
  blockSize_.Load(array->GetIntProperty("Block Size", 64));
  name_.Load(array->GetProperty("name", ""));
  const std::string level = array->GetProperty("RAID_Mode", "");
  level_.Load(level.empty() && isNewArray() ? std::string(kIopLevels[4]) : level);  // the list's first choice
  // A missing Size reads as 0 before it is formatted.
  c_.sizeText = ArraySizeText(static_cast<std::uint32_t>(array->GetIntProperty("Size", 0)));
  status_ = array->GetIntProperty("Status", 0);
  percent_ = array->GetIntProperty("percent", 0);
  // A console-made array has no state on the agent yet.
  c_.statusText = isNewArray() ? std::string() : ArrayStatusText(status_, percent_, false);
  if (isQx6_ != 0) {
    autoDetect_.Load(array->GetIntProperty("GetAutoSeqRandDet", 0) != 0);
    writeBack_.Load(array->GetIntProperty("GetWriteBackCache", 0) != 0);
  } else {
    readCache_.Load(PolicyIndex(array, "ReadCachePolicy"));
    writeCache_.Load(PolicyIndex(array, "WriteCachePolicy"));
    // This writes c_ directly rather than through the EditedValue, so a write policy shown as off
    // beneath an off read policy does not count as an edit.
    if (c_.readCache == 0) c_.writeCache = 0;
    for (int i = 0; i < kStatCount; ++i) c_.stats[i] = array->GetProperty(kStatNames[i], "");
  }
  // The counter restarts because the statistics were just read here.
  statsCounter_ = 0;
}

// Commit is enabled by any modified_ bit, by either buffer setter existing, or for a new array.
// The write cache is enabled only when the read policy is not OFF (index 0).
ArrayPage::Enables ArrayPage::enables() const {
  Enables e;
  CVirtualFolder* array = GetFolder();
  if (!array) return e;
  const bool isNew = isNewArray();
  e.autoDetect = array->HasMethod("SetAutoSeqRandDet");
  e.writeBack = array->HasMethod("SetWriteBackCache");
  e.commit = modified_ != 0 || e.autoDetect || e.writeBack || isNew;
  e.resetStats = array->HasMethod("ResetCacheStats");
  e.level = isNew;
  e.name = isNew || array->HasMethod("rename");
  e.readCache = array->HasMethod("SetCachePolicy");
  e.writeCache = e.readCache && c_.readCache != 0;
  return e;
}

void ArrayPage::Untouch() {
  for (auto* v : {&name_, &level_}) v->Reset();
  for (auto* v : {&blockSize_, &readCache_, &writeCache_}) v->Reset();
  for (auto* v : {&autoDetect_, &writeBack_}) v->Reset();
  // modified_ is cleared together with the edits it describes.
  modified_ = 0;
}

void ArrayPage::Edited(std::uint32_t modified) {
  // Bits accumulate until Untouch. The buffer setters pass 0 and add none, so their sending rests
  // on their EditedValue alone.
  modified_ |= modified;
  Changed();
}

void ArrayPage::KeepOnNewArray(const char* property, const std::string& value) {
  // A console-made array holds what was typed for it, so that it is shown again when the array is
  // selected again (after its members were added) and sent by Commit.
  CVirtualFolder* array = GetFolder();
  if (array && isNewArray()) array->SetLocalProperty(property, value);
}
void ArrayPage::SetName(const std::string& name) {
  name_.Set(name);
  KeepOnNewArray("name", name);
  Edited(kModName);
}
void ArrayPage::SetLevel(const std::string& level) {
  level_.Set(level);
  KeepOnNewArray("RAID_Mode", level);
  Edited(kModName);
}
void ArrayPage::SetBlockSize(int block) {
  blockSize_.Set(block);
  KeepOnNewArray("Block Size", std::to_string(block));
  Edited(kModName);
}
void ArrayPage::SetReadCache(int index) {
  readCache_.Set(index);
  // The write policy goes with the read policy: off with it, and kept as shown.
  writeCache_.Set(index == 0 ? 0 : c_.writeCache);
  Edited(kModCache);
}
void ArrayPage::SetWriteCache(int index) {
  writeCache_.Set(index);
  Edited(kModCache);
}
void ArrayPage::SetAutoDetect(bool on) {
  autoDetect_.Set(on);
  Edited(0);
}
void ArrayPage::SetWriteBack(bool on) {
  writeBack_.Set(on);
  Edited(0);
}

void ArrayPage::Reset() {
  Fill(true);
  Changed();
}

// Each call counts a tick. Example: from 0, calls 1 to 15 return early, and call 16 resets the
// counter and rereads the statistics. The non-zero IsQx6 path rereads nothing.
void ArrayPage::RefreshPage() {
  CVirtualFolder* array = GetFolder();
  if (!array || ++statsCounter_ <= kStatisticsPeriod) return;
  statsCounter_ = 0;
  if (isQx6_ != 0) return;
  array->SetFlags(0, CVirtualFolder::kFlagPassive);
  for (int i = 0; i < kStatCount; ++i) c_.stats[i] = array->GetProperty(kStatNames[i], "");
  Changed();
}

void ArrayPage::ResetCacheStats() {
  CVirtualFolder* array = GetFolder();
  if (!array || !array->HasMethod("ResetCacheStats")) return;
  array->Invoke("ResetCacheStats", "");
  // Setting the counter to the period makes the next RefreshPage reread the statistics at once.
  statsCounter_ = kStatisticsPeriod;
}

void ArrayPage::OnUpdate(int hint, CPea* node) {
  CVirtualFolder* array = GetFolder();
  // Only properties that are direct children of the shown array are taken.
  if (hint != kHintChildArrived || !array || !node || node->GetParent() != array || !node->IsProperty()) return;
  const std::string& name = node->name();
  const std::string& value = node->value();
  for (int i = 0; i < kStatCount; ++i) {
    if (name == kStatNames[i]) c_.stats[i] = value;
  }
  if (name == "Status") status_ = LeadingInt(value, 0);
  if (name == "percent") percent_ = LeadingInt(value, 0);
  // When either part arrives, the status text is rebuilt from both stored parts.
  if (name == "Status" || name == "percent") c_.statusText = ArrayStatusText(status_, percent_, false);
  if (name == "Size") c_.sizeText = ArraySizeText(static_cast<std::uint32_t>(LeadingInt(value, 0)));
  if (name == "name") name_.Load(value);
  if (name == "RAID_Mode") level_.Load(value);
  if (name == "Block Size") blockSize_.Load(LeadingInt(value, 64));
  if (name == "GetAutoSeqRandDet") autoDetect_.Load(LeadingInt(value, 0) != 0);
  if (name == "GetWriteBackCache") writeBack_.Load(LeadingInt(value, 0) != 0);
  Changed();
}

void ArrayPage::Commit() {
  // The hold keeps the array referenced across the message boxes that Commit may open.
  PeaRef<CVirtualFolder> hold(GetFolder());
  CVirtualFolder* array = hold.get();
  if (!array) return;
  if (isNewArray()) {
    CommitNew(array);
  } else {
    CommitExisting(array);
  }
  Changed();
}

bool ArrayPage::StillShows(CVirtualFolder* array) const {
  // A message box runs a loop in which the page may move on to another array: what was read and sent
  // for this one is not written into that one's controls.
  return GetFolder() == array && NodeInTree();
}

// Steps run in order: name validation, buffer checks, rename, cache policy, then a full refill. A
// message box after the buffer checks, a failed rename or the policy send stops the rest if
// another array is now shown.
void ArrayPage::CommitExisting(CVirtualFolder* array) {
  CDremmoralDoc& doc = document();
  if (!NodeInTree()) return;
  if ((modified_ & kModName) && !ArrayNameValid(c_.name)) {
    MessageText(doc, kBadArrayNameText, MsgIcon::Exclamation);
    return;
  }
  if (CVirtualFolder* controller = Controller()) controller->setKeepChildren(false);

  // The buffer checks: only where shown, and only what differs from the value read.
  std::optional<bool> sentAuto, sentBack;
  if (controlSet() == ControlSet::Qx) {
    int last = 0;
    bool made = false;
    if (autoDetect_.Changed()) {
      made = true;
      last = array->Invoke("SetAutoSeqRandDet", std::to_string(c_.autoDetect ? 1 : 0));
      if (last == 0) sentAuto = c_.autoDetect;
    }
    // The write-back check is sent only if the auto-detect send succeeded or was not made. A
    // single reboot message or connection error then covers both.
    if (last == 0 && writeBack_.Changed()) {
      made = true;
      last = array->Invoke("SetWriteBackCache", std::to_string(c_.writeBack ? 1 : 0));
      if (last == 0) sentBack = c_.writeBack;
    }
    if (sentAuto) autoDetect_.Sent();
    if (sentBack) writeBack_.Sent();
    if (made) {
      if (last == 0) {
        Message(doc, kStrRebootForSetting, MsgIcon::Information);
      } else {
        ConnectionError(doc);
      }
      if (!StillShows(array)) return;
    }
  }

  if ((modified_ & kModName) && array->HasMethod("rename") && name_.Changed()) {
    // The new name is set locally before the call. If the call fails, the value read earlier is
    // put back.
    const std::string before = name_.read();
    array->SetLocalProperty("name", c_.name);
    if (array->Invoke("rename", c_.name) == 0) {
      name_.Sent();
    } else {
      array->SetLocalProperty("name", before);
      ConnectionError(doc);
      if (!StillShows(array)) return;
    }
  }

  // The cache policy goes only when the read index is known. The write policy is added only when
  // reading is on and the write index is known. Example: read 1 and write 0 send both pairs, while
  // read 0 sends only ReadCachePolicy 0.
  if ((modified_ & kModCache) && controlSet() == ControlSet::Standard && array->HasMethod("SetCachePolicy") &&
      c_.readCache >= 0) {
    std::string text;
    CArgList list(text);
    list.Add("ReadCachePolicy");
    list.Add(c_.readCache);
    if (c_.readCache != 0 && c_.writeCache >= 0) {
      list.Add("WriteCachePolicy");
      list.Add(c_.writeCache);
    }
    if (array->Invoke("SetCachePolicy", text) == 0) {
      Message(doc, kStrCacheReboot, MsgIcon::Information);
    } else {
      ConnectionError(doc);
    }
    if (!StillShows(array)) return;
  }

  // The refill discards every edit. The buffer values just sent are then loaded back as the shown
  // values.
  Fill(true);
  // What was just sent stands until the agent's value arrives.
  if (sentAuto) autoDetect_.Load(*sentAuto);
  if (sentBack) writeBack_.Load(*sentBack);
}

void ArrayPage::CommitNew(CVirtualFolder* array) {
  // An invalid block size stops creation before any request is built.
  if (!BlockSizeValid(c_.blockSize)) {
    Message(document(), kStrBadBlockSize, MsgIcon::Exclamation);
    return;
  }
  NewArrayRequest r;
  r.controllerType = kNodeIopController;
  r.diskType = kNodeIopDisk;
  r.idProperty = "handle";
  // Options are asked only on the non-zero IsQx6 path and only for levels that take them.
  r.askOptions = isQx6_ != 0 && LevelTakesOptions(c_.level);
  r.name = c_.name;
  r.level = c_.level;
  r.blockSent = BlockSizeToSend(c_.level, c_.blockSize);
  // Edits are forgotten only when creation succeeds, so a failed attempt keeps the form as typed.
  if (CommitConsoleArray(document(), array, r)) {
    Untouch();
  }
}

}  // namespace kelm::console::pages
