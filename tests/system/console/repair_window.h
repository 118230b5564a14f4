#pragma once
// What the repair-cycle tests of the console's real window share: the waits on the window's events,
// the screenshots kept in the build's artefacts, and the administrator at the desk who answers every
// box the console opens and drives the rebuild wizard when it opens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/dialogs/console_dialogs.h"

namespace kelm::systest {

inline std::filesystem::path Artefacts() {
  const char* dir = std::getenv("KELM_ARTEFACTS");
  std::filesystem::path p = dir ? std::filesystem::path(dir) : std::filesystem::current_path() / "artefacts";
  std::filesystem::create_directories(p);
  return p;
}

// Runs the window's events until the condition holds; the ceiling only keeps a broken build from
// hanging.
inline bool Until(const std::function<bool()>& done, int ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) QTest::qWait(20);
  return done();
}

// The whole screen, boxes and dialogs included.
inline void Shot(const std::string& name) {
  QApplication::processEvents();
  const std::filesystem::path file = Artefacts() / name;
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->grabWindow(0).save(QString::fromStdString(file.string()))) << file;
  std::printf("screenshot %s\n", file.c_str());
}

inline QPushButton* ButtonOf(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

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
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == handling_) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      handling_ = box;
      boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
      if (!shootBoxWith.empty() && boxes.back().text.find(shootBoxWith) != std::string::npos) {
        shootBoxWith.clear();
        Shot(shotName);
      }
      QAbstractButton* answer = box->button(QMessageBox::Yes);
      if (!answer) answer = box->button(QMessageBox::Ok);
      if (!answer && !box->buttons().isEmpty()) answer = box->buttons().first();
      if (answer) answer->click();
      handling_ = nullptr;
    } else if (auto* w = dynamic_cast<console::dialogs::CRebuildWizard*>(modal); w && wizard) {
      handling_ = w;
      auto drive = std::move(wizard);
      wizard = nullptr;
      drive(*w);
      handling_ = nullptr;
    }
  }
  QTimer timer_;
  QWidget* handling_ = nullptr;
};

}  // namespace kelm::systest
