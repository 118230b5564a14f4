/*
 * Builds the agent-settings, RAID-system and IDE-controller forms by hand with plain signal
 * connections, plus the two painted IDE pages. Each hand-built view lays out its widgets and
 * connects its signals to the presenter's setters and actions. It then registers Sync with the
 * page's Observe and calls it once to fill the controls. Sync reads the page's controls() and
 * enables() and writes every value and enabled state back. The Set helpers block signals while
 * they write, and the agent view also raises syncing_ so the handlers for the recipient list, the
 * event table and the time edit ignore what Sync itself sets. Edits flow one way into the
 * presenter and come back only through Sync.
 */
#include "console/forms/family_views.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "console/controls/time_edit.h"
#include "console/core/strings.h"

namespace kelm::console::pages {

namespace {

// Shorthand for turning a std::string into a QString, read as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

template <class W>
W* Named(W* w, const QString& name) {
  // The accessible name drops '&', so a mnemonic caption such as "&Apply" is read aloud as
  // "Apply"; the copy leaves the shown caption unchanged.
  w->setAccessibleName(QString(name).remove('&'));
  return w;
}
// The caption serves both as the visible text and as the read-aloud name.
QCheckBox* Check(const char* caption, QWidget* parent) {
  return Named(new QCheckBox(QString::fromUtf8(caption), parent), QString::fromUtf8(caption));
}
QPushButton* Button(const char* caption, QWidget* parent) {
  return Named(new QPushButton(QString::fromUtf8(caption), parent), QString::fromUtf8(caption));
}
QSpinBox* Spin(int lo, int hi, QWidget* parent) {
  // The range is set before any value, so a later Set inside [lo, hi] is kept as given, while
  // QSpinBox clamps values outside it.
  auto* s = new QSpinBox(parent);
  s->setRange(lo, hi);
  return s;
}
// A captioned row of a form, its control read aloud by the caption.
template <class W>
W* Row(QFormLayout* form, const char* caption, W* w) {
  // The caption is both the row's label and the control's accessible name, with any '&' removed.
  form->addRow(QString::fromUtf8(caption), Named(w, QString::fromUtf8(caption)));
  return w;
}
// A captioned value: read aloud as its value (Qt names a label by its text), described by its caption.
QLabel* Value(QFormLayout* form, const char* caption, QWidget* parent) {
  auto* value = new QLabel(parent);
  value->setAccessibleDescription(QString::fromUtf8(caption));
  form->addRow(QString::fromUtf8(caption), value);
  return value;
}
// Controls side by side, kept to the left.
QHBoxLayout* Side(std::initializer_list<QWidget*> widgets) {
  auto* row = new QHBoxLayout();
  for (QWidget* w : widgets) row->addWidget(w);
  row->addStretch();
  return row;
}
// Each Set overload blocks the widget's signals while writing, so a value that comes from the
// presenter is not reported back to it as an edit.
void Set(QCheckBox* c, bool on) {
  QSignalBlocker b(c);
  c->setChecked(on);
}
void Set(QSpinBox* s, int v) {
  QSignalBlocker b(s);
  s->setValue(v);
}
void Set(QLineEdit* e, const std::string& text) {
  // An unchanged field is not rewritten, so a field the user is typing in keeps its cursor and
  // selection when Sync writes back the same text.
  if (e->text() == Q(text)) return;
  QSignalBlocker b(e);
  e->setText(Q(text));
}
void Set(QSlider* s, int v) {
  QSignalBlocker b(s);
  s->setValue(v);
}

}  // namespace

// --- agent settings ---

CRAIDMachineView::CRAIDMachineView(AgentSettingsPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setAccessibleName(QStringLiteral("Agent settings"));
  auto* top = new QGridLayout(this);
  auto* id = new QGroupBox(QStringLiteral("Agent"), this);
  auto* idl = new QFormLayout(id);
  name_ = Value(idl, "Name", id);
  version_ = Value(idl, "Version", id);
  ip_ = Value(idl, "IP Address", id);
  autoSave_ = Check("Auto save", id);
  // The agent's system-log switch, in place of the Windows event log.
  ntLog_ = Check("Write events to the system log", id);
  // The two switches take whole rows, below the three values.
  idl->addRow(autoSave_);
  idl->addRow(ntLog_);
  top->addWidget(id, 0, 0);

  auto* mail = new QGroupBox(QStringLiteral("E-mail"), this);
  auto* ml = new QFormLayout(mail);
  email_ = Check("Enable e-mail notification", mail);
  ml->addRow(email_);
  sender_ = Row(ml, "Sender", new QLineEdit(mail));
  sender_->setMaxLength(static_cast<int>(kMailAddressMax));
  server_ = Row(ml, "SMTP Server", new QLineEdit(mail));
  server_->setMaxLength(static_cast<int>(kSmtpServerMax));
  // Apply sends the server and the interval; three buttons read "Apply", and each is read aloud
  // with what it applies.
  interval_ = Named(Spin(1, 24, mail), QStringLiteral("Interval (hours)"));
  serverApply_ = Named(Button("Apply", mail), QStringLiteral("Apply e-mail settings"));
  // The interval and its Apply button share one row under the interval caption.
  ml->addRow(QStringLiteral("Interval (hours)"), Side({interval_, serverApply_}));
  protection_ = Check("E-mail protection", mail);
  ml->addRow(protection_);
  recipients_ = Row(ml, "Recipients", new QListWidget(mail));
  recipients_->setMaximumHeight(70);
  newRecipient_ = Named(new QLineEdit(mail), QStringLiteral("New recipient"));
  newRecipient_->setMaxLength(static_cast<int>(kMailAddressMax));
  add_ = Button("Add", mail);
  del_ = Button("Delete", mail);
  ml->addRow(QStringLiteral("New recipient"), Side({newRecipient_, add_, del_}));
  top->addWidget(mail, 1, 0);

  auto* notice = new QGroupBox(QStringLiteral("Event Notice"), this);
  auto* nl = new QVBoxLayout(notice);
  // One table row per entry of kNoticeEvents, in that order; column 0 holds the event name and
  // columns 1 and 2 hold its e-mail and pop-up marks.
  notices_ = Named(new QTableWidget(static_cast<int>(kNoticeEvents.size()), 3, notice), QStringLiteral("Events"));
  notices_->setHorizontalHeaderLabels({QStringLiteral("Event"), QStringLiteral("Email"), QStringLiteral("Popup")});
  notices_->verticalHeader()->hide();
  notices_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int col = 1; col < 3; ++col) notices_->horizontalHeader()->setSectionResizeMode(col, QHeaderView::ResizeToContents);
  for (int r = 0; r < notices_->rowCount(); ++r) {
    auto* ev = new QTableWidgetItem(Q(std::string(LoadString(kNoticeEvents[static_cast<std::size_t>(r)].stringId))));
    // The name cell is enabled but neither editable nor checkable, so only the two mark columns
    // can be changed by hand.
    ev->setFlags(Qt::ItemIsEnabled);
    notices_->setItem(r, 0, ev);
    for (int col = 1; col < 3; ++col) {
      auto* it = new QTableWidgetItem();
      it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      // Every mark starts unchecked; the Sync at the end of the constructor sets the real states.
      it->setCheckState(Qt::Unchecked);
      notices_->setItem(r, col, it);
    }
  }
  nl->addWidget(notices_);
  allEmail_ = Check("All events by e-mail", notice);
  allPopup_ = Check("All events as pop-ups", notice);
  noticeApply_ = Named(Button("Apply", notice), QStringLiteral("Apply event notices"));
  nl->addLayout(Side({allEmail_, allPopup_, noticeApply_}));
  // The notice group spans rows 0 and 1 of column 1, beside the agent and mail groups.
  top->addWidget(notice, 0, 1, 2, 1);

