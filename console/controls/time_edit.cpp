/*
 * A time entry widget built from up to three two-digit line edits, two colon labels, a one-entry
 * AM/PM list and spin buttons. All of them stay hidden until Create picks the shown fields and
 * sets ready_. SetTime fills the fields and layoutChildren places them through layoutTimeEdit. The
 * event filter records the focused part in buddy_, which stepBy changes when the spin buttons
 * step; on focus loss leaveField rewrites the text. pm_ is the shared AM/PM state: the list shows
 * only its row, and GetTime turns a twelve-hour hour back with fromTwelveHour.
 */
#include "console/controls/time_edit.h"

#include <QFocusEvent>
#include <QIntValidator>
#include <QPainter>

namespace kelm::controls {

CTimeEdit::CTimeEdit(QWidget* parent)
    : QWidget(parent),
      hour_(new QLineEdit(this)),
      minute_(new QLineEdit(this)),
      second_(new QLineEdit(this)),
      sep1_(new QLabel(QStringLiteral(":"), this)),
      sep2_(new QLabel(QStringLiteral(":"), this)),
      ampm_(new QListWidget(this)),
      spin_(new SpinButtons(this)) {
  for (QLineEdit* e : {hour_, minute_, second_}) {
    // The validator accepts anything from 0 to 99, so a value such as 75 minutes can be typed; it
    // is rewritten in leaveField when focus goes.
    e->setValidator(new QIntValidator(0, 99, e));
    e->setAlignment(Qt::AlignCenter);
    e->setMaxLength(2);
    e->setFrame(false);
    // Filtering each field's focus events is what keeps buddy_ current and triggers the rewrite on
    // leaving a field.
    e->installEventFilter(this);
    e->hide();
  }
  // A screen reader reads each field by what it holds.
  hour_->setAccessibleName(QStringLiteral("Hour"));
  minute_->setAccessibleName(QStringLiteral("Minute"));
  second_->setAccessibleName(QStringLiteral("Second"));
  ampm_->setAccessibleName(QStringLiteral("AM/PM"));
  hour_->setFocusPolicy(Qt::ClickFocus);  // minute and second are the tab stops
  for (QLabel* s : {sep1_, sep2_}) {
    s->setAlignment(Qt::AlignCenter);
    s->hide();
  }
  ampm_->addItems({QStringLiteral("AM"), QStringLiteral("PM")});
  ampm_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ampm_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ampm_->installEventFilter(this);
  // Row -1 comes when the list has no current row; ignoring it keeps pm_ at 0 or 1.
  connect(ampm_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0) return;
    pm_ = row;
    showAmPm();
  });
  ampm_->hide();
  spin_->hide();
  setFocusPolicy(Qt::StrongFocus);
  connect(spin_, &SpinButtons::stepped, this, &CTimeEdit::stepBy);
}

// Create must come first: until ready_ is set, layoutChildren and stepBy do nothing. fields_ is
// stored before SetTime so that SetTime knows whether to split the hour into twelve-hour form.
void CTimeEdit::Create(int hour, int minute, int second, int fields) {
  fields_ = fields;
  hour_->setVisible(fields & kTimeHour);
  minute_->setVisible(fields & kTimeMinute);
  second_->setVisible(fields & kTimeSecond);
  // sep1 follows the hour when a minute or a second comes after it. For example, fields
  // hour|second show sep1 and no sep2.
  sep1_->setVisible((fields & kTimeHour) && (fields & (kTimeMinute | kTimeSecond)));
  sep2_->setVisible((fields & kTimeMinute) && (fields & kTimeSecond));
  ampm_->setVisible(fields & kTime12Hour);
  spin_->show();
  ready_ = true;
  SetTime(hour, minute, second);
  layoutChildren();
}

// In twelve-hour mode toTwelveHour gives the shown hour and pm_. Minutes and seconds are always
// written with two digits, so 7 becomes "07".
void CTimeEdit::SetTime(int hour, int minute, int second) {
  if (fields_ & kTime12Hour) {
    const ShownHour s = toTwelveHour(hour);
    hour_->setText(QString::number(s.hour));
    pm_ = s.pm;
    showAmPm();
  } else {
    hour_->setText(QString::number(hour));
  }
  minute_->setText(QString::asprintf("%02d", minute));
  second_->setText(QString::asprintf("%02d", second));
}

