#include "console/forms/page_views.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QVBoxLayout>

#include "console/controls/animate_static.h"
#include "console/controls/control_rules.h"
#include "console/controls/spin_edit_cell.h"
#include "console/core/document.h"
#include "console/forms/kit.h"
#include "console/forms/painted_form.h"
#include "console/art/art.h"

namespace kelm::console::pages {

namespace {

void LoadFan(controls::CAnimateStatic* fan) {
  fan->LoadFrames(ui::PageBitmap(kBitmapFan), qRgb(255, 255, 255), kFanFrames, kFanFrameMs);
}

}  // namespace

// --- enclosure ---

CEnclosureView::CEnclosureView(EnclosurePage& page, QWidget* parent) : QWidget(parent), page_(page) {
  ExposePaintedTexts(this);
  setAccessibleName(QStringLiteral("Enclosure"));
  picture_ = new QLabel(this);
  picture_->setGeometry(10, 10, 96, 64);
  picture_->setAccessibleName(QStringLiteral("Enclosure"));
  beeper_ = Check("Beeper", this);
  beeper_->setGeometry(10, 90, 120, 24);
  for (int i = 0; i < EnclosurePage::kFanSlots; ++i) {
    const DrawRect r = EnclosurePage::FanRect(i);
    fans_[i] = new controls::CAnimateStatic(this);
    fans_[i]->setGeometry(r.left, r.top, r.width(), r.height());
    LoadFan(fans_[i]);
    // A supply's label and volts, beside its slot.
    fanCaptions_[i] = new QLabel(this);
    fanCaptions_[i]->setGeometry(r.right + 4, r.top + 8, 140, 18);
  }
  for (int i = 0; i < EnclosurePage::kTempSlots; ++i) {
    const DrawRect r = EnclosurePage::TempRect(i);
    temps_[i] = new QLabel(this);
    temps_[i]->setGeometry(r.left, r.top, r.width(), r.height());
  }
  for (int i = 0; i < EnclosurePage::kBoxSlots; ++i) {
    const DrawRect b = EnclosurePage::BoxRect(i);
    BoxWidgets& w = boxes_[i];
    w.frame = new QLabel(this);
    w.frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    w.frame->setGeometry(b.left, b.top, b.width(), b.height());
    w.title = new QLabel(QStringLiteral("Channel %1").arg(i + 1), this);
    w.title->setGeometry(b.left + 8, b.top + 4, b.width() - 16, 18);
    w.kind = new QLabel(this);
    w.kind->setGeometry(b.left + 8, b.top + 24, b.width() - 16, 18);
    const DrawRect f = EnclosurePage::BoxFanRect(i);
    w.fan = new controls::CAnimateStatic(this);
    w.fan->setGeometry(f.left, f.top, f.width(), f.height());
    LoadFan(w.fan);
    w.rpm = new QLabel(this);
    w.rpm->setGeometry(f.right + 8, f.top + 8, 80, 18);
    const DrawRect t = EnclosurePage::BoxTempRect(i);
    w.temp = new QLabel(this);
    w.temp->setGeometry(t.left, t.top, t.width(), t.height());
    w.volts = new QLabel(this);
    w.volts->setGeometry(b.left + 8, b.top + 176, b.width() - 16, 40);
  }
  bind_.Custom([this] { picture_->setPixmap(QPixmap::fromImage(ui::PageBitmap(page_.enclosurePicture()))); });
  bind_.Enabled({beeper_}, [this] { return page_.buzzerEnabled(); });
  bind_.Checked(beeper_, [this] { return page_.buzzerOn(); }, [this](bool) { page_.ToggleBuzzer(); });
  bind_.Custom([this] { ShowSlots(); });
  bind_.Watch(page_);
}

void CEnclosureView::ShowSlots() {
  QStringList spoken;
  for (int i = 0; i < EnclosurePage::kFanSlots; ++i) {
    const auto& s = page_.fans()[i];
    fans_[i]->setVisible(s.visible);
    fans_[i]->setStopped(!s.animate);
    fanCaptions_[i]->setVisible(s.visible && !s.caption.empty());
    fanCaptions_[i]->setText(Q(s.caption));
    if (s.visible && !s.caption.empty()) spoken << Q(s.caption);
    if (s.visible) spoken << Q(s.text);
  }
  for (int i = 0; i < EnclosurePage::kTempSlots; ++i) {
    const auto& s = page_.temps()[i];
    temps_[i]->setVisible(s.visible);
    if (s.visible) {
      temps_[i]->setPixmap(QPixmap::fromImage(ui::PageBitmap(s.picture)));
      temps_[i]->setAccessibleName(Q(s.text));
      spoken << Q(s.text);
    }
  }
  for (int i = 0; i < EnclosurePage::kBoxSlots; ++i) {
    const auto& b = page_.boxes()[i];
    BoxWidgets& w = boxes_[i];
    for (QWidget* x : {static_cast<QWidget*>(w.frame), static_cast<QWidget*>(w.title), static_cast<QWidget*>(w.kind),
                       static_cast<QWidget*>(w.temp), static_cast<QWidget*>(w.volts)}) {
      x->setVisible(b.visible);
    }
    w.fan->setVisible(b.visible && b.fanShown);
    w.rpm->setVisible(b.visible && b.fanShown);
    if (!b.visible) continue;
    w.title->setText(Q(b.title));
    w.kind->setText(QStringLiteral("Encl. Type : ") + Q(b.kind));
    w.fan->setStopped(!b.fan.animate);
    w.rpm->setText(Q(b.rpm) + QStringLiteral(" RPM"));
    w.temp->setPixmap(QPixmap::fromImage(ui::PageBitmap(b.temp.picture)));
    w.volts->setText(QStringLiteral("Voltage 5V = ") + Q(b.volt5) + QStringLiteral("\nVoltage 12V = ") + Q(b.volt12));
    spoken << w.title->text() << w.kind->text() << Q(b.temp.text) << Q(b.fan.text) << w.volts->text();
  }
  setAccessibleDescription(spoken.join('\n'));
  list_ = page_.Draw(width(), height());
  PublishPaintedTexts(this, list_);
  update();
}

void CEnclosureView::paintEvent(QPaintEvent*) {
  list_ = page_.Draw(width(), height());
  PublishPaintedTexts(this, list_);
  QPainter p(this);
  PaintDrawList(p, list_, font());
}

// --- intelligent-I/O array ---

CArrayView::CArrayView(ArrayPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setAccessibleName(QStringLiteral("Array"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  name_ = new QLineEdit(this);
  name_->setMaxLength(20);
  level_ = new QComboBox(this);
  for (auto l : kIopLevels) level_->addItem(Q(std::string(l)));
  block_ = Cell("Block Size", this);
  size_ = new QLabel(this);
  status_ = new QLabel(this);
  form->addRow(QStringLiteral("Array Name"), name_);
  form->addRow(QStringLiteral("RAID Level"), level_);
  form->addRow(QStringLiteral("Block Size (KB)"), block_);
  form->addRow(QStringLiteral("Array Size"), size_);
  form->addRow(QStringLiteral("Array Status"), status_);
  name_->setAccessibleName(QStringLiteral("Array Name"));
  level_->setAccessibleName(QStringLiteral("RAID Level"));
  top->addLayout(form);

  auto* buffer = new QGroupBox(QStringLiteral("Buffer Setting"), this);
  auto* bl = new QVBoxLayout(buffer);
  autoDetect_ = Check("Automatic Sequential/Random Access Detection ", buffer);
  bl->addWidget(autoDetect_);
  auto* wbLabel = new QLabel(QStringLiteral("Write Cache Policy Setting"), buffer);
  bl->addWidget(wbLabel);
  writeBack_ = Check("Enable Write Back", buffer);
  bl->addWidget(writeBack_);
  buffer_ = buffer;
  top->addWidget(buffer);

  auto* cache = new QGroupBox(QStringLiteral("Cache Policy Settings"), this);
  auto* cl = new QGridLayout(cache);
  readCache_ = new QComboBox(cache);
  readCache_->addItems({QStringLiteral("OFF"), QStringLiteral("ON")});
  writeCache_ = new QComboBox(cache);
  writeCache_->addItems({QStringLiteral("OFF"), QStringLiteral("Write back")});
  readCache_->setAccessibleName(QStringLiteral("Read Cache"));
  writeCache_->setAccessibleName(QStringLiteral("Write Cache"));
  cl->addWidget(new QLabel(QStringLiteral("Read Cache"), cache), 0, 0);
  cl->addWidget(readCache_, 0, 1);
  cl->addWidget(new QLabel(QStringLiteral("Write Cache"), cache), 1, 0);
  cl->addWidget(writeCache_, 1, 1);
  auto* statsBox = new QGroupBox(QStringLiteral("Cache Statistics"), cache);
  auto* sl = new QFormLayout(statsBox);
  const char* statLabels[] = {"Read Cache Hit",   "Write Cache Hit",    "Partial Read Cache Hit",
                              "Partial Write Cache Hit", "Dirty Usage", "Cache Access Read",
                              "Cache Access Write", "RAID Access Read", "RAID Access Write"};
  for (int i = 0; i < ArrayPage::kStatCount; ++i) {
    stats_[i] = new QLabel(statsBox);
    sl->addRow(QString::fromUtf8(statLabels[i]), stats_[i]);
  }
  resetStats_ = Button("Reset Cache stats", statsBox);
  sl->addRow(resetStats_);
  cl->addWidget(statsBox, 2, 0, 1, 2);
  cache_ = cache;
  top->addWidget(cache);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  reset_ = Button("&Reset", this);
  commit_ = Button("&Commit", this);
  buttons->addWidget(reset_);
  buttons->addWidget(commit_);
  top->addLayout(buttons);
  top->addStretch();

  const auto c = [this]() -> const ArrayPage::Controls& { return page_.controls(); };
  bind_.Edit(name_, [c] { return c().name; }, [this](const std::string& t) { page_.SetName(t); });
  bind_.ChoiceText(level_, [c] { return c().level; }, [this](const std::string& t) { page_.SetLevel(t); });
  bind_.Number(
      block_, [c] { return c().blockSize; },
      [c] { return Binder::CellRange{4, c().blockMax, 2, controls::kSpinPower}; },
      [this](int v) { page_.SetBlockSize(v); });
  bind_.Text(size_, [c] { return c().sizeText; });
  bind_.Text(status_, [c] { return c().statusText; });
  bind_.Checked(autoDetect_, [c] { return c().autoDetect; }, [this](bool on) { page_.SetAutoDetect(on); });
  bind_.Checked(writeBack_, [c] { return c().writeBack; }, [this](bool on) { page_.SetWriteBack(on); });
  bind_.Choice(readCache_, [c] { return c().readCache; }, [this](int i) { page_.SetReadCache(i); });
  bind_.Choice(writeCache_, [c] { return c().writeCache; }, [this](int i) { page_.SetWriteCache(i); });
  for (int i = 0; i < ArrayPage::kStatCount; ++i) bind_.Text(stats_[i], [c, i] { return c().stats[i]; });
  bind_.Visible({buffer_}, [this] { return page_.controlSet() == ArrayPage::ControlSet::Qx; });
  bind_.Visible({cache_}, [this] { return page_.controlSet() == ArrayPage::ControlSet::Standard; });
  bind_.Enabled({name_}, [this] { return page_.enables().name; });
  bind_.Enabled({level_}, [this] { return page_.enables().level; });
  bind_.Enabled(block_, [this] { return page_.enables().level; });
  bind_.Enabled({readCache_}, [this] { return page_.enables().readCache; });
  bind_.Enabled({writeCache_}, [this] { return page_.enables().writeCache; });
  bind_.Enabled({autoDetect_}, [this] { return page_.enables().autoDetect; });
  bind_.Enabled({writeBack_}, [this] { return page_.enables().writeBack; });
  bind_.Enabled({resetStats_}, [this] { return page_.enables().resetStats; });
  bind_.Enabled({commit_, reset_}, [this] { return page_.enables().commit; });
  bind_.Click(resetStats_, [this] { page_.ResetCacheStats(); });
  bind_.Click(commit_, [this] { page_.Commit(); });
  bind_.Click(reset_, [this] { page_.Reset(); });
  bind_.Watch(page_);
}

// --- intelligent-I/O controller ---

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
  resetPolicy_ = Button("&Reset", policy);
  commitPolicy_ = Button("&Commit", policy);
  pb->addStretch();
  pb->addWidget(resetPolicy_);
  pb->addWidget(commitPolicy_);
  pl->addRow(pb);
  policy_ = policy;
  top->addWidget(policy);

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
  modules_->setMinimumHeight(90);
  top->addWidget(modules_);

  const auto c = [this]() -> const ControllerPage::Controls& { return page_.controls(); };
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
  bind_.Checked(bbu_, [c] { return c().bbu; });
  bind_.Checked(rebuild_, [c] { return c().rebuildPriority; }, [this](bool on) { page_.SetRebuildPriority(on); });
  bind_.Custom([this, c] {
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
  bind_.Custom([this] {
    const auto set = page_.controlSet();
    if (set == ControllerPage::ControlSet::Unchanged) return;
    policy_->setVisible(set == ControllerPage::ControlSet::Standard);
    settings_->setVisible(set == ControllerPage::ControlSet::Qx);
  });
  bind_.Enabled(flush_, [this] { return page_.enables().cacheCells; });
  bind_.Enabled(start_, [this] { return page_.enables().cacheCells; });
  bind_.Enabled(stop_, [this] { return page_.enables().cacheCells; });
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

// --- serial controller ---

CSorventicCtrlrView::CSorventicCtrlrView(SerialControllerPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setAccessibleName(QStringLiteral("Controller"));
  auto* top = new QVBoxLayout(this);
  auto* info = new QFormLayout();
  const char* captions[] = {"Port", "Hardware Version", "RAID API Version", "Firmware Version", "Memory Size"};
  for (int i = 0; i < 5; ++i) {
    texts_[i] = new QLabel(this);
    info->addRow(QString::fromUtf8(captions[i]), texts_[i]);
  }
  top->addLayout(info);
  auto* box = new QGroupBox(QStringLiteral("Settings"), this);
  auto* bl = new QFormLayout(box);
  autoFlush_ = Cell("Auto Flush Frequency (sec)", box);
  bl->addRow(QStringLiteral("Auto Flush Frequency (sec)"), autoFlush_);
  smart_ = Check("Enable S.M.A.R.T Check", box);
  rebuild_ = Check("High Rebuild Priority", box);
  hdCache_ = Check("Enable Hard Disks' Write Cache", box);
  writeBack_ = Check("Enable Write Back", box);
  for (QCheckBox* c : {smart_, rebuild_, hdCache_, writeBack_}) bl->addRow(c);
  apply_ = Button("Apply", box);
  // At the group's right edge, as the other pages place their buttons.
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(apply_);
  bl->addRow(buttons);
  top->addWidget(box);
  top->addStretch();
  const auto c = [this]() -> const SerialControllerPage::Controls& { return page_.controls(); };
  const std::string SerialControllerPage::Controls::*texts[] = {
      &SerialControllerPage::Controls::comport, &SerialControllerPage::Controls::hardware,
      &SerialControllerPage::Controls::raidapi, &SerialControllerPage::Controls::firmware,
      &SerialControllerPage::Controls::memory};
  for (int i = 0; i < 5; ++i) bind_.Text(texts_[i], [c, t = texts[i]] { return c().*t; });
  bind_.Number(
      autoFlush_, [c] { return c().autoFlush; },
      [] { return Binder::CellRange{5, 60, 5, controls::kSpinLinear}; }, [this](int v) { page_.SetAutoFlush(v); });
  bind_.Checked(smart_, [c] { return c().smart; }, [this](bool on) { page_.SetSmart(on); });
  bind_.Checked(rebuild_, [c] { return c().rebuildPriority; }, [this](bool on) { page_.SetRebuildPriority(on); });
  bind_.Checked(hdCache_, [c] { return c().hdCache; }, [this](bool on) { page_.SetHdCache(on); });
  bind_.Checked(writeBack_, [c] { return c().writeBack; }, [this](bool on) { page_.SetWriteBack(on); });
  bind_.Enabled(autoFlush_, [this] { return page_.enables().autoFlush; });
  bind_.Enabled({smart_}, [this] { return page_.enables().smart; });
  bind_.Enabled({rebuild_}, [this] { return page_.enables().rebuildPriority; });
  bind_.Enabled({hdCache_}, [this] { return page_.enables().hdCache; });
  bind_.Enabled({writeBack_}, [this] { return page_.enables().writeBack; });
  bind_.Enabled({apply_}, [this] { return page_.enables().apply; });
  bind_.Click(apply_, [this] { page_.Apply(); });
  bind_.Watch(page_);
}

// --- serial box ---

CSorventicBoxView::CSorventicBoxView(SerialBoxPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setAccessibleName(QStringLiteral("Enclosure"));
  auto* top = new QGridLayout(this);
  auto* temps = new QGroupBox(QStringLiteral("Temperature and Voltage"), this);
  auto* tl = new QVBoxLayout(temps);
  for (auto*& l : lines_) tl->addWidget(l = new QLabel(temps));
  auto* fans = new QGroupBox(QStringLiteral("Fans"), this);
  auto* fl = new QVBoxLayout(fans);
  for (auto*& l : fans_) fl->addWidget(l = new QLabel(fans));
  top->addWidget(temps, 0, 0, Qt::AlignTop);
  top->addWidget(fans, 0, 1, Qt::AlignTop);
  top->setRowStretch(1, 1);
  const auto l = [this]() -> const SerialBoxPage::Lines& { return page_.lines(); };
  for (int i = 0; i < 3; ++i) bind_.Text(lines_[i], [l, i] { return l().temps[i]; });
  bind_.Text(lines_[3], [l] { return l().volt5; });
  bind_.Text(lines_[4], [l] { return l().volt12; });
  for (int i = 0; i < 8; ++i) {
    bind_.Visible({fans_[i]}, [l, i] { return l().fans[i].shown; });
    bind_.Text(fans_[i], [l, i] { return l().fans[i].text; });
    // The alarm indicator: the line in red while the fan is failing.
    bind_.Custom([this, l, i] {
      fans_[i]->setStyleSheet(l().fans[i].alarm ? QStringLiteral("color: #FF0000") : QString());
    });
  }
  bind_.Watch(page_);
}

// --- serial array ---

CSorventicArrayView::CSorventicArrayView(SerialArrayPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setAccessibleName(QStringLiteral("Array"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  name_ = new QLineEdit(this);
  name_->setReadOnly(true);  // the subsystem names every array itself
  level_ = new QComboBox(this);
  for (auto l : kSerialLevels) level_->addItem(Q(std::string(l)));
  block_ = Cell("Block Size", this);
  size_ = new QLabel(this);
  status_ = new QLabel(this);
  name_->setAccessibleName(QStringLiteral("Array Name"));
  level_->setAccessibleName(QStringLiteral("RAID Mode"));
  form->addRow(QStringLiteral("Array Name"), name_);
  form->addRow(QStringLiteral("RAID Mode"), level_);
  form->addRow(QStringLiteral("Block Size (KB)"), block_);
  form->addRow(QStringLiteral("Array Size"), size_);
  form->addRow(QStringLiteral("Array Status"), status_);
  top->addLayout(form);
  autoDetect_ = Check("Automatic Sequential/Random Access Detection", this);
  writeBack_ = Check("Enable Write Back", this);
  top->addWidget(autoDetect_);
  top->addWidget(writeBack_);
  disksLabel_ = new QLabel(QStringLiteral("Free disks to add"), this);
  disks_ = new QListWidget(this);
  disks_->setAccessibleName(disksLabel_->text());
  top->addWidget(disksLabel_);
  top->addWidget(disks_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  reset_ = Button("&Reset", this);
  apply_ = Button("&Apply", this);
  buttons->addWidget(reset_);
  buttons->addWidget(apply_);
  top->addLayout(buttons);
  top->addStretch();
  const auto c = [this]() -> const SerialArrayPage::Controls& { return page_.controls(); };
  bind_.Edit(name_, [c] { return c().name; });
  bind_.ChoiceText(level_, [c] { return c().level; }, [this](const std::string& t) { page_.SetLevel(t); });
  bind_.Number(
      block_, [c] { return c().blockSize; }, [] { return Binder::CellRange{4, 64, 2, controls::kSpinPower}; },
      [this](int v) { page_.SetBlockSize(v); });
  bind_.Text(size_, [c] { return c().sizeText; });
  bind_.Text(status_, [c] { return c().statusText; });
  bind_.Checked(autoDetect_, [c] { return c().autoDetect; });
  bind_.Checked(writeBack_, [c] { return c().writeBack; });
  bind_.Enabled({autoDetect_, writeBack_}, [this] { return page_.enables().checks; });
  bind_.Enabled({level_}, [this] { return page_.enables().apply; });
  bind_.Enabled(block_, [this] { return page_.enables().apply && page_.createMode(); });
  bind_.Enabled({apply_, reset_}, [this] { return page_.enables().apply; });
  bind_.Visible({disks_, disksLabel_}, [this] { return !page_.createMode(); });
  // The list is updated in place: the row in focus, the scroll position and a tick made from the
  // keyboard stay across the one-second refresh.
  bind_.Custom([this] {
    const auto& cands = page_.candidates();
    while (disks_->count() > static_cast<int>(cands.size())) delete disks_->takeItem(disks_->count() - 1);
    for (std::size_t i = 0; i < cands.size(); ++i) {
      QListWidgetItem* item = static_cast<int>(i) < disks_->count() ? disks_->item(static_cast<int>(i)) : nullptr;
      const Qt::CheckState state = cands[i].chosen ? Qt::Checked : Qt::Unchecked;
      if (!item) {
        item = new QListWidgetItem(disks_);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(state);  // a box to tick from the first
      }
      if (item->text() != Q(cands[i].text)) item->setText(Q(cands[i].text));
      if (item->checkState() != state) item->setCheckState(state);
    }
  });
  bind_.Enabled({disks_}, [this] { return page_.enables().apply; });
  connect(disks_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (!bind_.Showing()) page_.ChooseDisk(static_cast<std::size_t>(disks_->row(item)), item->checkState() == Qt::Checked);
  });
  bind_.Click(apply_, [this] { page_.Apply(); });
  bind_.Click(reset_, [this] { page_.Reset(); });
  bind_.Watch(page_);
}

}  // namespace kelm::console::pages
