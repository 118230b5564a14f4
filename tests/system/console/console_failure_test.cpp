// A disk of each family fails while the administrator looks at its array, as a new user would try
// it: the agent runs in this process on a stepped clock, so one poll period of the component passes
// at once, and the console's own one-second poll runs meanwhile. Within that period the array page,
// the array's member list and the disk's page must show the failure; after a replacement disk is
// inserted, the member's page shows the new disk.
#include <algorithm>
#include <sstream>

#include "console/core/pages/iop/array_page.h"
#include "console/core/pages/iop/disk_page.h"
#include "console/core/pages/ide/ide_pages.h"
#include "console/core/pages/serial/serial_pages.h"
#include "console/core/panes/property_pane.h"
#include "tests/system/console/console_session.h"

namespace kelm::systest {
namespace {

namespace fs = std::filesystem;
using namespace kelm::console;

// The property pane as the frame builds it, with every page of the catalog.
std::unique_ptr<PropertyPanePresenter> Pane(CDremmoralDoc& doc) { return std::make_unique<PropertyPanePresenter>(doc); }

std::string Kelmsim(const std::string& args) { return SteppedSimulators::Output(args); }

class ConsoleAfterAFailure : public ::testing::Test {
 protected:
  // The family's component with the simulators and the agent on a stepped clock; the first array
  // of the given type below the family's node of type `parentType` (0: the family's own node).
  void Begin(const char* library, int parentType, int arrayType) {
    const fs::path lib = AgentRoot::lib(library);
    if (!fs::exists(lib)) GTEST_SKIP() << library << " is not built";
    session = std::make_unique<ConsoleSession>(std::vector<fs::path>{lib}, ConsoleSession::Agent::SteppedInProcess);
    ASSERT_TRUE(session->Start());
    if (parentType == 0) {
      array = session->familyChild(arrayType);
    } else {
      // The serial link comes up on the component's own poll, which runs as the agent's clock moves.
      CVirtualFolder* parent = nullptr;
      int seconds = 0;
      session->until([&] {
        session->stepAgent(1);
        for (CPea* c : session->host->SubFolders(true)) {
          auto* family = AsFolder(c);
          if (!family || family->nodeType() != kNodeRaidSystem) continue;
          if (seconds++ % 10 == 0) family->Reload();  // once a poll period
          for (CPea* cc : family->SubFolders(false)) {
            auto* f = AsFolder(cc);
            if (f && f->nodeType() == parentType && !parent) parent = f;  // the first
          }
        }
        return parent != nullptr;
      });
      ASSERT_NE(parent, nullptr) << "no node of type " << parentType;
      array = session->child(parent, arrayType);
    }
    ASSERT_NE(array, nullptr) << "no array of type " << arrayType;
    pane = Pane(*session->doc);
  }

  // The administrator clicks the node; the page the pane shows for it.
  template <class P>
  P* Click(CPea* node) {
    session->doc->OnSelectionChanged(node);
    return dynamic_cast<P*>(pane->shownPage());
  }

  // Moves the agent on by `seconds` (the components' polls and the agent's walk), then lets the
  // console's loop and its one-second poll run until the condition holds or a few real seconds
  // passed (the replies and notifications of a local agent, not a poll period).
  bool AfterSeconds(int seconds, const std::function<bool()>& done) {
    session->stepAgent(seconds);
    return session->until(done, 8000);
  }

  // The member disks listed below the array (a short cut stands for its disk), with their names.
  std::vector<std::pair<std::string, CVirtualFolder*>> Members() {
    std::vector<std::pair<std::string, CVirtualFolder*>> out;
    for (CPea* c : array->SubFolders(false)) {
      auto* f = AsFolder(c);
      if (f && IsDiskType(f->nodeType())) out.emplace_back(c->name(), f);
    }
    return out;
  }
  // A member's channel as the agent gives it; the member is listed first when it was not yet, as
  // the outline does when it shows the member's label.
  static int ChannelOf(CVirtualFolder* disk) {
    if (!disk->isOpen()) disk->Refresh();
    return disk->GetIntProperty("Channel", -1, true);
  }
  std::string MemberText() {
    std::string t;
    for (const auto& [name, disk] : Members()) t += name + "=ch" + std::to_string(ChannelOf(disk)) + " ";
    return t;
  }

