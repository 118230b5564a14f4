#pragma once
// The intelligent-I/O family's controller page (node type 4): the cache policy of the standard model,
// the controller settings of the QX model, and the processor, memory and module texts of both.
#include <cstdint>
#include <string>
#include <vector>

#include "console/core/pages/iop/module_list.h"
#include "console/core/pages/common/edited_value.h"
#include "console/core/pages/common/page_presenter.h"
#include "console/core/pages/common/page_support.h"
#include "console/core/virtual_folder.h"

namespace kelm::console::pages {

class ControllerPage : public PagePresenter {
 public:
  using ControlSet = ModelSet;

  struct Controls {
    // The standard model's cache policy (cells 5-60, 10-90, 0-80).
    int flush = 0;
    int start = 0;
    int stop = 0;
    std::string cacheSize, cacheBlockSize, rwCacheSize;
    // Every model.
    std::string memory, processor, hardware;
    std::vector<ModuleRow> modules;
    // The QX model's settings.
    bool smart = false;
    bool hdCache = false;
    bool bbu = false;
    bool rebuildPriority = false;
    int autoFlush = 5;  // cell 5-60, step 5
    int bufferCount = 100;
    int bufferMax = 20;
  };
  struct Enables {
    bool cacheCommit = false;  // "&Commit" and "&Reset"
    bool cacheCells = false;
    bool smart = false, hdCache = false, bbu = false, rebuildPriority = false, autoFlush = false;
    bool settingsCommit = false;  // the second "Commit" and "Reset"
  };

  explicit ControllerPage(CDremmoralDoc& document) : PagePresenter(document) {}

  void OnUpdate(int hint, CPea* node) override;

  void SetFlush(int v);
  void SetStart(int v);
  void SetStop(int v);
  void SetSmart(bool on);
  void SetHdCache(bool on);
  void SetRebuildPriority(bool on);
  void SetAutoFlush(int v);
  // "&Commit"/"&Reset" of the cache policy; the second "Commit"/"Reset" of the controller settings.
  void CommitCachePolicy();
  void ResetCachePolicy();
  void CommitSettings();
  void ResetSettings();

  const Controls& controls() const { return c_; }
  Enables enables() const;
  ControlSet controlSet() const;
  bool modified() const { return modified_; }

 protected:
  void OnShowNode() override;

 private:
  // Reads the node; the editable controls only where untouched.
  void Fill();
  // A typed cache cell: the three cells are one policy, so the other two are kept as shown too.
  void EditCache(EditedValue<int>& cell, int v);
  void UntouchCache();
  void UntouchSettings();

  Controls c_;
  RepeatShow shown_;
  bool modified_ = false;
  int isQx6_ = 99;
  EditedValue<int> flush_{c_.flush}, start_{c_.start}, stop_{c_.stop};
  EditedValue<bool> smart_{c_.smart}, hdCache_{c_.hdCache}, rebuildPriority_{c_.rebuildPriority};
  EditedValue<int> autoFlush_{c_.autoFlush};
};

}  // namespace kelm::console::pages
