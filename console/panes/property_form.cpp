/*
 * Serves as the Qt base for a property page that shows a presenter's node. It passes scroll
 * command ids to the scroll bars of a surrounding or directly held scroll area. It turns a plain
 * Enter or Esc into a click on the button captioned for commit or reset. It answers tool tip
 * events with the string whose id is the numeric object name of the hovered control or of its
 * nearest parent that has one.
 */
#include "console/panes/property_form.h"

#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>

#include "console/forms/kit.h"
#include "console/core/strings.h"

namespace kelm::console::ui {

CPropertyForm::CPropertyForm(PagePresenter* presenter, QWidget* parent) : QWidget(parent), presenter_(presenter) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
}

bool CPropertyForm::OnScrollCommand(int id) {
  auto* area = qobject_cast<QScrollArea*>(parentWidget());
  // Without a scroll area as its parent, the form scrolls one it holds directly; with neither, the
  // false return tells the caller the command went unhandled.
  if (!area) area = findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
  QScrollBar* h = area ? area->horizontalScrollBar() : nullptr;
  QScrollBar* v = area ? area->verticalScrollBar() : nullptr;
  if (!h || !v) return false;
  switch (id) {
    case kCmdScrollColumnLeft: h->triggerAction(QAbstractSlider::SliderSingleStepSub); return true;
    case kCmdScrollColumnRight: h->triggerAction(QAbstractSlider::SliderSingleStepAdd); return true;
    case kCmdScrollLineDown: v->triggerAction(QAbstractSlider::SliderSingleStepAdd); return true;
    case kCmdScrollLineUp: v->triggerAction(QAbstractSlider::SliderSingleStepSub); return true;
    case kCmdScrollPageDown: v->triggerAction(QAbstractSlider::SliderPageStepAdd); return true;
    case kCmdScrollPageUp: v->triggerAction(QAbstractSlider::SliderPageStepSub); return true;
    default: return false;
  }
}

void CPropertyForm::keyPressEvent(QKeyEvent* e) {
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  const bool escape = e->key() == Qt::Key_Escape;
  // The keypad flag is masked so that keypad Enter counts as plain Enter; any other modifier, such
  // as Shift+Enter, sends the key on to the base class.
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if ((!enter && !escape) || mods != Qt::NoModifier) return QWidget::keyPressEvent(e);
  if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); enter && focused && isAncestorOf(focused)) {
    if (focused->isEnabled()) focused->click();
    return e->accept();
  }
  const QString caption = QString::fromUtf8(enter ? kCommitCaption : kResetCaption);
  for (QPushButton* b : findChildren<QPushButton*>()) {
    // Hidden buttons are skipped. The first visible button with the caption takes the key, and a
    // disabled one still swallows it without being clicked.
    if (b->text() != caption || !b->isVisibleTo(this)) continue;
    if (b->isEnabled()) b->click();
    return e->accept();
  }
  QWidget::keyPressEvent(e);
}

bool CPropertyForm::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    // A control's tool tip is the string whose id is the control's id (its object name).
    // Shown at once, on the first hover: a control asks its parents when it has no tip itself.
    auto* he = static_cast<QHelpEvent*>(e);
    for (QWidget* w = childAt(he->pos()); w && w != this; w = w->parentWidget()) {
      bool ok = false;
      const int id = w->objectName().toInt(&ok);
      const std::string_view text = ok ? LoadString(id) : std::string_view();
      if (text.empty()) continue;
      // The text is cut to at most 80 bytes. Returning true keeps the base class from handling the
      // event.
      QToolTip::showText(he->globalPos(), Q(text.substr(0, 80)), w);
      return true;
    }
  }
  return QWidget::event(e);
}

}  // namespace kelm::console::ui
