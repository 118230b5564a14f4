// The intelligent-I/O controller page: its texts by model, the cache policy checks and text, and the
// controller settings' pass, against the scripted agent.
#include <functional>

#include "console/core/pages/iop/controller_page.h"
#include "console/core/strings.h"
#include "console/core/tests/page_test_support.h"

namespace kelm::console::testing {
namespace {

using pages::ControllerPage;

class ControllerPageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    FakeNode* s = agent.root.Folder("IOP2", kNodeIopController);
    s->Add("IsQx6", "pr-", "0");
    s->Add("CacheFlushFrequency", "pr-", "10");
    s->Add("DirtyThresholdStart", "pr-", "60");
    s->Add("DirtyThresholdStop", "pr-", "40");
    s->Add("CacheSize", "pr-", "67108864");
    s->Add("CacheBlockSize", "pr-", "8192");
    s->Add("RWCacheSize", "pr-", "33554432");
    s->Add("ProcessorMemory", "pr-", "16777216");
    s->Add("ProcessorType", "pr-", "3");
    s->Add("HWVersion", "pr-", "B1");
    // ModuleList holds ModuleBytes() in the node framework's letter form; the page must decode it
    // to the single FIRMWARE row that ShowsTheStandardModel expects.
    s->Add("ModuleList", "pr-", Letters(ModuleBytes()));
    s->Add("SetCachePolicy", "m--", "60");
    FakeNode* q = agent.root.Folder("IOP1", kNodeIopController);
    q->Add("IsQx6", "pr-", "1");
    q->Add("GetSmart", "pr-", "1");
    q->Add("GetHDCache", "pr-", "0");
    q->Add("GetRebuildPriority", "pr-", "0");
    q->Add("GetAutoFlushFreq", "pr-", "5");
    for (const char* m : {"SetSmart", "SetHDCache", "SetRebuildPriority", "SetAutoFlushFreq", "SetBBU", "SetOptimal",
                          "SetBufferCount"}) {
      q->Add(m, "m--", "60");
    }
    // Start() must run before the page is made: the page's constructor dereferences doc.
    Start();
    page = std::make_unique<ControllerPage>(*doc);
  }
  std::unique_ptr<ControllerPage> page;
};

// The standard model shows the cache policy cells and the sizes. Byte counts are shown with two
// decimals: 67108864 / 1048576 = 64 gives "64.00", 33554432 gives "32.00", 16777216 gives "16.00",
// and the block size 8192 / 1024 gives "8.00".
TEST_F(ControllerPageTest, ShowsTheStandardModel) {
  page->ShowNode(Open("IOP2"));
  EXPECT_EQ(page->controlSet(), ControllerPage::ControlSet::Standard);
  const auto& c = page->controls();
  EXPECT_EQ(c.flush, 10);
  EXPECT_EQ(c.start, 60);
  EXPECT_EQ(c.stop, 40);
  EXPECT_EQ(c.cacheSize, "64.00");
  EXPECT_EQ(c.cacheBlockSize, "8.00");
  EXPECT_EQ(c.rwCacheSize, "32.00");
  EXPECT_EQ(c.memory, "16.00");
  EXPECT_EQ(c.processor, "ARM series");
  EXPECT_EQ(c.hardware, "B1");
  ASSERT_EQ(c.modules.size(), 1u);
  EXPECT_EQ(c.modules[0].name + "|" + c.modules[0].version + "|" + c.modules[0].date + "|" + c.modules[0].size,
            "FIRMWARE|0102|31/12/2001|524288");
  // A node shown fresh has nothing edited, so both commits stay disabled while the cache cells are
  // editable.
  EXPECT_FALSE(page->enables().cacheCommit);
  EXPECT_TRUE(page->enables().cacheCells);
  EXPECT_FALSE(page->enables().settingsCommit);
}

