/*
 * Presenters for the serial controller, enclosure box and array pages. Each Fill reads the
 * folder's properties into the Controls the view shows, the Set methods record edits and notify
 * through Changed, and Apply turns edits into Invoke calls on the node. A node that shown_.Again
 * does not report calls Untouch before filling; updates and refreshes fill without it. The array
 * page in change mode also keeps the controller's free disks as candidates, matched by disk node
 * across refills and checked again just before sending.
 */
#include "console/core/pages/serial/serial_pages.h"

#include <algorithm>

#include "console/core/array_action.h"
#include "console/core/document.h"
#include "console/core/strings.h"
#include "platform/base/format.h"

namespace kelm::console::pages {

const char kSettingChangedText[] = "Setting has been changed";
const char kDiskNotFreeText[] = "A chosen disk is no longer free; nothing was sent.";

// Looks the method up on the node; a null node, an unlisted method or zero rights all give false.
bool MethodAllowed(const CVirtualFolder* node, const char* method) {
  std::uint32_t rights = 0;
  return node && node->FindMethod(method, &rights) && rights != 0;
}

namespace {

bool IsFree(CVirtualFolder* disk) {
  // Bits 8-15 of the disk's Status hold its state; 1 or 3 counts as free, so Status 0x0301 is free
  // and 0x0201 is not.
  const int second = (disk->GetIntProperty("Status", 0) >> 8) & 0xFF;
  return second == 1 || second == 3;
}

}  // namespace

// --- controller ---

void SerialControllerPage::OnShowNode() { Fill(!shown_.Again(GetFolder())); }

// OnShowNode passes true when shown_.Again returns false, and Reset always passes true; only then
// are the edit states cleared before loading.
void SerialControllerPage::Fill(bool everything) {
  CVirtualFolder* node = GetFolder();
  if (!node) return;
  if (everything) Untouch();
  c_.comport = node->GetProperty("ComportStatus", "");
  c_.hardware = node->GetProperty("HWVersion", "");
  c_.raidapi = node->GetProperty("RaidapiVersion", "");
  c_.firmware = node->GetProperty("FirmwareVersion", "");
  c_.memory = node->GetProperty("MemorySize", "");
  autoFlush_.Load(node->GetIntProperty("GetAutoFlushFreq", 5));
  smart_.Load(node->GetIntProperty("GetSmart", 0) != 0);
  rebuildPriority_.Load(node->GetIntProperty("GetRebuildPriority", 0) != 0);
  hdCache_.Load(node->GetIntProperty("GetHDCache", 0) != 0);
  writeBack_.Load(node->GetIntProperty("GetWriteBackCache", 0) != 0);
  Changed();
}

void SerialControllerPage::Untouch() {
  autoFlush_.Reset();
  smart_.Reset();
  rebuildPriority_.Reset();
  hdCache_.Reset();
  writeBack_.Reset();
}

SerialControllerPage::Enables SerialControllerPage::enables() const {
  Enables e;
  CVirtualFolder* node = GetFolder();
  e.smart = MethodAllowed(node, "SetSmart");
  e.hdCache = MethodAllowed(node, "SetHDCache");
  e.writeBack = MethodAllowed(node, "SetWriteBackCache");
  e.rebuildPriority = MethodAllowed(node, "SetRebuildPriority");
  e.autoFlush = MethodAllowed(node, "SetAutoFlushFreq");
  // Apply is offered when at least one of the five setter methods is allowed.
  e.apply = e.smart || e.hdCache || e.writeBack || e.rebuildPriority || e.autoFlush;
  return e;
}

void SerialControllerPage::OnUpdate(int hint, CPea* node) {
  // Only a child arriving under this controller refills, and without Untouch, so pending edits are
  // not reset.
  if (hint == kHintChildArrived && node && node->GetParent() == GetFolder()) Fill(false);
}

void SerialControllerPage::SetAutoFlush(int v) {
  autoFlush_.Set(v);
  Changed();
}
void SerialControllerPage::SetSmart(bool on) {
  smart_.Set(on);
  Changed();
}
void SerialControllerPage::SetRebuildPriority(bool on) {
  rebuildPriority_.Set(on);
  Changed();
}
void SerialControllerPage::SetHdCache(bool on) {
  hdCache_.Set(on);
  Changed();
}
void SerialControllerPage::SetWriteBack(bool on) {
  writeBack_.Set(on);
  Changed();
}
void SerialControllerPage::Reset() { Fill(true); }

void SerialControllerPage::Apply() {
  // The counted reference keeps the node alive while the Invoke calls run.
  PeaRef<CVirtualFolder> hold(GetFolder());
  CVirtualFolder* node = hold.get();
  if (!node || !NodeInTree()) return;
  bool made = false;
  int last = 0;
  // A field is sent only if edited and allowed, and only while every earlier call returned 0, so
  // after the first failure the rest stay unsent and still edited. Values go as decimal text, a
  // bool as 0 or 1; a field is marked Sent only on a 0 reply.
  const auto send = [&](const char* method, auto& field) {
    if (last != 0 || !field.Changed() || !MethodAllowed(node, method)) return;
    made = true;
    last = node->Invoke(method, std::to_string(static_cast<int>(field.value())));
    if (last == 0) field.Sent();
  };
  send("SetSmart", smart_);
  send("SetHDCache", hdCache_);
  send("SetRebuildPriority", rebuildPriority_);
  send("SetAutoFlushFreq", autoFlush_);
  send("SetWriteBackCache", writeBack_);
  // With nothing edited and allowed there is no message and no notification.
  if (!made) return;
  if (last == 0) {
    Untouch();
    MessageText(document(), kSettingChangedText, MsgIcon::Information);
  } else {
    ConnectionError(document());
  }
  Changed();
}

// --- enclosure box ---

void SerialBoxPage::Fill() {
  l_ = Lines();
  CVirtualFolder* node = GetFolder();
  if (!node) return;
  for (int i = 0; i < 3; ++i) {
    // Temp1..Temp3 here and fanrpm1..fanrpm8 below are read with -1 as the default and handed to
    // the line formatters.
    l_.temps[i] = SerialTempLine(i + 1, node->GetIntProperty(plat::format("Temp%d", i + 1), -1));
  }
  l_.volt5 = SerialVoltLine("5V", node->GetIntProperty("Volt5", -1));
  l_.volt12 = SerialVoltLine("12V", node->GetIntProperty("Volt12", -1));
  for (int i = 0; i < 8; ++i) l_.fans[i] = SerialFanLine(i + 1, node->GetIntProperty(plat::format("fanrpm%d", i + 1), -1));
}

// --- array ---

CVirtualFolder* SerialArrayPage::Controller() const {
  CVirtualFolder* array = GetFolder();
  return array ? dynamic_cast<CVirtualFolder*>(array->GetParent()) : nullptr;
}

void SerialArrayPage::OnShowNode() {
  const bool again = shown_.Again(GetFolder());
  // A different node drops the old candidates and forgets the old status, so its first Fill does
  // not count as a task change.
  if (!again) {
    candidates_.clear();
    statusRead_ = false;
  }
  Fill(!again);
}

void SerialArrayPage::Fill(bool everything) {
  CVirtualFolder* array = GetFolder();
  if (!array) return;
  if (everything) Untouch();
  createMode_ = (array->flags() & CVirtualFolder::kFlagNew) != 0;
  const std::string level = array->GetProperty("RAID_Mode", "");
  // An empty level in create mode starts at kSerialLevels[4], the same default as Controls::level.
  level_.Load(level.empty() && createMode_ ? std::string(kSerialLevels[4]) : level);
  const std::string name = array->GetProperty("name", "");
  name_.Load(name.empty() ? "Array" : name);
  blockSize_.Load(array->GetIntProperty("Block Size", 64));
  c_.sizeText = array->GetProperty("Size", "");
  const int status = array->GetIntProperty("Status", 0);
  // A task that started or ended changes which disks are free, and a disk's state is read only
  // with its node: read them again, or the list would offer the new members.
  const bool taskChanged = statusRead_ && status != status_;
  status_ = status;
  statusRead_ = true;
  c_.statusText = ArrayStatusText(status_, array->GetIntProperty("percent", 0), true);
  c_.autoDetect = array->GetIntProperty("GetAutoSeqRandDet", 0) != 0;
  c_.writeBack = array->GetIntProperty("GetWriteBackCache", 0) != 0;
  if (createMode_) return;
  if (taskChanged) RereadDisks(ControllerDisks());
  FindCandidates();
}

void SerialArrayPage::FindCandidates() {
  std::vector<Candidate> found;
  for (CVirtualFolder* disk : ControllerDisks()) {
    if (!IsFree(disk)) continue;
    Candidate cand;
    cand.disk = PeaRef<CVirtualFolder>(disk);
    // Its channel, then the disk as the outline labels it (with its model).
    const NodeLabel label = document().BuildNodeLabel(disk);
    cand.text = disk->GetParent()->name() + "\\" + (label.node && !label.text.empty() ? label.text : disk->name());
    // A disk chosen before the refill stays chosen, matched by node, so a refill keeps the picks
    // for disks still free.
    for (const Candidate& old : candidates_) cand.chosen |= old.chosen && old.disk.get() == disk;
    found.push_back(std::move(cand));
  }
  candidates_ = std::move(found);
}

// Walks two levels: the controller's IDE-channel children, then each channel's serial-disk
// children; other node types are skipped.
std::vector<CVirtualFolder*> SerialArrayPage::ControllerDisks() const {
  std::vector<CVirtualFolder*> disks;
  CVirtualFolder* controller = Controller();
  if (!controller) return disks;
  for (CPea* c : controller->SubFolders(false)) {
    auto* channel = dynamic_cast<CVirtualFolder*>(c);
    if (!channel || channel->nodeType() != kNodeIdeChannel) continue;
    for (CPea* d : channel->SubFolders(false)) {
      auto* disk = dynamic_cast<CVirtualFolder*>(d);
      if (disk && disk->nodeType() == kNodeSerialDisk) disks.push_back(disk);
    }
  }
  return disks;
}

bool SerialArrayPage::busy() const {
  // The task byte of Status, bits 8-15: 0x0100 through 0x0400 is busy, so 0x0205 is busy and
  // 0x0500 is not.
  const int task = status_ & 0xFF00;
  return task >= 0x100 && task <= 0x400;
}

SerialArrayPage::Enables SerialArrayPage::enables() const {
  Enables e;
  CVirtualFolder* array = GetFolder();
  if (!array || busy()) return e;
  // Create mode asks the controller for CreateArray; change mode needs either method on the array
  // itself.
  e.apply = createMode_ ? MethodAllowed(Controller(), "CreateArray")
                        : MethodAllowed(array, "ArrayConversion") || MethodAllowed(array, "ArrayExpansion");
  e.checks = false;  // neither check has a send path
  return e;
}

void SerialArrayPage::RefreshPage() {
  Fill(false);
  Changed();
}

void SerialArrayPage::OnUpdate(int hint, CPea* node) {
  if (!node) return;
  if (hint == kHintChildArrived && node->GetParent() == GetFolder()) {
    Fill(false);
    Changed();
    return;
  }
  // A disk of the controller was read: the free disks may have changed.
  CVirtualFolder* disk = AsFolder(hint == kHintChildArrived ? node->GetParent() : node);
  // Only a serial disk under this array's controller can change the candidates, and only outside
  // create mode.
  if (!createMode_ && disk && disk->nodeType() == kNodeSerialDisk && disk->IsDescendantOf(Controller())) {
    FindCandidates();
    Changed();
  }
}

void SerialArrayPage::Untouch() {
  level_.Reset();
  name_.Reset();
  blockSize_.Reset();
}

void SerialArrayPage::SetLevel(const std::string& level) {
  level_.Set(level);
  Changed();
}
void SerialArrayPage::SetName(const std::string& name) {
  name_.Set(name);
  Changed();
}
void SerialArrayPage::SetBlockSize(int block) {
  blockSize_.Set(block);
  Changed();
}
void SerialArrayPage::ChooseDisk(std::size_t index, bool chosen) {
  if (index < candidates_.size()) candidates_[index].chosen = chosen;
  Changed();
}
void SerialArrayPage::Reset() {
  // Choices are cleared first because FindCandidates, reached through Fill, copies each old chosen
  // flag onto the new list.
  for (Candidate& c : candidates_) c.chosen = false;
  Fill(true);
  Changed();
}

void SerialArrayPage::Apply() {
  PeaRef<CVirtualFolder> hold(GetFolder());
  CVirtualFolder* array = hold.get();
  // enables() is checked again here, so Apply while the array is busy or without rights does
  // nothing.
  if (!array || !enables().apply) return;
  if (createMode_) {
    Create(array);
  } else {
    Change(array);
  }
  Changed();
}

void SerialArrayPage::Create(CVirtualFolder* array) {
  // Only a 64 block size can be created; any other value stops with the message and sends nothing.
  if (c_.blockSize != 64) {
    Message(document(), kStrBadBlockSize, MsgIcon::Exclamation);
    return;
  }
  NewArrayRequest r;
  r.controllerType = kNodeSerialController;
  r.diskType = kNodeSerialDisk;
  r.idProperty = "Channel";
  r.serial = true;
  r.askOptions = LevelTakesOptions(c_.level);
  r.name = c_.name;
  r.level = c_.level;
  r.blockSent = c_.blockSize;
  // Edits are reset only when the commit succeeds.
  if (CommitConsoleArray(document(), array, r)) Untouch();
}

void SerialArrayPage::Change(CVirtualFolder* array) {
  CDremmoralDoc& doc = document();
  if (!NodeInTree()) return;
  std::vector<CVirtualFolder*> chosen;
  for (const Candidate& c : candidates_) {
    if (c.chosen) chosen.push_back(c.disk.get());
  }
  // Only free disks go, as they are now.
  for (CVirtualFolder* disk : chosen) {
    // Any chosen disk that left the tree or is no longer free refreshes the candidate list and
    // stops the change.
    if (!doc.IsInTree(disk) || !IsFree(disk)) {
      FindCandidates();
      MessageText(doc, kDiskNotFreeText, MsgIcon::Exclamation);
      return;
    }
  }
  // A changed level means a conversion; otherwise chosen disks mean an expansion; with neither
  // there is nothing to send.
  const bool convert = level_.Changed();
  if (!convert && chosen.empty()) return;
  // A conversion is refused when c_.level or level_.read() is fixed; an expansion looks at
  // c_.level only.
  if (convert ? SerialLevelFixed(c_.level) || SerialLevelFixed(level_.read()) : SerialLevelFixed(c_.level)) {
    Message(doc, convert ? kStrNoConversion : kStrNoExpansion, MsgIcon::Exclamation);
    return;
  }
  // Each chosen disk's Channel value; when any is unread the disks are read again and nothing is
  // sent.
  const auto ids = MemberIds(chosen, "Channel");
  if (!ids) {
    RereadDisks(chosen);
    MessageText(doc, kMembersUnreadText, MsgIcon::Exclamation);
    return;
  }
  // Counted references keep the chosen disks alive through the confirmation box.
  std::vector<PeaRef<CVirtualFolder>> held(chosen.begin(), chosen.end());
  if (Message(doc, convert ? kStrConfirmConversion : kStrConfirmExpansion, MsgIcon::Question, MsgButtons::OkCancel) !=
      kIdOk) {
    return;
  }
  // The box may have run a nested loop: the array and the disks must still be there and free.
  if (!NodeInTree()) return;
  for (auto& d : held) {
    if (!doc.IsInTree(d.get()) || !IsFree(d.get())) {
      FindCandidates();
      MessageText(doc, kDiskNotFreeText, MsgIcon::Exclamation);
      return;
    }
  }
  // Arguments: the new level for a conversion, then the disk count and each id; an expansion onto
  // channels 2 and 3 sends 2, 2, 3.
  std::string text;
  CArgList list(text);
  if (convert) list.Add(c_.level);
  list.Add(static_cast<int>(ids->size()));
  for (int id : *ids) list.Add(id);
  array->Invoke(convert ? "ArrayConversion" : "ArrayExpansion", text);
  // After the call the choices and edits are cleared and the array is reloaded.
  for (Candidate& c : candidates_) c.chosen = false;
  Untouch();
  array->Reload();
}

}  // namespace kelm::console::pages
