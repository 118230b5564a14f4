// The repair of a Palindrex mirror as an administrator does it, in the console's real window (an X
// server, virtual in the tests) against the real agent and the simulated cards: a member fails and is
// seen on the pages and labels, one pop-up and one mail tell of it, the disk is replaced in the
// simulator, the rebuild wizard rebuilds the failed member onto it, and the array is functional again.
// What the card refuses is shown and changes nothing. Screenshots are kept in the build's artefacts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/events/tests/mail_server_process.h"
#include "console/app/console_app.h"
#include "console/core/pages/iop/array_page.h"
#include "console/core/pages/iop/disk_page.h"
#include "console/core/pages/iop/enclosure_page.h"
#include "console/core/panes/property_pane.h"
#include "console/core/strings.h"
#include "console/dialogs/console_dialogs.h"
#include "message/com_socket.h"
#include "platform/com/activation.h"
#include "tests/system/agent/agent_process.h"
#include "tests/system/console/window_test_support.h"

namespace kelm::console::ui {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using events::testing::MailServerProcess;
using systest::AgentProcess;
using systest::AgentRoot;
using systest::Artefacts;
using systest::Until;

// The member of the mirror "Ary1" that fails: IOP1, channel 1, master ("master10" under the array).
constexpr const char* kPlace = "0 1 0";
constexpr const char* kFailedMember = "master10";
constexpr const char* kSurvivor = "master00";
// A rebuild takes this much model time; the test steps it.
constexpr int kTaskMs = 4000;

void Settle(int ms) { Until([] { return false; }, ms); }

void Shot(QWidget* w, const std::string& name) {
  QApplication::processEvents();
  const fs::path file = Artefacts() / name;
  EXPECT_TRUE(w->grab().toImage().save(QString::fromStdString(file.string()))) << file;
  std::printf("screenshot %s\n", file.c_str());
}

std::string Kelmsim(const std::string& args) {
  std::string out;
  EXPECT_EQ(AgentRoot::Kelmsim(args, &out), 0) << args << ": " << out;
  return out;
}

// The line of `kelmsim status` for the mirror.
std::string MirrorLine() {
  const std::string status = systest::SteppedSimulators::Output("status");
  const auto at = status.find("\"Ary1\"");
  if (at == std::string::npos) return "<no mirror> " + status;
  const auto start = status.rfind('\n', at) + 1;
  return status.substr(start, status.find('\n', at) - start);
}

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// The simulators with a short task time, the mail server, the agent with its notices set (the drive
// failure mailed and shown, no repeat protection) and a console logged on, its outline open down to
// the mirror's disks.
class IopRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    const fs::path lib = AgentRoot::lib("libvantrel.so");
    if (!fs::exists(lib)) GTEST_SKIP() << "libvantrel.so is not built";
    root_ = std::make_unique<AgentRoot>(std::vector<fs::path>{lib});
    const fs::path scenario = root_->dir() / "repair.scenario";
    {
      std::FILE* f = std::fopen(scenario.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fprintf(f, "[iop]\ntask %d\n", kTaskMs);
      std::fclose(f);
    }
    ASSERT_EQ(AgentRoot::Run({AgentRoot::bin("kelmsim").string(), "start", "--scenario", scenario.string(),
                              "--stepped-clock"}),
              0);
    simsStarted_ = true;
    mail_ = std::make_unique<MailServerProcess>("record", root_->dir() / "mails");
    ASSERT_NE(mail_->port(), 0) << mail_->error();
    ASSERT_EQ(AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-i", "admin", "secret", "-s"}), 0);
    ASSERT_EQ(AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-RegServer"}), 0);
    // The service mode serves the local channel the console uses.
    agent_ = std::make_unique<AgentProcess>(*root_, std::vector<std::string>{});
    ASSERT_TRUE(agent_->ready());
    ASSERT_TRUE(Until([] { return fs::exists(plat::com::localSocketPath(kComSocketName)); }, 20000));
    auto c = agent_->Tcp();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->LogonWithin(60000, "admin", "secret"), 800);
    for (const std::string& set : {"SMTPServer@" + mail_->address(), std::string("EmailID@Agent <agent@x.test>"),
                                   std::string("bEmailEnable@1"), std::string("EmailProtection@0")}) {
      ASSERT_EQ(c->Result(kReqSetProperty, set), 800) << set;
    }
    for (const char* invoke : {"AddReceiptor@Ann <ann@x.test>", "SetEmailNoticeList@1@256", "SetReportNoticeList@1@256"}) {
      ASSERT_EQ(c->Result(kReqInvoke, invoke), 800) << invoke;
    }

    app_ = std::make_unique<ConsoleApp>();
    app_->ui().loginOverride = [](const std::string&, const std::string&) {
      return std::optional<LoginInput>(LoginInput{"admin", "secret", false});
    };
    // Every box the console would show is recorded and answered as an administrator would.
    app_->ui().messageOverride = [this](const MessageBoxRequest& r) {
      boxes_.push_back(r.caption + "|" + (r.text.empty() && r.stringId ? std::string(LoadString(r.stringId)) : r.text));
      return r.buttons == MsgButtons::YesNo ? kIdYes : kIdOk;
    };
    ASSERT_EQ(app_->InitInstance(), ConsoleApp::Start::Started);
    frame_ = app_->frame();
    frame_->resize(1200, 860);
    frame_->move(20, 20);
    frame_->activateWindow();
    doc_ = app_->doc();
    tree_ = app_->panes()->outline();

    CVirtualFolder* host = nullptr;
    ASSERT_TRUE(Until([&] {
      host = FindFolderOfType(doc_->root(), kNodeAgent);
      return host && tree_->ItemOf(host) && host->GetProperty("ServerStatus", "", true) == "1";
    }));
    host_ = PeaRef<CVirtualFolder>(host);
    Select(host);
    ASSERT_TRUE(Command(kCmdLogin));
    ASSERT_TRUE(Until([&] { return host->GetIntProperty("bHaveLogin", 0, true) == 1; }));
    ASSERT_TRUE(Until(
        [&] {
          Expand();
          CVirtualFolder* a = FindByName(host, "Array1");
          if (!a || a->nodeType() != kNodeIopArray) return false;
          array_ = PeaRef<CVirtualFolder>(a);
          return Member(kFailedMember) && Member(kSurvivor);
        },
        90000));
  }
  void TearDown() override {
    array_.reset();
    host_.reset();
    if (frame_) frame_->close();
    app_.reset();
    agent_.reset();
    if (simsStarted_) AgentRoot::Run({AgentRoot::bin("kelmsim").string(), "stop"});
    mail_.reset();
    root_.reset();
  }

  // The first folder of that name below a node, depth first.
  static CVirtualFolder* FindByName(CPea* under, const std::string& name) {
    auto* f = AsFolder(under);
    if (!f) return nullptr;
    for (CPea* c : f->SubFolders(false)) {
      auto* cf = AsFolder(c);
      if (!cf || cf != c) continue;
      if (cf->name() == name) return cf;
      if (CVirtualFolder* found = FindByName(cf, name)) return found;
    }
    return nullptr;
  }
  CVirtualFolder* Member(const std::string& name) const {
    return array_ ? FindByName(array_.get(), name) : nullptr;
  }
  // Opens the outline's items of the agent, the family, the cards, their arrays and enclosures, as
  // far as they are listed, so that their children are listed in turn.
  void Expand(CPea* under = nullptr) {
    auto* folder = AsFolder(under ? under : doc_->root());
    if (!folder) return;
    for (CPea* c : folder->SubFolders(false)) {
      auto* f = AsFolder(c);
      if (!f || f != c) continue;
      const int t = f->nodeType();
      const bool opens = t == kNodeAgent || t == kNodeRaidSystem || t == kNodeIopController || t == kNodeIopArray ||
                         t == kNodeEnclosure;
      if (!opens) continue;
      if (QTreeWidgetItem* item = tree_->ItemOf(f); item && !item->isExpanded()) item->setExpanded(true);
      Expand(f);
    }
  }
  // The administrator clicks the node in the outline.
  void Select(CVirtualFolder* node) {
    QTreeWidgetItem* item = nullptr;
    ASSERT_TRUE(Until([&] {
      Expand();
      return (item = tree_->ItemOf(node)) != nullptr;
    })) << node->name();
    tree_->setFocus();
    tree_->setCurrentItem(item);
    tree_->scrollToItem(item);
    QApplication::processEvents();
  }
  // The command as the menu bar or the tool bar runs it, once it is enabled.
  bool Command(int id) {
    QAction* a = frame_->commands().action(id);
    if (!a || !Until([&] {
          frame_->Poll();
          return a->isEnabled();
        }, 10000)) {
      return false;
    }
    a->trigger();
    return true;
  }
  // The page the property pane shows now, of the kind asked for.
  template <class P>
  P* Shown() {
    CPropertyForm* form = app_->panes()->property()->shownForm();
    return form ? dynamic_cast<P*>(form->presenter()) : nullptr;
  }
  std::string ArrayStatus() {
    auto* page = Shown<pages::ArrayPage>();
    return page ? page->controls().statusText : "<no array page>";
  }
  std::string Label(CVirtualFolder* node) {
    QTreeWidgetItem* item = node ? tree_->ItemOf(node) : nullptr;
    return item ? item->text(0).toStdString() : "<not in the outline>";
  }
  std::vector<std::string> Boxes(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& b : boxes_) {
      if (b.find(part) != std::string::npos) out.push_back(b);
    }
    return out;
  }

