// The console in a real window (an X server, virtual in the tests) against the real agent with
// the three families over the simulators: start, logon through the Login dialog, the tree, a
// rebuild's bar, a context-menu command on the clicked node, a second console, and the agent
// left running at the end. Each step leaves a screenshot in the build's artefacts.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "console/controls/animate_static.h"
#include "console/core/array_action.h"
#include "console/core/panes/property_pane.h"
#include "console/app/console_app.h"
#include "console/dialogs/login_dialog.h"
#include "message/com_socket.h"
#include "platform/com/activation.h"
#include "tests/system/agent/agent_process.h"
#include "tests/system/console/window_test_support.h"

namespace kelm::console::ui {
namespace {

namespace fs = std::filesystem;
using systest::AgentProcess;
using systest::Artefacts;
using systest::ScreenShot;
using systest::Until;
using systest::AgentRoot;
using systest::SteppedSimulators;

void Shot(QWidget* w, const char* name) {
  QApplication::processEvents();
  const fs::path file = Artefacts() / name;
  const QImage img = w->grab().toImage();
  EXPECT_TRUE(img.save(QString::fromStdString(file.string()))) << file;
  std::printf("screenshot %s\n", file.c_str());
}

// Chooses a command in the popup that is about to open.
void ChooseInNextMenu(int id, const char* shot, bool* chosen) {
  QTimer::singleShot(300, [id, shot, chosen] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions()) {
      if (a->data().toInt() == id && a->isEnabled()) {
        menu->setActiveAction(a);
        *chosen = true;
      }
    }
    if (shot) ScreenShot(shot);
    if (*chosen) {
      QTest::keyClick(menu, Qt::Key_Return);
    } else {
      menu->close();
    }
  });
}

class HintSpy : public DocumentView {
 public:
  void OnUpdate(int hint, CPea* node) override {
    if (hint == kHintChildrenChanged) ++children[node];
  }
  std::map<CPea*, int> children;
};

// A stable file name per node type for the page tour's screenshots.
std::string KindName(CVirtualFolder* node, const QString& label) {
  static const std::map<int, const char*> kinds = {
      {kNodeConsoleRoot, "console"},       {kNodeServer, "server"},
      {kNodeAgent, "agent"},               {kNodeIopArray, "iop-array"},
      {kNodeIopController, "iop-controller"}, {kNodeChannel, "iop-channel"},
      {kNodeIopDisk, "iop-disk"},          {kNodeEnclosure, "iop-enclosure"},
      {kNodePower, "power"},               {kNodeFan, "fan"},
      {kNodeTemperature, "temperature"},   {kNodeVoltage, "voltage"},
      {kNodeUserAccounts, "users"},        {kNodeUser, "user"},
      {kNodeSensorGroup, "sensor-group"},  {kNodeIdeArray, "ide-array"},
      {kNodeIdeController, "ide-controller"}, {kNodeIdeChannel, "ide-channel"},
      {kNodeIdeDisk, "ide-disk"},          {kNodeSerialArray, "serial-array"},
      {kNodeSerialController, "serial-controller"}, {kNodeSerialDisk, "serial-disk"},
      {kNodeSerialEnclosure, "serial-box"},
  };
  const int type = node->nodeType();
  if (type == kNodeRaidSystem) {
    // Each family's system has its own page.
    std::string name = "raid-system-";
    for (char c : label.toStdString()) {
      if (std::isalnum(static_cast<unsigned char>(c))) name += static_cast<char>(std::tolower(c));
    }
    return name;
  }
  auto it = kinds.find(type);
  return it != kinds.end() ? it->second : "type-" + std::to_string(type);
}

// Every folder under a node, in tree order.
void Folders(CPea* under, std::vector<CVirtualFolder*>& out) {
  auto* f = AsFolder(under);
  if (!f) return;
  for (CPea* c : f->SubFolders(false)) {
    auto* cf = AsFolder(c);
    if (!cf || cf != c) continue;
    out.push_back(cf);
    Folders(cf, out);
  }
}

// The three families' components, or nothing when one is not built.
std::optional<std::vector<fs::path>> Components() {
  std::vector<fs::path> components;
  for (const char* c : {"libtirrow.so", "libvantrel.so", "libbrask.so"}) {
    const fs::path p = AgentRoot::lib(c);
    if (!fs::exists(p)) return std::nullopt;
    components.push_back(p);
  }
  return components;
}