  std::unique_ptr<ConsoleSession> session;
  CVirtualFolder* array = nullptr;
  std::unique_ptr<PropertyPanePresenter> pane;
};

// The serial subsystem polls its arrays every ten seconds: a failed member of the RAID5 "Data"
// shows on the array page within that period, the array keeps listing all three members, and the
// failed member's page says so.
TEST_F(ConsoleAfterAFailure, SerialArrayPageMembersAndDiskPage) {
  Begin("libbrask.so", kNodeSerialController, kNodeSerialArray);
  if (!array) return;
  ConsoleSession& s = *session;
  auto* page = Click<pages::SerialArrayPage>(array);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(s.until([&] { return page->controls().statusText == "Functional"; })) << page->controls().statusText;
  ASSERT_EQ(Members().size(), 3u) << MemberText();

  ASSERT_NE(Kelmsim("fault serial:fail-disk 1").find("ok"), std::string::npos);
  EXPECT_TRUE(AfterSeconds(11, [&] { return page->controls().statusText == "Critical"; }))
      << "the array page still says \"" << page->controls().statusText << "\"; the array's Status is "
      << array->GetProperty("Status", "", true);

  CVirtualFolder* failed = nullptr;
  EXPECT_TRUE(s.until([&] {
    const auto members = Members();
    for (const auto& [name, disk] : members) failed = ChannelOf(disk) == 1 ? disk : failed;
    return members.size() == 3u && failed;
  }, 8000)) << MemberText();
  ASSERT_NE(failed, nullptr) << "the failed member left the array: " << MemberText();
  auto* diskPage = Click<pages::IdeDiskPage>(failed);
  ASSERT_NE(diskPage, nullptr);
  EXPECT_TRUE(s.until([&] { return diskPage->texts().status == "Offline"; }, 8000))
      << "the failed disk's page says \"" << diskPage->texts().status << "\"";
}

// The IDE driver is polled every second. When a member of the mirror fails, the array goes
// critical and lists the member that still holds the data; the failed disk stays on its channel,
// offline. A replacement disk joins the array again, waiting for its rebuild, with its own size.
TEST_F(ConsoleAfterAFailure, IdeMirrorMembersFollowTheFailureAndTheReplacement) {
  Begin("libtirrow.so", 0, kNodeIdeArray);
  if (!array) return;
  ConsoleSession& s = *session;
  // The mirror holds disk 0 (first card, channel 1 master) and disk 2 (channel 2 master).
  auto* page = Click<pages::IdeArrayPage>(array);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(s.until([&] { return page->texts().status == "Functional"; })) << page->texts().status;
  ASSERT_TRUE(s.until([&] { return Members().size() == 2u; })) << MemberText();
  CVirtualFolder* controller = s.familyChild(kNodeIdeController);
  ASSERT_NE(controller, nullptr);
  CVirtualFolder* ch1 = s.child(controller, kNodeIdeChannel);
  ASSERT_NE(ch1, nullptr);
  ASSERT_EQ(ch1->name(), "ch1");

  ASSERT_NE(Kelmsim("fault ide:disk-fail 0").find("ok"), std::string::npos);
  EXPECT_TRUE(AfterSeconds(2, [&] { return page->texts().status == "Critical"; }))
      << "the array page says \"" << page->texts().status << "\"";
  // The member that holds the data stays listed, under the name the agent gives it now.
  EXPECT_TRUE(s.until([&] {
    const auto m = Members();
    return m.size() == 1u && ChannelOf(m.begin()->second) == 1;
  }, 8000)) << MemberText();
  // The failed disk is still on its channel, also after the agent's walk has read the driver's
  // events (which reads the driver's tables again), and its page says it is offline.
  s.stepAgent(61);
  CVirtualFolder* master = nullptr;
  EXPECT_TRUE(s.until([&] {
    ch1->Reload();
    s.until([] { return false; }, 200);
    master = AsFolder(ch1->FindChild("master"));
    return master != nullptr;
  }, 8000)) << "the failed disk vanished from its channel";
  if (master) {
    auto* diskPage = Click<pages::IdeDiskPage>(master);
    ASSERT_NE(diskPage, nullptr);
    EXPECT_TRUE(s.until([&] { return diskPage->texts().status == "Offline"; }, 8000)) << diskPage->texts().status;
  }

  // The replacement, 30000 MB, is a member of the mirror again at the next poll, waiting for its
  // rebuild, and its page shows the new disk's size.
  ASSERT_NE(Kelmsim("fault ide:disk-insert 0 30000").find("ok"), std::string::npos);
  CVirtualFolder* replaced = nullptr;
  EXPECT_TRUE(AfterSeconds(2, [&] {
    replaced = nullptr;
    const auto m = Members();
    for (const auto& [name, disk] : m) replaced = ChannelOf(disk) == 0 ? disk : replaced;
    return m.size() == 2u && replaced;
  })) << MemberText();
  if (!replaced) return;
  auto* diskPage = Click<pages::IdeDiskPage>(replaced);
  ASSERT_NE(diskPage, nullptr);
  // 30000 MB in the drive's geometry: 60952 cylinders of 16 heads and 63 sectors.
  EXPECT_TRUE(s.until([&] {
    return diskPage->texts().status == "Warning" && diskPage->texts().note == "(Needs Rebuilding)" &&
           diskPage->texts().size == "29.295 GB";
  }, 8000)) << diskPage->texts().status << " " << diskPage->texts().note << ", " << diskPage->texts().size;
}

// The intelligent-I/O component polls its arrays two seconds in three: a failed member of the
// mirror shows on the array page, the array keeps it among its members, and its page says so.
TEST_F(ConsoleAfterAFailure, IopArrayPageMembersAndDiskPage) {
  Begin("libvantrel.so", kNodeIopController, kNodeIopArray);
  if (!array) return;
  ConsoleSession& s = *session;
  auto* page = Click<pages::ArrayPage>(array);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(s.until([&] { return page->controls().statusText == "Functional"; })) << page->controls().statusText;
  ASSERT_TRUE(s.until([&] { return Members().size() == 2u; })) << MemberText();

  // The mirror "Ary1" of the first card holds the masters of channels 0 and 1.
  ASSERT_NE(Kelmsim("fault iop:disk-fail 0 1 0").find("ok"), std::string::npos);
  EXPECT_TRUE(AfterSeconds(3, [&] { return page->controls().statusText == "Critical"; }))
      << "the array page says \"" << page->controls().statusText << "\"";
  CVirtualFolder* failed = nullptr;
  EXPECT_TRUE(s.until([&] {
    for (const auto& [name, disk] : Members()) failed = ChannelOf(disk) == 1 ? disk : failed;
    return failed != nullptr;
  }, 8000)) << MemberText();
  if (!failed) return;
  auto* diskPage = Click<pages::DiskPage>(failed);
  ASSERT_NE(diskPage, nullptr);
  EXPECT_TRUE(s.until([&] { return diskPage->texts().status == "Error"; }, 8000)) << diskPage->texts().status;
}

}  // namespace
}  // namespace kelm::systest
