// The agent's settings page and the RAID system page against the scripted agent.
#include "agent/core/settings_folder.h"
#include "console/core/pages/agent/agent_page.h"
#include "console/core/panes/property_pane.h"
#include "console/core/strings.h"
#include "console/core/tests/page_test_support.h"

namespace kelm::console::testing {
namespace {

using pages::AgentSettingsPage;
using pages::kNoticeEvents;
using pages::RaidSystemPage;
using Marks = std::array<bool, kNoticeEvents.size()>;

// Fixture whose agent has the settings properties and methods at its root, a RAID system folder
// with COM port methods, and a second system folder of another type. Tests get a page through
// Shown() and inspect what reached the agent through Writes, Reloads and Invoked.
class AgentPageTest : public PageTest {
 protected:
  // The nodes are added between the base SetUp and Start() so the console finds them all when it
  // starts.
  void SetUp() override {
    PageTest::SetUp();
    FakeNode& r = agent.root;
    r.Add("FileVersion", "pr-", "2.10");
    r.Add("bEmailEnable", "prw", "1");
    r.Add("ReceiptorList", "pr-", "\"Doe, John\" <j@x.y>,\"Ann\" <a@b.c>");
    r.Add("SMTPServer", "prw", "mail.example");
    r.Add("EmailID", "prw", "\"K\" <k@x.y>");
    r.Add("IPAddress", "pr-", "127.0.0.1");
    r.Add("NTEventLog", "prw", "0");
    r.Add("GetEmailInterval", "prw", "3");
    r.Add("EmailProtection", "prw", "1");
    r.Add("TestEvent", "prw", "0");
    // Each method node takes its value from the virtual rights(), so a derived fixture can change
    // the rights one method at a time while keeping the same tree.
    for (const char* m : {"SetProperty", "AddReceiptor", "DelReceiptor", "SetEmailNoticeList", "SetReportNoticeList",
                          "SetVerifySchedule", "GetEmailNoticeList", "GetReportNoticeList", "GetVerifySchedule",
                          "AllEmailEvent", "AllPopupEvent"}) {
      r.Add(m, "m--", rights(m));
    }
    // The empty FileVersion is what the RAID page test expects to see shown as a row of dashes.
    FakeNode* sys = r.Folder("RAID", kNodeRaidSystem);
    sys->Add("Type", "pr-", "VELKARI SorventicRAID");
    sys->Add("ComportStatus", "prv", "Disconnected");
    sys->Add("FileVersion", "pr-", "");
    sys->Add("connectComPort", "m--", "64");
    sys->Add("disconnectComPort", "m--", "64");
    // This second folder has the same node kind but a different Type. The RAID page test shows it
    // to check that port controls are hidden and that the connect wait is dropped.
    FakeNode* other = r.Folder("IDE", kNodeRaidSystem);
    other->Add("Type", "pr-", "VELKARI MaroveltRAID");
    Start();
    // Resets the counter that each test-event write carries (TestEvent@523@1, then @2), so every
    // test's writes start from 1 whatever Start did.
    AgentSettingsPage::TestCounter() = 0;
  }
  // Every method gets rights "64" here; AgentPageNoRightsTest overrides this.
  virtual std::string rights(const std::string&) { return "64"; }

