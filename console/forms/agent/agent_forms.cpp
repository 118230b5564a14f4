/*
 * Builds two Qt views over presenters: the agent settings form and the RAID system form. Each
 * constructor lays out its widgets, then registers bindings with bind_. Getters read the
 * presenter's controls() and enables() into the widgets, and setters and click handlers pass the
 * user's changes back to the page. Hand-wired signals check bind_.Showing(), so that widget
 * changes made while the presenter's state is being shown are not sent back as edits. Each
 * constructor ends with bind_.Watch(page_), after every binding exists.
 */
#include "console/forms/agent/agent_forms.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "console/controls/time_edit.h"
#include "console/core/strings.h"
#include "console/forms/kit.h"

namespace kelm::console::pages {

namespace {

// Shown three ways on the protection box: as a wrapped label under it, as its tooltip and as its
// accessible description.
constexpr const char* kProtectionNote =
    "While on, an event of a kind already mailed within the interval is neither mailed nor shown as a "
    "pop-up, even when it comes from another disk or controller.";

// A spin box limited to lo..hi; QSpinBox keeps any value set outside that range at the nearest
// end.
QSpinBox* Spin(int lo, int hi, QWidget* parent) {
  auto* s = new QSpinBox(parent);
  s->setRange(lo, hi);
  return s;
}

}  // namespace

// --- agent settings ---

CRAIDMachineView::CRAIDMachineView(AgentSettingsPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setAccessibleName(QStringLiteral("Agent settings"));
  // Grid cells: agent at (0,0), e-mail at (1,0), event notices spanning rows 0 and 1 of column 1,
  // the verify schedule at (2,0) and the test event at (2,1).
  auto* top = new QGridLayout(this);
  auto* id = new QGroupBox(QStringLiteral("Agent"), this);
  auto* idl = new QFormLayout(id);
  name_ = Value(idl, "Name", id);
  version_ = Value(idl, "Version", id);
  ip_ = Value(idl, "IP Address", id);
  autoSave_ = Check("Auto save", id);
  // The agent's system-log switch, in place of the Windows event log.
  ntLog_ = Check("Write events to the system log", id);
  idl->addRow(autoSave_);
  idl->addRow(ntLog_);
  top->addWidget(id, 0, 0);

  auto* mail = new QGroupBox(QStringLiteral("E-mail"), this);
  auto* ml = new QFormLayout(mail);
  email_ = Check("Enable e-mail notification", mail);
  ml->addRow(email_);
  sender_ = Row(ml, "Sender", new QLineEdit(mail));
  // The sender and recipient fields share the mail address limit; the server field has its own.
  sender_->setMaxLength(static_cast<int>(kMailAddressMax));
  server_ = Row(ml, "SMTP Server", new QLineEdit(mail));
  server_->setMaxLength(static_cast<int>(kSmtpServerMax));
  // Apply sends the server and the interval; three buttons read "Apply", and each is read aloud
  // with what it applies.
  interval_ = Named(Spin(1, 24, mail), QStringLiteral("Interval (hours)"));
  serverApply_ = Named(Button("Apply", mail), QStringLiteral("Apply e-mail settings"));
  ml->addRow(QStringLiteral("Interval (hours)"), Side({interval_, serverApply_}));
  protection_ = Check("E-mail protection", mail);
  ml->addRow(protection_);
  // What protection holds back is easy to mistake for a lost notice: the page says it where it is set.
  auto* protectionNote = new QLabel(QString::fromUtf8(kProtectionNote), mail);
  protectionNote->setWordWrap(true);
  protection_->setToolTip(protectionNote->text());
  protection_->setAccessibleDescription(protectionNote->text());
  ml->addRow(protectionNote);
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
  // One row per entry of kNoticeEvents, with columns for the event name, its e-mail mark and its
  // pop-up mark.
  notices_ = Named(new QTableWidget(static_cast<int>(kNoticeEvents.size()), 3, notice), QStringLiteral("Events"));
  notices_->setHorizontalHeaderLabels({QStringLiteral("Event"), QStringLiteral("Email"), QStringLiteral("Popup")});
  notices_->verticalHeader()->hide();
  notices_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int col = 1; col < 3; ++col) notices_->horizontalHeader()->setSectionResizeMode(col, QHeaderView::ResizeToContents);
  // Column 0 is enabled but neither editable nor checkable. Columns 1 and 2 start unchecked until
  // the binder shows the presenter's marks.
  for (int r = 0; r < notices_->rowCount(); ++r) {
    auto* ev = new QTableWidgetItem(Q(std::string(LoadString(kNoticeEvents[static_cast<std::size_t>(r)].stringId))));
    ev->setFlags(Qt::ItemIsEnabled);
    notices_->setItem(r, 0, ev);
    for (int col = 1; col < 3; ++col) {
      auto* it = new QTableWidgetItem();
      it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      it->setCheckState(Qt::Unchecked);
      notices_->setItem(r, col, it);
    }
  }
  nl->addWidget(notices_);
  allEmail_ = Check("All events by e-mail", notice);
  allPopup_ = Check("All events as pop-ups", notice);
  noticeApply_ = Named(Button("Apply", notice), QStringLiteral("Apply event notices"));
  nl->addLayout(Side({allEmail_, allPopup_, noticeApply_}));
  top->addWidget(notice, 0, 1, 2, 1);

