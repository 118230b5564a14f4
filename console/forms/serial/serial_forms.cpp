/*
 * Builds the serial family's controller, enclosure and array views. Each constructor lays out its
 * Qt widgets, then registers with the binder bind_ a getter per widget that reads the presenter's
 * current state, handlers that pass edits and clicks to the presenter's Set, Apply and Reset
 * methods, and enabled or visible conditions. Watch(page_) comes last, after every binding exists.
 * The array view also keeps its free-disk list in step by hand and forwards ticks to ChooseDisk.
 */
#include "console/forms/serial/serial_forms.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/controls/control_rules.h"
#include "console/controls/spin_edit_cell.h"

namespace kelm::console::pages {

// --- serial controller ---

CSorventicCtrlrView::CSorventicCtrlrView(SerialControllerPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setAccessibleName(QStringLiteral("Controller"));
  auto* top = new QVBoxLayout(this);
  auto* info = new QFormLayout();
  // Parallel to the member list below: caption i labels presenter field i, so "Port" shows
  // comport.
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
  // Each check takes a whole row of the form.
  for (QCheckBox* c : {smart_, rebuild_, hdCache_, writeBack_}) bl->addRow(c);
  apply_ = Button("Apply", box);
  // At the group's right edge, as the other pages place their buttons.
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  // The stretch pushes Apply to the group's right edge.
  buttons->addWidget(apply_);
  bl->addRow(buttons);
  top->addWidget(box);
  top->addStretch();
  // Reads the presenter's controls afresh each time a binding asks, rather than holding a copy.
  const auto c = [this]() -> const SerialControllerPage::Controls& { return page_.controls(); };
  // Member pointers in the same order as captions, so label i shows field i.
  const std::string SerialControllerPage::Controls::*texts[] = {
      &SerialControllerPage::Controls::comport, &SerialControllerPage::Controls::hardware,
      &SerialControllerPage::Controls::raidapi, &SerialControllerPage::Controls::firmware,
      &SerialControllerPage::Controls::memory};
  // Each lambda captures its own member pointer, so the five bindings stay distinct.
  for (int i = 0; i < 5; ++i) bind_.Text(texts_[i], [c, t = texts[i]] { return c().*t; });
  bind_.Number(
      autoFlush_, [c] { return c().autoFlush; },
      [] { return Binder::CellRange{5, 60, 5, controls::kSpinLinear}; }, [this](int v) { page_.SetAutoFlush(v); });
  bind_.Checked(smart_, [c] { return c().smart; }, [this](bool on) { page_.SetSmart(on); });
  bind_.Checked(rebuild_, [c] { return c().rebuildPriority; }, [this](bool on) { page_.SetRebuildPriority(on); });
  bind_.Checked(hdCache_, [c] { return c().hdCache; }, [this](bool on) { page_.SetHdCache(on); });
  bind_.Checked(writeBack_, [c] { return c().writeBack; }, [this](bool on) { page_.SetWriteBack(on); });
  // Each control has its own enable flag from the presenter; Apply is enabled by a separate flag.
  bind_.Enabled(autoFlush_, [this] { return page_.enables().autoFlush; });
  bind_.Enabled({smart_}, [this] { return page_.enables().smart; });
  bind_.Enabled({rebuild_}, [this] { return page_.enables().rebuildPriority; });
  bind_.Enabled({hdCache_}, [this] { return page_.enables().hdCache; });
  bind_.Enabled({writeBack_}, [this] { return page_.enables().writeBack; });
  bind_.Enabled({apply_}, [this] { return page_.enables().apply; });
  bind_.Click(apply_, [this] { page_.Apply(); });
  // Called only after every binding above is registered.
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
  // The empty stretching row below keeps both groups at the top.
  top->setRowStretch(1, 1);
  const auto l = [this]() -> const SerialBoxPage::Lines& { return page_.lines(); };
  for (int i = 0; i < 3; ++i) bind_.Text(lines_[i], [l, i] { return l().temps[i]; });
  bind_.Text(lines_[3], [l] { return l().volt5; });
  bind_.Text(lines_[4], [l] { return l().volt12; });
  for (int i = 0; i < 8; ++i) {
    // Each of the eight fan lines is hidden while its shown flag is false.
    bind_.Visible({fans_[i]}, [l, i] { return l().fans[i].shown; });
    bind_.Text(fans_[i], [l, i] { return l().fans[i].text; });
    // The alarm indicator: the line in red while the fan is failing.
    bind_.Custom([this, l, i] {
      // An empty style sheet restores the default colour once the alarm clears.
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
  // Items follow kSerialLevels in order; ChoiceText binds by the item text, not its index.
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
  // Reset comes before Apply, both pushed right by the stretch.
  buttons->addWidget(reset_);
  buttons->addWidget(apply_);
  top->addLayout(buttons);
  top->addStretch();
  const auto c = [this]() -> const SerialArrayPage::Controls& { return page_.controls(); };
  // Display only: no setter is given, in keeping with the read-only edit.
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
  // Block size can change only while creating an array and only when apply is enabled; the level
  // needs only apply.
  bind_.Enabled(block_, [this] { return page_.enables().apply && page_.createMode(); });
  bind_.Enabled({apply_, reset_}, [this] { return page_.enables().apply; });
  // The disk list and its caption show only outside create mode.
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
        // Checkable so the user can tick it; without ItemIsEditable the text cannot be edited in
        // place.
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(state);  // a box to tick from the first
      }
      // Setting only on a difference avoids needless itemChanged signals and keeps the current row
      // and selection.
      if (item->text() != Q(cands[i].text)) item->setText(Q(cands[i].text));
      if (item->checkState() != state) item->setCheckState(state);
    }
  });
  bind_.Enabled({disks_}, [this] { return page_.enables().apply; });
  // The row index equals the candidate index because the list mirrors candidates in order.
  connect(disks_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // Ticks set while the binder is showing the presenter's state, as in the Custom block, are not
    // sent back to ChooseDisk.
    if (!bind_.Showing()) page_.ChooseDisk(static_cast<std::size_t>(disks_->row(item)), item->checkState() == Qt::Checked);
  });
  bind_.Click(apply_, [this] { page_.Apply(); });
  bind_.Click(reset_, [this] { page_.Reset(); });
  // Called last, once all bindings and the list handler exist.
  bind_.Watch(page_);
}

}  // namespace kelm::console::pages