  // The property writes the agent received since the mark.
  std::vector<std::string> Writes(std::size_t mark) {
    Pump();
    std::vector<std::string> out;
    for (const CMessage& m : agent.Since(mark)) {
      if (m.code == kReqSetProperty) out.push_back(m.text);
    }
    return out;
  }
  // Counts refresh requests from mark on; each comparison adds 0 or 1. A mark taken from
  // agent.received.size() keeps earlier reloads out of the count.
  int Reloads(std::size_t mark) {
    Pump();
    int n = 0;
    for (const CMessage& m : agent.Since(mark)) n += m.code == kReqRefresh;
    return n;
  }
  // The Pump lets the reads that ShowNode issues be answered before the caller looks at the
  // controls.
  std::unique_ptr<AgentSettingsPage> Shown() {
    auto page = std::make_unique<AgentSettingsPage>(*doc);
    page->ShowNode(Agent());
    Pump();
    return page;
  }
};

// Builds marks in table order from event codes; codes that are not in kNoticeEvents are ignored.
// For example, {530, 256} sets the slots of 256 and 530 whatever order they are given in.
Marks MarksOf(std::initializer_list<int> codes) {
  Marks m{};
  for (std::size_t i = 0; i < kNoticeEvents.size(); ++i) {
    m[i] = std::find(codes.begin(), codes.end(), kNoticeEvents[i].code) != codes.end();
  }
  return m;
}

// The list text is count@codes in table order: marks for 530 and 256 give "2@256@530" because 256
// comes first in the table. No marks give just "0".
TEST(NoticeListText, AllOnIsTheAgentsOwnListAndNoneIsZero) {
  Marks all;
  all.fill(true);
  EXPECT_EQ(pages::NoticeListText(all), agent::CSettingsFolder::kAllEvents);
  EXPECT_EQ(pages::NoticeListText(Marks{}), "0");
  EXPECT_EQ(pages::NoticeListText(MarksOf({530, 256})), "2@256@530");
  // The agent's list reads back as every mark.
  Marks back{};
  ASSERT_TRUE(pages::ParseNoticeList(agent::CSettingsFolder::kAllEvents, back));
  EXPECT_EQ(back, all);
}

TEST(NoticeListText, OnlyWellFormedListsOfTheTableAreRead) {
  // Builds 23 entries: the first 22 table codes and then 256 again, which the page must refuse.
  std::string list23 = "23";
  for (int i = 0; i < 22; ++i) list23 += "@" + std::to_string(kNoticeEvents[static_cast<std::size_t>(i)].code);
  list23 += "@256";
  const struct {
    const char* text;
    bool read;
  } cases[] = {{"2@256@257", true}, {"0", true},       {list23.c_str(), false}, {"1@600", false},
               {"1", false},        {"2@256", false},   {"1@256@257", false},    {"x", false},
               {"", false},         {"1@256x", false}};
  for (const auto& c : cases) {
    // Each case starts from marks holding only 513, so a refused read can be seen to leave them
    // untouched.
    Marks m = MarksOf({513});
    EXPECT_EQ(pages::ParseNoticeList(c.text, m), c.read) << c.text;
    if (!c.read) {
      EXPECT_EQ(m, MarksOf({513})) << c.text;
    }
  }
}

TEST(Recipients, SplitOnlyOutsideQuotesAndCheckedByTheAgentsRules) {
  // Commas inside quotes stay part of the name. Empty entries between ",," and the trailing ", "
  // are dropped.
  EXPECT_EQ(pages::SplitRecipients("\"Doe, John\" <j@x.y>,,\"Ann\" <a@b.c>, "),
            (std::vector<std::string>{"\"Doe, John\" <j@x.y>", "\"Ann\" <a@b.c>"}));
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{"a <b@c.d>", true},  {"\"Doe, John\" <j@x.y>", true}, {"<bc>", false},  {"b@c", false},
               {">a@b.c<", false},   {"a <@c.d>", false},            {"a <b@cd>", false}, {"a <b.c@d>", false},
               {"a <.b@c.d>", false}, {"a <b@c.d", false},           {"a\n<b@c.d>", false}};
  // An address must be a name with an address inside angle brackets, in that order. The part
  // inside the brackets needs text before the '@' and a dot after it. Missing brackets, reversed
  // brackets, a line break or an unclosed bracket fail.
  for (const auto& c : cases) EXPECT_EQ(pages::MailAddressValid(c.text), c.valid) << c.text;
  // The test-event field takes digit strings of up to five characters. An empty field, six digits,
  // letters, a sign or a leading space are refused.
  for (const char* ok : {"5", "523", "65535"}) EXPECT_TRUE(pages::TestEventFieldValid(ok)) << ok;
  for (const char* bad : {"", "123456", "52a", "-1", " 5"}) EXPECT_FALSE(pages::TestEventFieldValid(bad)) << bad;
}

TEST_F(AgentPageTest, ShowNodeFillsTheFieldsAndAsksForTheListsAndSchedule) {
  // Replies are Method@status@count@codes. The schedule reply reads enabled 1, type 2, then
  // weekday 0, hour 22, minute 0, as the expectations below show.
  agent.answers["GetEmailNoticeList"].partials = {"GetEmailNoticeList@0@2@256@257"};
  agent.answers["GetReportNoticeList"].partials = {"GetReportNoticeList@0@1@530"};
  agent.answers["GetVerifySchedule"].partials = {"GetVerifySchedule@0@1@2@0@22@0"};
  const std::size_t mark = agent.invoked.size();
  auto page = Shown();
  // An invoke is recorded as path|method@args; the agent root's path is a lone backslash.
  EXPECT_EQ(Invoked(mark), (std::vector<std::string>{"\\|GetEmailNoticeList@", "\\|GetReportNoticeList@",
                                                     "\\|GetVerifySchedule@"}));
  const auto& c = page->controls();
  EXPECT_EQ(c.name, "HOST7");
  EXPECT_EQ(c.version, "2.10");
  EXPECT_TRUE(c.emailEnable);
  EXPECT_EQ(c.recipients, (std::vector<std::string>{"\"Doe, John\" <j@x.y>", "\"Ann\" <a@b.c>"}));
  EXPECT_EQ(c.smtpServer, "mail.example");
  EXPECT_EQ(c.ipAddress, "127.0.0.1");
  EXPECT_EQ(c.interval, 3);
  EXPECT_TRUE(c.protection);
  EXPECT_EQ(c.testEvent, "0");
  EXPECT_EQ(c.email, MarksOf({256, 257}));
  EXPECT_EQ(c.popup, MarksOf({530}));
  EXPECT_EQ(c.scheduleType, 2);
  EXPECT_TRUE(c.scheduleEnabled);
  EXPECT_EQ(c.weekday, 0);
  EXPECT_EQ(c.hour, 22);
  EXPECT_EQ(c.minute, 0);
  // 31 is what the page derives when every method node carries rights "64"; with no set rights it
  // is 0 (see PermissionsFollowTheMethodList).
  EXPECT_EQ(page->permissions(), 31u);
  const auto e = page->enables();
  EXPECT_TRUE(e.emailFields && e.addRecipient && e.interval && e.noticeList && e.scheduleEnabled);
  // The apply buttons need a change and delete needs a chosen recipient, so all three start off.
  EXPECT_FALSE(e.noticeApply || e.scheduleApply || e.delRecipient);  // nothing changed, nothing chosen

  // Replies that are not lists the table can hold, and replies of other numbers, change nothing.
  for (const char* reply : {"GetEmailNoticeList@0@23@256@257@258@512@513@523@514@515@516@524@521@522@517@518@519@"
                            "520@525@526@527@528@529@530@256",
                            "GetEmailNoticeList@0@1@600", "GetEmailNoticeList@1@1@258", "800@Functional@GetEmailNoticeList@",
                            "GetEmailNoticeList@0@1"}) {
    page->OnInvokeReply(kStatusPartial, reply);
    EXPECT_EQ(page->controls().email, MarksOf({256, 257})) << reply;
  }
}

// A fresh agent has no notice lists yet and refuses to read them. A refused invoke reloads its
// node, the reload shows the page again, and the page would read again: the page in its pane
// reads once per selection, however often the node is shown again meanwhile.
TEST_F(AgentPageTest, ARefusedReadIsNotAskedAgainByTheReloadItBringsAbout) {
  // Both list methods answer with an error result and no partial text.
  agent.answers["GetEmailNoticeList"] = FakeAgent::MethodAnswer{{}, kResultError};
  agent.answers["GetReportNoticeList"] = FakeAgent::MethodAnswer{{}, kResultError};
  PropertyPanePresenter pane(*doc);
  const std::size_t mark = agent.invoked.size();
  const std::size_t records = agent.received.size();
  doc->OnSelectionChanged(Agent());
  // Five one-second polls give any refuse, reload, show and read loop time to repeat. A loop would
  // show as more than one read or more than 40 requests.
  for (int i = 0; i < 5; ++i) {
    clock.advanceMs(1000);
    doc->Poll();
    Pump();
  }
  const std::vector<std::string> invoked = Invoked(mark);
  auto count = [&](const std::string& method) {
    return std::count_if(invoked.begin(), invoked.end(),
                         [&](const std::string& i) { return i.find("|" + method + "@") != std::string::npos; });
  };
  EXPECT_EQ(count("GetEmailNoticeList"), 1);
  EXPECT_EQ(count("GetReportNoticeList"), 1);
  EXPECT_LE(count("GetVerifySchedule"), 2);
  EXPECT_LE(agent.received.size() - records, 40u) << "the page's reads went on by themselves";
  // Choosing the node again reads again.
  doc->OnSelectionChanged(nullptr);
  doc->OnSelectionChanged(Agent());
  Pump();
  const std::vector<std::string> again = Invoked(mark);
  EXPECT_EQ(std::count_if(again.begin(), again.end(),
                          [](const std::string& i) { return i.find("|GetEmailNoticeList@") != std::string::npos; }),
            2);
}

TEST_F(AgentPageTest, NoticeListsGoOutInTableOrderAndTheAllEventsReload) {
  auto page = Shown();
  // The indexes are table slots: slot 21 holds 530, slot 0 holds 256 and slot 5 holds 523, so the
  // list goes out as "2@256@530" however the marks were set.
  page->SetEmailMark(21, true);  // 530
  page->SetEmailMark(0, true);   // 256
  page->SetPopupMark(5, true);   // 523
  EXPECT_TRUE(page->enables().noticeApply);
  std::size_t mark = agent.invoked.size();
  page->ApplyNoticeLists();
  // Each Set is followed by a read of both lists, which is why the apply button turns off again.
  EXPECT_EQ(Invoked(mark), (std::vector<std::string>{"\\|SetEmailNoticeList@2@256@530", "\\|SetReportNoticeList@1@523",
                                                     "\\|GetEmailNoticeList@", "\\|GetReportNoticeList@"}));
  EXPECT_FALSE(page->enables().noticeApply);

  // With every mark on, the third and fourth invokes are the agent's all-events methods, and they
  // bring exactly one reload.
  page->SetAllEmail(true);
  page->SetAllPopup(true);
  mark = agent.invoked.size();
  const std::size_t records = agent.received.size();
  page->ApplyNoticeLists();
  const auto sent = Invoked(mark);
  // Asserted first so the slice below never reads past the end of a short vector.
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 2, sent.begin() + 4),
            (std::vector<std::string>{"\\|AllEmailEvent@", "\\|AllPopupEvent@"}));
  EXPECT_EQ(Reloads(records), 1);
}