  auto* sched = new QGroupBox(QStringLiteral("Verify Schedule"), this);
  auto* sl = new QFormLayout(sched);
  sl->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  schedEnabled_ = Check("Enable verify schedule", sched);
  sl->addRow(schedEnabled_);
  // The buttons' ids are the schedule types.
  schedType_ = new QButtonGroup(this);
  auto* types = new QGridLayout();
  // A button's index is its schedule type id, and three go per grid row: id 4 ("Every n minutes")
  // lands at row 1, column 1.
  const char* typeNames[] = {"None", "Daily", "Weekly", "Monthly", "Every n minutes", "Every n hours"};
  for (int t = 0; t < 6; ++t) {
    auto* b = Named(new QRadioButton(QString::fromUtf8(typeNames[t]), sched), QString::fromUtf8(typeNames[t]));
    schedType_->addButton(b, t);
    types->addWidget(b, t / 3, t % 3);
  }
  sl->addRow(QStringLiteral("Type"), types);
  time_ = Row(sl, "Time", new controls::CTimeEdit(sched));
  // Only the hour and minute fields are shown, starting at 00:00.
  time_->Create(0, 0, 0, controls::kTimeHour | controls::kTimeMinute);
  time_->setFixedSize(110, 24);
  weekday_ = Row(sl, "Weekday", new QComboBox(sched));
  weekday_->addItems({QStringLiteral("SUNDAY"), QStringLiteral("MONDAY"), QStringLiteral("TUESDAY"),
                      QStringLiteral("WEDNESDAY"), QStringLiteral("THURSDAY"), QStringLiteral("FRIDAY"),
                      QStringLiteral("SATURDAY")});
  monthDay_ = Row(sl, "Day of the month", Spin(1, 31, sched));
  // One field serves both counting types; whether it counts minutes or hours is set by the
  // bindings below.
  count_ = Row(sl, "Every", Spin(0, 65535, sched));
  schedApply_ = Named(Button("Apply", sched), QStringLiteral("Apply verify schedule"));
  sl->addRow(Side({schedApply_}));
  top->addWidget(sched, 2, 0);

  auto* test = new QGroupBox(QStringLiteral("Test Event"), this);
  test_ = Named(new QLineEdit(test), QStringLiteral("Event code"));
  test_->setMaxLength(5);
  // Five characters at most, in a box as wide as six zeros plus 16 px of margin.
  test_->setMaximumWidth(test_->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 16);
  testButton_ = Button("Test", test);
  (new QVBoxLayout(test))->addLayout(Side({test_, testButton_}));
  top->addWidget(test, 2, 1, Qt::AlignTop);

