#pragma once
// The rebuild wizard's logic: page 0 lists the array's member disks to choose one (for a serial
// array, the free disks of its subsystem too), page 1 names the chosen disk and Finish starts the
// rebuild. The array and the disks are held counted across the
// wizard's modal loop, in which listings can prune them.
#include <string>
#include <vector>

#include "console/core/virtual_folder.h"

namespace kelm::console {
class CDremmoralDoc;
}

namespace kelm::console::pages {

inline constexpr char kRebuildAnimation[] = "Rebuild.avi";

class RebuildWizard {
 public:
  struct Item {
    PeaRef<CVirtualFolder> disk;
    std::string label;
    int image = 0;
  };

  RebuildWizard(CDremmoralDoc& doc, CPea* array, CPea* disk);

  int page() const { return page_; }
  bool backShown() const { return page_ > 0; }
  bool nextShown() const { return page_ == 0; }
  bool finishShown() const { return page_ == 1; }

  // Page 0's list and which of its items are selected.
  const std::vector<Item>& items() const { return items_; }
  const std::vector<bool>& selected() const { return selected_; }
  // The administrator's pick, kept by disk node across refills.
  void SetSelected(std::vector<bool> selected);
  // Lists the members again, keeping the picked disks selected (the chosen one when none is picked).
  void Refill();
  // A hint about the array or one of its member disks refills page 0; true when the list changed.
  bool OnUpdate(int hint, CPea* node);

  // Page 0's Next: exactly one disk selected. False (with the message) when it stays.
  bool Next();
  void Back();
  // The chosen disk's label on page 1, "NONE" without one.
  std::string FinishLabel() const;
  // Checks the choice can be sent; true when the wizard closes.
  bool Finish();
  // After the wizard closed with Finish: asks the confirmation and starts the rebuild.
  void StartRebuild();

  CVirtualFolder* array() const { return array_.get(); }
  CVirtualFolder* chosen() const { return chosen_.get(); }

 private:
  void AddItem(CPea* disk, const std::string& prefix);
  // The controller of a serial array, whose free disks the list offers too; null otherwise.
  CVirtualFolder* SerialController() const;
  // The channel's name and a backslash before a free disk of a serial array's controller; else nothing.
  std::string ChannelPrefix(CPea* disk) const;

  CDremmoralDoc& doc_;
  PeaRef<CVirtualFolder> array_;
  PeaRef<CVirtualFolder> chosen_;
  std::vector<Item> items_;
  std::vector<bool> selected_;
  std::vector<PeaRef<CVirtualFolder>> picked_;
  bool finished_ = false;
  int page_ = 0;
};

}  // namespace kelm::console::pages