TEST_F(AgentPageTest, ScheduleTextsAndTheirRoundTrip) {
  struct Case {
    int type;
    std::function<void(AgentSettingsPage&)> set;
    const char* text;
  };
  // The text is enabled@type@fields. Type 1 carries hour and minute; type 2 carries weekday, hour
  // and minute; type 3 carries month day, hour and minute; types 4 and 5 carry one count.
  const Case cases[] = {
      {1, [](AgentSettingsPage& p) { p.SetScheduleTime(2, 30); }, "1@1@2@30"},
      {2, [](AgentSettingsPage& p) { p.SetScheduleWeekday(0), p.SetScheduleTime(22, 0); }, "1@2@0@22@0"},
      {3, [](AgentSettingsPage& p) { p.SetScheduleMonthDay(31), p.SetScheduleTime(1, 0); }, "1@3@31@1@0"},
      {4, [](AgentSettingsPage& p) { p.SetScheduleCount(90); }, "1@4@90"},
      {5, [](AgentSettingsPage& p) { p.SetScheduleCount(12); }, "1@5@12"},
  };
  for (const Case& c : cases) {
    // An off schedule of type 0 is shown first, so every value in the result comes from the case's
    // setters.
    agent.answers["GetVerifySchedule"].partials = {"GetVerifySchedule@0@0"};
    auto page = Shown();
    page->SetScheduleType(c.type);
    page->SetScheduleEnabled(true);
    c.set(*page);
    EXPECT_TRUE(page->enables().scheduleApply);
    const AgentSettingsPage::Controls typed = page->controls();
    // The agent's answer is replaced by the text about to be sent, so the read that follows the
    // Set returns it and the round trip can be compared.
    agent.answers["GetVerifySchedule"].partials = {std::string("GetVerifySchedule@0@") + c.text};
    const std::size_t mark = agent.invoked.size();
    page->ApplySchedule();
    EXPECT_EQ(Invoked(mark), (std::vector<std::string>{std::string("\\|SetVerifySchedule@") + c.text,
                                                       "\\|GetVerifySchedule@"}));
    // What the agent answers reads back as what was set.
    const auto& back = page->controls();
    EXPECT_EQ(back.scheduleType, typed.scheduleType) << c.text;
    EXPECT_TRUE(back.scheduleEnabled) << c.text;
    // std::tie compares all six time fields at once, including those the case's type does not
    // send, so a read-back may not disturb them either.
    EXPECT_EQ(std::tie(back.hour, back.minute, back.weekday, back.monthDay, back.minutes, back.hours),
              std::tie(typed.hour, typed.minute, typed.weekday, typed.monthDay, typed.minutes, typed.hours))
        << c.text;
    // Every case is valid, so no message box may appear.
    EXPECT_TRUE(ui.boxes.empty());
  }
}

