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
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/agent_names.h"
#include "agent/events/tests/mail_server_process.h"
#include "console/app/console_app.h"
#include "console/app/console_panes.h"
#include "console/core/array_action.h"
#include "console/core/pages/ide/ide_pages.h"
#include "console/core/panes/property_pane.h"
#include "console/dialogs/console_dialogs.h"
#include "console/frame/main_frame.h"
#include "tests/system/console/console_session.h"
#include "tests/system/console/window_test_support.h"

namespace kelm::systest {
namespace {

namespace fs = std::filesystem;
using namespace kelm::console;
using namespace kelm::console::ui;
using Clock = std::chrono::steady_clock;

void Shot(const std::string& name) { ScreenShot(name.c_str()); }

std::string Kelmsim(const std::string& args) { return SteppedSimulators::Output(args); }

// What the test prints reaches its log line by line, also when a time-out ends the run.
[[maybe_unused]] const bool kLineBuffered = std::setvbuf(stdout, nullptr, _IOLBF, 0) == 0;

// The one notice the test asks for: a failed disk (event 256), mailed and popped up.
constexpr const char* kDriveFailOnly = "1@256";

// Every box the console opens, answered as an administrator would: a question with Yes or OK, a
// message with OK; the rebuild wizard is driven by `wizard` when it opens.
class Desk : public QObject {
 public:
  struct Box {
    std::string title, text;
  };
  Desk() {
    timer_.setInterval(100);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }
  std::vector<Box> boxes;
  std::function<void(dialogs::CRebuildWizard&)> wizard;
  // A screenshot of the next box whose text holds this.
  std::string shootBoxWith, shotName;

  std::vector<Box> With(const std::string& part) const {
    std::vector<Box> out;
    for (const Box& b : boxes)
      if (b.text.find(part) != std::string::npos || b.title.find(part) != std::string::npos) out.push_back(b);
    return out;
  }

 private:
  // Runs on the window's loop, inside every modal loop too: a box is answered at once; a wizard is
  // driven from a task of its own, so that the boxes it opens are answered meanwhile.
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
      if (!shootBoxWith.empty() && boxes.back().text.find(shootBoxWith) != std::string::npos) {
        shootBoxWith.clear();
        Shot(shotName);
      }
      QAbstractButton* answer = box->button(QMessageBox::Yes);
      if (!answer) answer = box->button(QMessageBox::Ok);
      if (!answer && !box->buttons().isEmpty()) answer = box->buttons().first();
      if (answer) answer->click();
    } else if (auto* w = dynamic_cast<dialogs::CRebuildWizard*>(modal); w && w != driving_) {
      driving_ = w;
      QTimer::singleShot(0, w, [this, w, drive = std::move(wizard)] {
        if (drive) drive(*w);
        // A wizard the test did not end (or did not expect) is cancelled, never left waiting.
        if (w->isVisible()) {
          ADD_FAILURE() << "the rebuild wizard was left open on \"" << w->windowTitle().toStdString() << "\"";
          w->reject();
        }
        driving_ = nullptr;
      });
      wizard = nullptr;
    }
  }
  QTimer timer_;
  QWidget* driving_ = nullptr;
};