// Each case is checked on its own. 50/45 and 95/10 fail on the thresholds; flush 30 and -1 fail on
// the timer while 60/40 holds. Each failure shows its box with a hand beep and sends nothing.
TEST_F(ControllerPageTest, CachePolicyIsCheckedBeforeItIsSent) {
  page->ShowNode(Open("IOP2"));
  struct Case {
    int flush, start, stop;
    int box;
  } cases[] = {{10, 50, 45, kStrBadThresholds}, {10, 95, 10, kStrBadThresholds}, {30, 60, 40, kStrBadFlushTimer},
               {-1, 60, 40, kStrBadFlushTimer}};
  for (const Case& c : cases) {
    page->SetFlush(c.flush);
    page->SetStart(c.start);
    page->SetStop(c.stop);
    // Any edit enables the commit, even one that will be rejected; the check happens only in
    // CommitCachePolicy.
    EXPECT_TRUE(page->enables().cacheCommit);
    ui.boxes.clear();
    ui.beeps.clear();
    page->CommitCachePolicy();
    EXPECT_EQ(BoxIds(), std::vector<int>{c.box}) << c.start << "/" << c.stop;
    EXPECT_EQ(ui.beeps, std::vector<std::uint32_t>{kBeepHand});
  }
  // None of the four rejected cases reached the agent.
  EXPECT_TRUE(Invoked().empty());
  page->SetFlush(10);
  page->SetStart(60);
  page->SetStop(40);
  ui.boxes.clear();
  page->CommitCachePolicy();
  // The three values go in one invoke as name@value pairs: flush, then start, then stop.
  EXPECT_EQ(Invoked(), std::vector<std::string>{
                           "\\IOP2|SetCachePolicy@CacheFlushFrequency@10@DirtyThresholdStart@60@DirtyThresholdStop@40"});
  // A commit that was sent shows the reboot notice and disables the commit again until the next
  // edit.
  EXPECT_EQ(BoxIds(), std::vector<int>{kStrCacheReboot});
  EXPECT_FALSE(page->enables().cacheCommit);
  // The QX model shows no cache policy: nothing of it goes.
  page->ShowNode(Open("IOP1"));
  page->SetFlush(10);
  page->CommitCachePolicy();
  EXPECT_EQ(Invoked().size(), 1u);
}

// Settings are sent one invoke per changed setting, in a fixed order, and the pass stops at the
// first failure.
TEST_F(ControllerPageTest, SettingsGoInOrderAndStopAtTheFirstFailure) {
  CVirtualFolder* ctl = Open("IOP1");
  page->ShowNode(ctl);
  EXPECT_EQ(page->controlSet(), ControllerPage::ControlSet::Qx);
  EXPECT_TRUE(page->controls().smart);
  EXPECT_EQ(page->controls().autoFlush, 5);
  auto e = page->enables();
  EXPECT_TRUE(e.smart && e.hdCache && e.rebuildPriority && e.autoFlush && e.settingsCommit);
  // The fake controller declares SetBBU but no GetBBU-style value, and the BBU control stays
  // disabled.
  EXPECT_FALSE(e.bbu);
  // Nothing changed: nothing goes, not even the hidden optimisation and buffer count.
  page->CommitSettings();
  EXPECT_TRUE(Invoked().empty());
  EXPECT_TRUE(ui.boxes.empty());

  page->SetSmart(false);
  page->SetHdCache(true);
  page->SetRebuildPriority(true);
  page->SetAutoFlush(30);
  page->CommitSettings();
  EXPECT_EQ(Invoked(), (std::vector<std::string>{"\\IOP1|SetSmart@0", "\\IOP1|SetHDCache@1",
                                                 "\\IOP1|SetRebuildPriority@1", "\\IOP1|SetAutoFlushFreq@30"}));
  EXPECT_EQ(BoxIds(), std::vector<int>{kStrRebootForSetting});

  // Only the rebuild priority: no message.
  page->SetRebuildPriority(false);
  ui.boxes.clear();
  page->CommitSettings();
  // Invoked(4) takes the calls past the first four. Only SetRebuildPriority changed, and it does
  // not bring the reboot box that SmartHDCache/auto flush brought.
  EXPECT_EQ(Invoked(4), std::vector<std::string>{"\\IOP1|SetRebuildPriority@0"});
  EXPECT_TRUE(ui.boxes.empty());

  // A failure stops the pass there and is shown.
  ctl->setOpen(false);
  page->SetSmart(true);
  page->SetAutoFlush(10);
  page->CommitSettings();
  EXPECT_EQ(Invoked().size(), 5u);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Connection Error"});
}