TEST_F(AgentPageTest, TurningTheScheduleOffIsSentAndARefusedOneIsNot) {
  agent.answers["GetVerifySchedule"].partials = {"GetVerifySchedule@0@1@1@2@30"};
  auto page = Shown();
  page->SetScheduleType(0);
  page->SetScheduleEnabled(false);
  std::size_t mark = agent.invoked.size();
  page->ApplySchedule();
  // An off schedule sends only "0", whatever type was shown.
  EXPECT_EQ(Invoked(mark), (std::vector<std::string>{"\\|SetVerifySchedule@0", "\\|GetVerifySchedule@"}));

  page->SetScheduleType(4);
  // A count of 0 for type 4 is refused locally with box 200: nothing is invoked and the type stays
  // as typed.
  page->SetScheduleCount(0);
  page->SetScheduleEnabled(true);
  mark = agent.invoked.size();
  page->ApplySchedule();
  EXPECT_TRUE(Invoked(mark).empty());
  EXPECT_EQ(BoxIds(), std::vector<int>{200});
  EXPECT_EQ(page->controls().scheduleType, 4);  // kept to be mended
}

TEST_F(AgentPageTest, RecipientsAreCheckedSentAndTheAgentsAnswerRead) {
  auto page = Shown();
  std::size_t mark = agent.invoked.size();
  // "b@c" fails the page's own address check, so box 180 shows and nothing is invoked.
  page->TypeNewRecipient("b@c");
  page->AddRecipient();
  EXPECT_EQ(BoxIds(), std::vector<int>{180});
  EXPECT_EQ(page->controls().newRecipient, "b@c");
  EXPECT_TRUE(Invoked(mark).empty());

  // The agent refuses: the refusal shows and the typed text stays.
  ui.boxes.clear();
  // Here the address passes locally, but the agent answers invalid-argument. The refusal shows in
  // the same box 180.
  agent.answers["AddReceiptor"].result = kResultInvalidArgument;
  page->TypeNewRecipient("Bo <bo@x.y>");
  page->AddRecipient();
  EXPECT_EQ(Invoked(mark), std::vector<std::string>{"\\|AddReceiptor@Bo <bo@x.y>"});
  EXPECT_EQ(BoxIds(), std::vector<int>{180});
  EXPECT_EQ(page->controls().newRecipient, "Bo <bo@x.y>");

  // Accepted: the field clears and the list is read again.
  ui.boxes.clear();
  // With the scripted answer removed the fake accepts the call. The field clears and exactly one
  // reload re-reads the list.
  agent.answers.erase("AddReceiptor");
  const std::size_t records = agent.received.size();
  page->AddRecipient();
  Pump();
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(page->controls().newRecipient, "");
  EXPECT_EQ(Reloads(records), 1);

  // A recipient whose name holds a comma is deleted whole.
  page->SelectRecipient(page->controls().recipients.at(0));
  EXPECT_TRUE(page->enables().delRecipient);
  mark = agent.invoked.size();
  page->DeleteRecipient();
  EXPECT_EQ(Invoked(mark), std::vector<std::string>{"\\|DelReceiptor@\"Doe, John\" <j@x.y>"});
}

