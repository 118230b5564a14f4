// The console's real window (offscreen) against a hostile agent on the local channel: a listing of
// 100,000 folders is taken in, and taken in again over what the outline already shows, while the
// window goes on answering; the window still closes at once. Figures are printed for the record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "console/app/console_app.h"
#include "console/panes/outline_view.h"
#include "console/panes/tests/counting_style.h"
#include "platform/registry/profile.h"
#include "platform/testing/manual_clock.h"
#include "platform/testing/temp_root.h"
#include "tests/system/console/hostile_agent.h"

namespace kelm::systest {
namespace {

using console::CVirtualFolder;
using console::ui::ConsoleApp;

class HostileWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::reg::Profile p("Velkari Technology Inc.", "Kelm");
    ASSERT_TRUE(p.writeString("MessageServer\\MyConsole\\LOCALAGENT", "bValidProfile", "1"));
    app_ = std::make_unique<ConsoleApp>(console::DocumentOptions{}, clock_);
    agent_ = std::make_unique<HostileAgent>(app_->loop());
    ASSERT_TRUE(agent_->listening());
    agent_->folders["\\"] = {"Name@pr-@HOST7"};
    app_->ui().messageOverride = [this](const console::MessageBoxRequest& r) {
      boxes_.push_back(r.text);
      return console::kIdOk;
    };
    ASSERT_EQ(app_->InitInstance(false), ConsoleApp::Start::Started);
    app_->frame()->resize(1000, 700);
    app_->frame()->show();
    ASSERT_TRUE(Until([&] { return Host() && Host()->isOpen() && app_->panes()->outline()->ItemOf(Host()); }));
  }
  void TearDown() override {
    agent_.reset();  // on the window's loop: it goes first
    app_.reset();
  }

  // Runs the window's events until the condition holds; bounded by passes, not by time.
  bool Until(const std::function<bool()>& done, int passes = 3000) {
    for (int i = 0; i < passes && !done(); ++i) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      app_->loop().runOnce(0);
    }
    return done();
  }

  CVirtualFolder* Host() { return console::FindFolderOfType(app_->doc()->root(), console::kNodeAgent); }
  console::CPellwick* Conn() {
    return app_->doc()->connections().empty() ? nullptr : app_->doc()->connections().front();
  }

  plat::testing::TempRoot root_;
  plat::ManualClock clock_;
  std::unique_ptr<ConsoleApp> app_;
  std::unique_ptr<HostileAgent> agent_;
  std::vector<std::string> boxes_;
};

TEST_F(HostileWindow, AHundredThousandFoldersArriveWhileTheWindowAnswersAndCloses) {
  constexpr int kChildren = 100000;
  auto& listing = agent_->folders["\\"];
  listing.emplace_back("..@o--@6");  // shown, and refused
  char name[32];
  for (int i = 0; i < kChildren; ++i) {
    std::snprintf(name, sizeof name, "D%06d@o--@6", i);
    listing.emplace_back(name);
  }
  console::ui::COutLineView* outline = app_->panes()->outline();
  auto* style = new console::ui::CountingStyle;
  style->setParent(outline);
  outline->setStyle(style);
  QTreeWidgetItem* host = outline->ItemOf(Host());
  ASSERT_NE(host, nullptr);
  host->setExpanded(true);
  outline->setCurrentItem(host);
  ASSERT_TRUE(Until([&] { return Conn() && Conn()->queueSize() == 0; }));

  // The window's answer: how long its events wait at most, probed all along.
  QElapsedTimer since;
  qint64 longest = 0;
  QTimer probe;
  probe.setInterval(10);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    longest = std::max(longest, since.restart());
  });
  // The first listing fills the outline, the second comes over the 100,000 items it shows.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    style->measured = 0;
    longest = 0;
    const double cpu0 = CpuSeconds();
    const std::size_t lists = agent_->receivedOf(kReqListRights);
    since.start();
    probe.start();
    agent_->Notify(kNotifyFolderChanged, "\\@");
    ASSERT_TRUE(Until(
        [&] {
          return agent_->receivedOf(kReqListRights) > lists && Conn()->queueSize() == 0 &&
                 host->childCount() == kChildren + 1 && outline->refillsPending() == 0 &&
                 !app_->panes()->list()->filling();
        },
        200000))
        << host->childCount() << " items";
    probe.stop();
    const double cpu = CpuSeconds() - cpu0;
    std::printf("%d folders listed %s: %.2f CPU s, the window's events waited %lld ms at most, %ld labels measured\n",
                kChildren, round == 0 ? "into the outline" : "again over them", cpu, static_cast<long long>(longest),
                style->measured);
    // Generous bounds: the window answers well within a second (it waited minutes before), the
    // whole listing costs seconds, and labels are measured for what shows, not for every item.
    EXPECT_LT(longest, 3000) << "ms without an answer";
    EXPECT_LT(cpu, 120.0);
    EXPECT_LT(style->measured, 2L * kChildren);
  }
  // The folder that no step can reach shows refused, offers nothing to open and was never asked.
  QTreeWidgetItem* refused = outline->ItemOf(Host()->FindChild(".."));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->text(0).toStdString(), ".. (refused)");
  EXPECT_EQ(refused->childCount(), 0);
  EXPECT_EQ(agent_->stepsTo(".."), 0u);
  if (const char* dir = std::getenv("KELM_ARTEFACTS")) {
    outline->scrollToItem(host);
    Until([] { return false; }, 20);
    QDir().mkpath(dir);
    app_->frame()->grab().save(QString::fromUtf8(dir) + "/hostile_window_100000_folders.png");
  }
  // Closing ends the window at once, with every item still there.
  app_->frame()->close();
  EXPECT_TRUE(Until([&] { return !app_->frame()->isVisible(); }, 50));
}

}  // namespace
}  // namespace kelm::systest
