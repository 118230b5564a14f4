#include "console/core/pages/iop/rebuild_wizard.h"

#include "console/core/array_action.h"
#include "console/core/document.h"
#include "console/core/pages/common/page_support.h"

namespace kelm::console::pages {

namespace {
constexpr int kStrNoDisk = 196;
constexpr int kStrTooManyDisks = 197;
constexpr char kGoneText[] = "The array or the disk is no longer present. Nothing was sent.";
}  // namespace

RebuildWizard::RebuildWizard(CDremmoralDoc& doc, CPea* array, CPea* disk)
    : doc_(doc), array_(AsFolder(array)), chosen_(AsFolder(disk)) {
  if (chosen_) page_ = 1;
  Refill();
}

void RebuildWizard::AddItem(CPea* child, const std::string& prefix) {
  CVirtualFolder* disk = AsFolder(child);
  Item item;
  item.disk = PeaRef<CVirtualFolder>(disk);
  NodeLabel label = doc_.BuildNodeLabel(child);
  item.label = label.node ? prefix + label.text : std::string("NONE");
  item.image = doc_.GetNodeImage(child);
  items_.push_back(std::move(item));
  bool on = false;
  for (const auto& p : picked_) on = on || p.get() == disk;
  if (picked_.empty()) on = disk == chosen_.get();
  selected_.push_back(on);
}

std::string RebuildWizard::ChannelPrefix(CPea* disk) const {
  CVirtualFolder* controller = SerialController();
  CPea* channel = disk ? disk->GetParent() : nullptr;
  if (!controller || !channel || channel->GetParent() != controller || NodeTypeOf(channel) != kNodeIdeChannel) return {};
  return channel->name() + "\\";
}

CVirtualFolder* RebuildWizard::SerialController() const {
  CVirtualFolder* array = array_.get();
  if (!array || array->nodeType() != kNodeSerialArray) return nullptr;
  CVirtualFolder* controller = AsFolder(array->GetParent());
  return controller && controller->nodeType() == kNodeSerialController ? controller : nullptr;
}

void RebuildWizard::Refill() {
  items_.clear();
  selected_.clear();
  CVirtualFolder* array = array_.get();
  if (!array || !doc_.IsInTree(array)) return;
  // A never-listed array is listed first; its members arrive later and refill the page.
  for (CPea* child : array->SubFolders(true)) {
    CVirtualFolder* disk = AsFolder(child);
    if (!disk || !IsDiskType(disk->nodeType())) continue;
    // Its values are listed now, so that Finish has the disk's id to send.
    if (!disk->isOpen()) disk->Refresh();
    AddItem(child, "");
  }
  // A serial subsystem rebuilds a degraded array onto a free disk, which is no member: its free
  // disks follow the members, named by their channel.
  if (CVirtualFolder* controller = SerialController()) {
    for (CPea* c : controller->SubFolders(true)) {
      CVirtualFolder* channel = AsFolder(c);
      if (!channel || channel != c || channel->nodeType() != kNodeIdeChannel) continue;
      for (CPea* d : channel->SubFolders(true)) {
        CVirtualFolder* disk = AsFolder(d);
        if (!disk || disk != d || disk->nodeType() != kNodeSerialDisk) continue;
        if (!disk->isOpen()) disk->Refresh();
        const int state = StatusHighByte(disk->GetIntProperty("Status", 0, true));
        if (state == 1 || state == 3) AddItem(disk, ChannelPrefix(disk));
      }
    }
  }
}

bool RebuildWizard::OnUpdate(int hint, CPea* node) {
  if (page_ != 0 || !array_ || !node) return false;
  bool about = (hint == kHintChildrenChanged || hint == kHintValuesChanged) && AsFolder(node) == array_.get();
  // A member disk's own values (its label, its image) or a value of one that arrived.
  CPea* disk = hint == kHintChildArrived ? node->GetParent() : hint == kHintValuesChanged ? node : nullptr;
  for (const Item& item : items_) about = about || (disk && item.disk.get() == disk);
  // The channels of a serial array's controller and their disks: the free disks come and go.
  if (CVirtualFolder* controller = SerialController(); controller && !about) {
    for (CPea* n = node; n && !about; n = n->GetParent()) {
      about = n->GetParent() == controller && NodeTypeOf(n) == kNodeIdeChannel;
    }
  }
  if (!about) return false;
  Refill();
  return true;
}

void RebuildWizard::SetSelected(std::vector<bool> selected) {
  selected.resize(items_.size(), false);
  selected_ = std::move(selected);
  picked_.clear();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (selected_[i]) picked_.push_back(items_[i].disk);
  }
}

bool RebuildWizard::Next() {
  if (page_ != 0) return false;
  int count = 0;
  std::size_t which = 0;
  for (std::size_t i = 0; i < selected_.size(); ++i) {
    if (selected_[i]) {
      ++count;
      which = i;
    }
  }
  if (count == 0) {
    doc_.ui().Beep(kBeepHand);
    Message(doc_, kStrNoDisk, MsgIcon::Exclamation);
    return false;
  }
  if (count > 1) {
    Message(doc_, kStrTooManyDisks, MsgIcon::Exclamation);
    return false;
  }
  chosen_ = items_[which].disk;
  page_ = 1;
  return true;
}

void RebuildWizard::Back() {
  if (page_ == 0) return;
  page_ = 0;
  Refill();
}

std::string RebuildWizard::FinishLabel() const {
  CVirtualFolder* disk = chosen_.get();
  if (!disk || !doc_.IsInTree(disk)) return "NONE";
  NodeLabel label = doc_.BuildNodeLabel(disk);
  return label.node && !label.text.empty() ? ChannelPrefix(disk) + label.text : std::string("NONE");
}

bool RebuildWizard::Finish() {
  PeaRef<CVirtualFolder> array = array_;
  PeaRef<CVirtualFolder> disk = chosen_;
  if (!array || !disk || !doc_.IsInTree(array.get()) || !doc_.IsInTree(disk.get())) {
    MessageText(doc_, kGoneText, MsgIcon::Exclamation);
    return true;
  }
  // The rebuild names the disk by an id the agent gave; one not read yet would send an empty id.
  const int type = array->nodeType();
  const char* id = type == kNodeIopArray ? "DiskHandle" : type == kNodeIdeArray ? "handle" : "Channel";
  if (!ReadNoQuery(disk.get(), id) || ReadNoQuery(disk.get(), id)->empty()) {
    disk->Refresh();
    MessageText(doc_, kMembersUnreadText, MsgIcon::Exclamation);
    return false;
  }
  finished_ = true;
  return true;
}

void RebuildWizard::StartRebuild() {
  if (!finished_) return;
  finished_ = false;
  PeaRef<CVirtualFolder> array = array_;
  PeaRef<CVirtualFolder> disk = chosen_;
  if (!array || !disk || !doc_.IsInTree(array.get()) || !doc_.IsInTree(disk.get())) {
    MessageText(doc_, kGoneText, MsgIcon::Exclamation);
    return;
  }
  // The confirmation comes once the sheet is closed, over the main window.
  CArrayAction(&doc_, array.get()).RebuildArray(kActStart, disk.get());
}

}  // namespace kelm::console::pages