// Each field is masked to its low byte. Any of the out-pointers may be null and is then skipped.
void CTimeEdit::GetTime(int* hour, int* minute, int* second) const {
  const int h = fieldValue(hour_) & 0xFF;
  if (hour) *hour = (fields_ & kTime12Hour) ? fromTwelveHour(h, pm_) : h;
  if (minute) *minute = fieldValue(minute_) & 0xFF;
  if (second) *second = fieldValue(second_) & 0xFF;
}

void CTimeEdit::EnableTime(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{hour_, minute_, second_, sep1_, sep2_, ampm_, spin_}) {
    w->setEnabled(on);
  }
  setEnabled(on);
}

// Bounds are 1..12 for a twelve-hour hour, 0..23 for a 24-hour hour, and 0..59 for a minute or a
// second, with a step of 1. Only the hour is written without a leading zero.
void CTimeEdit::stepBy(int direction) {
  if (!ready_ || !isEnabled()) return;
  if (buddy_ == ampm_) {
    pm_ = pm_ ? 0 : 1;  // two entries: either direction wraps to the other
    ampm_->setCurrentRow(pm_);
    showAmPm();
    return;
  }
  auto* e = qobject_cast<QLineEdit*>(buddy_);
  // Before any field has had focus buddy_ is not a line edit, so the first shown field (hour, then
  // minute, then second) is stepped.
  if (!e) e = (fields_ & kTimeHour) ? hour_ : (fields_ & kTimeMinute) ? minute_ : second_;
  const bool twelve = fields_ & kTime12Hour;
  const int lo = (e == hour_ && twelve) ? 1 : 0;
  const int hi = e == hour_ ? (twelve ? 12 : 23) : 59;
  const int v = spinStep(e->text().toInt(), direction, lo, hi, 1, kSpinLinear);
  e->setText(e == hour_ ? QString::number(v) : QString::asprintf("%02d", v));
}

void CTimeEdit::showAmPm() {
  // The list is one entry high: only the remembered entry is in it.
  for (int row = 0; row < ampm_->count(); ++row) ampm_->setRowHidden(row, row != pm_);
}

void CTimeEdit::resizeEvent(QResizeEvent*) { layoutChildren(); }

void CTimeEdit::layoutChildren() {
  if (!ready_) return;
  // If the list gives no positive row height, the font height is used instead, so the AM/PM list
  // still gets a usable height.
  const int itemHeight = ampm_->sizeHintForRow(0) > 0 ? ampm_->sizeHintForRow(0) : fontMetrics().height();
  const TimeEditLayout l = layoutTimeEdit(size(), fields_, itemHeight);
  hour_->setGeometry(l.hour);
  sep1_->setGeometry(l.sep1);
  minute_->setGeometry(l.minute);
  sep2_->setGeometry(l.sep2);
  second_->setGeometry(l.second);
  ampm_->setGeometry(l.ampm);
  spin_->setGeometry(l.spin);
  showAmPm();
}

void CTimeEdit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);  // the parts sit on white
}

// The widget takes strong focus only to hand it to its first shown field.
void CTimeEdit::focusInEvent(QFocusEvent*) {
  QLineEdit* first = (fields_ & kTimeHour) ? hour_ : (fields_ & kTimeMinute) ? minute_ : second_;
  first->setFocus();
}

// The hour goes through cutHour with the twelve-hour flag, and minutes and seconds through
// cutMinute with zero padding. Leaving the list adopts its current row as pm_ and clears the
// selection highlight.
void CTimeEdit::leaveField(QObject* field) {
  if (field == hour_) {
    hour_->setText(QString::number(cutHour(hour_->text().toInt(), fields_ & kTime12Hour)));
  } else if (field == minute_ || field == second_) {
    auto* e = static_cast<QLineEdit*>(field);
    e->setText(QString::asprintf("%02d", cutMinute(e->text().toInt())));
  } else if (field == ampm_) {
    if (ampm_->currentRow() >= 0) pm_ = ampm_->currentRow();
    ampm_->clearSelection();
    showAmPm();
  }
}

bool CTimeEdit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    buddy_ = watched;
    // Making pm_ the current row means keyboard moves in the list start from the entry being
    // shown.
    if (watched == ampm_) ampm_->setCurrentRow(pm_);
  } else if (event->type() == QEvent::FocusOut) {
    leaveField(watched);
  }
  // The base result is returned, so every filtered event still reaches its part.
  return QWidget::eventFilter(watched, event);
}

}  // namespace kelm::controls
