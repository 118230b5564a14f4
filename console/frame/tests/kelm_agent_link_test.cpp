// The console's frame (offscreen) against the real agent: with the agent node selected and nothing
// changing, the console sends no more than its timers ask for and a command goes out at once; an
// agent that stops shows disconnected, and Login brings its tree back once it runs again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "console/core/node_cache.h"
#include "console/app/console_app.h"
#include "message/com_socket.h"
#include "platform/testing/manual_clock.h"
#include "platform/com/activation.h"
#include "tests/system/agent/agent_process.h"

namespace kelm::console::ui {
namespace {

namespace fs = std::filesystem;
using systest::AgentProcess;
using systest::AgentRoot;

// Runs Qt's events until the condition holds or the limit on the steady clock has passed (it only
// keeps a broken build from hanging the run; a loaded machine neither stretches nor cuts it).
bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    QTest::qWait(5);
  }
  return true;
}

class AgentLink : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path component = AgentRoot::lib("libkelmtestcomponent.so");
    if (!fs::exists(component)) GTEST_SKIP() << "the test component is not built";
    root_ = std::make_unique<AgentRoot>(std::vector<fs::path>{component});
    ASSERT_EQ(AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-i", "admin", "secret", "-s"}), 0);
    ASSERT_EQ(AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-RegServer"}), 0);
    StartAgent();
    app_ = std::make_unique<ConsoleApp>(DocumentOptions{}, clock_);
    app_->ui().loginOverride = [this](const std::string&, const std::string&) {
      ++logins_;
      return std::optional<LoginInput>(LoginInput{"admin", "secret", false});
    };
    app_->ui().messageOverride = [this](const MessageBoxRequest& r) {
      boxes_.push_back(r.text.empty() ? std::to_string(r.stringId) : r.text);
      return kIdOk;
    };
    ASSERT_EQ(app_->InitInstance(false), ConsoleApp::Start::Started);
    frame_ = app_->frame();
    frame_->resize(1000, 700);
    frame_->show();
    ASSERT_TRUE(Until([&] { return (host_ = Host()) && host_->GetProperty("ServerStatus", "", true) == "1"; }));
    LogOn();
  }
  void TearDown() override {
    app_.reset();
    agent_.reset();
    root_.reset();
  }

  void StartAgent() {
    agent_ = std::make_unique<AgentProcess>(*root_, std::vector<std::string>{});
    ASSERT_TRUE(agent_->ready());
    // The local channel answers (a file left by the agent before is no sign of it).
    ASSERT_TRUE(agent_->Local()) << "the agent's local channel does not answer";
  }

  CVirtualFolder* Host() { return FindFolderOfType(app_->doc()->root(), kNodeAgent); }
  CPellwick* Conn() { return app_->doc()->connections().empty() ? nullptr : app_->doc()->connections().front(); }

  // Login on the agent's node, chosen in the outline, through the frame's command.
  void LogOn() {
    SelectHost();
    frame_->OnCommand(kCmdLogin);
    ASSERT_TRUE(Until([&] { return host_->GetIntProperty("bHaveLogin", 0, true) == 1; }));
    clock_.advanceMs(1000);  // the reload after a logon
    ASSERT_TRUE(Until([&] { return !host_->SubFolders(false).empty(); }));
  }
  void SelectHost() {
    COutLineView* tree = app_->panes()->outline();
    ASSERT_TRUE(Until([&] { return tree->ItemOf(host_) != nullptr; }));
    tree->setFocus();
    tree->setCurrentItem(tree->ItemOf(host_));
    QApplication::processEvents();
  }
  // Waits until nothing is queued or awaited on the connection (the replies to what was asked came).
  bool Quiet() {
    return Until([&] { return Conn() && Conn()->queueSize() == 0 && !Conn()->busy(); });
  }
  // One second of the console: its clock and its poll, then the replies to what they asked.
  void Second() {
    clock_.advanceMs(1000);
    frame_->Poll();
    ASSERT_TRUE(Quiet()) << "the replies to a second's reads never came";
  }

  plat::ManualClock clock_{plat::systemClock().wallSeconds()};
  std::unique_ptr<AgentRoot> root_;
  std::unique_ptr<AgentProcess> agent_;
  std::unique_ptr<ConsoleApp> app_;
  CMainFrame* frame_ = nullptr;
  CVirtualFolder* host_ = nullptr;
  int logins_ = 0;
  std::vector<std::string> boxes_;
};

TEST_F(AgentLink, WithTheAgentSelectedTheConsoleSendsOnlyWhatItsTimersAskAndACommandGoesOutAtOnce) {
  SelectHost();
  ASSERT_EQ(app_->doc()->GetCurrentNode(), host_);
  // The page's first reads after the selection settle.
  for (int i = 0; i < 3; ++i) Second();
  ASSERT_TRUE(Quiet());
  const std::uint64_t mark = Conn()->recordsSent();
  constexpr int kPolls = 10;
  for (int i = 0; i < kPolls; ++i) Second();
  const std::uint64_t sent = Conn()->recordsSent() - mark;
  std::printf("agent node selected, %d polls: %llu records sent\n", kPolls, static_cast<unsigned long long>(sent));
  // Nothing rebuilds or is busy: the poll's reads of volatile values and the page's periodic
  // reload are all the timers ask for, a few per poll at most.
  EXPECT_LE(sent, static_cast<std::uint64_t>(2 * kPolls));
  // A command sent now is the next thing the agent reads: nothing waits ahead of it.
  EXPECT_EQ(Conn()->queueSize(), 0u);
  EXPECT_FALSE(Conn()->busy());
  const std::uint64_t before = Conn()->recordsSent();
  frame_->OnCommand(kCmdRefresh);
  EXPECT_EQ(Conn()->recordsSent(), before + 1) << "the command's first record did not go out at once";
  EXPECT_EQ(Conn()->lastSentId(), Conn()->nextId());
  ASSERT_TRUE(Quiet());
}

TEST_F(AgentLink, AStoppedAgentShowsDisconnectedAndLoginBringsTheTreeBackWhenItRunsAgain) {
  SelectHost();
  PeaRef<CVirtualFolder> keep(host_);
  agent_.reset();  // the agent ends
  ASSERT_TRUE(Until([&] { return app_->doc()->connections().empty(); })) << "the closed link went unnoticed";
  QApplication::processEvents();
  EXPECT_EQ(host_->GetIntProperty("ServerStatus", 0, true), 2);
  EXPECT_TRUE(host_->SubFolders(false).empty()) << "the children of a lost agent are pruned";
  EXPECT_EQ(frame_->status()->user()->text(), QStringLiteral("nouser"));
  EXPECT_TRUE(frame_->IsCommandEnabled(kCmdLogin));
  EXPECT_FALSE(frame_->IsCommandEnabled(kCmdLogout));
  StartAgent();
  frame_->OnCommand(kCmdLogin);
  ASSERT_TRUE(Until([&] { return host_->GetIntProperty("bHaveLogin", 0, true) == 1; }))
      << "messages shown: " << ::testing::PrintToString(boxes_);
  clock_.advanceMs(1000);
  EXPECT_TRUE(Until([&] { return !host_->SubFolders(false).empty(); }));
  EXPECT_EQ(host_->GetIntProperty("ServerStatus", 0, true), 1);
  EXPECT_EQ(logins_, 2);
}

}  // namespace
}  // namespace kelm::console::ui
