/*
 * Declares three presenters the views read from and call into: each exposes Controls for the shown
 * values and an Enables set for which controls may be used, and edits go through EditedValue
 * members built from the Controls fields. The array page adds a Candidate list of free controller
 * disks for change mode.
 */
#pragma once
// The serial family's pages: the controller (node type 23), the enclosure box (25) and the array
// (22) in create mode (a console-made array) and change mode (conversion and expansion).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/core/pages/common/edited_value.h"
#include "console/core/pages/common/page_presenter.h"
#include "console/core/pages/common/page_support.h"
#include "console/core/pages/common/page_texts.h"
#include "console/core/virtual_folder.h"

namespace kelm::console::pages {

// Message texts defined in the source file and shown by the pages.
extern const char kSettingChangedText[];
extern const char kDiskNotFreeText[];

// Whether the node lists the method with rights for this user.
bool MethodAllowed(const CVirtualFolder* node, const char* method);

class SerialControllerPage : public PagePresenter {
 public:
  struct Controls {
    std::string comport, hardware, raidapi, firmware, memory;
    int autoFlush = 5;  // cell 5-60, step 5
    bool smart = false, rebuildPriority = false, hdCache = false, writeBack = false;
  };
  // Each flag follows whether the node allows the matching setter; apply is on when any one is.
  struct Enables {
    bool autoFlush = false, smart = false, rebuildPriority = false, hdCache = false, writeBack = false;
    bool apply = false;
  };

  explicit SerialControllerPage(CDremmoralDoc& document) : PagePresenter(document) {}
  // A refresh fills again without Untouch, so edits in progress are not reset.
  void RefreshPage() override { Fill(false); }
  void OnUpdate(int hint, CPea* node) override;

  void SetAutoFlush(int v);
  void SetSmart(bool on);
  void SetRebuildPriority(bool on);
  void SetHdCache(bool on);
  void SetWriteBack(bool on);
  void Apply();
  void Reset();

  const Controls& controls() const { return c_; }
  Enables enables() const;

 protected:
  void OnShowNode() override;

 private:
  void Fill(bool everything);
  void Untouch();

  // c_ must stay declared before the EditedValue members, which are initialised from its fields,
  // since members are constructed in declaration order.
  Controls c_;
  EditedValue<int> autoFlush_{c_.autoFlush};
  EditedValue<bool> smart_{c_.smart}, rebuildPriority_{c_.rebuildPriority}, hdCache_{c_.hdCache},
      writeBack_{c_.writeBack};
  // Its Again result decides whether OnShowNode resets the edits.
  RepeatShow shown_;
};

class SerialBoxPage : public PagePresenter {
 public:
  struct Lines {
    std::array<std::string, 3> temps;
    std::string volt5, volt12;
    // One line per fan, fanrpm1 to fanrpm8.
    std::array<FanLine, 8> fans;
  };
  explicit SerialBoxPage(CDremmoralDoc& document) : PagePresenter(document) {}
  void RefreshPage() override {
    Fill();
    Changed();
  }
  const Lines& lines() const { return l_; }

 protected:
  void OnShowNode() override { Fill(); }

 private:
  void Fill();
  Lines l_;
};

class SerialArrayPage : public PagePresenter {
 public:
  struct Controls {
    // The default level the page also uses for an array with no level in create mode.
    std::string level = std::string(kSerialLevels[4]);
    std::string name;
    int blockSize = 64;  // cell 4-64, step 2
    std::string sizeText, statusText;
    bool autoDetect = false, writeBack = false;  // shown, never sent
  };
  // A free disk of the controller that change mode offers.
  struct Candidate {
    // A counted reference, so a candidate can be matched by its disk node across refills.
    PeaRef<CVirtualFolder> disk;
    std::string text;
    bool chosen = false;
  };
  struct Enables {
    bool apply = false;  // and the mode list, block cell and disk list
    // enables() always leaves this false.
    bool checks = false;
  };

  explicit SerialArrayPage(CDremmoralDoc& document) : PagePresenter(document) {}
  void RefreshPage() override;
  void OnUpdate(int hint, CPea* node) override;

  void SetLevel(const std::string& level);
  void SetName(const std::string& name);
  void SetBlockSize(int block);
  void ChooseDisk(std::size_t index, bool chosen);
  void Apply();
  void Reset();

  bool createMode() const { return createMode_; }
  // True while the array's task byte is 0x0100 to 0x0400.
  bool busy() const;
  const Controls& controls() const { return c_; }
  const std::vector<Candidate>& candidates() const { return candidates_; }
  Enables enables() const;

 protected:
  void OnShowNode() override;

 private:
  void Fill(bool everything);
  void Untouch();
  void FindCandidates();
  std::vector<CVirtualFolder*> ControllerDisks() const;
  CVirtualFolder* Controller() const;
  void Create(CVirtualFolder* array);
  void Change(CVirtualFolder* array);

  // As on the controller page, c_ precedes the EditedValue members built from it.
  Controls c_;
  EditedValue<std::string> level_{c_.level}, name_{c_.name};
  EditedValue<int> blockSize_{c_.blockSize};
  // The array's last read Status; its bits 8-15 decide busy().
  int status_ = 0;
  bool statusRead_ = false;  // status_ holds the shown array's
  // Set from the array's kFlagNew flag on each Fill; Apply then creates instead of changing.
  bool createMode_ = false;
  std::vector<Candidate> candidates_;
  RepeatShow shown_;
};

}  // namespace kelm::console::pages
