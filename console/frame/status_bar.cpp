/*
 * Builds the console's status bar: its message area shows the ready text, and after it come
 * permanent panes for the user, the three lock keys and activity. The lock labels follow the
 * keyboard LED mask read through XCB from Qt's X11 connection, and go blank when that is not
 * available. The activity pane draws only while its value is neither -1 nor -2, and then only on
 * every second paint.
 */
#include "console/frame/status_bar.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPainter>
#include <cstdlib>

#include "console/forms/kit.h"
#include "console/core/strings.h"
#include "console/frame/display_values.h"

namespace kelm::console::ui {

ActivityPane::ActivityPane(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Activity"));
  setAccessibleDescription(QStringLiteral("idle"));
}

void ActivityPane::setValue(int v) {
  value_ = v;
  // Both -1 and -2 count as idle for accessibility. Any other value is reported as busy.
  setAccessibleDescription(v == -1 || v == -2 ? QStringLiteral("idle") : QStringLiteral("busy"));
  update();
}

QSize ActivityPane::sizeHint() const {
  // A fifth of the ready text's width, but never under 8 pixels.
  const int w = fontMetrics().horizontalAdvance(Q(LoadString(kStrReady))) / 5;
  return QSize(std::max(w, 8), fontMetrics().height());
}

void ActivityPane::paintEvent(QPaintEvent*) {
  // A value of -2 is used up by one paint that draws nothing, then behaves as -1.
  if (value_ == -2) {
    value_ = -1;
    return;
  }
  if (value_ == -1) return;
  ++paints_;
  // Paints are counted only while busy, and only even-numbered ones draw.
  if (paints_ % 2 != 0) return;
  QPainter p(this);
  const QColor blue = ToQColor(kColorBlue);
  const int mid = height() / 2;
  p.fillRect(QRect(0, 0, width(), mid - 1), blue);
  // The two fills leave row mid-1 unfilled. With height 20, mid is 10: rows 0 to 8 and 10 to 19
  // are blue, and row 9 is not.
  p.fillRect(QRect(0, mid, width(), height() - mid), blue);
}

UserPane::UserPane(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("User"));
  setText(Q(LoadString(kStrNoUser)));
}

void UserPane::setText(const QString& t) {
  text_ = t;
  setAccessibleDescription(t);
  setToolTip(t);
  update();
}

QSize UserPane::sizeHint() const {
  // Room for twice the "no user" text plus 8 pixels.
  return QSize(2 * fontMetrics().horizontalAdvance(Q(LoadString(kStrNoUser))) + 8, fontMetrics().height());
}

void UserPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  // Text longer than the pane is elided at the right within 2-pixel margins, hence width() - 4.
  // The tool tip set in setText still shows the full text.
  p.drawText(rect().adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
             fontMetrics().elidedText(text_, Qt::ElideRight, width() - 4));
}

ConsoleStatusBar::ConsoleStatusBar(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("Status"));
  setWindowTitle(QStringLiteral("Status"));
  user_ = new UserPane(this);
  addPermanentWidget(user_);
  const char* names[3] = {"CAP", "NUM", "SCRL"};
  for (int i = 0; i < 3; ++i) {
    auto* l = new QLabel(this);
    // Each label is wide enough for its name plus 8 pixels, so showing or blanking the name does
    // not resize the bar.
    l->setMinimumWidth(fontMetrics().horizontalAdvance(QString::fromLatin1(names[i])) + 8);
    l->setAlignment(Qt::AlignCenter);
    l->setAccessibleName(QString::fromLatin1(names[i]));
    locks_[static_cast<std::size_t>(i)] = l;
    addPermanentWidget(l);
  }
  activity_ = new ActivityPane(this);
  addPermanentWidget(activity_);
  setIdle();
  updateLocks();
}

void ConsoleStatusBar::setIdle() { showMessage(Q(LoadString(kStrReady))); }

std::optional<std::array<bool, 3>> LockKeyState() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  // No Qt application or no X11 connection gives nullopt, and updateLocks then blanks all three
  // labels.
  if (!c) return std::nullopt;
  xcb_get_keyboard_control_reply_t* r = xcb_get_keyboard_control_reply(c, xcb_get_keyboard_control(c), nullptr);
  if (!r) return std::nullopt;
  const std::uint32_t leds = r->led_mask;
  // XCB allocates the reply with malloc, so it is released with free after the mask is copied out.
  std::free(r);
  // Mask bits 1, 2 and 4 map in that order to the CAP, NUM and SCRL labels.
  return std::array<bool, 3>{(leds & 1) != 0, (leds & 2) != 0, (leds & 4) != 0};
}

void ConsoleStatusBar::updateLocks() {
  const auto state = LockKeyState();
  const char* names[3] = {"CAP", "NUM", "SCRL"};
  for (std::size_t i = 0; i < 3; ++i) {
    locks_[i]->setText(state && (*state)[i] ? QString::fromLatin1(names[i]) : QString());
  }
}

}  // namespace kelm::console::ui
