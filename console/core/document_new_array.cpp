// The disks the administrator marked for a new array, per controller.
#include <algorithm>

#include "console/core/document.h"

namespace kelm::console {

// ---- new-array disks ----

CVirtualFolder* CDremmoralDoc::NewArrayUnder(CVirtualFolder* controller) {
  // First array child of the controller flagged new, or null; a null controller gives null.
  if (!controller) return nullptr;
  for (CPea* child : controller->SubFolders(false)) {
    auto* f = dynamic_cast<CVirtualFolder*>(child);
    if (f && IsArrayType(f->nodeType()) && (f->flags() & CVirtualFolder::kFlagNew)) return f;
  }
  return nullptr;
}

// A disk's controller is its parent's parent; null at either step gives null.
CVirtualFolder* CDremmoralDoc::ControllerOfDisk(CVirtualFolder* disk) {
  CPea* channel = disk ? disk->GetParent() : nullptr;
  return channel ? dynamic_cast<CVirtualFolder*>(channel->GetParent()) : nullptr;
}

// A disk qualifies when its controller has a new array and offers CreateArray, it is not already
// marked, and StatusHighByte of its Status is 1 or 3. The slot count runs over newArrayDisks_ as a
// whole, not per controller.
bool CDremmoralDoc::CanAddToNewArray(CPea* node) {
  auto* disk = AsFolder(node);
  if (!disk || !IsDiskType(disk->nodeType())) return false;
  CVirtualFolder* controller = ControllerOfDisk(disk);
  CVirtualFolder* array = NewArrayUnder(controller);
  // controller is not null here: NewArrayUnder returns null for a null controller.
  if (!array || !controller->HasMethod("CreateArray")) return false;
  if (disk->inNewArray()) return false;
  const int high = StatusHighByte(disk->GetIntProperty("Status", 0, true));
  if (high != 1 && high != 3) return false;
  // Eight slots: a ninth disk has nowhere to go.
  return newArrayDisks_.size() < kNewArraySlots;
}

void CDremmoralDoc::AddDisksToNewArray(const std::vector<CPea*>& disks) {
  for (CPea* node : disks) {
    // Checked for each disk in turn, so a batch stops taking disks once the slots are full, and a
    // disk listed twice is skipped the second time.
    if (!CanAddToNewArray(node)) continue;
    auto* disk = AsFolder(node);
    PeaRef<CVirtualFolder> keep(disk);
    CVirtualFolder* array = NewArrayUnder(ControllerOfDisk(disk));
    auto* sc = new CShortCut();
    sc->Init(array, disk);
    // If the array refuses the short cut, it is deleted and the disk stays unmarked.
    if (array->AddChild(sc) != plat::S_OK) {
      delete sc;
      continue;
    }
    disk->setInNewArray(true);
    disk->SetFlags(CVirtualFolder::kFlagNew | CVirtualFolder::kFlagPassive,
                   CVirtualFolder::kFlagNew | CVirtualFolder::kFlagPassive);
    newArrayDisks_.push_back(PeaRef<CPea>(disk));
    // Status is set to 512 on the disk locally.
    disk->SetLocalIntProperty("Status", 512);
    if (auto* parent = dynamic_cast<CVirtualFolder*>(disk->GetParent())) {
      parent->NotifyViews(kHintChildrenChanged, parent);
    }
    array->NotifyViews(kHintChildrenChanged, array);
  }
}

// Snapshots the controller's children before a create, so TakeCreatedArray can tell the new one
// apart; a null controller clears the expectation.
void CDremmoralDoc::ExpectCreatedArray(CVirtualFolder* controller) {
  createdUnder_ = PeaRef<CVirtualFolder>(controller);
  arraysBefore_.clear();
  if (!controller) return;
  for (CPea* child : controller->SubFolders(false)) arraysBefore_.emplace_back(child);
}

// Returns the first array child not flagged new and absent from the snapshot, clearing the
// expectation then; otherwise null, keeping the snapshot for a later call.
CPea* CDremmoralDoc::TakeCreatedArray(CPea* controller) {
  if (!controller || controller != createdUnder_.get()) return nullptr;
  for (CPea* child : createdUnder_->SubFolders(false)) {
    auto* f = AsFolder(child);
    if (!f || !IsArrayType(f->nodeType()) || (f->flags() & CVirtualFolder::kFlagNew)) continue;
    const bool known = std::any_of(arraysBefore_.begin(), arraysBefore_.end(),
                                   [&](const PeaRef<CPea>& r) { return r.get() == child; });
    if (known) continue;
    createdUnder_ = {};
    arraysBefore_.clear();
    return child;
  }
  return nullptr;
}

// Removes every reference to the disk from the list; the disk's own marks stay.
void CDremmoralDoc::ForgetNewArrayDisk(CPea* disk) {
  newArrayDisks_.erase(std::remove_if(newArrayDisks_.begin(), newArrayDisks_.end(),
                                      [&](const PeaRef<CPea>& r) { return r.get() == disk; }),
                       newArrayDisks_.end());
}

// Undoes the flags and inNewArray mark of each listed disk and empties the list; the short cuts
// and the Status that AddDisksToNewArray set are left as they are.
void CDremmoralDoc::ClearNewArrayMarks() {
  for (auto& ref : newArrayDisks_) {
    if (auto* disk = dynamic_cast<CVirtualFolder*>(ref.get())) {
      disk->setInNewArray(false);
      disk->SetFlags(0, CVirtualFolder::kFlagNew | CVirtualFolder::kFlagPassive);
    }
  }
  newArrayDisks_.clear();
}

}  // namespace kelm::console
