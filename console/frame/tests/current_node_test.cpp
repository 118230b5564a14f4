// The current node and the commands that act on it, in the window without a screen, on the scripted agent.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSessionManager>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>
#include <QTimer>
#include <QVBoxLayout>

#include "console/controls/bar_state.h"
#include "console/core/pages/ide/ide_pages.h"
#include "console/core/strings.h"
#include "console/core/tests/fake_agent.h"
#include "console/forms/agent/agent_forms.h"
#include "console/forms/ide/ide_forms.h"
#include "console/forms/painted_form.h"
#include "console/art/art.h"
#include "console/app/console_app.h"
#include "console/frame/menus.h"
#include "console/forms/form_registry.h"
#include "console/frame/display_values.h"
#include "console/frame/tests/window_fixture.h"
#include "platform/base/paths.h"
#include "platform/testing/manual_clock.h"
#include "platform/testing/temp_root.h"

namespace kelm::console::ui {
namespace {

using testing::FakeAgent;
using testing::FakeNode;

// One controller with two arrays and a free disk, as the list pane shows them.
class IopWindow : public Window {
 protected:
  // The scripted agent gets its tree before Init: IOP1 holds a DeleteArray entry, two arrays and a
  // channel with one disk, so the list for IOP1 has three entries, as the first test expects.
  IopWindow() {
    FakeNode* iop = agent.root.Folder("IOP1", kNodeIopController);
    iop->Add("DeleteArray", "m--", "8");
    // Each array gets its own ArrayHandle, and the delete tests tell the arrays apart by the
    // handle after the '@' in the invoked record, e.g. "\\IOP1|DeleteArray@H2" for Ary2.
    for (const auto& [name, handle] : {std::pair{"Ary1", "H1"}, std::pair{"Ary2", "H2"}}) {
      FakeNode* a = iop->Folder(name, kNodeIopArray);
      a->Add("name", "pr-", name);
      a->Add("Status", "pr-", "0");
      a->Add("ThrottleStatus", "pr-", "0");
      a->Add("ArrayHandle", "pr-", handle);
    }
    // The disk sits under channel Ch0, a level below the arrays, so selecting it in the outline
    // lists a different folder.
    FakeNode* disk = iop->Folder("Ch0", kNodeChannel)->Folder("D0", kNodeIopDisk);
    disk->Add("Status", "pr-", "256");
  }
  // Paths start at the host, as in "\\HOST7\\IOP1", the same form that Open takes.
  CVirtualFolder* Node(const std::string& path) { return app->doc()->root()->FindByPath(path); }
  // Lists IOP1 in the list pane by selecting it in the outline, the outline keeping the focus.
  CContentView* ListIop() {
    QTreeWidgetItem* iop = Open("\\HOST7\\IOP1");
    if (!iop) return nullptr;
    COutLineView* tree = app->panes()->outline();
    // The focus goes to the outline before its item is made current, so the outline is the active
    // view and IOP1 is the current node until the list gets a click.
    tree->setFocus();
    tree->setCurrentItem(iop);
    // Pump lets the selection reach the list pane, which fills with IOP1's children before it is
    // returned.
    Pump();
    return app->panes()->list();
  }
  void ClickListItem(const std::string& path) {
    CContentView* list = app->panes()->list();
    QListWidgetItem* item = list->ItemOf(Node(path));
    ASSERT_NE(item, nullptr) << path;
    // The click lands at the item's centre in the viewport instead of setting the selection
    // directly, so the list also takes the focus, as with a user's click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    Pump();
  }
  void ClickToolbar(int id) {
    // Poll runs first, so the buttons' enabled state follows the current node set by the earlier
    // steps.
    app->frame()->Poll();
    controls::CFlatToolbar* bar = app->frame()->toolbar()->bar();
    // The button is found by command id, not by index; when no button has the id, the test fails
    // but carries on.
    for (int i = 0; i < bar->model().count(); ++i) {
      if (bar->model().button(i).id != id) continue;
      QTest::mouseClick(bar, Qt::LeftButton, {}, bar->GetItemRect(i).center());
      Pump();
      return;
    }
    ADD_FAILURE() << "no button " << id;
  }
  // Only the DeleteArray calls recorded at or after index from are returned, so calls made during
  // setup are left out.
  std::vector<std::string> Deletes(std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < agent.invoked.size(); ++i) {
      if (agent.invoked[i].find("DeleteArray") != std::string::npos) out.push_back(agent.invoked[i]);
    }
    return out;
  }
};

TEST_F(IopWindow, TheToolbarDeletesTheArraySelectedInTheList) {
  ASSERT_TRUE(Init());
  Pump();
  CContentView* list = ListIop();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 3);
  // The click gives the list the focus and selects the second array, not the first item.
  ClickListItem("\\HOST7\\IOP1\\Ary2");
  EXPECT_EQ(app->doc()->GetCurrentNode(), Node("\\HOST7\\IOP1\\Ary2"));
  const std::size_t mark = agent.invoked.size();
  ClickToolbar(kCmdDeleteArray);
  // The confirmation box must have been shown; its text is the last one recorded in boxes.
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), std::string(LoadString(kStrConfirmDeleteArray)));
  // Exactly one delete, with Ary2's handle: the toolbar acted on the list's selection, not on the
  // outline's IOP1.
  EXPECT_EQ(Deletes(mark), std::vector<std::string>{"\\IOP1|DeleteArray@H2"});
}