QPushButton* ButtonOf(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

class IdeRepairWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    const fs::path lib = AgentRoot::lib("libtirrow.so");
    if (!fs::exists(lib)) GTEST_SKIP() << "the IDE-family component is not built";
    root_ = std::make_unique<AgentRoot>(std::vector<fs::path>{lib});
    mail_ = std::make_unique<events::testing::MailServerProcess>("record", root_->dir() / "mails");
    ASSERT_NE(mail_->port(), 0) << mail_->error();
    // A rebuild or synchronise of eight model seconds.
    const fs::path scenario = root_->dir() / "scenario";
    std::ofstream(scenario) << "[ide]\ntask 8000\n";
    ASSERT_EQ(AgentRoot::Run({AgentRoot::bin("kelmsim").string(), "start", "--stepped-clock", "--scenario",
                              scenario.string()}),
              0);
    simsStarted_ = true;
    ASSERT_EQ(AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-i", "admin", "secret", "-s"}), 0);
    ASSERT_EQ(AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-RegServer"}), 0);
    // Notices set on the agent, protection off: each failed disk is one mail and one pop-up.
    const auto profile = agent::AgentProfile();
    ASSERT_TRUE(profile.writeString("LogEvent", "EmailNotice", kDriveFailOnly));
    ASSERT_TRUE(profile.writeString("LogEvent", "ReportNotice", kDriveFailOnly));
    ASSERT_TRUE(profile.writeString("E-Mail log", "SMTP", mail_->address()));
    ASSERT_TRUE(profile.writeInt("E-Mail log", "EnableEmail", 1));
    ASSERT_TRUE(profile.writeInt("E-Mail log", "NumOfReceiptor", 1));
    ASSERT_TRUE(profile.writeString("E-Mail log", "Receiptor-0", "\"Admin\" <admin@raid.test>"));
    ASSERT_TRUE(profile.writeInt("Email Protection", "Protection Enable", 0));
    agent_ = std::make_unique<SteppedAgent>();
    ASSERT_TRUE(agent_->ready());

    app_ = std::make_unique<ConsoleApp>();
    ASSERT_EQ(app_->InitInstance(), ConsoleApp::Start::Started);
    app_->frame()->resize(1200, 860);
    app_->frame()->move(20, 20);
    // An outline wide enough for the disks' labels with their states, as an administrator drags it.
    app_->frame()->resizeDocks({app_->frame()->outlineBar()}, {400}, Qt::Horizontal);
    app_->frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app_->frame()));
    app_->ui().loginOverride = [](const std::string&, const std::string&) {
      return std::optional<LoginInput>(LoginInput{"admin", "secret", false});
    };
    desk_ = std::make_unique<Desk>();
    ASSERT_NO_FATAL_FAILURE(LogOnAndOpen());
  }
  void TearDown() override {
    desk_.reset();
    keep_.clear();
    if (app_) app_->frame()->close();
    app_.reset();
    agent_.reset();
    if (simsStarted_) AgentRoot::Run({AgentRoot::bin("kelmsim").string(), "stop"});
  }

  COutLineView* Tree() { return app_->panes()->outline(); }
  CDremmoralDoc* Doc() { return app_->doc(); }

  // The agent's life moves on a second at a time; the window keeps up between the seconds.
  void Step(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      agent_->step(1);
      QTest::qWait(10);
    }
  }

  // The administrator selects the node in the outline.
  void Select(CPea* node) {
    QTreeWidgetItem* item = Tree()->ItemOf(node);
    ASSERT_NE(item, nullptr) << node->name() << " is not in the outline";
    Tree()->setFocus();
    Tree()->scrollToItem(item);
    Tree()->setCurrentItem(item);
  }
  std::string Label(CPea* node) {
    QTreeWidgetItem* item = Tree()->ItemOf(node);
    return item ? item->text(0).toStdString() : "<not shown>";
  }
  // What the property pane shows for the selected node, as the page's presenter holds it.
  template <class P>
  P* Page() {
    return dynamic_cast<P*>(app_->panes()->property()->presenter().shownPage());
  }
  std::string ArrayStatus() {
    auto* p = Page<pages::IdeArrayPage>();
    return p ? p->texts().status : "<no array page>";
  }
  void Run(int command) {
    Tree()->setFocus();
    QAction* a = app_->frame()->commands().action(command);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(Until([&] {
      app_->frame()->Poll();
      return a->isEnabled();
    }, 5000)) << "command " << command << " stays disabled";
    a->trigger();
  }

  // Logs on from the agent's node (RAIDMachine > Login) and opens the family's tree: both arrays,
  // each with its members, and both controllers with their channels' disks.
  void LogOnAndOpen() {
    CVirtualFolder* host = nullptr;
    ASSERT_TRUE(Until([&] {
      host = FindFolderOfType(Doc()->root(), kNodeAgent);
      return host && Tree()->ItemOf(host) && host->GetProperty("ServerStatus", "", true) == "1";
    }));
    keep_.emplace_back(host);
    Select(host);
    Run(kCmdLogin);
    ASSERT_TRUE(Until([&] { return host->GetIntProperty("bHaveLogin", 0, true) == 1; }));
    ASSERT_TRUE(Until(
        [&] {
          for (QTreeWidgetItemIterator it(Tree()); *it; ++it) {
            if (!(*it)->isExpanded() && (*it)->childCount() > 0) (*it)->setExpanded(true);
          }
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

  static std::vector<CVirtualFolder*> Folders(CPea* under, int type) {
    std::vector<CVirtualFolder*> out;
    auto* f = AsFolder(under);
    if (!f) return out;
    for (CPea* c : f->SubFolders(false)) {
      auto* cf = AsFolder(c);
      if (!cf || cf != c) continue;
      if (cf->nodeType() == type) out.push_back(cf);
      for (CVirtualFolder* d : Folders(cf, type)) out.push_back(d);
    }
    return out;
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

  std::unique_ptr<AgentRoot> root_;
  std::unique_ptr<events::testing::MailServerProcess> mail_;
  bool simsStarted_ = false;
  std::unique_ptr<SteppedAgent> agent_;
  std::unique_ptr<ConsoleApp> app_;
  std::unique_ptr<Desk> desk_;
  std::vector<PeaRef<CVirtualFolder>> keep_;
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
