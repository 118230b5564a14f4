// The IDE family's repair cycle as an administrator lives it, in the console's real window (an X
// server, virtual in the tests): a member of the RAID 5 array fails, is seen failed, is replaced,
// and the array is rebuilt until it is functional again; and what the card refuses is told, with
// nothing changed. The agent's document with its event services and the IDE component serves the
// console's local channel from this process on a stepped clock (its one-minute event walk passes
// when the test steps it); the simulated driver runs in kelmsim on a stepped model clock, with a
// rebuild of a few model seconds. Mail goes to a real test mail server. Each step leaves a
// screenshot in the build's artefacts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/app/console_app.h"
#include "console/app/console_panes.h"
#include "console/core/array_action.h"
#include "console/core/pages/ide/ide_pages.h"
#include "console/core/panes/property_pane.h"
#include "console/dialogs/console_dialogs.h"
#include "console/frame/main_frame.h"
#include "tests/system/console/console_session.h"
#include "tests/system/console/repair_window.h"

namespace kelm::systest {
namespace {

namespace fs = std::filesystem;
using namespace kelm::console;
using namespace kelm::console::ui;
using Clock = std::chrono::steady_clock;

std::string Kelmsim(const std::string& args) { return SteppedSimulators::Output(args); }

// What the test prints reaches its log line by line, also when a time-out ends the run.
[[maybe_unused]] const bool kLineBuffered = std::setvbuf(stdout, nullptr, _IOLBF, 0) == 0;

class IdeRepairWindow : public RepairWindow {
 protected:
  // A rebuild or synchronise of eight model seconds.
  Family TheFamily() const override { return {"libtirrow.so", "[ide]\ntask 8000\n", {}}; }

  std::string ArrayStatus() {
    auto* p = Page<pages::IdeArrayPage>();
    return p ? p->texts().status : "<no array page>";
  }
  // Opens the family's tree: both arrays, each with its members, and both controllers with their
  // channels' disks.
  void OpenFamily(CVirtualFolder* host) override {
    ASSERT_TRUE(Until(
        [&] {
          ExpandAll();
          ary1_ = ary2_ = nullptr;
          for (CVirtualFolder* a : Folders(host, kNodeIdeArray)) {
            if (a->GetProperty("name", "", true) == "Ary1") ary1_ = a;
            if (a->GetProperty("name", "", true) == "Ary2") ary2_ = a;
          }
          disk4_ = Disk("MVP2", "ch1", "master");
          disk2_ = Disk("MVP1", "ch2", "master");
          return ary1_ && ary2_ && disk4_ && disk2_ && Tree()->ItemOf(ary2_) && Tree()->ItemOf(disk4_) &&
                 Members(ary2_).size() == 3 && Members(ary1_).size() == 2 &&
                 disk4_->GetProperty("model", "", true) == "MV-DISK 4";
        },
        60000));
    for (CVirtualFolder* n : {ary1_, ary2_, disk4_, disk2_}) keep_.emplace_back(n);
  }

  // A disk on a controller's channel, by the names the outline shows.
  CVirtualFolder* Disk(const char* controller, const char* channel, const char* position) {
    for (CVirtualFolder* c : Folders(Doc()->root(), kNodeIdeController)) {
      if (c->name() != controller) continue;
      auto* ch = AsFolder(c->FindChild(channel));
      return ch ? AsFolder(ch->FindChild(position)) : nullptr;
    }
    return nullptr;
  }
  static std::vector<CVirtualFolder*> Members(CVirtualFolder* array) {
    std::vector<CVirtualFolder*> out;
    for (CPea* c : array->SubFolders(false))
      if (auto* d = AsFolder(c); d && d == c && d->nodeType() == kNodeIdeDisk) out.push_back(d);
    return out;
  }
  std::string MemberLabels(CVirtualFolder* array) {
    std::string out;
    for (CVirtualFolder* d : Members(array)) out += "[" + Label(d) + "] ";
    return out;
  }

  // A disk fails in the simulator; the component sees it on its next poll and the agent's walk
  // hands its events on (mail, pop-up) within a minute of the agent's clock.
  void FailDisk(int disk) {
    const std::string failed = Kelmsim("fault disk-fail " + std::to_string(disk));
    ASSERT_NE(failed.find("ok"), std::string::npos) << failed;
    Step(62);
  }

