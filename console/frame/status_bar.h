#pragma once
// The status bar and its owner-drawn panes: the user text, the lock keys and the activity lamp.
#include <QLabel>
#include <QStatusBar>
#include <QWidget>
#include <array>
#include <optional>

namespace kelm::console::ui {

// The activity lamp (pane 194): two blue blocks on every second paint while a request runs.
class ActivityPane : public QWidget {
  Q_OBJECT

 public:
  explicit ActivityPane(QWidget* parent = nullptr);
  void setValue(int v);
  int value() const { return value_; }
  int paints() const { return paints_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  int value_ = -1;
  int paints_ = 0;
};

// The user pane (146): the user text in the bar's font.
class UserPane : public QWidget {
  Q_OBJECT

 public:
  explicit UserPane(QWidget* parent = nullptr);
  void setText(const QString& t);
  QString text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString text_;
};

class ConsoleStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  explicit ConsoleStatusBar(QWidget* parent = nullptr);
  ActivityPane* activity() const { return activity_; }
  UserPane* user() const { return user_; }
  void setIdle();
  void updateLocks();

 private:
  UserPane* user_;
  std::array<QLabel*, 3> locks_{};
  ActivityPane* activity_;
};

// Caps, num and scroll lock from the X keyboard's indicators; nothing elsewhere.
std::optional<std::array<bool, 3>> LockKeyState();

}  // namespace kelm::console::ui