// The simulators and the real agent in a private root, stopped when this goes.
struct RealAgent {
  explicit RealAgent(const std::vector<fs::path>& components) : root(components) {}
  ~RealAgent() {
    agent.reset();
    if (simsStarted) AgentRoot::Run({AgentRoot::bin("kelmsim").string(), "stop"});
  }
  ::testing::AssertionResult Start() {
    if (AgentRoot::Run({AgentRoot::bin("kelmsim").string(), "start", "--stepped-clock"}) != 0) {
      return ::testing::AssertionFailure() << "the simulators did not start";
    }
    simsStarted = true;
    (void)AgentRoot::Run({AgentRoot::bin("kelmsim").string(), "fault", "handshake", "warm"});
    if (AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-i", "admin", "secret", "-s"}) != 0 ||
        AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-RegServer"}) != 0) {
      return ::testing::AssertionFailure() << "the agent could not be set up";
    }
    // The service mode serves the local channel and does not wait on the console's stop event (the
    // debug mode, -SvcDeb, serves no local channel at all, so no console could reach it).
    agent = std::make_unique<AgentProcess>(root, std::vector<std::string>{});
    if (!agent->ready()) return ::testing::AssertionFailure() << "the agent did not start";
    // The local channel is served just after TCP.
    if (!Until([] { return fs::exists(plat::com::localSocketPath(kComSocketName)); }, 20000)) {
      return ::testing::AssertionFailure() << "the agent's local channel did not open";
    }
    return ::testing::AssertionSuccess();
  }
  AgentRoot root;
  std::unique_ptr<AgentProcess> agent;
  bool simsStarted = false;
};

// Each test on a real agent of its own, under an X server.
class KelmWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    const auto components = Components();
    if (!components) GTEST_SKIP() << "a component is not built";
    real = std::make_unique<RealAgent>(*components);
    ASSERT_TRUE(real->Start());
  }
  // A console started and shown as the tests' screenshots want it; null when it did not start.
  static std::unique_ptr<ConsoleApp> OpenConsole() {
    auto app = std::make_unique<ConsoleApp>();
    if (app->InitInstance() != ConsoleApp::Start::Started) return nullptr;
    CMainFrame* frame = app->frame();
    frame->resize(1200, 860);
    frame->move(20, 20);
    frame->activateWindow();
    return app;
  }
  std::unique_ptr<RealAgent> real;
};