  // Both lambdas ask the presenter again on every refresh, so the bindings always see its current
  // state instead of a copy.
  const auto c = [this]() -> const AgentSettingsPage::Controls& { return page_.controls(); };
  const auto e = [this] { return page_.enables(); };
  bind_.Text(name_, [c] { return c().name; });
  bind_.Text(version_, [c] { return c().version; });
  bind_.Text(ip_, [c] { return c().ipAddress; });
  bind_.Checked(autoSave_, [c] { return c().autoSave; }, [this](bool on) { page_.SetAutoSave(on); });
  bind_.Checked(email_, [c] { return c().emailEnable; }, [this](bool on) { page_.SetEmailEnable(on); });
  bind_.Checked(ntLog_, [c] { return c().ntEventLog; }, [this](bool on) { page_.SetNtEventLog(on); });
  bind_.Checked(protection_, [c] { return c().protection; }, [this](bool on) { page_.SetProtection(on); });
  bind_.Edit(sender_, [c] { return c().emailId; }, [this](const std::string& t) { page_.TypeEmailId(t); });
  // Leaving the sender field sends a separate notice to the presenter, beyond the per-keystroke
  // TypeEmailId.
  connect(sender_, &QLineEdit::editingFinished, this, [this] { page_.LeaveEmailId(); });
  bind_.Edit(server_, [c] { return c().smtpServer; }, [this](const std::string& t) { page_.TypeSmtpServer(t); });
  bind_.Number(interval_, [c] { return c().interval; }, [this](int v) { page_.SetInterval(v); });
  bind_.Edit(newRecipient_, [c] { return c().newRecipient; },
             [this](const std::string& t) { page_.TypeNewRecipient(t); });
  bind_.Edit(test_, [c] { return c().testEvent; }, [this](const std::string& t) { page_.TypeTestEvent(t); });
  // Rebuilds the list only when its texts differ from the presenter's. An unchanged list, for
  // example ["a", "b"] against ["a", "b"], is left alone, so its current item is not cleared by a
  // refresh.
  bind_.Custom([this, c] {
    QStringList items;
    for (const auto& r : c().recipients) items << Q(r);
    QStringList shown;
    for (int i = 0; i < recipients_->count(); ++i) shown << recipients_->item(i)->text();
    if (shown != items) {
      recipients_->clear();
      recipients_->addItems(items);
    }
    // The selection shown is the one Delete acts on: the presenter's, found by its text.
    const QString picked = Q(c().selectedRecipient);
    // An empty pick skips the search. When nothing matches, the current row is set to -1 so that
    // Delete has no row shown as its target.
    const auto found = picked.isEmpty() ? QList<QListWidgetItem*>() : recipients_->findItems(picked, Qt::MatchExactly);
    if (found.isEmpty()) {
      recipients_->setCurrentRow(-1);
      recipients_->clearSelection();
    } else if (recipients_->currentItem() != found.front()) {
      recipients_->setCurrentItem(found.front());
    }
  });
  connect(recipients_, &QListWidget::currentTextChanged, this, [this](const QString& t) {
    // setCurrentRow(-1) during a refresh also emits this signal with empty text, which the
    // Showing() guard keeps from reaching the presenter.
    if (!bind_.Showing()) page_.SelectRecipient(S(t));
  });
  bind_.Custom([this, c] {
    // Reads email[row] and popup[row] for every table row, so both presenter arrays need at least
    // as many entries as kNoticeEvents.
    for (int r = 0; r < notices_->rowCount(); ++r) {
      const auto row = static_cast<std::size_t>(r);
      notices_->item(r, 1)->setCheckState(c().email[row] ? Qt::Checked : Qt::Unchecked);
      notices_->item(r, 2)->setCheckState(c().popup[row] ? Qt::Checked : Qt::Unchecked);
    }
  });
  connect(notices_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* it) {
    // setCheckState in the refresh above also fires itemChanged, hence the guard; the name column
    // carries no mark.
    if (bind_.Showing() || it->column() == 0) return;
    const bool on = it->checkState() == Qt::Checked;
    if (it->column() == 1) {
      page_.SetEmailMark(static_cast<std::size_t>(it->row()), on);
    } else {
      page_.SetPopupMark(static_cast<std::size_t>(it->row()), on);
    }
  });
  bind_.Checked(allEmail_, [c] { return c().allEmail; }, [this](bool on) { page_.SetAllEmail(on); });
  bind_.Checked(allPopup_, [c] { return c().allPopup; }, [this](bool on) { page_.SetAllPopup(on); });
  bind_.Checked(schedEnabled_, [c] { return c().scheduleEnabled; }, [this](bool on) { page_.SetScheduleEnabled(on); });
  bind_.Custom([this, c] {
    // An id outside 0..5 has no button, so the checked type is then left as it was.
    if (QAbstractButton* b = schedType_->button(c().scheduleType)) b->setChecked(true);
  });
  // The type turned on, however it was chosen (a click, the arrow keys, a screen reader's Toggle).
  connect(schedType_, &QButtonGroup::idToggled, this, [this](int t, bool on) {
    // idToggled fires for the button turned off as well; only the one turned on is sent.
    if (on && !bind_.Showing()) page_.SetScheduleType(t);
  });
  bind_.Custom([this, c] {
    // The fields are rewritten only when they differ from the presenter's hour or minute, so a
    // refresh leaves matching text as typed. Seconds are always set to 0.
    int hour = -1, minute = -1, second = 0;
    time_->GetTime(&hour, &minute, &second);
    if (hour != c().hour || minute != c().minute) time_->SetTime(c().hour, c().minute, 0);
  });
  // Each of the two edits sends the full hour and minute pair, read back through GetTime.
  const auto time = [this] {
    if (bind_.Showing()) return;
    int hour = 0, minute = 0, second = 0;
    time_->GetTime(&hour, &minute, &second);
    page_.SetScheduleTime(hour, minute);
  };
  connect(time_->hourEdit(), &QLineEdit::textChanged, this, time);
  connect(time_->minuteEdit(), &QLineEdit::textChanged, this, time);
  // The weekday is clamped to the list's seven entries: a stored 9 shows as SATURDAY, index 6.
  bind_.Choice(weekday_, [c] { return std::clamp(c().weekday, 0, 6); }, [this](int v) { page_.SetScheduleWeekday(v); });
  bind_.Number(monthDay_, [c] { return c().monthDay; }, [this](int v) { page_.SetScheduleMonthDay(v); });
  // Type 5 ("Every n hours") shows the hours count; every other type shows minutes. Both go back
  // through the same SetScheduleCount.
  bind_.Number(count_, [c] { return c().scheduleType == 5 ? c().hours : c().minutes; },
               [this](int v) { page_.SetScheduleCount(v); });
  // The field's unit follows the type it counts for.
  bind_.Custom([this, c] {
    // The suffix and spoken description follow the same type test, so "Every 3 hours" and "Every 3
    // minutes" read correctly.
    count_->setSuffix(c().scheduleType == 5 ? QStringLiteral(" hours") : QStringLiteral(" minutes"));
    count_->setAccessibleDescription(c().scheduleType == 5 ? QStringLiteral("hours") : QStringLiteral("minutes"));
  });
  bind_.Enabled({ntLog_}, [e] { return e().ntEventLog; });
  bind_.Enabled({email_}, [e] { return e().emailEnable; });
  bind_.Enabled({sender_, server_, serverApply_}, [e] { return e().emailFields; });
  bind_.Enabled({newRecipient_, add_}, [e] { return e().addRecipient; });
  bind_.Enabled({del_}, [e] { return e().delRecipient; });
  bind_.Enabled({protection_}, [e] { return e().protection; });
  bind_.Enabled({interval_}, [e] { return e().interval; });
  bind_.Enabled({notices_, allEmail_, allPopup_}, [e] { return e().noticeList; });
  bind_.Enabled({noticeApply_}, [e] { return e().noticeApply; });
  bind_.Enabled({schedEnabled_, weekday_, monthDay_, count_}, [e] { return e().scheduleEnabled; });
  bind_.Custom([this, e] {
    // Radio buttons are enabled one by one, since the button group is not a widget, and the time
    // edit goes through its own EnableTime.
    for (QAbstractButton* b : schedType_->buttons()) b->setEnabled(e().scheduleEnabled);
    time_->EnableTime(e().scheduleEnabled);
  });
  bind_.Enabled({schedApply_}, [e] { return e().scheduleApply; });
  bind_.Enabled({test_, testButton_}, [e] { return e().testEvent; });
  // Each Apply or action button calls one presenter command; what is sent is decided by the page.
  bind_.Click(serverApply_, [this] { page_.ApplyServer(); });
  bind_.Click(add_, [this] { page_.AddRecipient(); });
  bind_.Click(del_, [this] { page_.DeleteRecipient(); });
  bind_.Click(noticeApply_, [this] { page_.ApplyNoticeLists(); });
  bind_.Click(schedApply_, [this] { page_.ApplySchedule(); });
  bind_.Click(testButton_, [this] { page_.SendTestEvent(); });
  bind_.Watch(page_);
}