  auto* sched = new QGroupBox(QStringLiteral("Verify Schedule"), this);
  auto* sl = new QFormLayout(sched);
  sl->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  schedEnabled_ = Check("Enable verify schedule", sched);
  sl->addRow(schedEnabled_);
  // The buttons' ids are the schedule types.
  schedType_ = new QButtonGroup(this);
  auto* types = new QGridLayout();
  const char* typeNames[] = {"None", "Daily", "Weekly", "Monthly", "Every n minutes", "Every n hours"};
  // Six types are laid out three per row: t / 3 picks the row and t % 3 the column, so "Every n
  // minutes" (id 4) lands at row 1, column 1.
  for (int t = 0; t < 6; ++t) {
    auto* b = Named(new QRadioButton(QString::fromUtf8(typeNames[t]), sched), QString::fromUtf8(typeNames[t]));
    schedType_->addButton(b, t);
    types->addWidget(b, t / 3, t % 3);
  }
  sl->addRow(QStringLiteral("Type"), types);
  time_ = Row(sl, "Time", new controls::CTimeEdit(sched));
  // Only the hour and minute parts are created, starting at 0:00.
  time_->Create(0, 0, 0, controls::kTimeHour | controls::kTimeMinute);
  time_->setFixedSize(110, 24);
  weekday_ = Row(sl, "Weekday", new QComboBox(sched));
  weekday_->addItems({QStringLiteral("SUNDAY"), QStringLiteral("MONDAY"), QStringLiteral("TUESDAY"),
                      QStringLiteral("WEDNESDAY"), QStringLiteral("THURSDAY"), QStringLiteral("FRIDAY"),
                      QStringLiteral("SATURDAY")});
  monthDay_ = Row(sl, "Day of the month", Spin(1, 31, sched));
  // One field holds either minutes or hours; Sync picks which value it shows and sets its suffix
  // to match.
  count_ = Row(sl, "Every", Spin(0, 65535, sched));
  schedApply_ = Named(Button("Apply", sched), QStringLiteral("Apply verify schedule"));
  sl->addRow(Side({schedApply_}));
  top->addWidget(sched, 2, 0);