  CVirtualFolder *ary1_ = nullptr, *ary2_ = nullptr, *disk4_ = nullptr, *disk2_ = nullptr;
};

// A member of the RAID 5 array fails: the array is critical on its page and in the outline, the
// disk offline on its channel and its page, the failed member leaves the member list, and exactly
// one pop-up and one mail tell of it. The replacement is rebuilt by the driver itself (a parity
// array has no rebuild request of its own); the console follows the progress until the array is
// functional on its page and in the simulator.
TEST_F(IdeRepairWindow, AFailedRaid5MemberIsSeenReplacedAndRebuilt) {
  Select(ary2_);
  ASSERT_TRUE(Until([&] { return ArrayStatus() == "Functional"; })) << ArrayStatus();

  ASSERT_NO_FATAL_FAILURE(FailDisk(4));
  EXPECT_TRUE(Until([&] { return ArrayStatus() == "Critical" && Label(ary2_) == "Ary2 (Critical)"; }))
      << ArrayStatus() << " / " << Label(ary2_);
  EXPECT_TRUE(Until([&] { return Members(ary2_).size() == 2; })) << MemberLabels(ary2_);
  EXPECT_TRUE(Until([&] { return Label(disk4_) == "master (MV-DISK 4) (Offline)"; })) << Label(disk4_);
  // Exactly one pop-up (the agent's record, its title as the caption) and one mail.
  EXPECT_TRUE(Until([&] { return !desk_->With("Drv. Fail").empty(); }, 10000));
  EXPECT_TRUE(Until([&] { return mail_->mails().size() == 1; }, 10000)) << mail_->mails().size();
  Shot("kelm-ide-raid5-critical.png");
  Select(disk4_);
  auto* diskPage = Page<pages::IdeDiskPage>();
  ASSERT_NE(diskPage, nullptr);
  EXPECT_TRUE(Until([&] { return diskPage->texts().status == "Offline"; })) << diskPage->texts().status;
  Shot("kelm-ide-raid5-failed-disk.png");
  Select(ary2_);

  // The replacement; the driver begins its rebuild at once. Each round is a second of the agent's
  // life, and once the rebuild shows, a second of model time too.
  const auto replaced = Clock::now();
  ASSERT_NE(Kelmsim("fault disk-insert 4").find("ok"), std::string::npos);
  std::chrono::milliseconds toProgress{-1}, toFunctional{-1};
  int agentSeconds = 0, modelMs = 0, progressAgentSeconds = -1;
  std::vector<std::string> seen;
  bool shotProgress = false;
  for (int round = 0; round < 60 && toFunctional.count() < 0; ++round) {
    Step(1);
    ++agentSeconds;
    Until([&] { return false; }, 300);  // the notifications and the page's refresh
    const std::string status = ArrayStatus();
    if (seen.empty() || seen.back() != status) seen.push_back(status);
    const bool rebuilding = status.rfind("Rebuilding", 0) == 0;
    if (rebuilding && toProgress.count() < 0) {
      toProgress = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - replaced);
      progressAgentSeconds = agentSeconds;
    }
    if (rebuilding && status != "Rebuilding 0%" && !shotProgress) {
      shotProgress = true;
      Shot("kelm-ide-raid5-rebuilding.png");
    }
    if (status == "Functional" && toProgress.count() >= 0) {
      toFunctional = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - replaced);
    } else if (toProgress.count() >= 0) {
      (void)Kelmsim("fault step 1000");
      modelMs += 1000;
    }
  }
  std::string trail;
  for (const auto& s : seen) trail += "[" + s + "] ";
  ASSERT_GE(toFunctional.count(), 0) << trail << Kelmsim("status");
  EXPECT_TRUE(shotProgress) << "no percent was shown on the way: " << trail;
  std::printf("replacement to the first rebuild progress shown: %lld ms (agent %d s, model 0 ms)\n",
              static_cast<long long>(toProgress.count()), progressAgentSeconds);
  std::printf("replacement to \"Functional\" on the array page: %lld ms (agent %d s, model %d ms)\n",
              static_cast<long long>(toFunctional.count()), agentSeconds, modelMs);
  std::printf("array page on the way: %s\n", trail.c_str());
  // Once rebuilding, the array never showed critical again; rebuilt, it and its members say nothing more.
  EXPECT_EQ(std::find(std::find(seen.begin(), seen.end(), "Rebuilding 0%"), seen.end(), "Critical"), seen.end())
      << trail;
  EXPECT_TRUE(Until([&] {
    return Label(ary2_) == "Ary2" && MemberLabels(ary2_) == "[ch1\\MV-DISK 5] [ch2\\MV-DISK 6] [ch1\\MV-DISK 4] ";
  })) << Label(ary2_) << " " << MemberLabels(ary2_);
  EXPECT_TRUE(Until([&] { return Label(disk4_) == "master (MV-DISK 4)"; })) << Label(disk4_);
  const std::string status = Kelmsim("status");
  EXPECT_NE(status.find("array 1 distributed-parity disks 4 5 6 40960 MB functional"), std::string::npos) << status;
  Shot("kelm-ide-raid5-rebuilt.png");

  // Nothing more was told than the one failure: the replacement and the rebuild are not on the
  // notice lists.
  EXPECT_EQ(desk_->With("Drv. Fail").size(), 1u);
  const auto mails = mail_->mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].data.find("Disk Set Down : MV-DISK 4 (Channel 3, Master)"), std::string::npos) << mails[0].data;
  EXPECT_EQ(mails[0].to, std::vector<std::string>{"admin@raid.test"});
}