  // Runs the rebuild wizard from the array's Rebuild Array command: picks the item of the member
  // named `member`, goes to the finish page and finishes (or, when the member is not listed in time,
  // cancels). The shots are taken of each page when named.
  void RebuildWith(const std::string& member, const std::string& shotPrefix) {
    bool picked = false, finished = false;
    QTimer driver;
    int step = 0;
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      auto* wizard = qobject_cast<dialogs::CRebuildWizard*>(QApplication::activeModalWidget());
      if (!wizard) return;
      QListWidget* list = wizard->list();
      if (step == 0) {
        const auto& items = wizard->presenter().items();
        for (int i = 0; i < list->count() && i < static_cast<int>(items.size()); ++i) {
          if (items[static_cast<std::size_t>(i)].disk && items[static_cast<std::size_t>(i)].disk->name() == member) {
            list->clearSelection();
            list->item(i)->setSelected(true);
            picked = true;
          }
        }
        if (!picked && Clock::now() > giveUp) {
          Shot(wizard, "iop-wizard-without-" + member + ".png");
          wizard->reject();
        }
        if (!picked) return;  // the members are still being listed
        step = 1;
        if (!shotPrefix.empty()) Shot(wizard, shotPrefix + "-1-select.png");
        for (auto* b : wizard->findChildren<QPushButton*>()) {
          if (b->text() == QStringLiteral("&Next >")) b->click();
        }
        return;
      }
      if (step == 1) {
        step = 2;
        if (!shotPrefix.empty()) Shot(wizard, shotPrefix + "-2-finish.png");
        for (auto* b : wizard->findChildren<QPushButton*>()) {
          if (b->text() == QStringLiteral("Finish")) {
            finished = true;
            b->click();
          }
        }
      }
    });
    driver.start(300);
    Select(array_.get());
    EXPECT_TRUE(Command(kCmdRebuildArray));
    driver.stop();
    EXPECT_TRUE(picked) << member << " is not in the wizard's list";
    EXPECT_TRUE(finished);
  }

  std::unique_ptr<AgentRoot> root_;
  bool simsStarted_ = false;
  std::unique_ptr<MailServerProcess> mail_;
  std::unique_ptr<AgentProcess> agent_;
  std::unique_ptr<ConsoleApp> app_;
  CMainFrame* frame_ = nullptr;
  CDremmoralDoc* doc_ = nullptr;
  COutLineView* tree_ = nullptr;
  PeaRef<CVirtualFolder> host_, array_;
  std::vector<std::string> boxes_;
};

