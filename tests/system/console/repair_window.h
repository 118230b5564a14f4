#pragma once
// What the repair-cycle tests of the console's real window share beyond the window tests' helpers:
// the administrator at the desk who answers every box the console opens and drives the rebuild
// wizard when it opens, a whole-screen shot by name, and the fixture of a family's repair cycle:
// the family's simulator on a stepped model clock, the agent's document with its event services in
// this process on a stepped clock (its one-minute event walk passes when the test steps it), a real
// test mail server, and the console's window logged on.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItemIterator>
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
#include "console/core/panes/property_pane.h"
#include "console/dialogs/console_dialogs.h"
#include "console/frame/main_frame.h"
#include "tests/system/console/console_session.h"
#include "tests/system/console/window_test_support.h"

namespace kelm::systest {

inline void Shot(const std::string& name) { ScreenShot(name.c_str()); }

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
  std::function<void(console::dialogs::CRebuildWizard&)> wizard;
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
    } else if (auto* w = dynamic_cast<console::dialogs::CRebuildWizard*>(modal); w && w != driving_) {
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

inline QPushButton* ButtonOf(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// The one notice the repair tests ask for: a failed disk (event 256), mailed and popped up.
inline constexpr const char* kDiskDownOnly = "1@256";

class RepairWindow : public ::testing::Test {
 protected:
  struct Family {
    const char* component;         // the library, e.g. "libtirrow.so"
    std::string scenario;          // for kelmsim; empty: its default model
    std::vector<std::string> faults;  // run before the agent starts, e.g. "handshake warm"
  };
  virtual Family TheFamily() const = 0;
  // Once logged on: opens the family's tree and finds the nodes the test works on.
  virtual void OpenFamily(console::CVirtualFolder* host) = 0;

  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    const Family family = TheFamily();
    const std::filesystem::path lib = AgentRoot::lib(family.component);
    if (!std::filesystem::exists(lib)) GTEST_SKIP() << family.component << " is not built";
    root_ = std::make_unique<AgentRoot>(std::vector<std::filesystem::path>{lib});
    mail_ = std::make_unique<events::testing::MailServerProcess>("record", root_->dir() / "mails");
    ASSERT_NE(mail_->port(), 0) << mail_->error();
    std::vector<std::string> start = {AgentRoot::bin("kelmsim").string(), "start", "--stepped-clock"};
    if (!family.scenario.empty()) {
      const std::filesystem::path scenario = root_->dir() / "scenario";
      std::ofstream(scenario) << family.scenario;
      start.insert(start.end(), {"--scenario", scenario.string()});
    }
    ASSERT_EQ(AgentRoot::Run(start), 0);
    simsStarted_ = true;
    for (const std::string& fault : family.faults) {
      const std::string done = SteppedSimulators::Output("fault " + fault);
      ASSERT_NE(done.find("ok"), std::string::npos) << fault << ": " << done;
    }
    ASSERT_EQ(AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-i", "admin", "secret", "-s"}), 0);
    ASSERT_EQ(AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-RegServer"}), 0);
    // Notices set on the agent, protection off: each failed disk is one mail and one pop-up.
    const auto profile = agent::AgentProfile();
    ASSERT_TRUE(profile.writeString("LogEvent", "EmailNotice", kDiskDownOnly));
    ASSERT_TRUE(profile.writeString("LogEvent", "ReportNotice", kDiskDownOnly));
    ASSERT_TRUE(profile.writeString("E-Mail log", "SMTP", mail_->address()));
    ASSERT_TRUE(profile.writeInt("E-Mail log", "EnableEmail", 1));
    ASSERT_TRUE(profile.writeInt("E-Mail log", "NumOfReceiptor", 1));
    ASSERT_TRUE(profile.writeString("E-Mail log", "Receiptor-0", "\"Admin\" <admin@raid.test>"));
    ASSERT_TRUE(profile.writeInt("Email Protection", "Protection Enable", 0));
    agent_ = std::make_unique<SteppedAgent>();
    ASSERT_TRUE(agent_->ready());

    app_ = std::make_unique<console::ui::ConsoleApp>();
    ASSERT_EQ(app_->InitInstance(), console::ui::ConsoleApp::Start::Started);
    app_->frame()->resize(1200, 860);
    app_->frame()->move(20, 20);
    // An outline wide enough for the disks' labels with their states, as an administrator drags it.
    app_->frame()->resizeDocks({app_->frame()->outlineBar()}, {400}, Qt::Horizontal);
    app_->frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app_->frame()));
    app_->ui().loginOverride = [](const std::string&, const std::string&) {
      return std::optional<console::LoginInput>(console::LoginInput{"admin", "secret", false});
    };
    desk_ = std::make_unique<Desk>();
    ASSERT_NO_FATAL_FAILURE(LogOn());
  }
  void TearDown() override {
    desk_.reset();
    keep_.clear();
    if (app_) app_->frame()->close();
    app_.reset();
    agent_.reset();
    if (simsStarted_) AgentRoot::Run({AgentRoot::bin("kelmsim").string(), "stop"});
  }

  console::ui::COutLineView* Tree() { return app_->panes()->outline(); }
  console::CDremmoralDoc* Doc() { return app_->doc(); }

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
  // Whether the command is offered for the current node now, as the menus and the tool bar show it.
  bool Enabled(int command) {
    app_->frame()->Poll();
    QAction* a = app_->frame()->commands().action(command);
    return a && a->isEnabled();
  }
  void Run(int command) {
    Tree()->setFocus();
    QAction* a = app_->frame()->commands().action(command);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(Until([&] { return Enabled(command); }, 5000)) << "command " << command << " stays disabled";
    a->trigger();
  }

  static std::vector<console::CVirtualFolder*> Folders(CPea* under, int type) {
    std::vector<console::CVirtualFolder*> out;
    auto* f = console::AsFolder(under);
    if (!f) return out;
    for (CPea* c : f->SubFolders(false)) {
      auto* cf = console::AsFolder(c);
      if (!cf || cf != c) continue;
      if (cf->nodeType() == type) out.push_back(cf);
      for (console::CVirtualFolder* d : Folders(cf, type)) out.push_back(d);
    }
    return out;
  }
  // The outline opened all the way down, as far as the listings have come.
  void ExpandAll() {
    for (QTreeWidgetItemIterator it(Tree()); *it; ++it) {
      if (!(*it)->isExpanded() && (*it)->childCount() > 0) (*it)->setExpanded(true);
    }
  }

  std::unique_ptr<AgentRoot> root_;
  std::unique_ptr<events::testing::MailServerProcess> mail_;
  bool simsStarted_ = false;
  std::unique_ptr<SteppedAgent> agent_;
  std::unique_ptr<console::ui::ConsoleApp> app_;
  std::unique_ptr<Desk> desk_;
  std::vector<PeaRef<console::CVirtualFolder>> keep_;

 private:
  // Logs on from the agent's node (RAIDMachine > Login), then opens the family's tree.
  void LogOn() {
    console::CVirtualFolder* host = nullptr;
    ASSERT_TRUE(Until([&] {
      host = console::FindFolderOfType(Doc()->root(), console::kNodeAgent);
      return host && Tree()->ItemOf(host) && host->GetProperty("ServerStatus", "", true) == "1";
    }));
    keep_.emplace_back(host);
    Select(host);
    Run(console::kCmdLogin);
    ASSERT_TRUE(Until([&] { return host->GetIntProperty("bHaveLogin", 0, true) == 1; }));
    ASSERT_NO_FATAL_FAILURE(OpenFamily(host));
  }
};

}  // namespace kelm::systest