TEST_F(KelmWindow, StartsLogsOnShowsTheTreeAndFollowsARebuild) {
  AgentProcess& agent = *real->agent;

  auto app = OpenConsole();
  ASSERT_TRUE(app);
  CMainFrame* frame = app->frame();
  ConsolePanes* panes = app->panes();
  CDremmoralDoc* doc = app->doc();
  HintSpy spy;
  doc->AddView(&spy);
  COutLineView* tree = panes->outline();
  CVirtualFolder* host = nullptr;
  ASSERT_TRUE(Until([&] {
    host = FindFolderOfType(doc->root(), kNodeAgent);
    return host && host->GetProperty("ServerStatus", "", true) == "1";
  }));
  PeaRef<CVirtualFolder> keepHost(host);
  Shot(frame, "kelm-start.png");

  // Login from the agent's context menu, through the Login dialog.
  QTreeWidgetItem* hostItem = nullptr;
  ASSERT_TRUE(Until([&] { return (hostItem = tree->ItemOf(host)) != nullptr; }));
  bool loginChosen = false;
  bool typed = false;
  ChooseInNextMenu(kCmdLogin, nullptr, &loginChosen);
  QTimer::singleShot(1200, [&] {
    auto* dlg = qobject_cast<CLoginDlg*>(QApplication::activeModalWidget());
    if (!dlg) return;
    EXPECT_TRUE(dlg->windowTitle().startsWith(QStringLiteral("Login to ")));
    EXPECT_TRUE(dlg->animation()->isRunning());
    QTest::keyClicks(dlg->userEdit(), QStringLiteral("admin"));
    QTest::keyClicks(dlg->passwordEdit(), QStringLiteral("secret"));
    typed = true;
    Shot(dlg, "kelm-login.png");
    QTest::keyClick(dlg->passwordEdit(), Qt::Key_Return);
  });
  tree->setFocus();
  QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->visualItemRect(hostItem).center());
  ASSERT_TRUE(loginChosen);
  ASSERT_TRUE(typed);
  ASSERT_TRUE(Until([&] { return host->GetIntProperty("bHaveLogin", 0, true) == 1; }));

  // Open the tree: families, controllers, arrays and their disks.
  auto labels = [&] {
    QStringList out;
    QTreeWidgetItemIterator it(tree);
    while (*it) {
      out << (*it)->text(0);
      ++it;
    }
    return out;
  };
  auto expandAll = [&] {
    // Expanding refills, which replaces items: the nodes are collected, their items found afresh.
    std::vector<PeaRef<CPea>> nodes;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
      if (CPea* n = tree->NodeOf(*it)) nodes.emplace_back(n);
    }
    for (const PeaRef<CPea>& n : nodes) {
      QTreeWidgetItem* i = tree->ItemOf(n.get());
      auto* f = AsFolder(n.get());
      if (!i || !f || i->isExpanded()) continue;
      const int t = f->nodeType();
      if (t == kNodeAgent || t == kNodeRaidSystem || t == kNodeIopController || t == kNodeIdeController ||
          t == kNodeSerialController || IsArrayType(t) || t == kNodeConsoleRoot) {
        i->setExpanded(true);
      }
    }
  };
  CVirtualFolder* ideArray = nullptr;
  CVirtualFolder* ideDisk = nullptr;
  const bool opened = Until(
      [&] {
        expandAll();
        const QStringList l = labels();
        ideArray = FindFolderOfType(host, kNodeIdeArray);
        ideDisk = nullptr;
        // The array's last member is the one rebuilt.
        if (ideArray) {
          for (CPea* c : ideArray->SubFolders(false)) {
            if (auto* d = AsFolder(c); d && d == c && d->nodeType() == kNodeIdeDisk) ideDisk = d;
          }
        }
        return l.contains(QStringLiteral("MAROVELT")) && l.contains(QStringLiteral("PALINDREX")) &&
               l.contains(QStringLiteral("SORVENTIC")) && FindFolderOfType(host, kNodeIopArray) &&
               FindFolderOfType(host, kNodeSerialArray) && ideDisk && FindFolderOfType(host, kNodeIopDisk) &&
               FindFolderOfType(host, kNodeSerialDisk) && tree->ItemOf(ideDisk);
      },
      90000);
  EXPECT_TRUE(opened) << labels().join(QStringLiteral(" | ")).toStdString();
  Until([] { return false; }, 1500);  // the labels of the last listings settle
  tree->setFocus();
  tree->setCurrentItem(tree->ItemOf(host));
  tree->scrollToTop();
  Until([] { return false; }, 500);
  Shot(frame, "kelm-tree.png");
  ASSERT_TRUE(ideArray && ideDisk);
  PeaRef<CVirtualFolder> keepArray(ideArray);

  // The page tour: every folder opened, then one node of each type selected in the outline and
  // the whole frame shot with its page in the property pane. The tree is whole once no folder
  // shows its "Please wait" placeholder any more (its listing has come) and nothing new arrives:
  // a steady count alone passes while a listing queued behind slow ones is still on its way.
  std::size_t lastCount = 0;
  int steady = 0;
  Until(
      [&] {
        bool waiting = false;
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
          if (!(*it)->isExpanded() && (*it)->childCount() > 0) (*it)->setExpanded(true);
          if (!tree->NodeOf(*it)) waiting = true;
        }
        const std::size_t count = tree->itemCount();
        steady = count == lastCount && !waiting ? steady + 1 : 0;
        lastCount = count;
        Until([] { return false; }, 200);
        return steady >= 5;
      },
      60000);
  std::vector<CVirtualFolder*> all{AsFolder(doc->root())};
  Folders(doc->root(), all);
  std::map<std::string, PeaRef<CVirtualFolder>> tour;
  for (CVirtualFolder* f : all) {
    QTreeWidgetItem* item = tree->ItemOf(f);
    if (!item) continue;
    const std::string kind = KindName(f, item->text(0));
    if (!tour.count(kind)) tour.emplace(kind, PeaRef<CVirtualFolder>(f));
  }
  for (const char* kind :
       {"console", "agent", "users", "user", "raid-system-palindrex", "raid-system-sorventic", "raid-system-marovelt",
        "iop-controller", "iop-channel", "iop-disk", "iop-array", "iop-enclosure", "ide-controller", "ide-channel",
        "ide-disk", "ide-array", "serial-controller", "serial-disk", "serial-array", "serial-box"}) {
    EXPECT_TRUE(tour.count(kind)) << kind << " is not in the tree";
  }
  for (const auto& [kind, node] : tour) {
    if (!doc->IsInTree(node.get())) continue;
    QTreeWidgetItem* item = tree->ItemOf(node.get());
    if (!item) continue;
    tree->setFocus();
    tree->setCurrentItem(item);
    tree->scrollToItem(item);
    // The pane shows the node's page where one is built, else none.
    const PageChoice choice = ChoosePage(node.get());
    PropertyPanePresenter& pane = panes->property()->presenter();
    const bool built = Until([&] { return pane.shownNode() == choice.node && pane.shownPageId() == choice.page; }, 3000);
    EXPECT_TRUE(built || pane.shownPageId() == PageId::None) << kind;
    if (built) {
      EXPECT_EQ(panes->property()->shownForm()->presenter(), pane.shownPage()) << kind;
      // Channels and the users folder give the list pane the whole area.
      EXPECT_TRUE(!panes->property()->isVisible() || panes->property()->shownForm()->isVisible()) << kind;
    }
    std::printf("page %s: %s\n", kind.c_str(), built ? "built" : "none");
    Until([] { return false; }, 1200);  // a poll or two fills the page
    Shot(frame, ("kelm-page-" + kind + ".png").c_str());
  }
  tour.clear();

  // A context-menu command reaches the clicked node, not the selected one.
  CVirtualFolder* controller = AsFolder(ideArray->GetParent());
  ASSERT_NE(controller, nullptr);
  tree->setCurrentItem(tree->ItemOf(controller));
  Until([] { return false; }, 1000);
  spy.children.clear();
  bool refreshChosen = false;
  ChooseInNextMenu(kCmdRefresh, "kelm-context-menu.png", &refreshChosen);
  QTreeWidgetItem* arrayItem = tree->ItemOf(ideArray);
  ASSERT_NE(arrayItem, nullptr);
  tree->scrollToItem(arrayItem);
  QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->visualItemRect(arrayItem).center());
  ASSERT_TRUE(refreshChosen);
  EXPECT_TRUE(Until([&] { return spy.children[ideArray] > 0; }, 20000));
  EXPECT_EQ(tree->SelectedNode(), controller);
  // The status bar names the user of the agent the current node is under.
  EXPECT_EQ(frame->status()->user()->text(), QStringLiteral("admin"));

  // A rebuild started on the agent shows its bar in the list pane.
  ASSERT_FALSE(ideDisk->GetProperty("handle", "", true).empty());
  // The confirmation is answered as an administrator would.
  app->ui().messageOverride = [](const MessageBoxRequest& r) {
    return r.buttons == MsgButtons::YesNo ? kIdYes : kIdOk;
  };
  CArrayAction(doc, ideArray).RebuildArray(kActStart, ideDisk);
  app->ui().messageOverride = nullptr;
  const bool busy =
      Until([&] { return (ideArray->GetIntProperty("Status", 0, true) & 0xFF00) == 0x200; }, 30000);
  EXPECT_TRUE(busy) << ideArray->GetProperty("Status", "", true);
  tree->setCurrentItem(tree->ItemOf(controller));
  const bool bar = Until(
      [&] {
        (void)AgentRoot::Run({AgentRoot::bin("kelmsim").string(), "fault", "step", "20000"});
        Until([] { return false; }, 1000);
        panes->list()->viewport()->repaint();
        for (const ProgressBar& b : panes->list()->lastBars()) {
          if (b.node == ideArray && b.draw && b.percent > 0) return true;
        }
        return false;
      },
      40000);
  EXPECT_TRUE(bar);
  Shot(frame, "kelm-rebuild-progress.png");

  // A second console exits at once.
  QProcess second;
  second.start(QString::fromStdString(AgentRoot::bin("kelm").string()), {});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);

  doc->RemoveView(&spy);
  frame->close();
  keepArray.reset();
  keepHost.reset();
  app.reset();
  // The agent keeps running after the console closed.
  EXPECT_EQ(::kill(agent.pid(), 0), 0);
  EXPECT_FALSE(agent.Wait(500).has_value());
}