TEST_F(IopRepair, AFailedMemberIsSeenReplacedAndRebuiltUntilTheArrayIsFunctional) {
  Select(array_.get());
  ASSERT_TRUE(Until([&] { return ArrayStatus() == "Functional"; })) << ArrayStatus();

  // The member fails: the array's page and label say critical, the disk's its failure.
  const auto failedAt = Clock::now();
  Kelmsim(std::string("fault iop:disk-fail ") + kPlace);
  EXPECT_TRUE(Until([&] { return ArrayStatus() == "Critical"; })) << ArrayStatus();
  EXPECT_TRUE(Until([&] { return Label(array_.get()) == "Array1 (Critical)"; })) << Label(array_.get());
  CVirtualFolder* failed = Member(kFailedMember);
  ASSERT_NE(failed, nullptr);
  PeaRef<CVirtualFolder> keepFailed(failed);
  EXPECT_TRUE(Until([&] { return Label(failed).find("(Error)") != std::string::npos; })) << Label(failed);
  EXPECT_EQ(Label(Member(kSurvivor)).find("(Error)"), std::string::npos) << Label(Member(kSurvivor));
  Shot(frame_, "iop-repair-1-critical-array.png");
  Select(failed);
  EXPECT_TRUE(Until([&] {
    auto* page = Shown<pages::DiskPage>();
    return page && page->texts().status == "Error";
  }));
  Shot(frame_, "iop-repair-2-failed-disk.png");

  // One pop-up and one mail, once the agent has read the card's records (on its one-minute walk).
  EXPECT_TRUE(Until([&] { return !Boxes("Drive Fail|").empty(); }, 100000));
  EXPECT_TRUE(Until([&] { return !mail_->mails().empty(); }, 10000));
  std::printf("failure to pop-up: %.1f s\n", Seconds(failedAt));
  Settle(3000);
  const auto popups = Boxes("Drive Fail|");
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].substr(popups[0].find('|') + 1).rfind("Drive PX36 ULTRA (0x", 0), 0u) << popups[0];
  EXPECT_NE(popups[0].find(" ch 2) failed."), std::string::npos) << popups[0];
  ASSERT_EQ(mail_->mails().size(), 1u);
  EXPECT_NE(mail_->mails()[0].data.find("failed."), std::string::npos) << mail_->mails()[0].data;

  // The disk is replaced; the wizard rebuilds the failed member onto it.
  Kelmsim(std::string("fault iop:disk-insert ") + kPlace);
  const auto replacedAt = Clock::now();
  boxes_.clear();
  RebuildWith(kFailedMember, "iop-repair-3-wizard");
  EXPECT_EQ(Boxes("Are you sure you want to rebuild this array?").size(), 1u);
  EXPECT_TRUE(Boxes("refused").empty()) << boxes_.front();
  Select(array_.get());
  double firstProgress = -1;
  const bool functional = Until(
      [&] {
        const std::string status = ArrayStatus();
        if (firstProgress < 0 && status.rfind("Rebuilding ", 0) == 0 && status != "Rebuilding 0%") {
          firstProgress = Seconds(replacedAt);
          Shot(frame_, "iop-repair-4-rebuilding.png");
        }
        if (status == "Functional") return true;
        Kelmsim("fault step 400");
        Settle(700);
        return ArrayStatus() == "Functional";
      },
      120000);
  EXPECT_TRUE(functional) << ArrayStatus() << "; " << MirrorLine();
  EXPECT_GT(firstProgress, 0) << "no progress was shown";
  std::printf("replacement to first progress shown: %.1f s; to functional: %.1f s\n", firstProgress,
              Seconds(replacedAt));
  EXPECT_NE(MirrorLine().find("raid1 functional members"), std::string::npos) << MirrorLine();
  EXPECT_TRUE(Until([&] { return Label(array_.get()) == "Array1"; })) << Label(array_.get());
  Shot(frame_, "iop-repair-5-rebuilt-array.png");
  // The member's node is the new disk's now, working.
  EXPECT_TRUE(Until([&] {
    CVirtualFolder* m = Member(kFailedMember);
    return m && Label(m) == "ch2\\PX NEW";
  })) << Label(Member(kFailedMember));
  EXPECT_EQ(Boxes("Drive Fail|").size(), 0u) << "no other pop-up";
  EXPECT_EQ(mail_->mails().size(), 1u);
}

