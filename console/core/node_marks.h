#pragma once
// The console's marks of the mirrored tree, kept by one object from the hints the document
// delivers, before any view hears them: whether a free disk (or a serial controller's spare) is
// there for Create Array, the arrays that are "Critical" or "Offline" (the beeper) and those running
// a task that blocks array creation, whether an intelligent-I/O subsystem is listed, each serial
// controller's "ArrayAct", and the first two "GUI_Status" reports to the agent. Labels, images and
// command rules only read them, so the order in which views build their labels decides nothing.
#include <functional>
#include <map>
#include <set>

#include "message/pea.h"

namespace kelm::console {

class CVirtualFolder;

class NodeMarks {
 public:
  // inTree tells whether a node is still below the console root: a mark of a pruned branch counts no more.
  explicit NodeMarks(std::function<bool(const CPea*)> inTree) : inTree_(std::move(inTree)) {}

  // A hint about the node: its marks follow its values (and, for a listing, its children's; for a
  // value that arrived, its parent's). Values are read as held: nothing is sent.
  void OnHint(int hint, CPea* node, CPea* root);
  // The node left the tree.
  void Forget(const CPea* node);

  bool freeDisk() const { return forcedFree_ || AnyInTree(freeDisks_) || AnyInTree(spareControllers_); }
  // A free disk is taken as there until the next listing tells (after an array was deleted); a
  // reload forgets that.
  void ForceFreeDisk(bool on) { forcedFree_ = on; }
  bool alarm() const { return AnyInTree(alarmed_); }
  bool arrayTaskRunning() const { return AnyInTree(tasked_); }
  bool notIntelligentIo() const { return !AnyInTree(iopSystems_); }
  // The "ArrayAct" of a serial controller as last seen (0 when unknown).
  int arrayAct(const CPea* controller) const;
  int guiStatusCount() const { return guiStatusCount_; }

 private:
  void Mark(CPea* node);
  void MarkTree(CPea* node, int depth);
  bool AnyInTree(const std::set<const CPea*>& nodes) const;

  std::function<bool(const CPea*)> inTree_;
  std::set<const CPea*> freeDisks_;
  std::set<const CPea*> spareControllers_;
  std::set<const CPea*> alarmed_;
  std::set<const CPea*> tasked_;
  std::set<const CPea*> iopSystems_;
  std::map<const CPea*, int> arrayAct_;
  bool forcedFree_ = false;
  int guiStatusCount_ = 0;
};

}  // namespace kelm::console