// --- RAID system ---

CRAIDSystemView::CRAIDSystemView(RaidSystemPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  // The RAID system form shows three read-only values with Connect and Disconnect under them.
  setAccessibleName(QStringLiteral("RAID system"));
  auto* l = new QFormLayout(this);
  type_ = Value(l, "Type", this);
  port_ = Value(l, "Port Status", this);
  version_ = Value(l, "Firmware Version", this);
  connect_ = Button("Connect", this);
  disconnect_ = Button("Disconnect", this);
  l->addRow(Side({connect_, disconnect_}));
  const auto c = [this]() -> const RaidSystemPage::Controls& { return page_.controls(); };
  bind_.Text(type_, [c] { return c().type; });
  bind_.Text(port_, [c] { return c().portStatus; });
  bind_.Text(version_, [c] { return c().version; });
  // The port buttons appear only when the presenter offers port controls; each is then enabled by
  // its own flag.
  bind_.Visible({connect_, disconnect_}, [c] { return c().portControls; });
  bind_.Enabled({connect_}, [c] { return c().connect; });
  bind_.Enabled({disconnect_}, [c] { return c().disconnect; });
  bind_.Click(connect_, [this] { page_.Connect(); });
  bind_.Click(disconnect_, [this] { page_.Disconnect(); });
  bind_.Watch(page_);
}

}  // namespace kelm::console::pages