TEST_F(AgentPageTest, PropertyWritesOfTheSwitchesFieldsAndTestEvent) {
  auto page = Shown();
  std::size_t mark = agent.received.size();
  // Switches and the test event write at once. The server field and the interval write on
  // ApplyServer, and the sender writes on leaving its field. Each test-event send appends its
  // counter, so two sends give @1 and @2.
  page->SetEmailEnable(false);
  page->SetNtEventLog(true);
  page->TypeSmtpServer("smtp.x");
  page->SetInterval(5);
  page->ApplyServer();
  page->TypeEmailId("Me <me@x.y>");
  page->LeaveEmailId();
  // bAutoSave is kept on the console's own node: it is not among the writes but reads back as "1".
  page->SetAutoSave(true);  // the console's own
  page->TypeTestEvent("523");
  page->SendTestEvent();
  page->SendTestEvent();
  EXPECT_EQ(Writes(mark), (std::vector<std::string>{"bEmailEnable@0", "NTEventLog@1", "SMTPServer@smtp.x",
                                                    "GetEmailInterval@5", "EmailID@Me <me@x.y>", "TestEvent@523@1",
                                                    "TestEvent@523@2"}));
  EXPECT_EQ(Agent()->GetProperty("bAutoSave", "", true), "1");

  // A sender that is no address is refused and the field shows the stored one again.
  mark = agent.received.size();
  // "<nobody>" has no name part and no dot, so box 180 shows and the field returns to the last
  // accepted sender.
  page->TypeEmailId("<nobody>");
  page->LeaveEmailId();
  EXPECT_EQ(BoxIds(), std::vector<int>{180});
  EXPECT_EQ(page->controls().emailId, "Me <me@x.y>");
  // A test event field that is no event code sends nothing.
  ui.boxes.clear();
  page->TypeTestEvent("52a");
  page->SendTestEvent();
  EXPECT_EQ(ui.boxes.size(), 1u);
  // The mark was taken before the refused sender, so this also shows that neither refusal wrote
  // anything.
  EXPECT_TRUE(Writes(mark).empty());
}