TEST_F(IopWindow, EverySelectionOfTheActiveViewIsTheCurrentNode) {
  ASSERT_TRUE(Init());
  Pump();
  CContentView* list = ListIop();
  ASSERT_TRUE(list);
  CDremmoralDoc* doc = app->doc();
  EXPECT_EQ(doc->GetCurrentNode(), Node("\\HOST7\\IOP1"));  // the outline's selection
  ClickListItem("\\HOST7\\IOP1\\Ary2");
  EXPECT_EQ(doc->GetCurrentNode(), Node("\\HOST7\\IOP1\\Ary2"));
  // The keys move the list's selection: each move is the current node.
  QTest::keyClick(list, Qt::Key_Left);
  Pump();
  EXPECT_EQ(doc->GetCurrentNode(), Node("\\HOST7\\IOP1\\Ary1"));
  EXPECT_TRUE(app->frame()->commands().action(kCmdDeleteArray)->isEnabled());
  // Nothing selected in the active list: no current node, and no delete offered.
  list->clearSelection();
  Pump();
  EXPECT_EQ(doc->GetCurrentNode(), nullptr);
  EXPECT_FALSE(app->frame()->commands().action(kCmdDeleteArray)->isEnabled());
  // The property pane with the focus: its page's node.
  app->panes()->property()->setFocus(Qt::TabFocusReason);
  Pump();
  EXPECT_EQ(doc->GetCurrentNode(), app->panes()->property()->presenter().shownNode());
  EXPECT_EQ(doc->GetCurrentNode(), Node("\\HOST7\\IOP1"));
}

TEST_F(IopWindow, TheDeleteKeyInTheListDeletesTheListsSelection) {
  ASSERT_TRUE(Init());
  Pump();
  CContentView* list = ListIop();
  ASSERT_TRUE(list);
  ClickListItem("\\HOST7\\IOP1\\Ary2");
  const std::size_t mark = agent.invoked.size();
  const int beeps = app->ui().beeps();
  QTest::keyClick(list, Qt::Key_Delete);
  Pump();
  // An unchanged beep count shows the key did not go to the outline's controller.
  EXPECT_EQ(app->ui().beeps(), beeps);  // the outline's controller is not what the key acts on
  EXPECT_EQ(Deletes(mark), std::vector<std::string>{"\\IOP1|DeleteArray@H2"});
}

TEST_F(IopWindow, ACommandChosenFromTheNodePopupRunsWhileTheOutlineHasTheFocus) {
  ASSERT_TRUE(Init());
  Pump();
  ASSERT_TRUE(ListIop());
  COutLineView* tree = app->panes()->outline();
  ASSERT_TRUE(tree->hasFocus());
  QMenu* popup = app->frame()->nodePopup();
  // The popup's title is the string at kStrMenuTitleBase plus the node type, so each node type can
  // have a title of its own.
  EXPECT_EQ(popup->title(), QString::fromUtf8(LoadString(static_cast<int>(kStrMenuTitleBase) + static_cast<int>(kNodeIopController)).data()));
  const std::size_t mark = agent.received.size();
  bool chosen = false;
  // The zero-delay timer runs from the event loop after the menu bar opens the popup; it makes the
  // enabled Refresh entry active and presses Return.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_EQ(menu, popup);
    for (QAction* a : menu->actions()) {
      if (a->data().toInt() == kCmdRefresh && a->isEnabled()) {
        menu->setActiveAction(a);
        chosen = true;
      }
    }
    QTest::keyClick(menu, Qt::Key_Return);
  });
  app->frame()->menuBar()->setActiveAction(popup->menuAction());
  Pump();
  ASSERT_TRUE(chosen);
  bool reloaded = false;
  // Any change-folder request for IOP1 sent after the mark counts as the reload.
  for (const CMessage& m : agent.Since(mark)) reloaded = reloaded || (m.code == kReqChangeFolder && m.text == "IOP1");
  EXPECT_TRUE(reloaded);
}

TEST_F(IopWindow, APressThatMayStartADragLeavesTheListItsFolder) {
  ASSERT_TRUE(Init());
  Pump();
  CContentView* list = ListIop();
  ASSERT_TRUE(list);
  COutLineView* tree = app->panes()->outline();
  QTreeWidgetItem* disk = Open("\\HOST7\\IOP1\\Ch0\\D0");
  ASSERT_TRUE(disk);
  const QPoint at = tree->visualItemRect(disk).center();
  // This is only a press; while the button is down a drag may start, so the list keeps IOP1 until
  // the release selects the disk.
  QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, at);
  Pump();
  EXPECT_EQ(list->folder(), Node("\\HOST7\\IOP1"));
  EXPECT_EQ(list->count(), 3);
  QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, at);
  Pump();
  EXPECT_EQ(list->folder(), Node("\\HOST7\\IOP1\\Ch0\\D0"));
}

TEST_F(IopWindow, TheRememberedSelectionIsFollowedPastTheAgent) {
  plat::reg::Profile p("Velkari Technology Inc.", "Kelm");
  // The remembered leaf uses slashes and the label Array2, yet the outline must end on the node
  // named Ary2.
  ASSERT_TRUE(p.writeString("OutLine", "ActiveLeaf", "/MyConsole/HOST7/IOP1/Array2").ok());
  ASSERT_TRUE(Init());
  // Up to ten pumps are allowed, since the outline can select the node only after the agent's
  // listings have arrived.
  for (int i = 0; i < 10 && app->panes()->outline()->SelectedNode() != Node("\\HOST7\\IOP1\\Ary2"); ++i) Pump();
  EXPECT_EQ(app->panes()->outline()->SelectedNode(), Node("\\HOST7\\IOP1\\Ary2"));
}

}  // namespace
}  // namespace kelm::console::ui