// The card refuses a rebuild of a failed member whose place is empty, and one onto the last good
// member; each refusal is shown, and the array stays as it was.
TEST_F(IopRepair, WhatTheCardRefusesIsShownAndChangesNothing) {
  Kelmsim(std::string("fault iop:disk-fail ") + kPlace);
  Select(array_.get());
  ASSERT_TRUE(Until([&] { return ArrayStatus() == "Critical"; })) << ArrayStatus();
  Kelmsim(std::string("fault iop:disk-remove ") + kPlace);
  const std::string before = MirrorLine();
  ASSERT_NE(before.find("critical"), std::string::npos) << before;
  const struct {
    const char* member;
    const char* shot;
  } tries[] = {{kFailedMember, "iop-refused-1-empty-place"}, {kSurvivor, "iop-refused-2-last-good-member"}};
  for (const auto& t : tries) {
    SCOPED_TRACE(t.member);
    boxes_.clear();
    RebuildWith(t.member, t.shot);
    EXPECT_TRUE(Until([&] { return Boxes("Rebuild array was refused").size() == 1u; }, 20000))
        << (boxes_.empty() ? std::string("no box") : boxes_.back());
    Settle(1500);
    EXPECT_EQ(MirrorLine(), before);
    EXPECT_EQ(ArrayStatus(), "Critical");
  }
  Shot(frame_, "iop-refused-3-array-unchanged.png");
}

// A fan stops: the tool bar's Refresh on the shown enclosure brings the page the card's reading.
TEST_F(IopRepair, TheEnclosurePageFollowsAStoppedFanAfterRefresh) {
  CVirtualFolder* enclosure = FindByName(array_->GetParent(), "Enclosure1");
  ASSERT_NE(enclosure, nullptr);
  PeaRef<CVirtualFolder> keep(enclosure);
  Select(enclosure);
  auto box = [&]() -> const pages::EnclosurePage::Box* {
    auto* page = Shown<pages::EnclosurePage>();
    if (!page) return nullptr;
    for (const auto& b : page->boxes()) {
      if (b.visible && b.channel == 0) return &b;
    }
    return nullptr;
  };
  ASSERT_TRUE(Until([&] { return box() && box()->rpm == "4200"; }));
  Kelmsim("fault iop:sensor 0 0 fan 20");
  ASSERT_TRUE(Command(kCmdRefresh));
  EXPECT_TRUE(Until([&] { return box() && box()->rpm == "20" && box()->fan.text == "Error"; }, 10000))
      << (box() ? box()->rpm + " " + box()->fan.text : std::string("no box"));
  Shot(frame_, "iop-enclosure-fan-stopped.png");
}

}  // namespace
}  // namespace kelm::console::ui