  auto* test = new QGroupBox(QStringLiteral("Test Event"), this);
  test_ = Named(new QLineEdit(test), QStringLiteral("Event code"));
  // The code is capped at five characters, and the width fits six zero digits plus 16 pixels of
  // margin, so the field is just wider than its longest input.
  test_->setMaxLength(5);
  test_->setMaximumWidth(test_->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 16);
  testButton_ = Button("Test", test);
  (new QVBoxLayout(test))->addLayout(Side({test_, testButton_}));
  // Top alignment keeps the short test group from stretching to the schedule group's height.
  top->addWidget(test, 2, 1, Qt::AlignTop);

  // clicked fires only on a user's click, not on setChecked, so these handlers never see Sync's
  // writes.
  connect(autoSave_, &QCheckBox::clicked, this, [this](bool on) { page_.SetAutoSave(on); });
  connect(email_, &QCheckBox::clicked, this, [this](bool on) { page_.SetEmailEnable(on); });
  connect(ntLog_, &QCheckBox::clicked, this, [this](bool on) { page_.SetNtEventLog(on); });
  connect(protection_, &QCheckBox::clicked, this, [this](bool on) { page_.SetProtection(on); });
  // textEdited fires only for typing, not for setText, so Sync's writes are not echoed back;
  // leaving the field also calls LeaveEmailId.
  connect(sender_, &QLineEdit::textEdited, this, [this](const QString& t) { page_.TypeEmailId(t.toStdString()); });
  connect(sender_, &QLineEdit::editingFinished, this, [this] { page_.LeaveEmailId(); });
  connect(server_, &QLineEdit::textEdited, this, [this](const QString& t) { page_.TypeSmtpServer(t.toStdString()); });
  // valueChanged also fires on setValue, which is why Sync writes spin boxes through Set, with
  // signals blocked.
  connect(interval_, &QSpinBox::valueChanged, this, [this](int v) { page_.SetInterval(v); });
  connect(serverApply_, &QPushButton::clicked, this, [this] { page_.ApplyServer(); });
  connect(newRecipient_, &QLineEdit::textEdited, this,
          [this](const QString& t) { page_.TypeNewRecipient(t.toStdString()); });
  connect(add_, &QPushButton::clicked, this, [this] { page_.AddRecipient(); });
  connect(del_, &QPushButton::clicked, this, [this] { page_.DeleteRecipient(); });
  // currentTextChanged fires when Sync clears, refills or reselects the list, so syncing_ keeps
  // those changes from reaching SelectRecipient.
  connect(recipients_, &QListWidget::currentTextChanged, this, [this](const QString& t) {
    if (!syncing_) page_.SelectRecipient(t.toStdString());
  });
  connect(notices_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* it) {
    // Sync's setCheckState raises itemChanged too, hence the syncing_ guard; column 0 holds names
    // and has no mark to report.
    if (syncing_ || it->column() == 0) return;
    const bool on = it->checkState() == Qt::Checked;
    // Column 1 is the e-mail mark and column 2 the pop-up mark, each for the event in that row.
    if (it->column() == 1) {
      page_.SetEmailMark(static_cast<std::size_t>(it->row()), on);
    } else {
      page_.SetPopupMark(static_cast<std::size_t>(it->row()), on);
    }
  });
  connect(allEmail_, &QCheckBox::clicked, this, [this](bool on) { page_.SetAllEmail(on); });
  connect(allPopup_, &QCheckBox::clicked, this, [this](bool on) { page_.SetAllPopup(on); });
  connect(noticeApply_, &QPushButton::clicked, this, [this] { page_.ApplyNoticeLists(); });
  connect(schedEnabled_, &QCheckBox::clicked, this, [this](bool on) { page_.SetScheduleEnabled(on); });
  // idClicked reports the button's id, which is its schedule type as numbered in typeNames.
  connect(schedType_, &QButtonGroup::idClicked, this, [this](int t) { page_.SetScheduleType(t); });
  // Shared by the hour and minute fields: any change reads both back and sends them together,
  // dropping the seconds, and changes made by Sync's SetTime are ignored through syncing_.
  const auto time = [this] {
    if (syncing_) return;
    int hour = 0, minute = 0, second = 0;
    time_->GetTime(&hour, &minute, &second);
    page_.SetScheduleTime(hour, minute);
  };
  connect(time_->hourEdit(), &QLineEdit::textChanged, this, time);
  connect(time_->minuteEdit(), &QLineEdit::textChanged, this, time);
  // activated fires only on a user's choice, so Sync's setCurrentIndex does not loop back into the
  // presenter.
  connect(weekday_, &QComboBox::activated, this, [this](int v) { page_.SetScheduleWeekday(v); });
  connect(monthDay_, &QSpinBox::valueChanged, this, [this](int v) { page_.SetScheduleMonthDay(v); });
  connect(count_, &QSpinBox::valueChanged, this, [this](int v) { page_.SetScheduleCount(v); });
  connect(schedApply_, &QPushButton::clicked, this, [this] { page_.ApplySchedule(); });
  connect(test_, &QLineEdit::textEdited, this, [this](const QString& t) { page_.TypeTestEvent(t.toStdString()); });
  connect(testButton_, &QPushButton::clicked, this, [this] { page_.SendTestEvent(); });
  // The token returned by Observe is kept in changed_ alongside the view; the first Sync fills the
  // controls before any change arrives.
  changed_ = page_.Observe([this] { Sync(); });
  Sync();
}

