/*
 * Builds the intelligent-I/O controller form: hardware labels, a System Cache Policy group with
 * its own Reset/Commit, a settings panel of rebuild, controller, cache and disk groups with a
 * second Reset/Commit pair, and a module tree, then binds them to ControllerPage.
 * page_.controlSet() shows the policy group or the settings panel, values come from
 * page_.controls(), enabling comes from page_.enables(), and each button pair calls its own commit
 * or reset on the page, so cache policy and settings are committed apart.
 */
#include "console/forms/iop/iop_forms.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "console/controls/control_rules.h"
#include "console/controls/spin_edit_cell.h"

namespace kelm::console::pages {

CCtrlrView::CCtrlrView(ControllerPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setAccessibleName(QStringLiteral("Controller"));
  auto* top = new QVBoxLayout(this);
  auto* info = new QFormLayout();
  memory_ = new QLabel(this);
  processor_ = new QLabel(this);
  hardware_ = new QLabel(this);
  info->addRow(QStringLiteral("Memory Size (MB)"), memory_);
  info->addRow(QStringLiteral("Processor"), processor_);
  info->addRow(QStringLiteral("Hardware"), hardware_);
  top->addLayout(info);

  auto* policy = new QGroupBox(QStringLiteral("System Cache Policy"), this);
  auto* pl = new QFormLayout(policy);
  flush_ = Cell("Flush Frequency (sec)", policy);
  start_ = Cell("Dirty Threshold Start (%)", policy);
  stop_ = Cell("Dirty Threshold Stop (%)", policy);
  cacheSize_ = new QLabel(policy);
  cacheBlock_ = new QLabel(policy);
  rwCache_ = new QLabel(policy);
  pl->addRow(QStringLiteral("Flush Frequency (sec)"), flush_);
  pl->addRow(QStringLiteral("Dirty Threshold Start (%)"), start_);
  pl->addRow(QStringLiteral("Dirty Threshold Stop (%)"), stop_);
  pl->addRow(QStringLiteral("Total Cache Size (MB)"), cacheSize_);
  pl->addRow(QStringLiteral("Cache Block Size (KB)"), cacheBlock_);
  pl->addRow(QStringLiteral("R/W Cache Size (MB)"), rwCache_);
  auto* pb = new QHBoxLayout();
  resetPolicy_ = Button(kResetCaption, policy);
  commitPolicy_ = Button(kCommitCaption, policy);
  pb->addStretch();
  pb->addWidget(resetPolicy_);
  pb->addWidget(commitPolicy_);
  pl->addRow(pb);
  policy_ = policy;
  top->addWidget(policy);

  // The four settings groups and their buttons sit in one plain widget so the control set can show
  // or hide them as a block; its zero margins keep the groups from being inset further.
  auto* settings = new QWidget(this);
  auto* sl = new QVBoxLayout(settings);
  sl->setContentsMargins(0, 0, 0, 0);
  auto* rebuildBox = new QGroupBox(QStringLiteral("Rebuild Setting"), settings);
  rebuild_ = Check("High Rebuild Priority", rebuildBox);
  (new QVBoxLayout(rebuildBox))->addWidget(rebuild_);
  auto* ctlBox = new QGroupBox(QStringLiteral("Controller Setting"), settings);
  bbu_ = Check("Battery Backup Support", ctlBox);
  (new QVBoxLayout(ctlBox))->addWidget(bbu_);
  auto* cacheBox = new QGroupBox(QStringLiteral("Cache Setting"), settings);
  auto* cf = new QFormLayout(cacheBox);
  autoFlush_ = Cell("Auto Flush Frequency (sec)", cacheBox);
  cf->addRow(QStringLiteral("Auto Flush Frequency (sec)"), autoFlush_);
  auto* diskBox = new QGroupBox(QStringLiteral("Disk Parameters"), settings);
  auto* dl = new QVBoxLayout(diskBox);
  smart_ = Check("Enable S.M.A.R.T Check", diskBox);
  hdCache_ = Check("Enable Hard Disks'  Write Cache", diskBox);
  dl->addWidget(smart_);
  dl->addWidget(hdCache_);
  for (QWidget* w : {static_cast<QWidget*>(rebuildBox), static_cast<QWidget*>(ctlBox), static_cast<QWidget*>(cacheBox),
                     static_cast<QWidget*>(diskBox)}) {
    sl->addWidget(w);
  }
  auto* sb = new QHBoxLayout();
  resetSettings_ = Button("Reset", settings);
  commitSettings_ = Button("Commit", settings);
  sb->addStretch();
  sb->addWidget(resetSettings_);
  sb->addWidget(commitSettings_);
  sl->addLayout(sb);
  settings_ = settings;
  top->addWidget(settings);

  modules_ = new QTreeWidget(this);
  modules_->setRootIsDecorated(false);
  modules_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Version"), QStringLiteral("Date"),
                             QStringLiteral("Size")});
  modules_->setAccessibleName(QStringLiteral("Modules"));
  // A minimum of 90 pixels keeps the module list from shrinking to just its header.
  modules_->setMinimumHeight(90);
  top->addWidget(modules_);

  const auto c = [this]() -> const ControllerPage::Controls& { return page_.controls(); };
  // Returns a range getter fixed at construction: flush takes 5 to 60 seconds by 1, the dirty
  // thresholds take 10 to 90 and 0 to 80 percent by 1, and auto flush takes 5 to 60 by 5, which
  // gives the twelve values 5, 10, ..., 60.
  const auto linear = [](int minimum, int maximum, int step) {
    return [=] { return Binder::CellRange{minimum, maximum, step, controls::kSpinLinear}; };
  };
  bind_.Number(flush_, [c] { return c().flush; }, linear(5, 60, 1), [this](int v) { page_.SetFlush(v); });
  bind_.Number(start_, [c] { return c().start; }, linear(10, 90, 1), [this](int v) { page_.SetStart(v); });
  bind_.Number(stop_, [c] { return c().stop; }, linear(0, 80, 1), [this](int v) { page_.SetStop(v); });
  bind_.Number(autoFlush_, [c] { return c().autoFlush; }, linear(5, 60, 5), [this](int v) { page_.SetAutoFlush(v); });
  bind_.Text(cacheSize_, [c] { return c().cacheSize; });
  bind_.Text(cacheBlock_, [c] { return c().cacheBlockSize; });
  bind_.Text(rwCache_, [c] { return c().rwCacheSize; });
  bind_.Text(memory_, [c] { return c().memory; });
  bind_.Text(processor_, [c] { return c().processor; });
  bind_.Text(hardware_, [c] { return c().hardware; });
  bind_.Checked(smart_, [c] { return c().smart; }, [this](bool on) { page_.SetSmart(on); });
  bind_.Checked(hdCache_, [c] { return c().hdCache; }, [this](bool on) { page_.SetHdCache(on); });
  // Battery backup is bound with a getter only: the box mirrors c().bbu, and no setter hands a
  // click to the page.
  bind_.Checked(bbu_, [c] { return c().bbu; });
  bind_.Checked(rebuild_, [c] { return c().rebuildPriority; }, [this](bool on) { page_.SetRebuildPriority(on); });
  // Each call clears the tree and adds one row per module in c().modules, with name, version, date
  // and size.
  bind_.Custom([this, c] {
    // The tree counts as first filled whenever it was empty before this call, so an empty module
    // list followed by a full one sizes the columns again.
    const bool firstFill = modules_->topLevelItemCount() == 0;
    modules_->clear();
    for (const auto& m : c().modules) {
      modules_->addTopLevelItem(new QTreeWidgetItem({Q(m.name), Q(m.version), Q(m.date), Q(m.size)}));
    }
    // Wide enough for the module names once; a column the administrator resized keeps its width.
    if (firstFill && modules_->topLevelItemCount() > 0) {
      for (int col = 0; col < modules_->columnCount(); ++col) modules_->resizeColumnToContents(col);
    }
  });
  // Unchanged leaves both panels as they were; Standard shows only the cache policy group, Qx
  // shows only the settings panel, and any other set hides both.
  bind_.Custom([this] {
    const auto set = page_.controlSet();
    if (set == ControllerPage::ControlSet::Unchanged) return;
    policy_->setVisible(set == ControllerPage::ControlSet::Standard);
    settings_->setVisible(set == ControllerPage::ControlSet::Qx);
  });
  // The three policy cells share the single cacheCells enable flag, while auto flush has a flag of
  // its own.
  bind_.Enabled(flush_, [this] { return page_.enables().cacheCells; });
  bind_.Enabled(start_, [this] { return page_.enables().cacheCells; });
  bind_.Enabled(stop_, [this] { return page_.enables().cacheCells; });
  // Each button pair has its own enable flag, so the policy pair and the settings pair can be
  // active apart.
  bind_.Enabled({commitPolicy_, resetPolicy_}, [this] { return page_.enables().cacheCommit; });
  bind_.Enabled({smart_}, [this] { return page_.enables().smart; });
  bind_.Enabled({hdCache_}, [this] { return page_.enables().hdCache; });
  bind_.Enabled({bbu_}, [this] { return page_.enables().bbu; });
  bind_.Enabled({rebuild_}, [this] { return page_.enables().rebuildPriority; });
  bind_.Enabled(autoFlush_, [this] { return page_.enables().autoFlush; });
  bind_.Enabled({commitSettings_, resetSettings_}, [this] { return page_.enables().settingsCommit; });
  bind_.Click(commitPolicy_, [this] { page_.CommitCachePolicy(); });
  bind_.Click(resetPolicy_, [this] { page_.ResetCachePolicy(); });
  bind_.Click(commitSettings_, [this] { page_.CommitSettings(); });
  bind_.Click(resetSettings_, [this] { page_.ResetSettings(); });
  bind_.Watch(page_);
}

}  // namespace kelm::console::pages
