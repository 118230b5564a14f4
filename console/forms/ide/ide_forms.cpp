/*
 * Builds the IDE family's controller form as a grid of four group boxes (system information, disk
 * parameters, rebuild, PCI use) over a Reset/Commit row, then binds every widget to
 * IdeControllerPage. Labels and settings read page_.controls(), enabling reads page_.enables(),
 * and each edit or click calls one of the page's setters or Reset and Commit. The whole layout is
 * built first, the bindings are registered after it, and Watch(page_) comes last.
 */
#include "console/forms/ide/ide_forms.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kelm::console::pages {

CMaroveltCtrlrView::CMaroveltCtrlrView(IdeControllerPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setAccessibleName(QStringLiteral("Controller"));
  auto* top = new QGridLayout(this);
  auto* sys = new QGroupBox(QStringLiteral("System Information"), this);
  auto* sl = new QFormLayout(sys);
  // The five captions pair by index with info_ and with the member pointers in texts below, so a
  // new field means extending all three in the same order; info_'s size of five bounds both loops.
  const char* captions[] = {"IRQ", "Bus Master Base", "ROM Base Address", "Driver Version", "Hardware Type"};
  for (std::size_t i = 0; i < info_.size(); ++i) info_[i] = Value(sl, captions[i], sys);
  top->addWidget(sys, 0, 0);
  auto* disk = new QGroupBox(QStringLiteral("Disk Parameters"), this);
  auto* dl = new QVBoxLayout(disk);
  smart_ = Check("Enable S.M.A.R.T Check", disk);
  cache_ = Check("Enable Hard Disks' Write Cache", disk);
  dl->addWidget(smart_);
  dl->addWidget(cache_);
  dl->addStretch();
  top->addWidget(disk, 0, 1);
  // Makes a named horizontal slider from 0 to max with a tick every tick steps: the Rebuild Rate
  // slider (max 31, tick 4) gets ticks at 0, 4, ..., 28, and the PCI slider (max 100, tick 10)
  // gets eleven ticks from 0 to 100.
  const auto slider = [](const char* name, int max, int tick, QWidget* p) {
    auto* s = Named(new QSlider(Qt::Horizontal, p), QString::fromUtf8(name));
    s->setRange(0, max);
    s->setTickInterval(tick);
    s->setTickPosition(QSlider::TicksBelow);
    return s;
  };
  // Puts a slider between Low and High labels; only the slider has stretch 1, so it alone grows
  // with the row.
  const auto lowHigh = [](QSlider* s, QWidget* p) {
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Low"), p));
    row->addWidget(s, 1);
    row->addWidget(new QLabel(QStringLiteral("High"), p));
    return row;
  };
  auto* rebuild = new QGroupBox(QStringLiteral("Rebuild Setting"), this);
  auto* rl = new QVBoxLayout(rebuild);
  hotSpare_ = Check("Disable Hot Spare/Auto Rebuild", rebuild);
  rate_ = slider("Rebuild Rate", 31, 4, rebuild);
  rl->addWidget(hotSpare_);
  rl->addLayout(lowHigh(rate_, rebuild));
  top->addWidget(rebuild, 1, 0);
  auto* pciBox = new QGroupBox(QStringLiteral("PCI Bus Utilization"), this);
  auto* pl = new QVBoxLayout(pciBox);
  pci_ = slider("PCI Bus Utilization", 100, 10, pciBox);
  pl->addLayout(lowHigh(pci_, pciBox));
  top->addWidget(pciBox, 1, 1);
  reset_ = Button("Reset", this);
  commit_ = Button("Commit", this);
  auto* bl = new QHBoxLayout();
  bl->addStretch();
  bl->addWidget(reset_);
  bl->addWidget(commit_);
  top->addLayout(bl, 2, 0, 1, 2);
  // Row 3 holds nothing and takes all spare height, which keeps the groups and buttons packed at
  // the top.
  top->setRowStretch(3, 1);
  const auto c = [this]() -> const IdeControllerPage::Controls& { return page_.controls(); };
  const auto e = [this] { return page_.enables(); };
  // Member pointers into Controls let one loop bind each label to its field: label i shows
  // c().*texts[i], read again from the presenter on each call.
  const std::string IdeControllerPage::Controls::*texts[] = {
      &IdeControllerPage::Controls::irq, &IdeControllerPage::Controls::busMasterBase,
      &IdeControllerPage::Controls::romBase, &IdeControllerPage::Controls::driverVersion,
      &IdeControllerPage::Controls::hardware};
  for (std::size_t i = 0; i < info_.size(); ++i) bind_.Text(info_[i], [c, t = texts[i]] { return c().*t; });
  bind_.Checked(smart_, [c] { return c().smart; }, [this](bool on) { page_.SetSmart(on); });
  bind_.Checked(cache_, [c] { return c().writeCache; }, [this](bool on) { page_.SetWriteCache(on); });
  bind_.Checked(hotSpare_, [c] { return c().disableHotSpare; }, [this](bool on) { page_.SetDisableHotSpare(on); });
  bind_.Number(rate_, [c] { return c().maintenanceRate; }, [this](int v) { page_.SetMaintenanceRate(v); });
  bind_.Number(pci_, [c] { return c().pciBus; }, [this](int v) { page_.SetPciBus(v); });
  bind_.Enabled({smart_}, [e] { return e().smart; });
  bind_.Enabled({cache_}, [e] { return e().writeCache; });
  bind_.Enabled({hotSpare_}, [e] { return e().disableHotSpare; });
  bind_.Enabled({rate_}, [e] { return e().maintenanceRate; });
  bind_.Enabled({pci_}, [e] { return e().pciBus; });
  bind_.Enabled({reset_, commit_}, [e] { return e().commit; });
  bind_.Click(reset_, [this] { page_.Reset(); });
  bind_.Click(commit_, [this] { page_.Commit(); });
  bind_.Watch(page_);
}

}  // namespace kelm::console::pages