void CRAIDMachineView::Sync() {
  // The flag stays raised for the whole pass and is lowered only at the end, so every guarded
  // handler ignores the writes in between.
  syncing_ = true;
  const auto& c = page_.controls();
  // enables() is taken by value, while controls() is read by reference.
  const auto e = page_.enables();
  // Plain labels emit no edit signals, so they are written directly without Set.
  name_->setText(Q(c.name));
  version_->setText(Q(c.version));
  ip_->setText(Q(c.ipAddress));
  Set(autoSave_, c.autoSave);
  Set(email_, c.emailEnable);
  Set(ntLog_, c.ntEventLog);
  Set(protection_, c.protection);
  Set(sender_, c.emailId);
  Set(server_, c.smtpServer);
  Set(interval_, c.interval);
  Set(newRecipient_, c.newRecipient);
  Set(test_, c.testEvent);
  QStringList items;
  for (const auto& r : c.recipients) items << Q(r);
  QStringList shown;
  for (int i = 0; i < recipients_->count(); ++i) shown << recipients_->item(i)->text();
  // The list is rebuilt only when its texts differ, in order, from the presenter's; a rebuild
  // loses the current item, which the next step restores.
  if (shown != items) {
    recipients_->clear();
    recipients_->addItems(items);
  }
  // The selection shown is the one Delete acts on: the presenter's, found by its text.
  const QString picked = Q(c.selectedRecipient);
  // An empty selection skips the search, and when several items share the text, the first match is
  // taken.
  const auto found = picked.isEmpty() ? QList<QListWidgetItem*>() : recipients_->findItems(picked, Qt::MatchExactly);
  if (found.isEmpty()) {
    recipients_->setCurrentRow(-1);
    recipients_->clearSelection();
  } else if (recipients_->currentItem() != found.front()) {
    recipients_->setCurrentItem(found.front());
  }
  for (int r = 0; r < notices_->rowCount(); ++r) {
    const auto row = static_cast<std::size_t>(r);
    // c.email and c.popup are indexed by table row, so each must hold at least
    // kNoticeEvents.size() entries.
    notices_->item(r, 1)->setCheckState(c.email[row] ? Qt::Checked : Qt::Unchecked);
    notices_->item(r, 2)->setCheckState(c.popup[row] ? Qt::Checked : Qt::Unchecked);
  }
  Set(allEmail_, c.allEmail);
  Set(allPopup_, c.allPopup);
  Set(schedEnabled_, c.scheduleEnabled);
  // An id with no button, such as 6 or -1, returns null and leaves the radio buttons as they were.
  if (QAbstractButton* b = schedType_->button(c.scheduleType)) b->setChecked(true);
  // The time is rewritten only when hour or minute differ; starting both at -1 makes a GetTime
  // that leaves them unset count as different.
  int hour = -1, minute = -1, second = 0;
  time_->GetTime(&hour, &minute, &second);
  if (hour != c.hour || minute != c.minute) time_->SetTime(c.hour, c.minute, 0);
  // Out-of-range weekdays are clamped, e.g. 9 shows SATURDAY and -2 shows SUNDAY.
  weekday_->setCurrentIndex(std::clamp(c.weekday, 0, 6));
  Set(monthDay_, c.monthDay);
  // Type 5 is "Every n hours": for it the field shows c.hours, and for every other type it shows
  // c.minutes.
  Set(count_, c.scheduleType == 5 ? c.hours : c.minutes);
  // The field's unit follows the type it counts for.
  count_->setSuffix(c.scheduleType == 5 ? QStringLiteral(" hours") : QStringLiteral(" minutes"));
  count_->setAccessibleDescription(c.scheduleType == 5 ? QStringLiteral("hours") : QStringLiteral("minutes"));
  ntLog_->setEnabled(e.ntEventLog);
  email_->setEnabled(e.emailEnable);
  // Auto save is enabled in every state, unlike the other switches.
  autoSave_->setEnabled(true);
  for (QWidget* w : std::initializer_list<QWidget*>{sender_, server_, serverApply_}) w->setEnabled(e.emailFields);
  newRecipient_->setEnabled(e.addRecipient);
  add_->setEnabled(e.addRecipient);
  del_->setEnabled(e.delRecipient);
  protection_->setEnabled(e.protection);
  interval_->setEnabled(e.interval);
  notices_->setEnabled(e.noticeList);
  allEmail_->setEnabled(e.noticeList);
  allPopup_->setEnabled(e.noticeList);
  noticeApply_->setEnabled(e.noticeApply);
  schedEnabled_->setEnabled(e.scheduleEnabled);
  // The type buttons, time, weekday, day and count follow the same flag as the schedule switch,
  // while Apply has its own.
  for (QAbstractButton* b : schedType_->buttons()) b->setEnabled(e.scheduleEnabled);
  time_->EnableTime(e.scheduleEnabled);
  for (QWidget* w : std::initializer_list<QWidget*>{weekday_, monthDay_, count_}) w->setEnabled(e.scheduleEnabled);
  schedApply_->setEnabled(e.scheduleApply);
  test_->setEnabled(e.testEvent);
  testButton_->setEnabled(e.testEvent);
  syncing_ = false;
}