// After its own Commit the page reads the controller again: shown afresh, or Reset, it shows what
// the agent now holds, not what it read before the Commit.
TEST_F(ControllerPageTest, AfterItsOwnCommitThePageShowsWhatTheAgentHolds) {
  // Each case edits one node and commits it. The test then plays the agent storing the values, and
  // checks that the page shows them both when the node is shown again and after a Reset.
  struct Case {
    const char* what;
    const char* node;
    std::function<void(ControllerPage&)> edit;
    std::function<void(ControllerPage&)> commit;
    std::vector<std::pair<const char*, const char*>> held;  // what the agent holds after it
    std::function<bool(const ControllerPage::Controls&)> shows;
  } cases[] = {
      {"write cache", "IOP1", [](ControllerPage& p) { p.SetHdCache(true); }, [](ControllerPage& p) { p.CommitSettings(); },
       {{"GetHDCache", "1"}}, [](const ControllerPage::Controls& c) { return c.hdCache; }},
      {"S.M.A.R.T", "IOP1", [](ControllerPage& p) { p.SetSmart(false); }, [](ControllerPage& p) { p.CommitSettings(); },
       {{"GetSmart", "0"}}, [](const ControllerPage::Controls& c) { return !c.smart; }},
      {"auto flush", "IOP1", [](ControllerPage& p) { p.SetAutoFlush(15); }, [](ControllerPage& p) { p.CommitSettings(); },
       {{"GetAutoFlushFreq", "15"}}, [](const ControllerPage::Controls& c) { return c.autoFlush == 15; }},
      {"cache policy", "IOP2",
       [](ControllerPage& p) {
         p.SetFlush(5);
         p.SetStart(70);
         p.SetStop(20);
       },
       [](ControllerPage& p) { p.CommitCachePolicy(); },
       {{"CacheFlushFrequency", "5"}, {"DirtyThresholdStart", "70"}, {"DirtyThresholdStop", "20"}},
       [](const ControllerPage::Controls& c) { return c.flush == 5 && c.start == 70 && c.stop == 20; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CVirtualFolder* node = Open(c.node);
    CVirtualFolder* other = Open(std::string(c.node) == "IOP1" ? "IOP2" : "IOP1");
    page->ShowNode(node);
    c.edit(*page);
    c.commit(*page);
    // The controller's methods store and read back; the agent then holds the new values.
    for (const auto& [name, value] : c.held) agent.root.Child(c.node)->Child(name)->value = value;
    Pump();
    // Showing the other controller first makes the second ShowNode a real switch back, which must
    // reread the node and not reuse the pre-commit cache.
    page->ShowNode(other);
    page->ShowNode(node);
    EXPECT_TRUE(c.shows(page->controls())) << "shown again";
    page->ResetSettings();
    page->ResetCachePolicy();
    EXPECT_TRUE(c.shows(page->controls())) << "reset";
  }
}

// An edited cache cell survives a refresh that brings new values. Start was set to 70, and Stop
// stays 40 although the agent now holds 30, because the three cache cells are kept as one edit.
// HWVersion is not part of it and follows the agent's "B2". ResetCachePolicy drops the edit and
// takes 60/30 from the node.
TEST_F(ControllerPageTest, TypedCellsSurviveTheRefresh) {
  CVirtualFolder* ctl = Open("IOP2");
  page->ShowNode(ctl);
  page->SetStart(70);
  agent.root.Child("IOP2")->Child("HWVersion")->value = "B2";
  agent.root.Child("IOP2")->Child("DirtyThresholdStop")->value = "30";
  ctl->Reload();
  Pump();
  page->ShowNode(ctl);
  page->OnUpdate(kHintChildArrived, ctl->FindChild("HWVersion"));
  EXPECT_EQ(page->controls().start, 70);
  EXPECT_EQ(page->controls().stop, 40);  // the cache cells are one edit
  EXPECT_EQ(page->controls().hardware, "B2");
  page->ResetCachePolicy();
  EXPECT_EQ(page->controls().start, 60);
  EXPECT_EQ(page->controls().stop, 30);
}

}  // namespace
}  // namespace kelm::console::testing