TEST_F(AgentPageTest, ProtectionOffAsksFirst) {
  auto page = Shown();
  const std::size_t mark = agent.received.size();
  // Turning protection off opens box 61204 first. Cancel keeps the switch on and writes nothing;
  // OK writes EmailProtection@0.
  ui.answers = {kIdCancel};
  page->SetProtection(false);
  EXPECT_EQ(BoxIds(), std::vector<int>{61204});
  EXPECT_TRUE(page->controls().protection);
  EXPECT_TRUE(Writes(mark).empty());
  ui.answers = {kIdOk};
  page->SetProtection(false);
  EXPECT_FALSE(page->controls().protection);
  EXPECT_EQ(Writes(mark), std::vector<std::string>{"EmailProtection@0"});
}

TEST_F(AgentPageTest, EditsSurviveAReloadOfTheShownNode) {
  // The agent's list holds only 256. Slot 1 (257) is typed on top of it, so a kept edit shows as
  // {256, 257}.
  agent.answers["GetEmailNoticeList"].partials = {"GetEmailNoticeList@0@1@256"};
  auto page = Shown();
  page->TypeEmailId("typed <t@x.y>");
  page->TypeNewRecipient("New <n@x.y>");
  page->SetEmailMark(1, true);
  page->SetScheduleType(1);
  page->SetScheduleTime(3, 15);
  // The agent's periodic notice reloads the node and the pane shows it again.
  Agent()->Reload();
  Pump();
  page->ShowNode(Agent());
  Pump();
  const auto& c = page->controls();
  EXPECT_EQ(c.emailId, "typed <t@x.y>");
  EXPECT_EQ(c.newRecipient, "New <n@x.y>");
  EXPECT_EQ(c.email, MarksOf({256, 257}));
  EXPECT_EQ(c.scheduleType, 1);
  EXPECT_EQ(c.hour, 3);
  EXPECT_TRUE(page->enables().noticeApply && page->enables().scheduleApply);
}

TEST_F(AgentPageTest, TheListenerLeavesWithTheNodeAndThePage) {
  agent.answers["GetEmailNoticeList"].partials = {"GetEmailNoticeList@0@1@256"};
  auto page = Shown();
  CVirtualFolder* raid = Node("\\HOST7\\RAID");
  ASSERT_NE(raid, nullptr);
  // The reply to this read arrives after the page has moved to the RAID node. It must not fill the
  // email marks, which stay empty.
  Agent()->Invoke("GetEmailNoticeList", "");  // answered after the page moved on
  page->ShowNode(raid);
  Pump();
  EXPECT_EQ(page->controls().email, Marks{});
  // A page destroyed before the replies of its requests arrive is never called back.
  page->ShowNode(Agent());
  // The page is destroyed with its reads outstanding. The pump then delivers their replies, and
  // the agent connection is still open afterwards.
  page.reset();
  Pump();
  EXPECT_TRUE(Agent()->isOpen());
}

class AgentPageNoRightsTest : public AgentPageTest {
  // rfind with position 0 tests for a prefix: only the Get methods keep rights "64", and every
  // setter gets "0".
  std::string rights(const std::string& m) override { return m.rfind("Get", 0) == 0 ? "64" : "0"; }
};

