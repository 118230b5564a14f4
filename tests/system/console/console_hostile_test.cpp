// The console's core against a hostile agent on the real local channel: a reply that never comes,
// a folder of tens of thousands of children, bursts of change and event notices, broken records
// and a cut link. For each the test checks what stays bounded (timers, queued requests, boxes,
// entries rebuilt per poll) and that the console recovers; figures are printed for the record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "console/core/document.h"
#include "console/core/node_cache.h"
#include "console/core/null_ui_services.h"
#include "platform/registry/profile.h"
#include "platform/testing/manual_clock.h"
#include "platform/testing/temp_root.h"
#include "tests/system/console/hostile_agent.h"

namespace kelm::systest {
namespace {

using console::CDremmoralDoc;
using console::CVirtualFolder;

// The loop the console runs on, counting the timers it is asked for that are due at once.
class CountingLoop final : public plat::EventLoop {
 public:
  explicit CountingLoop(plat::EventLoop& inner) : inner_(inner) {}
  void post(std::function<void()> task) override { inner_.post(std::move(task)); }
  plat::Result<void> run() override { return inner_.run(); }
  void quit() override { inner_.quit(); }
  void runOnce(int timeoutMs) override { inner_.runOnce(timeoutMs); }
  const plat::Clock& clock() const override { return inner_.clock(); }
  std::size_t zeroDelayTimers = 0;

 protected:
  plat::TimerId startTimer(std::chrono::milliseconds interval, bool periodic, std::function<void()> fn) override {
    if (interval.count() == 0) ++zeroDelayTimers;
    const plat::TimerId id = ++next_;
    timers_.emplace(id, inner_.timer(interval, periodic, std::move(fn)));
    return id;
  }
  void cancelTimer(plat::TimerId id) override { timers_.erase(id); }
  plat::Result<void> watchFd(int, std::uint32_t, std::function<void(std::uint32_t)>) override {
    return plat::Error{plat::E_FAIL, "not watched here"};
  }
  void updateFd(int, std::uint32_t) override {}
  void unwatchFd(int) override {}

 private:
  plat::EventLoop& inner_;
  plat::TimerId next_ = 0;
  std::map<plat::TimerId, plat::Timer> timers_;
};

class CountingUi : public console::NullUiServices {
 public:
  int MessageBox(const console::MessageBoxRequest& r) override {
    boxes.push_back(r.text);
    // A real box runs a loop of its own while it is open: records keep arriving meanwhile.
    ++open;
    mostOpen = std::max(mostOpen, open);
    if (whileOpen) whileOpen();
    --open;
    return console::kIdOk;
  }
  std::function<void()> whileOpen;
  int open = 0, mostOpen = 0;
  std::optional<console::LoginInput> RunLoginDialog(const std::string&, const std::string&) override {
    ++logins;
    return console::LoginInput{"admin", "secret", false};
  }
  void SetUserText(const std::string& text) override { userText = text; }
  std::vector<std::string> boxes;
  std::string userText;
  int logins = 0;
};

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

class HostileAgentTest : public ::testing::Test {
 protected:
  HostileAgentTest() : inner_(plat::makeEpollLoop(clock_).value()), loop_(*inner_), agent_(*inner_) {}
  ~HostileAgentTest() override {
    cache_.reset();
    if (doc_) doc_->Close();
    doc_.reset();
    inner_->runOnce(0);
  }

  // A tree of a channel "Big" with `children` disks, and the console opened on it without a logon.
  void Start(int children) {
    ASSERT_TRUE(agent_.listening());
    agent_.folders["\\"] = {"Big@o--@5", "Name@pr-@HOST7"};
    auto& big = agent_.folders["\\Big"];
    big.reserve(static_cast<std::size_t>(children));
    char name[32];
    for (int i = 0; i < children; ++i) {
      std::snprintf(name, sizeof name, "D%06d@o--@6", i);
      big.emplace_back(name);
    }
    plat::reg::Profile p("Velkari Technology Inc.", "Kelm");
    ASSERT_TRUE(p.writeString("MessageServer\\MyConsole\\LOCALAGENT", "bValidProfile", "1"));
    doc_ = std::make_unique<CDremmoralDoc>(ui_, loop_, clock_, console::DocumentOptions{});
    cache_ = std::make_unique<console::NodeCache>(*doc_);
    doc_->OnInitialUpdate();
    ASSERT_TRUE(Until([&] { return Host() && Host()->isOpen() && Big(); })) << "the agent's root was not listed";
    Big()->Refresh();
    ASSERT_TRUE(Until([&] { return Big()->isOpen(); }));
    // The views track what they show: the root, the agent, the folder and its children.
    cache_->Track(doc_->root());
    cache_->Track(Host());
    cache_->Track(Big());
    for (CPea* c : Big()->SubFolders(false)) cache_->Track(c);
    doc_->SetViewSelection(CDremmoralDoc::ViewRole::Outline, Big());
  }

