// The serial family's repair cycle as an administrator lives it, in the console's real window (an X
// server, virtual in the tests): a member of the RAID 5 array "Data" fails and is seen failed; the
// array is rebuilt from the console onto a free disk, and a member replaced in its place is rebuilt
// by the subsystem's engine, until the array is functional again; what the subsystem refuses is
// told, with nothing changed. The agent's document with its event services and the serial component
// serves the console's local channel from this process on a stepped clock (its one-minute event walk
// and the component's ten-second polls pass when the test steps them); the subsystem runs in kelmsim
// on a stepped model clock. Mail goes to a real test mail server. Each step leaves a screenshot in
// the build's artefacts.
#include <gtest/gtest.h>

#include <QListWidget>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/core/pages/ide/ide_pages.h"
#include "console/core/pages/serial/serial_pages.h"
#include "tests/system/console/repair_window.h"

namespace kelm::systest {
namespace {

using namespace kelm::console;
using namespace kelm::console::ui;
using Clock = std::chrono::steady_clock;

std::string Kelmsim(const std::string& args) { return SteppedSimulators::Output(args); }

// The subsystem's line for the array "Data", as kelmsim reports it.
std::string DataLine() {
  const std::string s = Kelmsim("status");
  const auto at = s.find("array 0 \"Data\"");
  return at == std::string::npos ? "<no array 0>" : s.substr(at, s.find('\n', at) - at);
}

class SerialRepairWindow : public RepairWindow {
 protected:
  // The default subsystem (disks 1 to 5, "Data" a RAID 5 of 1, 2 and 3), awake; a rebuild takes
  // ten model seconds.
  Family TheFamily() const override { return {"libbrask.so", "", {"handshake warm"}}; }

  // The status line of the array page that the property pane shows.
  std::string ArrayStatus() {
    auto* p = Page<pages::SerialArrayPage>();
    return p ? p->controls().statusText : "<no array page>";
  }
  static std::vector<CVirtualFolder*> Members(CVirtualFolder* array) {
    std::vector<CVirtualFolder*> out;
    for (CPea* c : array->SubFolders(false))
      if (auto* d = AsFolder(c); d && d == c && d->nodeType() == kNodeSerialDisk) out.push_back(d);
    return out;
  }
  // The member on the disk of that id, or null.
  CVirtualFolder* Member(int disk) {
    for (CVirtualFolder* d : Members(data_))
      if (d->GetIntProperty("Channel", -1, true) == disk) return d;
    return nullptr;
  }
  std::string MemberLabels() {
    std::string out;
    for (CVirtualFolder* d : Members(data_)) out += "[" + Label(d) + "] ";
    return out;
  }

  // Opens the subsystem's tree: the array with its three members, and the channels with their disks.
  void OpenFamily(CVirtualFolder* host) override {
    ASSERT_TRUE(Until(
        [&] {
          ExpandAll();
          data_ = nullptr;
          for (CVirtualFolder* a : Folders(host, kNodeSerialArray)) {
            if (a->GetProperty("name", "", true) == "Data") data_ = a;
          }
          return data_ && Tree()->ItemOf(data_) && Members(data_).size() == 3 && Member(2) &&
                 Folders(host, kNodeSerialDisk).size() == 8;
        },
        60000));
    keep_.emplace_back(data_);
  }

  // A disk fails in the subsystem; the component sees it on its next poll and the agent's walk
  // hands its events on (mail, pop-up) within a minute of the agent's clock.
  void FailDisk(int disk) {
    const std::string failed = Kelmsim("fault fail-disk " + std::to_string(disk));
    ASSERT_NE(failed.find("ok"), std::string::npos) << failed;
    Step(62);
  }

  // Follows the array page from now on, a second of the agent's life a round, and once the
  // rebuild shows, half a second of model time too, until the page says "Functional". What the
  // page showed on the way, and how long each stage took.
  struct Followed {
    std::chrono::milliseconds toProgress{-1}, toFunctional{-1};
    int agentSeconds = 0, progressAgentSeconds = -1, modelMs = 0;
    std::string trail;
    bool percentShown = false;
  };
  Followed FollowTheRebuild(Clock::time_point from, const std::string& progressShot) {
    Followed f;
    std::vector<std::string> seen;
    for (int round = 0; round < 90 && f.toFunctional.count() < 0; ++round) {
      Step(1);
      ++f.agentSeconds;
      Until([&] { return false; }, 200);  // the notifications and the page's refresh
      const std::string status = ArrayStatus();
      if (seen.empty() || seen.back() != status) seen.push_back(status);
      const bool rebuilding = status.rfind("Rebuilding", 0) == 0;
      if (rebuilding && f.toProgress.count() < 0) {
        f.toProgress = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
        f.progressAgentSeconds = f.agentSeconds;
      }
      if (rebuilding && status != "Rebuilding 0%" && !f.percentShown) {
        f.percentShown = true;
        Shot(progressShot);
      }
      if (status == "Functional" && f.toProgress.count() >= 0) {
        f.toFunctional = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
      } else if (f.toProgress.count() >= 0) {
        (void)Kelmsim("fault step 500");
        f.modelMs += 500;
      }
    }
    for (const auto& s : seen) f.trail += "[" + s + "] ";
    return f;
  }
  static void Report(const char* what, const Followed& f) {
    std::printf("%s to the first rebuild progress shown: %lld ms (agent %d s, model 0 ms)\n", what,
                static_cast<long long>(f.toProgress.count()), f.progressAgentSeconds);
    std::printf("%s to \"Functional\" on the array page: %lld ms (agent %d s, model %d ms)\n", what,
                static_cast<long long>(f.toFunctional.count()), f.agentSeconds, f.modelMs);
    std::printf("array page on the way: %s\n", f.trail.c_str());
  }