TEST_F(AgentPageNoRightsTest, PermissionsFollowTheMethodList) {
  auto page = Shown();
  EXPECT_EQ(page->permissions(), 0u);
  const auto e = page->enables();
  EXPECT_FALSE(e.ntEventLog || e.emailEnable || e.emailFields || e.addRecipient || e.noticeList ||
               e.scheduleEnabled || e.testEvent);
  // Without the schedule's permission the type is taken as none.
  page->SetScheduleType(1);
  const std::size_t mark = agent.invoked.size();
  page->ApplySchedule();
  EXPECT_EQ(Invoked(mark).front(), "\\|SetVerifySchedule@0");
}

TEST_F(AgentPageTest, RaidSystemConnectWaitsOnTheClockAndReloadsEverySixthTick) {
  RaidSystemPage page(*doc);
  // The agent and the RAID folder are refreshed so the page reads the properties set up in SetUp.
  Agent()->Refresh();
  Pump();
  CVirtualFolder* raid = Node("\\HOST7\\RAID");
  raid->Refresh();
  Pump();
  page.ShowNode(raid);
  EXPECT_EQ(page.controls().type, "VELKARI SorventicRAID");
  EXPECT_EQ(page.controls().portStatus, "Disconnected");
  // The empty FileVersion shows as eleven dashes.
  EXPECT_EQ(page.controls().version, "-----------");
  EXPECT_TRUE(page.controls().portControls && page.controls().connect);
  EXPECT_FALSE(page.controls().disconnect);

  std::size_t mark = agent.invoked.size();
  std::size_t records = agent.received.size();
  page.Connect();
  // Connect shows a wait text and disables itself until the wait ends.
  EXPECT_EQ(page.controls().portStatus, "Please wait...");
  EXPECT_FALSE(page.controls().connect);
  EXPECT_EQ(Invoked(mark), std::vector<std::string>{"\\RAID|connectComPort@VERUZARI!"});
  agent.root.Child("RAID")->Child("ComportStatus")->value = "Connected";
  // The wait lasts 5000 ms: at 4999 ms nothing is reloaded, and one more millisecond brings
  // exactly one reload.
  clock.advanceMs(4999);
  loop->runOnce(0);
  EXPECT_EQ(Reloads(records), 0);
  clock.advanceMs(1);
  loop->runOnce(0);
  EXPECT_EQ(Reloads(records), 1);
  // The agent's status was changed to "Connected" before the wait ended, so this first tick after
  // the reload shows it and enables Disconnect.
  page.RefreshPage();
  EXPECT_EQ(page.controls().portStatus, "Connected");
  EXPECT_TRUE(page.controls().disconnect);

  // That was the first tick since the node was shown: the sixth and the twelfth reload.
  records = agent.received.size();
  // Counting the tick above as tick 1, ticks 2 to 5 reload nothing, tick 6 reloads, and ticks 7 to
  // 12 bring one more reload at tick 12.
  for (int i = 0; i < 4; ++i) page.RefreshPage();
  EXPECT_EQ(Reloads(records), 0);
  page.RefreshPage();
  EXPECT_EQ(Reloads(records), 1);
  for (int i = 0; i < 6; ++i) page.RefreshPage();
  EXPECT_EQ(Reloads(records), 2);

  mark = agent.invoked.size();
  records = agent.received.size();
  // Disconnect does not wait: its single reload has already been counted right after the call.
  page.Disconnect();
  EXPECT_EQ(Invoked(mark), std::vector<std::string>{"\\RAID|disconnectComPort@VERUZARI!"});
  EXPECT_EQ(Reloads(records), 1);

  // The wait is dropped when the page shows another node; other systems have no port controls.
  page.Connect();
  CVirtualFolder* ide = Node("\\HOST7\\IDE");
  ide->Refresh();
  Pump();
  page.ShowNode(ide);
  EXPECT_FALSE(page.waiting());
  EXPECT_FALSE(page.controls().portControls);
  records = agent.received.size();
  clock.advanceMs(6000);
  loop->runOnce(0);
  for (int i = 0; i < 6; ++i) page.RefreshPage();
  EXPECT_EQ(Reloads(records), 0);
}

}  // namespace
}  // namespace kelm::console::testing
