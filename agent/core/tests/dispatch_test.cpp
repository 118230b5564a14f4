// Request dispatch on a folder over a component, and on folders without one.
#include "agent/core/tests/agent_fixture.h"

namespace kelm::agent::testing {
namespace {

// Attaches a FakeRiver as FAKE_RAID, logs one client on as admin and moves it into that folder.
// Each test therefore starts inside a folder backed by a component.
class DispatchTest : public AgentTest {
 protected:
  void SetUp() override {
    river_ = plat::com::makeObject<FakeRiver>();
    // Entries are name@type@value: property Status, writable property Label, methods RebuildArray
    // (mask 2) and ReadOnlyM (mask 0), and folder Sub. ParseEntry turns them into the folder's
    // children.
    river_->entries = {"Status@pr-@0", "Label@prw@old", "RebuildArray@m--@2", "ReadOnlyM@m--@0", "Sub@o--@22"};
    river_->values["Status"] = "1";
    folder_ = AttachFake("FAKE_RAID", river_);
    client_ = &NewClient();
    // Any failed ASSERT ends SetUp, so no test runs with a client that is not logged on or not in
    // the folder.
    ASSERT_EQ(Logon(*client_, "admin", "secret"), 800);
    ASSERT_EQ(ChangeFolder(*client_, "FAKE_RAID"), 800);
  }
  plat::com::ComPtr<FakeRiver> river_;
  CVirtualFolder* folder_ = nullptr;
  Client* client_ = nullptr;
};

TEST_F(DispatchTest, InvokeResults) {
  // Each case gives the request text, what the fake's invoke returns, the final result expected,
  // and whether invoke must have been reached.
  struct Case {
    const char* text;
    plat::HRESULT component;
    std::int32_t result;
    bool runs;
  } cases[] = {
      {"RebuildArray@1@2", plat::S_OK, 800, true},
      {"RebuildArray@", plat::S_FALSE, 801, true},
      {"RebuildArray@", plat::E_FAIL, 801, true},
      {"@RebuildArray", plat::S_OK, 805, false},
      {"RebuildArray", plat::S_OK, 805, false},
      {"Missing@x", plat::S_OK, 803, false},
      {"Status@x", plat::S_OK, 803, false},     // a property, not a method
      {"ReadOnlyM@x", plat::S_OK, 802, false},  // mask 0: nobody may run it
  };
  for (const Case& c : cases) {
    // Cleared per case, so runs reflects only this request.
    river_->invoked.clear();
    river_->invokeResult = c.component;
    auto got = Request(*client_, kReqInvoke, c.text);
    EXPECT_EQ(FinalResult(got), c.result) << c.text;
    EXPECT_EQ(!river_->invoked.empty(), c.runs) << c.text;
    auto partials = Partials(got);
    // Exactly one partial is expected even when nothing runs, because OnInvoke always sends the
    // result's text followed by '@' and the request text.
    ASSERT_EQ(partials.size(), 1u) << c.text;
    EXPECT_EQ(partials[0], FormatResult(c.result) + "@" + c.text);
  }
}

TEST_F(DispatchTest, SetAndQueryResults) {
  struct Case {
    std::int32_t code;
    const char* text;
    plat::HRESULT component;
    std::int32_t result;
  } cases[] = {
      {kReqSetProperty, "Label@new", plat::S_OK, 800},
      {kReqSetProperty, "Label@refused", plat::S_FALSE, 802},
      {kReqSetProperty, "Label@broken", plat::E_FAIL, 801},
      {kReqSetProperty, "Status@1", plat::S_OK, 802},  // "pr-"
      {kReqSetProperty, "Nothing@1", plat::S_OK, 803},
      {kReqSetProperty, "NoValue", plat::S_OK, 803},
      {kReqQuery, "Status", plat::S_OK, 800},
      {kReqQuery, "Status", plat::E_FAIL, 801},
      {kReqQuery, "Nothing", plat::S_OK, 803},
      {kReqChangeFolder, "Status", plat::S_OK, 803},  // not a folder
  };
  for (const Case& c : cases) {
    // One component result drives both set and get for the case.
    river_->setResult = river_->getResult = c.component;
    EXPECT_EQ(FinalResult(Request(*client_, c.code, c.text)), c.result) << c.code << " " << c.text;
  }
  // Only "Label@new" got S_OK. The refused and failing sets after it did not touch the stored
  // value.
  EXPECT_EQ(folder_->FindChild("Label")->value(), "new");  // only the accepted set is kept
  river_->getResult = plat::S_OK;
  river_->values["Status"] = "7";
  // The query asks the component, and its answer replaces the child's stored value before the
  // entry is sent.
  auto got = Partials(Request(*client_, kReqQuery, "Status"));
  EXPECT_EQ(got, std::vector<std::string>{"Status@pr-@7"});
  // "." answers with the folder's own entry behind ".@".
  EXPECT_EQ(Partials(Request(*client_, kReqQuery, ".")), std::vector<std::string>{".@FAKE_RAID@o--@14"});
}

TEST_F(DispatchTest, FoldersWithoutAComponentKeepTheirValuesAndNeverCrash) {
  // Sub's cd gave no component.
  ASSERT_EQ(ChangeFolder(*client_, "Sub"), 800);
  // Sub has no component, so what is added here lives only in the folder. Query returns the stored
  // value, set stores it, refresh does nothing and invoke fails.
  CVirtualFolder* sub = folder_->FindFolder("Sub");
  sub->SetTextProperty("Kept", "value");
  // Goes through ParseEntry as "Go@m--@2".
  sub->AddMethodEntry("Go", 2);
  EXPECT_EQ(Partials(Request(*client_, kReqQuery, "Kept")), std::vector<std::string>{"Kept@prw@value"});
  EXPECT_EQ(FinalResult(Request(*client_, kReqRefresh, "")), 800);
  EXPECT_EQ(FinalResult(Request(*client_, kReqListRights, "")), 800);
  EXPECT_EQ(Invoke(*client_, "Go@"), 801);
  EXPECT_EQ(FinalResult(Request(*client_, kReqSetProperty, "Kept@other")), 800);
  EXPECT_EQ(sub->FindChild("Kept")->value(), "other");
  // FullPath joins the names from the top down, each with a leading backslash.
  EXPECT_EQ(sub->FullPath(), "\\FAKE_RAID\\Sub");
  EXPECT_EQ(ChangeFolder(*client_, ".."), 800);
  // "\\" reaches the document root from anywhere. From the root, ".." has no parent folder to go
  // to.
  EXPECT_EQ(ChangeFolder(*client_, "\\"), 800);
  EXPECT_EQ(ChangeFolder(*client_, ".."), 803);  // above the top
}

TEST_F(DispatchTest, RefreshReReadsTheChildrenAndKeepsThemWhenTheComponentDeclines) {
  river_->entries = {"Status@pr-@2", "NewOne@prw@x"};
  // Refresh calls the component's refresh and then ReadChildren. Label, RebuildArray, ReadOnlyM
  // and Sub are no longer listed and are removed, NewOne is added, and two children remain.
  EXPECT_EQ(FinalResult(Request(*client_, kReqRefresh, "")), 800);
  EXPECT_EQ(river_->refreshes, 1);
  EXPECT_EQ(folder_->GetChildCount(), 2u);
  EXPECT_EQ(folder_->FindChild("Status")->value(), "2");
  // Any dir result other than S_OK makes ReadChildren return before it removes anything, so both
  // children stay.
  river_->dirResult = plat::S_FALSE;
  river_->entries.clear();
  EXPECT_EQ(FinalResult(Request(*client_, kReqRefresh, "")), 800);
  EXPECT_EQ(folder_->GetChildCount(), 2u);
}

TEST_F(DispatchTest, ListingMasksMethodsWithTheCallersRights) {
  // ReadOnlyM's mask of 0 ANDed with any rights is 0, so it is left out. RebuildArray keeps 2.
  auto listing = Partials(Request(*client_, kReqListRights, ""));
  EXPECT_EQ(listing, (std::vector<std::string>{"Status@pr-@0", "Label@prw@old", "RebuildArray@m--@2", "Sub@o--@22"}));
}

// A component that tells of a change is read again before its clients are told: a listing
// without a refresh answers what the component holds now.
TEST_F(DispatchTest, AComponentsChangeIsReadBeforeItIsPassedOn) {
  // Only the fake's entries change. The listing shows 5 solely because the notification made the
  // folder read its entries again.
  river_->entries = {"Status@pr-@5", "Label@prw@old", "RebuildArray@m--@2", "Sub@o--@22"};
  river_->Fire(8194);
  EXPECT_EQ(Partials(Request(*client_, kReqListRights, "")),
            (std::vector<std::string>{"Status@pr-@5", "Label@prw@old", "RebuildArray@m--@2", "Sub@o--@22"}));
  EXPECT_EQ(river_->refreshes, 0) << "the component itself is not asked to refresh";
}

TEST_F(DispatchTest, ComponentNotificationsReachEveryClient) {
  // Both clients are logged into the document, so each gets the folder's notification: the full
  // path followed by '@'.
  Client& other = NewClient();
  client_->sink->got.clear();
  river_->Fire(8194);
  ASSERT_EQ(client_->sink->got.size(), 1u);
  EXPECT_EQ(client_->sink->got[0].code, 8194);
  EXPECT_EQ(client_->sink->got[0].status, kStatusNotify);
  EXPECT_EQ(client_->sink->got[0].text, "\\FAKE_RAID@");
  EXPECT_EQ(other.sink->got.size(), 1u);
  // A removed folder no longer passes anything on.
  doc_->Root()->RemoveChild(folder_);
  client_->sink->got.clear();
  river_->Fire(8194);
  // The removed folder's notification reached no client.
  EXPECT_TRUE(client_->sink->got.empty());
}

}  // namespace
}  // namespace kelm::agent::testing