  // Every box the console opened, in order, for a failure's message.
  std::string Boxes() const {
    std::string out;
    for (const Desk::Box& b : desk_->boxes) out += "[" + b.title + ": " + b.text + "] ";
    return out;
  }

  CVirtualFolder* data_ = nullptr;
};

// A member of "Data" fails: the array is critical on its page and in the outline, the disk offline
// on its label and its page, and exactly one pop-up and one mail tell of it. Rebuild Array offers
// the free disks; the rebuild onto one runs until the array is functional on its page and in the
// simulator, with that disk in the failed member's place. Then a member fails and is replaced in
// its place: the subsystem's engine rebuilds it by itself, and the console follows.
TEST_F(SerialRepairWindow, AFailedMemberIsSeenAndRebuiltOntoAFreeDiskOrItsReplacement) {
  Select(data_);
  ASSERT_TRUE(Until([&] { return ArrayStatus() == "Functional"; })) << ArrayStatus();

  ASSERT_NO_FATAL_FAILURE(FailDisk(2));
  EXPECT_TRUE(Until([&] { return ArrayStatus() == "Critical" && Label(data_) == "Data (Critical)"; }))
      << ArrayStatus() << " / " << Label(data_);
  EXPECT_TRUE(Until([&] { return Member(2) && Label(Member(2)) == "ch3\\SV-DISK 2 (Offline)"; })) << MemberLabels();
  // Exactly one pop-up (the agent's record, its title as the caption) and one mail.
  EXPECT_TRUE(Until([&] { return !desk_->With("Disk Set Down: 3.").empty(); }, 10000));
  EXPECT_TRUE(Until([&] { return mail_->mails().size() == 1; }, 10000)) << mail_->mails().size();
  Shot("kelm-serial-critical.png");
  PeaRef<CVirtualFolder> failed(Member(2));
  ASSERT_TRUE(failed);
  Select(failed.get());
  auto* diskPage = Page<pages::IdeDiskPage>();
  ASSERT_NE(diskPage, nullptr);
  EXPECT_TRUE(Until([&] { return diskPage->texts().status == "Offline"; })) << diskPage->texts().status;
  EXPECT_FALSE(Enabled(kCmdRebuildDisk)) << "the failed disk itself takes no rebuild";
  Shot("kelm-serial-failed-disk.png");
  Select(data_);

  // Rebuild Array: the wizard lists the members, then the free disks; the administrator picks
  // the one on channel 5.
  std::vector<std::string> listed;
  desk_->wizard = [&](dialogs::CRebuildWizard& w) {
    for (int i = 0; i < w.list()->count(); ++i) listed.push_back(w.list()->item(i)->text().toStdString());
    for (int i = 0; i < w.list()->count(); ++i)
      w.list()->item(i)->setSelected(w.list()->item(i)->text() == QStringLiteral("ch5\\master (SV-DISK 4)"));
    Shot("kelm-serial-wizard-select.png");
    ButtonOf(&w, QStringLiteral("&Next >"))->click();
    QApplication::processEvents();
    Shot("kelm-serial-wizard-finish.png");
    ButtonOf(&w, QStringLiteral("Finish"))->click();
  };
  ASSERT_NO_FATAL_FAILURE(Run(kCmdRebuildArray));
  const auto requested = Clock::now();
  EXPECT_EQ(listed, (std::vector<std::string>{"ch2\\SV-DISK 1", "ch3\\SV-DISK 2 (Offline)", "ch4\\SV-DISK 3",
                                              "ch5\\master (SV-DISK 4)", "ch6\\master (SV-DISK 5)"}));
  EXPECT_TRUE(Until([&] { return !desk_->With("Are you sure you want to rebuild this array?").empty(); }, 10000));
  Followed onto = FollowTheRebuild(requested, "kelm-serial-rebuilding.png");
  ASSERT_GE(onto.toFunctional.count(), 0) << onto.trail << Kelmsim("status");
  EXPECT_TRUE(onto.percentShown) << "no percent was shown on the way: " << onto.trail;
  Report("rebuild asked from the console", onto);
  EXPECT_TRUE(Until([&] { return Label(data_) == "Data" && Member(4) && !Member(2); })) << MemberLabels();
  EXPECT_NE(DataLine().find("disks 1 4 3 state 0x00000000 functional"), std::string::npos) << DataLine();
  Shot("kelm-serial-rebuilt.png");

  // A member fails and a new disk takes its place: the engine rebuilds it by itself.
  ASSERT_NO_FATAL_FAILURE(FailDisk(3));
  EXPECT_TRUE(Until([&] { return ArrayStatus() == "Critical"; })) << ArrayStatus();
  EXPECT_TRUE(Until([&] { return desk_->With("Disk Set Down: 4.").size() == 1 && mail_->mails().size() == 2; }, 10000));
  const auto replaced = Clock::now();
  const std::string swapped = Kelmsim("fault add-disk 3");
  ASSERT_NE(swapped.find("replaced in array 0, rebuilding"), std::string::npos) << swapped;
  Followed engine = FollowTheRebuild(replaced, "kelm-serial-replaced-rebuilding.png");
  ASSERT_GE(engine.toFunctional.count(), 0) << engine.trail << Kelmsim("status");
  Report("replacement", engine);
  EXPECT_TRUE(Until([&] { return Label(data_) == "Data" && Member(3) && Label(Member(3)) == "ch4\\SV-DISK 3"; }))
      << MemberLabels();
  EXPECT_NE(DataLine().find("disks 1 4 3 state 0x00000000 functional"), std::string::npos) << DataLine();
  Shot("kelm-serial-replaced-rebuilt.png");

  // Nothing more was told than the two failures: the rebuilds are not on the notice lists.
  EXPECT_EQ(desk_->With("Disk Set Down").size(), 2u);
  const auto mails = mail_->mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[0].data.find("Disk Set Down: 3."), std::string::npos) << mails[0].data;
  EXPECT_EQ(mails[0].to, std::vector<std::string>{"admin@raid.test"});
}

// What the subsystem refuses is told and changes nothing: a rebuild onto a member that holds data
// (for a RAID 5 with one member gone, each of them is a last good copy) and onto a free disk pulled
// out of its slot while the wizard was open. The failed member itself is not offered a rebuild.
TEST_F(SerialRepairWindow, RebuildsTheSubsystemRefusesAreToldAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(FailDisk(2));
  Select(data_);
  ASSERT_TRUE(Until([&] { return ArrayStatus() == "Critical"; })) << ArrayStatus();
  PeaRef<CVirtualFolder> failed(Member(2));
  ASSERT_TRUE(failed);
  Select(failed.get());
  EXPECT_FALSE(Enabled(kCmdRebuildDisk));
  Select(data_);
  const std::string before = DataLine();

  // A member that holds data.
  desk_->wizard = [&](dialogs::CRebuildWizard& w) {
    for (int i = 0; i < w.list()->count(); ++i)
      w.list()->item(i)->setSelected(w.list()->item(i)->text() == QStringLiteral("ch2\\SV-DISK 1"));
    ButtonOf(&w, QStringLiteral("&Next >"))->click();
    ButtonOf(&w, QStringLiteral("Finish"))->click();
  };
  desk_->shootBoxWith = "was refused";
  desk_->shotName = "kelm-serial-rebuild-refused.png";
  ASSERT_NO_FATAL_FAILURE(Run(kCmdRebuildArray));
  EXPECT_TRUE(Until([&] { return desk_->With("Rebuild array was refused (801 Error).").size() == 1; }, 10000));

  // A free disk, pulled out after it was chosen: its slot is empty when the rebuild is asked.
  desk_->wizard = [&](dialogs::CRebuildWizard& w) {
    for (int i = 0; i < w.list()->count(); ++i)
      w.list()->item(i)->setSelected(w.list()->item(i)->text() == QStringLiteral("ch6\\master (SV-DISK 5)"));
    ButtonOf(&w, QStringLiteral("&Next >"))->click();
    EXPECT_NE(Kelmsim("fault remove-disk 5").find("ok"), std::string::npos);
    ButtonOf(&w, QStringLiteral("Finish"))->click();
  };
  ASSERT_NO_FATAL_FAILURE(Run(kCmdRebuildArray));
  // Refused by the subsystem, or, when the console noticed the pulled disk while it asked for the
  // confirmation, not sent: either is told.
  EXPECT_TRUE(Until(
      [&] {
        return desk_->With("Rebuild array was refused (801 Error).").size() == 2 ||
               desk_->With("The array or the disk is no longer present. Nothing was sent.").size() == 1;
      },
      10000))
      << Boxes();

  // Time goes on: nothing started, the array still critical on its page and in the simulator.
  Step(12);
  (void)Kelmsim("fault step 20000");
  Step(12);
  Until([] { return false; }, 500);
  EXPECT_EQ(ArrayStatus(), "Critical");
  EXPECT_EQ(Label(data_), "Data (Critical)");
  EXPECT_EQ(DataLine(), before);
  EXPECT_EQ(DataLine().find("rebuilding"), std::string::npos);
}

}  // namespace
}  // namespace kelm::systest