// --- RAID system ---

CRAIDSystemView::CRAIDSystemView(RaidSystemPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setAccessibleName(QStringLiteral("RAID system"));
  auto* l = new QFormLayout(this);
  type_ = Value(l, "Type", this);
  port_ = Value(l, "Port Status", this);
  version_ = Value(l, "Firmware Version", this);
  connect_ = Button("Connect", this);
  disconnect_ = Button("Disconnect", this);
  l->addRow(Side({connect_, disconnect_}));
  connect(connect_, &QPushButton::clicked, this, [this] { page_.Connect(); });
  connect(disconnect_, &QPushButton::clicked, this, [this] { page_.Disconnect(); });
  changed_ = page_.Observe([this] { Sync(); });
  Sync();
}

void CRAIDSystemView::Sync() {
  const auto& c = page_.controls();
  type_->setText(Q(c.type));
  port_->setText(Q(c.portStatus));
  version_->setText(Q(c.version));
  // Without port controls, both buttons are hidden rather than just disabled; when they are shown,
  // each is enabled by its own flag.
  connect_->setVisible(c.portControls);
  disconnect_->setVisible(c.portControls);
  connect_->setEnabled(c.connect);
  disconnect_->setEnabled(c.disconnect);
}

// --- IDE family ---

CMaroveltArrayView::CMaroveltArrayView(IdeArrayPage& page, QWidget* parent) : CPaintedPage(parent), page_(page) {
  Bind(page_);
  setAccessibleName(QStringLiteral("Array"));
}

