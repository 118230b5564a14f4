/*
 * Keeps the console's marks of the tree up to date from the document's hints. OnHint chooses which
 * nodes to mark, and Mark reads each folder's held values passively, adding it to or removing it
 * from the sets. The queries count a mark only while the inTree callback still finds its node.
 * Forget drops a departed node from every set.
 */
#include "console/core/node_marks.h"

#include <string>

#include "console/core/strings.h"
#include "console/core/virtual_folder.h"

namespace kelm::console {

namespace {

// The deepest tree the marks walk on the first update (the console's own is a few levels).
constexpr int kMaxDepth = 16;

}  // namespace

void NodeMarks::OnHint(int hint, CPea* node, CPea* root) {
  switch (hint) {
    case kHintInitialUpdate:
      // The first update walks the whole tree from the root, at depths 0 through kMaxDepth.
      MarkTree(root, 0);
      return;
    case kHintChildrenChanged:
      if (!node) return;
      Mark(node);
      for (CPea::Position pos = node->GetFirstChildPosition(); CPea* child = node->GetNextChild(pos);) Mark(child);
      return;
    case kHintValuesChanged:
      Mark(node);
      return;
    case kHintChildArrived:
      if (node) Mark(node->GetParent());
      Mark(node);
      return;
    default:
      return;
  }
}

void NodeMarks::MarkTree(CPea* node, int depth) {
  if (!node || depth > kMaxDepth) return;
  Mark(node);
  for (CPea::Position pos = node->GetFirstChildPosition(); CPea* child = node->GetNextChild(pos);) {
    // As in Mark, a child is descended only when AsFolder gives back the child itself.
    if (AsFolder(child) == child) MarkTree(child, depth + 1);
  }
}

void NodeMarks::Mark(CPea* node) {
  // A short cut stands for its disk, which has its own hints.
  auto* folder = AsFolder(node);
  if (!folder || folder != node) return;
  PeaRef<CVirtualFolder> keep(folder);
  PassiveScope passive(folder);
  const int type = folder->nodeType();
  if (type == kNodeRaidSystem && folder->name() == "VANTREL_RAID") iopSystems_.insert(folder);
  if (type == kNodeSerialController) {
    if (folder->GetIntProperty("hasSpare", 0) != 0) {
      spareControllers_.insert(folder);
    } else {
      spareControllers_.erase(folder);
    }
    // Every serial controller seen stores its ArrayAct, zero included.
    arrayAct_[folder] = folder->GetIntProperty("ArrayAct", 0);
  }
  if (IsDiskType(type)) {
    const int high = StatusHighByte(folder->GetIntProperty("Status", 0));
    // A high status byte of 1 or 3 marks a free disk; any other value clears the mark.
    if (high == 1 || high == 3) {
      freeDisks_.insert(folder);
    } else {
      freeDisks_.erase(folder);
    }
  }
  if (!IsArrayType(type)) {
    // A node typed as something else is no longer an alarmed or busy array.
    alarmed_.erase(folder);
    tasked_.erase(folder);
    return;
  }
  const int status = folder->GetIntProperty("Status", 0);
  const int task = status & 0xFF00;
  // An array with a task is never alarmed. Only tasks of 0x300 and above count as blocking: status
  // 0x0250 gives task 0x0200 and clears the mark.
  if (task != 0) {
    alarmed_.erase(folder);
    if (task >= 0x300) {
      tasked_.insert(folder);
    } else {
      tasked_.erase(folder);
    }
    return;
  }
  tasked_.erase(folder);
  int word = kStrFunctional;
  // The exact 32-bit patterns are compared unsigned; any other idle status reads as Functional.
  if (static_cast<std::uint32_t>(status) == 0x80000001u) word = kStrCritical;
  if (static_cast<std::uint32_t>(status) == 0x80000002u) word = kStrOffline;
  if (word != kStrFunctional) {
    alarmed_.insert(folder);
  } else {
    alarmed_.erase(folder);
  }
  // The agent hears the state of the first two arrays the console shows.
  if (guiStatusCount_ < 2) {
    ++guiStatusCount_;
    folder->Invoke("GUI_Status", std::string(LoadString(word)));
  }
}

void NodeMarks::Forget(const CPea* node) {
  freeDisks_.erase(node);
  spareControllers_.erase(node);
  alarmed_.erase(node);
  tasked_.erase(node);
  iopSystems_.erase(node);
  arrayAct_.erase(node);
}

int NodeMarks::arrayAct(const CPea* controller) const {
  auto it = arrayAct_.find(controller);
  return it == arrayAct_.end() ? 0 : it->second;
}

bool NodeMarks::AnyInTree(const std::set<const CPea*>& nodes) const {
  for (const CPea* n : nodes) {
    // Without an inTree callback nothing counts, so notIntelligentIo reads true.
    if (inTree_ && inTree_(n)) return true;
  }
  return false;
}

}  // namespace kelm::console