// Presses a key in what has the focus now (the window's focus widget, or the open popup).
void Key(Qt::Key key, Qt::KeyboardModifiers mods = {}) {
  QWidget* to = QApplication::activePopupWidget();
  if (!to) to = QApplication::activeModalWidget() ? QApplication::activeModalWidget()->focusWidget() : nullptr;
  if (!to) to = QApplication::focusWidget();
  if (!to) to = QApplication::activeWindow();
  ASSERT_NE(to, nullptr);
  QTest::keyClick(to, key, mods);
  QApplication::processEvents();
}

bool Within(QWidget* pane) {
  QWidget* f = QApplication::focusWidget();
  return f && (f == pane || pane->isAncestorOf(f));
}

// An administrator with the menu bar and the keys: logs on from RAIDMachine > Login, moves
// through the panes with F6, selects an array in the list pane and deletes it from the tool bar;
// the simulator loses that array and keeps the other, and a restarted console selects the node
// it remembered.
TEST_F(KelmWindow, MenuBarAndKeysLogOnCycleThePanesAndDeleteTheArraySelectedInTheList) {
  const std::string before = SteppedSimulators::Output("status");
  ASSERT_NE(before.find("\"Ary1\""), std::string::npos) << before;
  ASSERT_NE(before.find("\"Ary2\""), std::string::npos) << before;

  auto app = OpenConsole();
  ASSERT_TRUE(app);
  CMainFrame* frame = app->frame();
  ConsolePanes* panes = app->panes();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  CDremmoralDoc* doc = app->doc();
  COutLineView* tree = panes->outline();
  CVirtualFolder* host = nullptr;
  ASSERT_TRUE(Until([&] {
    host = FindFolderOfType(doc->root(), kNodeAgent);
    return host && tree->ItemOf(host) && host->GetProperty("ServerStatus", "", true) == "1";
  }));
  PeaRef<CVirtualFolder> keepHost(host);
  ASSERT_TRUE(Until([&] { return Within(tree); }, 5000));

  // The agent's item, reached with the arrow keys from the root.
  ASSERT_TRUE(Until([&] {
    if (tree->SelectedNode() != host) Key(Qt::Key_Down);
    return tree->SelectedNode() == host;
  }, 5000));
  ASSERT_TRUE(Until([&] { return frame->nodePopup()->title() == QStringLiteral("&RAIDMachine"); }, 3000));

  // RAIDMachine > Login: Alt+R opens the node popup, L chooses Login, the dialog takes the words.
  bool menuSeen = false, typed = false;
  QTimer::singleShot(600, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || menu != frame->nodePopup()) return;
    menuSeen = true;
    ScreenShot("kelm-keys-1-login-menu.png");
    QTimer::singleShot(800, [&] {
      auto* dlg = qobject_cast<CLoginDlg*>(QApplication::activeModalWidget());
      if (!dlg) return;
      QTest::keyClicks(dlg->userEdit(), QStringLiteral("admin"));
      QTest::keyClicks(dlg->passwordEdit(), QStringLiteral("secret"));
      // Saved, so that the restarted console logs on by itself and finds the remembered node.
      QTest::keyClick(dlg->saveBox(), Qt::Key_Space);
      typed = dlg->saveBox()->isChecked();
      Shot(dlg, "kelm-keys-2-login-dialog.png");
      Key(Qt::Key_Return);
    });
    Key(Qt::Key_L);
  });
  Key(Qt::Key_R, Qt::AltModifier);
  ASSERT_TRUE(Until([&] { return typed; }, 10000)) << "menu seen: " << menuSeen;
  ASSERT_TRUE(Until([&] { return host->GetIntProperty("bHaveLogin", 0, true) == 1; }));
  ASSERT_TRUE(Until([&] { return frame->status()->user()->text() == QStringLiteral("admin"); }, 10000));
  // A virtual server has no window manager to give the window back its focus after a dialog.
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  ASSERT_TRUE(Until([&] { return Within(tree); }, 3000));
  Shot(frame, "kelm-keys-3-logged-on.png");

  // F6 goes outline, list, property pane, and back to the outline.
  const std::vector<std::pair<QWidget*, const char*>> cycle = {
      {panes->list(), "kelm-keys-4-f6-list.png"},
      {panes->property(), "kelm-keys-5-f6-property.png"},
      {tree, "kelm-keys-6-f6-outline.png"},
  };
  for (const auto& [pane, shot] : cycle) {
    Key(Qt::Key_F6);
    EXPECT_TRUE(Until([&] { return Within(pane); }, 3000)) << shot;
    Shot(frame, shot);
  }

  // The intelligent-I/O controller, walked to with the keys: Right opens the agent's item and
  // the family's system, Down moves on.
  auto walkTo = [&](const std::function<bool()>& there, const std::function<bool()>& open) {
    return Until(
        [&] {
          if (there()) return true;
          QTreeWidgetItem* item = tree->currentItem();
          if (item && item->isExpanded() && item->childCount() > 0 && !tree->NodeOf(item->child(0))) {
            Until([] { return false; }, 150);  // "Please wait ...": the listing is on its way
            return false;
          }
          Key(item && open() && !item->isExpanded() ? Qt::Key_Right : Qt::Key_Down);
          Until([] { return false; }, 150);
          return there();
        },
        60000);
  };
  ASSERT_TRUE(walkTo([&] { return tree->currentItem() && tree->currentItem()->text(0) == QStringLiteral("PALINDREX"); },
                     [&] { return tree->SelectedNode() == host; }));
  CVirtualFolder* controller = nullptr;
  ASSERT_TRUE(walkTo(
      [&] {
        controller = AsFolder(tree->SelectedNode());
        return controller && controller->nodeType() == kNodeIopController;
      },
      [&] { return NodeTypeOf(tree->SelectedNode()) == kNodeRaidSystem; }));
  PeaRef<CVirtualFolder> keepController(controller);
  // The controller's two arrays as the list pane shows them (by name, or by label).
  CVirtualFolder* ary1 = nullptr;
  CVirtualFolder* ary2 = nullptr;
  ASSERT_TRUE(Until([&] {
    ary1 = ary2 = nullptr;
    CContentView* list = panes->list();
    for (int i = 0; i < list->count(); ++i) {
      auto* f = AsFolder(list->NodeOf(list->item(i)));
      if (!f || f->nodeType() != kNodeIopArray) continue;
      const QString text = list->item(i)->text();
      if (text == QStringLiteral("Ary1") || text == QStringLiteral("Array1")) ary1 = f;
      if (text == QStringLiteral("Ary2") || text == QStringLiteral("Array2")) ary2 = f;
    }
    return ary1 && ary2;
  })) << panes->list()->count() << " items listed";
  PeaRef<CVirtualFolder> keep1(ary1), keep2(ary2);

  // F6 to the list; the keys select Ary2 there (the list's own selection).
  Key(Qt::Key_F6);
  ASSERT_TRUE(Until([&] { return Within(panes->list()); }, 3000));
  ASSERT_TRUE(Until([&] {
    if (panes->list()->SelectedNode() == ary2) return true;
    const int row = panes->list()->currentRow();
    const int target = panes->list()->row(panes->list()->ItemOf(ary2));
    Key(row < target ? Qt::Key_Right : Qt::Key_Left);
    return panes->list()->SelectedNode() == ary2;
  }, 5000));
  EXPECT_EQ(doc->GetCurrentNode(), ary2);
  Shot(frame, "kelm-keys-7-list-selects-ary2.png");

  // The tool bar's Delete Array, answered Yes with the key.
  bool asked = false;
  QTimer::singleShot(800, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) return;
    asked = true;
    ScreenShot("kelm-keys-8-confirm-delete.png");
    Key(Qt::Key_Y);
  });
  ASSERT_TRUE(Until([&] {
    frame->Poll();
    return frame->commands().action(kCmdDeleteArray)->isEnabled();
  }, 5000));
  controls::CFlatToolbar* bar = frame->toolbar()->bar();
  int index = -1;
  for (int i = 0; i < bar->model().count(); ++i) {
    if (bar->model().button(i).id == kCmdDeleteArray) index = i;
  }
  ASSERT_GE(index, 0);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->GetItemRect(index).center());
  EXPECT_TRUE(asked);
  std::string after;
  EXPECT_TRUE(Until([&] {
    after = SteppedSimulators::Output("status");
    return after.find("\"Ary2\"") == std::string::npos;
  }, 30000)) << after;
  EXPECT_NE(after.find("\"Ary1\""), std::string::npos) << after;
  Until([&] { return !doc->IsInTree(ary2); }, 10000);
  frame->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
  Shot(frame, "kelm-keys-9-deleted.png");

  // The outline's selection is remembered: a new console selects it again.
  tree->setFocus();
  const std::string remembered = tree->ActiveLeafOf(tree->currentItem());
  ASSERT_EQ(tree->SelectedNode(), controller);
  keep1.reset();
  keep2.reset();
  keepController.reset();
  keepHost.reset();
  frame->close();
  app.reset();
  app = OpenConsole();
  ASSERT_TRUE(app);
  COutLineView* again = app->panes()->outline();
  EXPECT_TRUE(Until([&] {
    QTreeWidgetItem* sel = again->currentItem();
    return sel && again->ActiveLeafOf(sel) == remembered && NodeTypeOf(again->SelectedNode()) == kNodeIopController;
  }, 60000)) << remembered;
  Shot(app->frame(), "kelm-keys-10-restarted.png");
  app->frame()->close();
  app.reset();
}

}  // namespace
}  // namespace kelm::console::ui
