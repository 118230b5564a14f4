#pragma once
// What the repair-cycle tests of the console's real window share beyond the window tests' helpers:
// the administrator at the desk who answers every box the console opens and drives the rebuild
// wizard when it opens, and a whole-screen shot by name.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "console/dialogs/console_dialogs.h"
#include "tests/system/console/window_test_support.h"

namespace kelm::systest {

inline void Shot(const std::string& name) { ScreenShot(name.c_str()); }

// Every box the console opens, answered as an administrator would: a question with Yes or OK, a
// message with OK; the rebuild wizard is driven by `wizard` when it opens.
class Desk : public QObject {
 public:
  struct Box {
    std::string title, text;
  };
  Desk() {
    timer_.setInterval(100);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }
  std::vector<Box> boxes;
  std::function<void(console::dialogs::CRebuildWizard&)> wizard;
  // A screenshot of the next box whose text holds this.
  std::string shootBoxWith, shotName;

  std::vector<Box> With(const std::string& part) const {
    std::vector<Box> out;
    for (const Box& b : boxes)
      if (b.text.find(part) != std::string::npos || b.title.find(part) != std::string::npos) out.push_back(b);
    return out;
  }

 private:
  // Runs on the window's loop, inside every modal loop too: a box is answered at once; a wizard is
  // driven from a task of its own, so that the boxes it opens are answered meanwhile.
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
      if (!shootBoxWith.empty() && boxes.back().text.find(shootBoxWith) != std::string::npos) {
        shootBoxWith.clear();
        Shot(shotName);
      }
      QAbstractButton* answer = box->button(QMessageBox::Yes);
      if (!answer) answer = box->button(QMessageBox::Ok);
      if (!answer && !box->buttons().isEmpty()) answer = box->buttons().first();
      if (answer) answer->click();
    } else if (auto* w = dynamic_cast<console::dialogs::CRebuildWizard*>(modal); w && w != driving_) {
      driving_ = w;
      QTimer::singleShot(0, w, [this, w, drive = std::move(wizard)] {
        if (drive) drive(*w);
        // A wizard the test did not end (or did not expect) is cancelled, never left waiting.
        if (w->isVisible()) {
          ADD_FAILURE() << "the rebuild wizard was left open on \"" << w->windowTitle().toStdString() << "\"";
          w->reject();
        }
        driving_ = nullptr;
      });
      wizard = nullptr;
    }
  }
  QTimer timer_;
  QWidget* driving_ = nullptr;
};

inline QPushButton* ButtonOf(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

}  // namespace kelm::systest
