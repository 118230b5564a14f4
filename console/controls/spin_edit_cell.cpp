/*
 * Pairs a read-only integer line edit with two auto-repeating arrow buttons. Button clicks and the
 * Up and Down keys both go through stepBy, which gets the next value from spinStep and writes it
 * into the edit. Each text change then reaches valueShown and the changed signal. Stepping does
 * nothing until Setup has run, and a step of zero hides the buttons. The Ex variant limits the
 * edit to two characters and shows an ordinal suffix label between the edit and the buttons.
 */
#include "console/controls/spin_edit_cell.h"

#include <QIntValidator>
#include <QKeyEvent>
#include <QToolButton>

namespace kelm::controls {

SpinButtons::SpinButtons(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  // Arrows have no text: a screen reader reads them by these.
  up_->setAccessibleName(QStringLiteral("Up"));
  down_->setAccessibleName(QStringLiteral("Down"));
  for (QToolButton* b : {up_, down_}) {
    b->setAutoRepeat(true);
    // The buttons never take focus, so clicking them leaves keyboard focus, and with it the Up and
    // Down handling, on the edit.
    b->setFocusPolicy(Qt::NoFocus);
  }
  connect(up_, &QToolButton::clicked, this, [this] { emit stepped(+1); });
  connect(down_, &QToolButton::clicked, this, [this] { emit stepped(-1); });
}

void SpinButtons::resizeEvent(QResizeEvent*) {
  // An odd height gives the extra pixel to the lower button: a height of 15 gives up 7 and down 8.
  const int half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  down_->setGeometry(0, half, width(), height() - half);
}

CSpinEditCell::CSpinEditCell(QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), spin_(new SpinButtons(this)) {
  edit_->setReadOnly(true);  // the value changes only through the spin
  edit_->setValidator(new QIntValidator(edit_));
  edit_->installEventFilter(this);
  connect(spin_, &SpinButtons::stepped, this, &CSpinEditCell::stepBy);
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
    valueShown(text.toInt());
    emit changed(text.toInt());
  });
}

void CSpinEditCell::Setup(int value, int minimum, int maximum, int step, int mode) {
  minimum_ = minimum;
  maximum_ = maximum;
  step_ = step;
  mode_ = mode;
  spin_->setVisible(step != 0);
  spin_->setEnabled(step != 0);
  // Setting the text emits textChanged, so changed already reports the initial value. ready_ is
  // set first so that steps are accepted from then on.
  ready_ = true;
  edit_->setText(QString::number(value));
  layoutChildren();
}

void CSpinEditCell::EnableCell(bool on) {
  edit_->setEnabled(on);
  spin_->setEnabled(on && step_ != 0);
  setEnabled(on);
  update();
}

void CSpinEditCell::stepBy(int direction) {
  // Does nothing before Setup, when the step is zero, or while the cell is disabled.
  if (!ready_ || step_ == 0 || !isEnabled()) return;
  edit_->setText(QString::number(spinStep(GetValue(), direction, minimum_, maximum_, step_, mode_)));
}

void CSpinEditCell::resizeEvent(QResizeEvent*) { layoutChildren(); }

QSize CSpinEditCell::sizeHint() const {
  const QSize edit = edit_->sizeHint();
  return {edit.width() + kSpinWidth, edit.height()};
}

QSize CSpinEditCell::minimumSizeHint() const {
  const QSize edit = edit_->minimumSizeHint();
  return {edit.width() + kSpinWidth, edit.height()};
}

bool CSpinEditCell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      stepBy(key == Qt::Key_Up ? +1 : -1);
      // The key is consumed, so the edit does not also move its cursor.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CSpinEditCell::layoutChildren() {
  // The buttons are placed only when the cell is at least kSpinWidth wide. The edit keeps a
  // one-pixel gap and its width never drops below zero.
  const bool spin = step_ != 0 && width() >= kSpinWidth;
  const int spinWidth = spin ? kSpinWidth : 0;
  edit_->setGeometry(0, 0, std::max(0, width() - spinWidth - 1), height());
  if (spin) spin_->setGeometry(width() - kSpinWidth, 0, kSpinWidth, height());
}

CSpinEditCellEx::CSpinEditCellEx(QWidget* parent) : CSpinEditCell(parent), suffix_(new QLabel(this)) {}

void CSpinEditCellEx::Setup(int value, int minimum, int maximum, int step, int mode) {
  // These are set before the base Setup writes the value, so that text is already held to two
  // characters.
  edit_->setMaxLength(2);
  edit_->setFrame(false);
  CSpinEditCell::Setup(value, minimum, maximum, step, mode);
  // textChanged fires only when the text differs, so the suffix is set directly here too.
  valueShown(value);
}

void CSpinEditCellEx::layoutChildren() {
  const int spinWidth = (step_ != 0 && width() >= kSpinWidth) ? kSpinWidth : 0;
  // The suffix takes the space right after the edit and left of the buttons; the edit gets what
  // remains.
  const int editWidth = std::max(0, width() - spinWidth - kSuffixWidth - 1);
  edit_->setGeometry(0, 0, editWidth, height());
  suffix_->setGeometry(editWidth, 0, kSuffixWidth, height());
  if (spinWidth) spin_->setGeometry(width() - kSpinWidth, 0, kSpinWidth, height());
}

void CSpinEditCellEx::valueShown(int value) { suffix_->setText(QString::fromStdString(ordinalSuffix(value))); }

}  // namespace kelm::controls