CMaroveltDiskView::CMaroveltDiskView(IdeDiskPage& page, QWidget* parent) : CPaintedPage(parent), page_(page) {
  Bind(page_);
  setAccessibleName(QStringLiteral("Disk"));
}

CMaroveltCtrlrView::CMaroveltCtrlrView(IdeControllerPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setAccessibleName(QStringLiteral("Controller"));
  auto* top = new QGridLayout(this);
  auto* sys = new QGroupBox(QStringLiteral("System Information"), this);
  auto* sl = new QFormLayout(sys);
  // The caption order must match the field order in Sync, since both are matched by index into
  // info_.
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
  const auto slider = [](const char* name, int max, int tick, QWidget* p) {
    auto* s = Named(new QSlider(Qt::Horizontal, p), QString::fromUtf8(name));
    s->setRange(0, max);
    s->setTickInterval(tick);
    s->setTickPosition(QSlider::TicksBelow);
    return s;
  };
  const auto lowHigh = [](QSlider* s, QWidget* p) {
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Low"), p));
    // Stretch factor 1 gives the slider all the spare width between its Low and High labels.
    row->addWidget(s, 1);
    row->addWidget(new QLabel(QStringLiteral("High"), p));
    return row;
  };
  auto* rebuild = new QGroupBox(QStringLiteral("Rebuild Setting"), this);
  auto* rl = new QVBoxLayout(rebuild);
  hotSpare_ = Check("Disable Hot Spare/Auto Rebuild", rebuild);
  // The rebuild rate runs from 0 to 31 with a tick every 4 steps; the PCI slider runs from 0 to
  // 100 with a tick every 10.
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
  // The leading stretch pushes Reset and Commit to the right, with Reset first.
  auto* bl = new QHBoxLayout();
  bl->addStretch();
  bl->addWidget(reset_);
  bl->addWidget(commit_);
  top->addLayout(bl, 2, 0, 1, 2);
  // Stretching the empty row below the buttons keeps the groups at the top of the page.
  top->setRowStretch(3, 1);
  connect(smart_, &QCheckBox::clicked, this, [this](bool on) { page_.SetSmart(on); });
  connect(cache_, &QCheckBox::clicked, this, [this](bool on) { page_.SetWriteCache(on); });
  connect(hotSpare_, &QCheckBox::clicked, this, [this](bool on) { page_.SetDisableHotSpare(on); });
  // valueChanged fires at every step of a drag, so the presenter sees each intermediate value;
  // Sync's writes are blocked by Set.
  connect(rate_, &QSlider::valueChanged, this, [this](int v) { page_.SetMaintenanceRate(v); });
  connect(pci_, &QSlider::valueChanged, this, [this](int v) { page_.SetPciBus(v); });
  connect(reset_, &QPushButton::clicked, this, [this] { page_.Reset(); });
  connect(commit_, &QPushButton::clicked, this, [this] { page_.Commit(); });
  changed_ = page_.Observe([this] { Sync(); });
  Sync();
}

void CMaroveltCtrlrView::Sync() {
  const auto& c = page_.controls();
  const auto e = page_.enables();
  // Same order as the captions in the constructor: IRQ, bus master base, ROM base, driver version,
  // hardware type.
  const std::string* t[] = {&c.irq, &c.busMasterBase, &c.romBase, &c.driverVersion, &c.hardware};
  for (std::size_t i = 0; i < info_.size(); ++i) info_[i]->setText(Q(*t[i]));
  Set(smart_, c.smart);
  Set(cache_, c.writeCache);
  Set(hotSpare_, c.disableHotSpare);
  Set(rate_, c.maintenanceRate);
  Set(pci_, c.pciBus);
  smart_->setEnabled(e.smart);
  cache_->setEnabled(e.writeCache);
  hotSpare_->setEnabled(e.disableHotSpare);
  rate_->setEnabled(e.maintenanceRate);
  pci_->setEnabled(e.pciBus);
  // Reset shares Commit's enable flag.
  reset_->setEnabled(e.commit);
  commit_->setEnabled(e.commit);
}

}  // namespace kelm::console::pages
