#pragma once
// What the tests of the console's real window share: where screenshots go, waiting on the window's
// events with a bound, and a screenshot of the whole screen (dialogs and boxes included).
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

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

inline void ScreenShot(const char* name) {
  QApplication::processEvents();
  const std::filesystem::path file = Artefacts() / name;
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->grabWindow(0).save(QString::fromStdString(file.string()))) << file;
  std::printf("screenshot %s\n", file.c_str());
}

}  // namespace kelm::systest