  // Runs the loop until the condition holds; bounded by passes, not by time.
  bool Until(const std::function<bool()>& done, int passes = 2000) {
    for (int i = 0; i < passes && !done(); ++i) inner_->runOnce(5);
    return done();
  }
  void Settle() {
    for (int i = 0; i < 50; ++i) inner_->runOnce(2);
  }
  // One second of the console: its poll, then what that brought.
  void Second() {
    clock_.advanceMs(1000);
    inner_->runOnce(0);
    doc_->Poll();
    Settle();
  }

  CVirtualFolder* Host() { return console::FindFolderOfType(doc_->root(), console::kNodeAgent); }
  CVirtualFolder* Big() { return Host() ? dynamic_cast<CVirtualFolder*>(Host()->FindChild("Big")) : nullptr; }
  console::CPellwick* Conn() { return doc_->connections().empty() ? nullptr : doc_->connections().front(); }
  void UntrackAll() {
    if (!cache_) return;
    cache_.reset();
    cache_ = std::make_unique<console::NodeCache>(*doc_);
  }

  plat::testing::TempRoot root_;
  plat::ManualClock clock_;
  std::unique_ptr<plat::EventLoop> inner_;
  CountingLoop loop_;
  HostileAgent agent_;
  CountingUi ui_;
  std::unique_ptr<CDremmoralDoc> doc_;
  std::unique_ptr<console::NodeCache> cache_;
};

TEST_F(HostileAgentTest, AReplyThatNeverComesSpinsNothingAndTimesOutInItsMinute) {
  Start(3);
  agent_.hold = [](const CMessage& m) { return m.code == kReqRefresh; };
  const std::size_t timers = loop_.zeroDelayTimers;
  Big()->Reload();
  ASSERT_TRUE(Until([&] { return agent_.receivedOf(kReqRefresh) == 1; }));
  // The request is held at the agent: the loop turns without anything to do.
  for (int i = 0; i < 2000; ++i) inner_->runOnce(0);
  EXPECT_LE(loop_.zeroDelayTimers - timers, 4u) << "a timer due at once rescheduled itself while the reply waited";
  EXPECT_GT(Conn()->heldReferences(), 0u);
  // After the minute the request times out; the folder goes (the connection stays) and comes back
  // with the next listing of the agent.
  agent_.hold = nullptr;
  for (int i = 0; i < kRequestTimeoutTicks + 2; ++i) Second();
  EXPECT_EQ(Conn()->queueSize(), 0u);
  EXPECT_EQ(Conn()->heldReferences(), 0u);
  ASSERT_FALSE(ui_.boxes.empty());
  EXPECT_EQ(ui_.boxes.back(), "TimeOut");
  Host()->Reload();
  EXPECT_TRUE(Until([&] { return Big() != nullptr; }));
}

class HugeFolderTest : public HostileAgentTest, public ::testing::WithParamInterface<int> {};

TEST_P(HugeFolderTest, PollsRebuildOnlyWhatChangedAndMemoryStaysFlat) {
  const int n = GetParam();
  const double cpu0 = CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  Start(n);
  ASSERT_EQ(Big()->SubFolders(false).size(), static_cast<std::size_t>(n));
  const double loadCpu = CpuSeconds() - cpu0;
  const double loadWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  Second();  // the first poll compares the document's own values once
  const long kb0 = ResidentKb();
  const std::size_t rebuilt0 = cache_->rebuilds();
  const double cpu1 = CpuSeconds();
  for (int i = 0; i < 10; ++i) Second();
  const double pollCpu = CpuSeconds() - cpu1;
  const std::size_t perPoll = (cache_->rebuilds() - rebuilt0) / 10;
  const long kb1 = ResidentKb();
  std::printf("%d children: listed and cached in %.2f s (%.2f CPU s); 10 idle polls %.3f CPU s, %zu entries rebuilt "
              "per poll; resident %ld -> %ld kB\n",
              n, loadWall, loadCpu, pollCpu, perPoll, kb0, kb1);
  // The poll rebuilds the current node and the agents below the root, never the whole folder.
  EXPECT_LE(perPoll, 4u);
  EXPECT_LT(kb1 - kb0, 16 * 1024);
  // A change of one child rebuilds that child, not its siblings.
  const std::size_t before = cache_->rebuilds();
  auto* one = dynamic_cast<CVirtualFolder*>(Big()->FindChild("D000007"));
  ASSERT_NE(one, nullptr);
  one->NotifyViews(console::kHintValuesChanged, one);
  EXPECT_LE(cache_->rebuilds() - before, 2u);
  // The folder listed again keeps its children and rebuilds each at most once.
  const std::size_t relist = cache_->rebuilds();
  Big()->Reload();
  ASSERT_TRUE(Until([&] { return agent_.receivedOf(kReqListRights) >= 3 && Conn()->queueSize() == 0; }));
  Settle();
  EXPECT_LE(cache_->rebuilds() - relist, static_cast<std::size_t>(2 * n + 4));
  EXPECT_EQ(Big()->SubFolders(false).size(), static_cast<std::size_t>(n));
}

INSTANTIATE_TEST_SUITE_P(Children, HugeFolderTest, ::testing::Values(20000, 100000));

TEST_F(HostileAgentTest, ABurstOfChangeNoticesCoalescesIntoOneReloadPerFolder) {
  Start(50);
  const std::size_t refreshes = agent_.receivedOf(kReqRefresh);
  // Held at the agent, the first reload stays queued while the burst arrives.
  agent_.hold = [](const CMessage& m) { return m.code == kReqChangeFolder && m.text == "Big"; };
  agent_.Notify(kNotifyFolderChanged, "\\Big@", 8194);
  std::size_t most = 0;
  for (int i = 0; i < 200; ++i) {
    inner_->runOnce(2);
    most = std::max(most, Conn()->queueSize());
  }
  std::printf("8194 change notices: at most %zu requests queued\n", most);
  EXPECT_LE(most, 8u);
  // The agent answers again: the one reload goes out and the console is quiet afterwards.
  agent_.hold = nullptr;
  for (int i = 0; i < kRequestTimeoutTicks + 2; ++i) Second();
  EXPECT_LE(agent_.receivedOf(kReqRefresh) - refreshes, 2u);
  EXPECT_EQ(Conn()->queueSize(), 0u);
  Host()->Reload();
  ASSERT_TRUE(Until([&] { return Big() != nullptr; }));
  Big()->Reload();
  EXPECT_TRUE(Until([&] { return Big()->SubFolders(false).size() == 50u && Conn()->queueSize() == 0; }));
}

TEST_F(HostileAgentTest, ABurstOfEventsOpensOneBoxThatCountsTheRest) {
  Start(3);
  const std::size_t shown = ui_.boxes.size();
  std::size_t mostWaiting = 0;
  ui_.whileOpen = [&] {
    for (int i = 0; i < 20; ++i) {
      inner_->runOnce(2);
      mostWaiting = std::max(mostWaiting, doc_->pendingMessageCount());
    }
  };
  constexpr int kEvents = 8195;
  agent_.Notify(kNotifyEvent, "\\@527@1700000000@1@Disk Failed@disk 3 failed", kEvents);
  for (int i = 0; i < 5; ++i) {
    Settle();
    Second();
  }
  ui_.whileOpen = nullptr;
  const std::size_t boxes = ui_.boxes.size() - shown;
  // Every event is either a box of its own or counted into the box that waited.
  long folded = 0;
  for (std::size_t i = shown; i < ui_.boxes.size(); ++i) {
    const std::string& text = ui_.boxes[i];
    EXPECT_EQ(text.rfind("disk 3 failed", 0), 0u) << text;
    const std::size_t at = text.find("\n\n(");
    if (at != std::string::npos) folded += std::atol(text.c_str() + at + 3);
  }
  std::printf("%d events: %zu boxes shown, %ld counted into them, at most %zu waiting\n", kEvents, boxes, folded,
              mostWaiting);
  EXPECT_EQ(static_cast<long>(boxes) + folded, kEvents);
  EXPECT_LE(boxes, 4u);
  EXPECT_EQ(ui_.mostOpen, 1) << "a box opened inside another";
  EXPECT_LE(mostWaiting, 1u);
  EXPECT_EQ(doc_->pendingMessageCount(), 0u);
  // The next event is a box of its own again.
  agent_.Notify(kNotifyEvent, "\\@527@1700000001@1@Disk Failed@disk 4 failed", 1);
  Settle();
  Second();
  ASSERT_EQ(ui_.boxes.size() - shown, boxes + 1);
  EXPECT_EQ(ui_.boxes.back(), "disk 4 failed");
}

// A link that goes, and how: the console shows the agent disconnected and a Login brings it back.
struct LostLink {
  const char* name;
  std::function<void(HostileAgent&)> cut;
};

class LostLinkTest : public HostileAgentTest, public ::testing::WithParamInterface<LostLink> {};

TEST_P(LostLinkTest, TheAgentShowsDisconnectedAndLoginReconnects) {
  Start(5);
  CVirtualFolder* host = Host();
  PeaRef<CVirtualFolder> keep(host);
  doc_->SetCommandNode(host);
  EXPECT_FALSE(doc_->IsCommandEnabled(console::kCmdLogin));
  GetParam().cut(agent_);
  ASSERT_TRUE(Until([&] { return doc_->connections().empty(); })) << "the closed link went unnoticed";
  Settle();
  EXPECT_EQ(host->GetIntProperty("ServerStatus", 0, true), 2);
  EXPECT_EQ(host->FindChild("Big"), nullptr) << "the children of a lost agent are pruned";
  EXPECT_EQ(ui_.userText, "nouser");
  EXPECT_TRUE(doc_->IsCommandEnabled(console::kCmdLogin));
  EXPECT_FALSE(doc_->IsCommandEnabled(console::kCmdLogout));
  // Login opens a new connection and logs on; the tree comes back.
  doc_->OnCommand(console::kCmdLogin);
  EXPECT_EQ(ui_.logins, 1);
  ASSERT_TRUE(Until([&] { return host->GetIntProperty("bHaveLogin", 0, true) == 1; }));
  clock_.advanceMs(1000);  // the reload that follows a logon
  EXPECT_TRUE(Until([&] { return host->FindChild("Big") != nullptr; }));
  EXPECT_EQ(host->GetIntProperty("ServerStatus", 0, true), 1);
  EXPECT_FALSE(doc_->IsCommandEnabled(console::kCmdLogin));
  EXPECT_EQ(doc_->connections().size(), 1u);
}

// Records the agent sends after its framing was lost: a console that still reads records takes
// these for the codes and statuses of whatever bytes it lands in.
std::string ChangeNotices(int times) {
  std::string out;
  for (int i = 0; i < times; ++i) AppendMessage(out, CMessage(kNotifyFolderChanged, 0, kStatusNotify, "\\Big@"));
  return out;
}

std::string RandomBytes(std::size_t n) {
  std::mt19937 random(45);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// A record announcing more text than it carries: the text swallows the records behind it.
std::string LongerThanItCarries() {
  std::string out = EncodeMessage(CMessage(kNotifyFolderChanged, 0, kStatusNotify, ""));
  out.pop_back();  // the empty text's prefix, replaced by one announcing 60,000 bytes
  out += "\xff";
  out += static_cast<char>(60000 & 0xFF);
  out += static_cast<char>(60000 >> 8);
  return out + std::string(100, 'x') + ChangeNotices(4000);
}

// Wide text one byte short of the characters it announces.
std::string WideTextOneByteShort() {
  std::string out = EncodeMessage(CMessage(kNotifyFolderChanged, 0, kStatusNotify, ""));
  out.pop_back();
  out += "\xff\xfe\xff";
  out += static_cast<char>(5);
  return out + std::string("\\\0B\0i\0g\0@", 9) + ChangeNotices(50);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LostLinkTest,
    ::testing::Values(LostLink{"Closed", [](HostileAgent& a) { a.Cut(); }},
                      LostLink{"Malformed", [](HostileAgent& a) { a.SendRaw(std::string(64, '\xff')); }},
                      // Lost framing is noticed as the bytes are read: the clock never moves here,
                      // so no time-out can be what ends the link.
                      LostLink{"RandomBytes", [](HostileAgent& a) { a.SendRaw(RandomBytes(4096) + ChangeNotices(50)); }},
                      LostLink{"LongerThanItCarries", [](HostileAgent& a) { a.SendRaw(LongerThanItCarries()); }},
                      LostLink{"WideTextOneByteShort", [](HostileAgent& a) { a.SendRaw(WideTextOneByteShort()); }},
                      LostLink{"MidRecord",
                               [](HostileAgent& a) {
                                 const std::string whole = EncodeMessage(CMessage(kReqQuery, 1, kStatusPartial,
                                                                                  "Name@pr-@HOST7"));
                                 a.SendRaw(whole.substr(0, whole.size() / 2));
                                 a.Cut();
                               }},
                      LostLink{"Restarted",
                               [](HostileAgent& a) {
                                 a.Stop();
                                 (void)a.Restart();
                               }}),
    [](const ::testing::TestParamInfo<LostLink>& i) { return std::string(i.param.name); });

TEST_F(HostileAgentTest, AFolderNoStepCanAddressIsShownRefusedAndNothingIsEverSentForIt) {
  Start(0);
  const char* const refused[] = {"..", ".", "Back\\slash"};
  agent_.folders["\\Big"] = {"..@o--@22", ".@o--@22", "Back\\slash@o--@22", "Fine@o--@22", "Name@pr-@Big"};
  agent_.folders["\\Big\\Fine"] = {"..@o--@21"};
  Big()->Reload();
  ASSERT_TRUE(Until([&] { return Big()->FindChild("Fine") && Conn()->queueSize() == 0; }));
  // A folder whose name is fine is opened by its own steps, and its ".." child is refused too.
  auto* fine = dynamic_cast<CVirtualFolder*>(Big()->FindChild("Fine"));
  ASSERT_NE(fine, nullptr);
  ASSERT_EQ(fine->Refresh(), 0);
  ASSERT_TRUE(Until([&] { return fine->isOpen() && Conn()->queueSize() == 0; }));
  EXPECT_EQ(agent_.stepsTo("Fine"), 1u);
  std::vector<CVirtualFolder*> nodes;
  for (const char* name : refused) nodes.push_back(dynamic_cast<CVirtualFolder*>(Big()->FindChild(name)));
  nodes.push_back(dynamic_cast<CVirtualFolder*>(fine->FindChild("..")));
  const std::size_t before = agent_.received();
  for (CVirtualFolder* node : nodes) {
    ASSERT_NE(node, nullptr);
    SCOPED_TRACE(node->GetPath());
    PeaRef<CVirtualFolder> keep(node);
    EXPECT_TRUE(node->IsRefused());
    EXPECT_FALSE(node->HasSubFolders()) << "an outline would offer to open it";
    EXPECT_EQ(doc_->BuildNodeLabel(node).text, node->name() + " (refused)");
    // Every way the console reaches a folder: opening it, a reload, a read, a write, a method, a
    // notice that names it, a selection that the pages read.
    EXPECT_NE(node->Refresh(), 0);
    EXPECT_TRUE(node->SubFolders(true).empty());
    node->Reload();
    node->Query("Status");
    (void)node->GetProperty("Status", "");
    node->SetRemoteProperty("name", "x");
    node->setOpen(true);  // even taken for open, nothing goes out
    node->Query("Status");
    node->SetRemoteProperty("name", "x");
    EXPECT_EQ(doc_->connections().front()->InvokeNodeMethod(node, "RebuildArray", "1"), plat::E_FAIL);
    EXPECT_EQ(doc_->connections().front()->LogonNode(node, "x"), plat::E_FAIL);
    node->setOpen(false);
    doc_->SetViewSelection(CDremmoralDoc::ViewRole::Outline, node);
    doc_->OnSelectionChanged(node);
    Second();
  }
  agent_.Notify(kNotifyFolderChanged, "\\Big\\..@");
  agent_.Notify(kNotifyFolderChanged, "\\Big\\Fine\\..@");
  Settle();
  Second();
  for (const char* step : {"..", ".", "Back", "slash", "Back\\slash"}) EXPECT_EQ(agent_.stepsTo(step), 0u) << step;
  for (const CMessage& m : agent_.last()) {
    if (m.code != kReqChangeFolder) continue;
    EXPECT_TRUE(IsStepName(m.text) || m.text == "\\") << m.text;
  }
  // The polls may read the agent and the folder in view; nothing reached the refused ones.
  EXPECT_EQ(Conn()->heldReferences(), 0u);
  std::printf("records after the refused folders were acted on: %zu\n", agent_.received() - before);
}

// A listing that never ends: past what one request may bring, the request times out; the agent's
// own listing takes the agent down with it, a folder's removes the folder. The tree never holds
// more children than the bound, whatever the agent goes on sending.
struct Endless {
  const char* name;
  const char* folder;
  bool agentGoes;
};

class EndlessListingTest : public HostileAgentTest, public ::testing::WithParamInterface<Endless> {};

TEST_P(EndlessListingTest, TheRequestTimesOutAtItsBoundAndMemoryStaysBounded) {
  Start(3);
  const long kb0 = ResidentKb();
  const Endless& c = GetParam();
  agent_.endless = c.folder;
  CVirtualFolder* target = c.agentGoes ? Host() : Big();
  PeaRef<CVirtualFolder> keep(target);
  const std::size_t shown = ui_.boxes.size();
  const std::size_t had = target->GetChildCount();
  target->Reload();
  std::size_t most = 0;
  ASSERT_TRUE(Until(
      [&] {
        most = std::max(most, target->GetChildCount());
        return ui_.boxes.size() > shown;
      },
      100000))
      << agent_.endlessSent() << " entries sent";
  EXPECT_EQ(ui_.boxes.back(), "TimeOut");
  const long kb1 = ResidentKb();
  Settle();
  const std::size_t sentAtEnd = agent_.endlessSent();
  std::printf("endless listing of %s: ended after %zu entries sent, %zu children at most; resident %ld -> %ld kB\n",
              c.folder, sentAtEnd, most, kb0, kb1);
  EXPECT_LE(most, had + kMaxPartialReplies);
  EXPECT_LT(kb1 - kb0, 1024 * 1024) << "kB";
  if (c.agentGoes) {
    EXPECT_TRUE(doc_->connections().empty()) << "the agent that never ends its listing stays connected";
    EXPECT_EQ(target->GetIntProperty("ServerStatus", 0, true), 2);
    doc_->SetCommandNode(target);
    EXPECT_TRUE(doc_->IsCommandEnabled(console::kCmdLogin));
    for (int i = 0; i < 50; ++i) inner_->runOnce(2);
    EXPECT_LE(agent_.endlessSent() - sentAtEnd, 2000u) << "the stream went on after the link was dropped";
  } else {
    EXPECT_EQ(Host()->FindChild("Big"), nullptr);
    EXPECT_EQ(doc_->connections().size(), 1u);
    agent_.endlessCap = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(Listings, EndlessListingTest,
                         ::testing::Values(Endless{"OfTheAgent", "\\", true}, Endless{"OfAFolder", "\\Big", false}),
                         [](const ::testing::TestParamInfo<Endless>& i) { return std::string(i.param.name); });

TEST_F(HostileAgentTest, AnAgentThatWasNotRunningAtStartIsPickedUpByALaterLogin) {
  agent_.Stop();
  plat::reg::Profile p("Velkari Technology Inc.", "Kelm");
  ASSERT_TRUE(p.writeString("MessageServer\\MyConsole\\LOCALAGENT", "bValidProfile", "1"));
  agent_.folders["\\"] = {"Big@o--@5"};
  doc_ = std::make_unique<CDremmoralDoc>(ui_, loop_, clock_, console::DocumentOptions{});
  doc_->OnInitialUpdate();
  Settle();
  CVirtualFolder* host = dynamic_cast<CVirtualFolder*>(doc_->root()->FindChild("LOCALAGENT"));
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->GetIntProperty("ServerStatus", 0, true), 2);
  doc_->SetCommandNode(host);
  EXPECT_TRUE(doc_->IsCommandEnabled(console::kCmdLogin));
  // Still not running: the Login says so and stays offered.
  doc_->OnCommand(console::kCmdLogin);
  Settle();
  EXPECT_TRUE(doc_->connections().empty());
  EXPECT_TRUE(doc_->IsCommandEnabled(console::kCmdLogin));
  ASSERT_TRUE(agent_.Restart());
  doc_->OnCommand(console::kCmdLogin);
  host = Host();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(Until([&] { return host->GetIntProperty("bHaveLogin", 0, true) == 1; }));
  clock_.advanceMs(1000);
  EXPECT_TRUE(Until([&] { return host->FindChild("Big") != nullptr; }));
}

}  // namespace
}  // namespace kelm::systest