// What the card refuses is told and changes nothing: a rebuild requested for the critical RAID 5
// array (its members are the last good copies, and only a mirror is rebuilt on request), a rebuild
// of the critical mirror onto its last good member, and a rebuild onto a member whose disk failed
// while the wizard was open.
TEST_F(IdeRepairWindow, RebuildsTheCardRefusesAreToldAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(FailDisk(4));
  ASSERT_NO_FATAL_FAILURE(FailDisk(2));
  Select(ary2_);
  ASSERT_TRUE(Until([&] { return ArrayStatus() == "Critical" && Members(ary2_).size() == 2; })) << ArrayStatus();
  const std::string before = Kelmsim("status");

  // Rebuild Array on the RAID 5 array: the wizard lists the two members that hold the data.
  std::vector<std::string> listed;
  desk_->wizard = [&](dialogs::CRebuildWizard& w) {
    for (int i = 0; i < w.list()->count(); ++i) listed.push_back(w.list()->item(i)->text().toStdString());
    w.list()->item(0)->setSelected(true);
    Shot("kelm-ide-wizard-select.png");
    ButtonOf(&w, QStringLiteral("&Next >"))->click();
    QApplication::processEvents();
    Shot("kelm-ide-wizard-finish.png");
    ButtonOf(&w, QStringLiteral("Finish"))->click();
  };
  desk_->shootBoxWith = "was refused";
  desk_->shotName = "kelm-ide-rebuild-refused.png";
  ASSERT_NO_FATAL_FAILURE(Run(kCmdRebuildArray));
  EXPECT_EQ(listed, (std::vector<std::string>{"ch1\\MV-DISK 5", "ch2\\MV-DISK 6"}));
  EXPECT_TRUE(Until([&] { return !desk_->With("Rebuild array was refused (801 Error).").empty(); }, 10000));
  EXPECT_FALSE(desk_->With("Are you sure you want to rebuild this array?").empty());

  // The mirror's last good member, the only one its wizard lists.
  listed.clear();
  desk_->boxes.clear();
  Select(ary1_);
  ASSERT_TRUE(Until([&] { return ArrayStatus() == "Critical" && Members(ary1_).size() == 1; })) << MemberLabels(ary1_);
  desk_->wizard = [&](dialogs::CRebuildWizard& w) {
    for (int i = 0; i < w.list()->count(); ++i) listed.push_back(w.list()->item(i)->text().toStdString());
    w.list()->item(0)->setSelected(true);
    ButtonOf(&w, QStringLiteral("&Next >"))->click();
    ButtonOf(&w, QStringLiteral("Finish"))->click();
  };
  ASSERT_NO_FATAL_FAILURE(Run(kCmdRebuildArray));
  EXPECT_EQ(listed, std::vector<std::string>{"ch1\\MV-DISK 0"});
  EXPECT_TRUE(Until([&] { return !desk_->With("Rebuild array was refused (801 Error).").empty(); }, 10000));

  // Step on: nothing started, both arrays still critical, on their pages and in the simulator.
  Step(3);
  Until([] { return false; }, 500);
  EXPECT_EQ(ArrayStatus(), "Critical");
  std::string after = Kelmsim("status");
  EXPECT_EQ(after.substr(after.find('\n')), before.substr(before.find('\n')));
  EXPECT_EQ(after.find("task: rebuild"), std::string::npos) << after;

  // A member that fails while the wizard is open: it leaves the tree, and the Finish sends nothing.
  ASSERT_NE(Kelmsim("fault disk-insert 2").find("ok"), std::string::npos);
  Step(2);
  ASSERT_TRUE(Until([&] { return Members(ary1_).size() == 2; })) << MemberLabels(ary1_);
  EXPECT_TRUE(Until([&] { return MemberLabels(ary1_).find("(Needs Rebuilding)") != std::string::npos; }))
      << MemberLabels(ary1_);
  Shot("kelm-ide-mirror-waiting.png");
  desk_->boxes.clear();
  desk_->wizard = [&](dialogs::CRebuildWizard& w) {
    // The replaced member, the one that waits for its rebuild.
    for (int i = 0; i < w.list()->count(); ++i) {
      std::printf("listed: %s\n", w.list()->item(i)->text().toStdString().c_str());
      if (w.list()->item(i)->text().contains(QStringLiteral("Needs Rebuilding"))) w.list()->item(i)->setSelected(true);
    }
    ButtonOf(&w, QStringLiteral("&Next >"))->click();
    EXPECT_NE(Kelmsim("fault disk-fail 2").find("ok"), std::string::npos);
    Step(2);
    Until([&] { return Members(ary1_).size() == 1; }, 10000);
    ButtonOf(&w, QStringLiteral("Finish"))->click();
  };
  ASSERT_NO_FATAL_FAILURE(Run(kCmdRebuildArray));
  EXPECT_TRUE(Until([&] { return !desk_->With("no longer present").empty(); }, 10000));
  Step(2);
  after = Kelmsim("status");
  EXPECT_NE(after.find("array 0 mirror disks 0 2 40960 MB critical"), std::string::npos) << after;
  EXPECT_EQ(after.find("task: rebuild"), std::string::npos) << after;
}

}  // namespace
}  // namespace kelm::systest
