// The console's windows without a screen (offscreen platform), on the scripted agent.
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
#include "console/forms/kit.h"
#include "console/frame/tests/window_fixture.h"
#include "platform/base/paths.h"
#include "platform/testing/manual_clock.h"
#include "platform/testing/temp_root.h"

namespace kelm::console::ui {
namespace {

using testing::FakeAgent;
using testing::FakeNode;

TEST(ActivityPane, BlocksOnEverySecondPaintInBlue) {
  ActivityPane pane;
  pane.resize(20, 18);
  auto grab = [&] { return pane.grab().toImage(); };
  pane.setValue(3);
  // Paints alternate: nothing, then the two blocks, then nothing.
  const QImage first = grab();
  const QImage second = grab();
  const QImage third = grab();
  const QImage* drawn = first.pixelColor(5, 2) == QColor(0, 0, 255) ? &first : &second;
  const QImage* blank = drawn == &first ? &second : &first;
  EXPECT_EQ(drawn->pixelColor(5, 2), QColor(0, 0, 255));   // COLORREF 0x00FF0000 is blue
  EXPECT_EQ(drawn->pixelColor(5, 15), QColor(0, 0, 255));  // the lower block
  EXPECT_NE(drawn->pixelColor(5, 8), QColor(0, 0, 255));   // the gap above the middle
  EXPECT_NE(blank->pixelColor(5, 2), QColor(0, 0, 255));
  EXPECT_EQ(third.pixelColor(5, 2) == QColor(0, 0, 255), drawn == &first);
  // -2 turns the lamp off: it becomes -1 and nothing is drawn from then on.
  pane.setValue(-2);
  for (int i = 0; i < 3; ++i) EXPECT_NE(grab().pixelColor(5, 2), QColor(0, 0, 255));
  EXPECT_EQ(pane.value(), -1);
  EXPECT_EQ(pane.accessibleDescription(), QStringLiteral("idle"));
}

// A hosted page is never squeezed to nothing, and one taller than the pane scrolls.
TEST(PropertyPane, HostedPagesFillOrScrollAndAreNeverCollapsed) {
  enum class Kind { LaidOut, PlacedParts, Painted };
  struct Case {
    Kind kind;
    int minHeight;   // the page is at least this tall
    bool scrolls;    // in a 300x120 pane
  } cases[] = {
      {Kind::LaidOut, 20, false},
      {Kind::PlacedParts, 322, true},  // the label ends at 322
      {Kind::Painted, 120, false},
  };
  for (const Case& c : cases) {
    QWidget* page = nullptr;
    std::unique_ptr<CPropertyForm> form(HostPage(nullptr, nullptr, [&](QWidget* parent) {
      page = new QWidget(parent);
      if (c.kind == Kind::LaidOut) {
        auto* l = new QVBoxLayout(page);
        l->addWidget(new QLabel(QStringLiteral("Name"), page));
      } else if (c.kind == Kind::PlacedParts) {
        (new QLabel(QStringLiteral("Fan"), page))->setGeometry(10, 300, 80, 22);
      }
      return page;
    }));
    form->resize(300, 120);
    form->show();
    QApplication::processEvents();
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_GE(page->height(), c.minHeight);
    if (c.kind == Kind::LaidOut) {
      EXPECT_LT(page->height(), 120);  // kept at the top, not stretched
    }
    auto* area = form->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    QScrollBar* v = area->verticalScrollBar();
    EXPECT_EQ(v->maximum() > 0, c.scrolls);
    EXPECT_TRUE(form->OnScrollCommand(kCmdScrollPageDown));
    EXPECT_EQ(v->value() > 0, c.scrolls);
    EXPECT_TRUE(form->OnScrollCommand(kCmdScrollPageUp));
    EXPECT_EQ(v->value(), 0);
  }
}

TEST(Colours, ColorRefOrder) {
  EXPECT_EQ(ToQColor(0x00FF0000), QColor(0, 0, 255));
  EXPECT_EQ(ToQColor(0x000000FF), QColor(255, 0, 0));
  EXPECT_EQ(ToColorRef(QColor(1, 2, 3)), 0x00030201u);
}

TEST(FontDescription, BoundedBothWays) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(14);
  f.setBold(true);
  f.setItalic(true);
  const auto d = DescriptionFromFont(f);
  ASSERT_EQ(d.size(), kFontDescriptionSize);
  const auto back = FontFromDescription(d);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->family(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(back->pixelSize(), 14);
  EXPECT_TRUE(back->italic());
  EXPECT_GE(back->weight(), QFont::DemiBold);
  // A face without its NUL, a weight past the range, the smallest height: still a font.
  std::vector<std::uint8_t> bad(kFontDescriptionSize, 'A');
  bad[0] = 0x00; bad[1] = 0x00; bad[2] = 0x00; bad[3] = 0x80;
  bad[16] = 0xFF; bad[17] = 0xFF; bad[18] = 0xFF; bad[19] = 0x7F;
  const auto odd = FontFromDescription(bad);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->family().size(), 32);
  EXPECT_FALSE(FontFromDescription(std::vector<std::uint8_t>(59, 0)));
}

TEST(Artwork, EveryImageIsDrawn) {
  for (int i = 0; i < kNodeImageCount; ++i) {
    const QImage small = NodeImage(i, 16).toImage();
    const QImage big = NodeImage(i, 32).toImage();
    ASSERT_EQ(small.size(), QSize(16, 16));
    int opaque = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) opaque += qAlpha(big.pixel(x, y)) > 0;
    }
    EXPECT_GT(opaque, 60) << "image " << i;
  }
  EXPECT_EQ(ToolbarStrip().size(), QSize(16 * 15, 15));
  EXPECT_EQ(LoginAnimationStrip().size(), QSize(128, 32));
  EXPECT_EQ(ConsoleBanner().size(), QSize(309, 52));
}

TEST(Menus, EveryCommandHasWordsAndTheToolbarHasTips) {
  int images = 0;
  for (int id : ToolbarButtons()) {
    if (id == 0) continue;
    ++images;
    EXPECT_FALSE(ToolbarTip(id).isEmpty()) << id;
    EXPECT_FALSE(StatusPrompt(id).isEmpty()) << id;
  }
  EXPECT_EQ(images, 15);  // one glyph each in the strip
  EXPECT_EQ(StatusPrompt(32809), QStringLiteral("Create a new array under the RAID system"));
  EXPECT_EQ(ToolTipPrompt(32809), QStringLiteral("Create Array"));
  for (int menu : {137, 139, 141, 144, 145, 146, 147, 157, 167, 186, 187, 202}) {
    for (const MenuEntry& e : MenuItems(menu)) {
      if (e.id > 0) {
        EXPECT_FALSE(MenuText(e.id).isEmpty()) << menu << " " << e.id;
      }
    }
  }
  bool f6 = false;
  for (const Accelerator& a : Accelerators()) f6 = f6 || (a.key == QKeySequence(Qt::Key_F6) && a.id == kCmdNextPane);
  EXPECT_TRUE(f6);
}

TEST_F(Window, AContextMenuCommandActsOnTheClickedNode) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  QTreeWidgetItem* a = Open("\\HOST7\\K\\A");
  QTreeWidgetItem* b = Item("\\HOST7\\K\\B");
  ASSERT_TRUE(a && b);
  COutLineView* tree = app->panes()->outline();
  tree->setFocus();
  tree->setCurrentItem(a);
  Pump();
  CPea* clicked = app->panes()->outline()->NodeOf(b);
  const std::size_t mark = agent.received.size();
  bool chosen = false;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    // The popup takes the focus from the tree, as on a real screen.
    QFocusEvent out(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(tree, &out);
    for (QAction* act : menu->actions()) {
      if (act->data().toInt() == kCmdRefresh) {
        menu->setActiveAction(act);
        chosen = true;
      }
    }
    QTest::keyClick(menu, Qt::Key_Return);
  });
  const QRect r = tree->visualItemRect(b);
  QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, r.center());
  ASSERT_TRUE(chosen);
  Pump();
  std::vector<std::string> steps;
  for (const CMessage& m : agent.Since(mark)) {
    if (m.code == kReqChangeFolder) steps.push_back(m.text);
  }
  std::string all;
  for (const auto& st : steps) all += st + "|";
  EXPECT_NE(std::find(steps.begin(), steps.end(), "B"), steps.end()) << all;
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "A"), steps.end());
  EXPECT_EQ(tree->SelectedNode(), tree->NodeOf(a));  // the selection stays
  EXPECT_EQ(app->doc()->commandNode(), nullptr);     // 8192 cleared it
  (void)clicked;
}

TEST_F(Window, TheListPaneFollowsTheSelectionAndFallsBackToTheRoot) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  QTreeWidgetItem* k = Open("\\HOST7\\K");
  ASSERT_TRUE(k);
  // Listed without moving the outline's selection.
  app->doc()->UpdateAllViews(kHintCurrentChanged, app->panes()->outline()->NodeOf(k));
  Pump();
  CContentView* list = app->panes()->list();
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("A"));
  // The listed folder leaves the tree: the pane lists the root.
  agent.root.Remove("K");
  app->doc()->root()->FindByPath("\\HOST7")->Reload();
  Pump();
  EXPECT_EQ(app->doc()->root()->FindByPath("\\HOST7\\K"), nullptr);
  EXPECT_EQ(list->folder(), nullptr);
  ASSERT_GE(list->count(), 1);
  // A right click on empty space builds the menu of what is listed (the root), without a crash.
  QTimer::singleShot(0, [] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) menu->close();
  });
  list->ShowContextMenu(QPoint(list->viewport()->width() - 2, list->viewport()->height() - 2),
                        list->viewport()->mapToGlobal(QPoint(5, 5)));
}

TEST_F(Window, TheDeleteKeyAndTheOnlyAdministrator) {
  FakeNode* users = agent.root.Folder("Users", kNodeUserAccounts);
  users->Add("DeleteUser", "m--", "60");
  FakeNode* admin = users->Folder("admin", kNodeUser);
  admin->Add("right", "pr-", "6");
  FakeNode* bob = users->Folder("bob", kNodeUser);
  bob->Add("right", "pr-", "4");
  ASSERT_TRUE(Init());
  Pump();
  QTreeWidgetItem* adminItem = Open("\\HOST7\\Users\\admin");
  ASSERT_TRUE(adminItem);
  COutLineView* tree = app->panes()->outline();
  tree->setFocus();
  tree->setCurrentItem(adminItem);
  Pump();
  const std::size_t mark = agent.invoked.size();
  QTest::keyClick(tree, Qt::Key_Delete);
  Pump();
  EXPECT_EQ(agent.invoked.size(), mark);  // the only administrator is not deleted
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(app->frame()->IsCommandEnabled(kCmdDeleteUser));
  // A channel-like node beeps.
  const int beeps = app->ui().beeps();
  tree->setCurrentItem(Item("\\HOST7\\Users"));
  Pump();
  QTest::keyClick(tree, Qt::Key_Delete);
  EXPECT_EQ(app->ui().beeps(), beeps + 1);
  // Another user is deleted after the confirmation.
  tree->setCurrentItem(Item("\\HOST7\\Users\\bob"));
  Pump();
  EXPECT_TRUE(app->frame()->IsCommandEnabled(kCmdDeleteUser));
  QTest::keyClick(tree, Qt::Key_Delete);
  Pump();
  ASSERT_FALSE(boxes.empty());
  ASSERT_GT(agent.invoked.size(), mark);
  EXPECT_EQ(agent.invoked.back(), "\\Users|DeleteUser@bob");
}

TEST_F(Window, ThePollIsNotReenteredFromANestedLoop) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  int inner = -1;
  app->ui().messageOverride = [&](const MessageBoxRequest&) {
    // The box's own loop runs the timer: that poll returns at once.
    const int before = app->frame()->pollsRun();
    app->frame()->Poll();
    inner = app->frame()->pollsRun() - before;
    return kIdOk;
  };
  {
    // Raised inside a reply: queued, and shown by the next poll.
    CDremmoralDoc::CallbackScope scope(app->doc());
    MessageBoxRequest box;
    box.stringId = kStrLoginError;
    app->doc()->ShowMessage(box);
  }
  app->frame()->Poll();
  EXPECT_EQ(inner, 0);
  app->frame()->Poll();
  EXPECT_EQ(app->frame()->pollsRun() >= 2, true);
}

TEST_F(Window, ClosingSavesPlacementContentSizeAndTheOutline) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  app->frame()->resize(800, 600);
  Pump();
  QTreeWidgetItem* a = Open("\\HOST7\\K\\A");
  ASSERT_TRUE(a);
  app->panes()->outline()->setCurrentItem(a);
  Pump();
  app->panes()->splitter()->ShowOnlyPane(CReinSplitterWnd::kPropertyPane);
  app->frame()->close();
  app.reset();
  plat::reg::Profile p("Velkari Technology Inc.", "Kelm");
  const auto placement = ParseWindowPos(p.getString("Settings", "WindowPos", ""));
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->normal.width(), 800);
  EXPECT_GT(p.getInt("General", "ContentSize", 0), 0);  // the last two-pane height, not 0
  EXPECT_EQ(p.getString("OutLine", "ActiveLeaf", ""), "/MyConsole/HOST7/K/A");
  EXPECT_EQ(p.getInt("OutLine", "DemoFreq", 0), 10);
  EXPECT_EQ(p.getInt("General", "First", 1), 0);
  EXPECT_TRUE(p.getBinary("General", "BarState"));
}

// The bar layout is saved sealed; a damaged one (cut short, or the toolkit's bytes without the
// seal, as a hand edit or an older save leaves them) is left alone and the bars keep their places.
TEST_F(Window, ADamagedBarLayoutIsNotRestored) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  app->frame()->resize(800, 600);
  Pump();
  app->frame()->close();
  app.reset();
  plat::reg::Profile p("Velkari Technology Inc.", "Kelm");
  const auto saved = p.getBinary("General", "BarState");
  ASSERT_TRUE(saved);
  const auto opened = kelm::controls::OpenBarState(*saved);
  ASSERT_TRUE(opened && !opened->empty());
  // The toolkit's state that crashed it when restored into a frame of two bars.
  const std::vector<std::uint8_t> crashing{
      0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0xfd, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfc, 0x02, 0x00, 0x00, 0x00, 0x01, 0xfb, 0x00, 0x00, 0x00, 0x0e,
      0x00, 0x6f, 0x00, 0x75, 0x00, 0x74, 0x00, 0x6c, 0x00, 0x69, 0x00, 0x6e, 0x00, 0x65, 0x01, 0x00, 0x00, 0x00,
      0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x75, 0x00, 0x74, 0x00, 0x6c, 0x00, 0x69, 0x00, 0x6e,
      0x00, 0x65, 0x01, 0x00, 0x00, 0x10, 0x00, 0xfc, 0x01, 0x00, 0x00, 0x00, 0x01, 0xfb, 0x00, 0x00, 0x00, 0x0e,
      0x00, 0x6e, 0x00, 0x6f, 0x00, 0x74, 0x00, 0x69, 0x04, 0x63, 0x00, 0x65, 0x00, 0x73, 0x01, 0x00, 0x00, 0x00,
      0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x13, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0e, 0x00,
      0x08, 0xfc, 0x00, 0x00, 0x00, 0x00};
  const std::vector<std::vector<std::uint8_t>> damaged{
      std::vector<std::uint8_t>(saved->begin(), saved->end() - 7), *opened, crashing};
  for (const auto& blob : damaged) {
    ASSERT_TRUE(p.writeBinary("General", "BarState", blob));
    DocumentOptions opts;
    opts.channelFactory = agent.Factory();
    app = std::make_unique<ConsoleApp>(opts, clock);
    ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
    Pump();
    EXPECT_TRUE(app->panes()->outlineBar()->isVisible());
    EXPECT_FALSE(app->panes()->outlineBar()->isFloating());
    app.reset();
  }
}

// A first run has no saved layout: the outline still opens at its docked width, whether the
// window keeps its first size or is resized before it is first laid out.
TEST_F(Window, TheFirstRunOpensTheOutlineWideEnoughForADisksLabel) {
  for (const bool resizedAtOnce : {false, true}) {
    SCOPED_TRACE(resizedAtOnce);
    plat::testing::TempRoot fresh;
    DocumentOptions opts;
    opts.channelFactory = agent.Factory();
    app.reset();
    app = std::make_unique<ConsoleApp>(opts, clock);
    ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
    if (resizedAtOnce) app->frame()->resize(1200, 860);
    Pump();
    EXPECT_GE(app->panes()->outlineBar()->width(), 300);
    EXPECT_LT(app->panes()->outlineBar()->width(), app->frame()->width() / 2);
    app.reset();
  }
}

TEST_F(Window, ASecondConsoleIsRefused) {
  ASSERT_EQ(app->InitInstance(false), ConsoleApp::Start::Started);
  DocumentOptions opts;
  opts.channelFactory = agent.Factory();
  ConsoleApp second(opts, clock);
  EXPECT_EQ(second.InitInstance(false), ConsoleApp::Start::AlreadyRunning);
  EXPECT_EQ(second.frame(), nullptr);
}

// The agent, RAID system and IDE pages in the property pane, on the scripted agent.
class FamilyPages : public Window {
 protected:
  FamilyPages() {
    FakeNode& host = agent.root;
    host.Add("FileVersion", "pr-", "2.10");
    for (const char* m : {"SetProperty", "GetEmailNoticeList", "GetReportNoticeList", "GetVerifySchedule"}) {
      host.Add(m, "m--", "64");
    }
    agent.answers["GetEmailNoticeList"].partials = {"GetEmailNoticeList@0@1@256"};
    FakeNode* raid = host.Folder("RAID", kNodeRaidSystem);
    raid->Add("Type", "pr-", "VELKARI SorventicRAID");
    raid->Add("ComportStatus", "prv", "Disconnected");
    raid->Add("connectComPort", "m--", "64");
    FakeNode* k = host.Child("K");
    k->Add("IRQ", "pr-", "11");
    k->Add("GetSmart", "prv", "0");
    k->Add("SetSmart", "m--", "64");
    FakeNode* d = k->Folder("Ch", kNodeIdeChannel)->Folder("D", kNodeIdeDisk);
    d->Add("model", "pr-", "QM-2000");
    d->Add("Status", "prv", "256");
  }

  // Selects the node in the outline; the form the property pane shows for it, checked to show the
  // pane's own presenter.
  template <class View>
  View* Show(const std::string& path) {
    View* view = ShownForm<View>(path);
    if (!view) return nullptr;
    CPropertyView* pane = app->panes()->property();
    EXPECT_EQ(static_cast<PagePresenter*>(&view->presenter()), pane->presenter().shownPage()) << path;
    EXPECT_TRUE(view->isVisible()) << path;
    return view;
  }
  static QStringList Labels(QWidget* w) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>()) out << l->text();
    return out;
  }
  static void Click(QWidget* w, const QString& caption) {
    for (auto* b : w->findChildren<QAbstractButton*>()) {
      if (b->text() == caption) return b->click();
    }
    ADD_FAILURE() << "no button " << caption.toStdString();
  }
  CVirtualFolder* Node(const std::string& path) { return app->doc()->root()->FindByPath(path); }
};

TEST_F(FamilyPages, EachFormShowsThePanesOwnPresenter) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  if (auto* form = Show<pages::CRAIDMachineView>("\\HOST7")) {
    EXPECT_TRUE(Labels(form).contains(QStringLiteral("2.10")));
  }
  if (auto* form = Show<pages::CRAIDSystemView>("\\HOST7\\RAID")) {
    EXPECT_TRUE(Labels(form).contains(QStringLiteral("VELKARI SorventicRAID")));
    // What the presenter changes reaches the form through the pane.
    Click(form, QStringLiteral("Connect"));
    EXPECT_TRUE(Labels(form).contains(QStringLiteral("Please wait...")));
  }
  if (auto* form = Show<pages::CMaroveltCtrlrView>("\\HOST7\\K")) {
    EXPECT_TRUE(Labels(form).contains(QStringLiteral("11")));
  }
  // The painted pages get the pane's room to paint in.
  if (auto* form = Show<pages::CPaintedForm>("\\HOST7\\K\\A")) {
    EXPECT_TRUE(form->paintedTexts().contains(QStringLiteral("Functional")));
    EXPECT_GE(form->height(), 190);
  }
  if (auto* form = Show<pages::CPaintedForm>("\\HOST7\\K\\Ch\\D")) {
    EXPECT_TRUE(form->paintedTexts().contains(QStringLiteral("QM-2000")));
    EXPECT_GE(form->height(), 190);
  }
}

TEST_F(FamilyPages, FormsLetGoOfTheirNodeWhenThePaneMovesOnOrGoes) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  CVirtualFolder* host = Node("\\HOST7");
  auto* machine = Show<pages::CRAIDMachineView>("\\HOST7");
  ASSERT_TRUE(machine);
  pages::AgentSettingsPage& settings = machine->presenter();
  // While shown, the page hears the agent's answers about its node...
  auto before = settings.controls().email;
  agent.answers["GetEmailNoticeList"].partials = {"GetEmailNoticeList@0@1@530"};
  host->Invoke("GetEmailNoticeList", "");
  Pump();
  EXPECT_NE(settings.controls().email, before);
  // ...and no longer once the pane shows another node.
  auto* system = Show<pages::CRAIDSystemView>("\\HOST7\\RAID");
  ASSERT_TRUE(system);
  before = settings.controls().email;
  agent.answers["GetEmailNoticeList"].partials = {"GetEmailNoticeList@0@1@257"};
  host->Invoke("GetEmailNoticeList", "");
  Pump();
  EXPECT_EQ(settings.controls().email, before);

  // The wait after Connect ends when the pane moves on, and reloads on the clock when it stays.
  pages::RaidSystemPage& raid = system->presenter();
  Click(system, QStringLiteral("Connect"));
  EXPECT_TRUE(raid.waiting());
  ASSERT_TRUE(Show<pages::CMaroveltCtrlrView>("\\HOST7\\K"));
  EXPECT_FALSE(raid.waiting());
  ASSERT_EQ(Show<pages::CRAIDSystemView>("\\HOST7\\RAID"), system);
  Click(system, QStringLiteral("Connect"));
  agent.root.Child("RAID")->Child("ComportStatus")->value = "Connected";
  clock.advanceMs(pages::RaidSystemPage::kConnectWait.count());
  Pump();
  EXPECT_FALSE(raid.waiting());
  EXPECT_TRUE(Labels(system).contains(QStringLiteral("Connected")));

  // A pane that goes takes its pages' listeners with it: later answers reach nothing that is gone.
  {
    CPropertyView pane(*app->doc());
    for (const char* path : {"\\HOST7", "\\HOST7\\K"}) pane.presenter().SelectPropertyForm(Node(path));
    pane.presenter().SelectPropertyForm(Node("\\HOST7"));
  }
  host->Invoke("GetEmailNoticeList", "");
  Node("\\HOST7\\K")->Invoke("SetSmart", "1");
  Pump();
}

TEST_F(Window, F6CyclesThePanesAndF5RefreshesFromAnyPane) {
  ASSERT_TRUE(Init());
  CMainFrame* frame = app->frame();
  ConsolePanes* panes = app->panes();
  Pump();
  ASSERT_TRUE(Open("\\HOST7\\K"));
  panes->outline()->setFocus();
  Pump();
  std::vector<QWidget*> seen;
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    Pump();
    seen.push_back(QApplication::focusWidget());
  }
  auto in = [](QWidget* pane, QWidget* w) { return w && (w == pane || pane->isAncestorOf(w)); };
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(in(panes->list(), seen[0]));
  EXPECT_TRUE(in(panes->property(), seen[1]));
  EXPECT_TRUE(in(panes->outline(), seen[2]));
  // F5 from the list pane refreshes: the current node is reloaded.
  panes->outline()->setCurrentItem(Item("\\HOST7\\K"));
  Pump();
  const std::size_t mark = agent.received.size();
  QTest::keyClick(panes->outline(), Qt::Key_F5);
  Pump();
  bool reloaded = false;
  for (const CMessage& m : agent.Since(mark)) reloaded = reloaded || m.code == kReqRefresh || m.code == kReqListRights;
  EXPECT_TRUE(reloaded);
  // The menu shows the key with the command.
  EXPECT_EQ(frame->commands().action(kCmdNextPane)->shortcut(), QKeySequence(Qt::Key_F6));
}

TEST_F(Window, ARightClickOnABarShowsOnlyTheBarsMenu) {
  ASSERT_TRUE(Init());
  Pump();
  std::vector<std::vector<int>> menus;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    std::vector<int> ids;
    for (QAction* a : menu->actions()) ids.push_back(a->data().toInt());
    menus.push_back(ids);
    menu->close();
  });
  closer.start(10);
  QStatusBar* bar = app->frame()->status();
  QTest::mouseClick(bar, Qt::RightButton, {}, QPoint(5, bar->height() / 2));
  for (int i = 0; i < 20; ++i) QTest::qWait(10);
  closer.stop();
  EXPECT_EQ(menus, (std::vector<std::vector<int>>{{kCmdToolBar, kCmdStatusBar, kCmdOutlineBar}}));
}

// Every command the menus, the tool bar and the keys name has its one entry in the command table,
// registered by the part that carries it out, and its action is checkable as the entry says: a
// command without a rule shows up here instead of going dark.
TEST_F(Window, EveryCommandOfTheMenusToolBarAndKeysHasItsEntry) {
  ASSERT_TRUE(Init());
  Pump();
  const CommandTable& table = app->doc()->commands();
  const std::vector<int> ids = NamedCommandIds();
  for (int id : {kCmdPause, kCmdRefresh, kCmdToolBar, kCmdAutoDemo, kCmdScrollPageUp, kCmdDeleteKey, kCmdAppExit}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id << " is named nowhere";
  }
  for (int id : ids) {
    SCOPED_TRACE(std::to_string(id) + " " + MenuText(id).toStdString());
    const Command* entry = table.Find(id);
    ASSERT_TRUE(entry) << "no entry";
    EXPECT_TRUE(entry->run);
    EXPECT_EQ(app->frame()->commands().action(id)->isCheckable(), entry->checkable);
    EXPECT_EQ(entry->checkable, static_cast<bool>(entry->checked));
  }
}

TEST_F(Window, KeyboardHelpNamesEveryCommandAndTheStatusBarKeepsReady) {
  ASSERT_TRUE(Init());
  Pump();
  QStringList words;
  QTimer::singleShot(0, [&] {
    QWidget* dlg = QApplication::activeModalWidget();
    ASSERT_NE(dlg, nullptr);
    auto* table = dlg->findChild<QTableWidget*>();
    ASSERT_NE(table, nullptr);
    for (int r = 0; r < table->rowCount(); ++r) words << (table->item(r, 1) ? table->item(r, 1)->text() : QString());
    dlg->close();
  });
  app->frame()->commands().action(kCmdKeyboardHelp)->trigger();
  ASSERT_EQ(words.size(), static_cast<int>(Accelerators().size()));
  for (const QString& w : words) EXPECT_FALSE(w.isEmpty()) << words.join(QLatin1Char('|')).toStdString();
  // A menu's status tips come and go; the bar says "Ready" again afterwards.
  QStatusBar* status = app->frame()->status();
  EXPECT_EQ(status->currentMessage(), QStringLiteral("Ready"));
  QMenu* view = nullptr;
  for (QAction* a : app->frame()->menuBar()->actions()) {
    if (a->text() == QStringLiteral("&View")) view = a->menu();
  }
  ASSERT_NE(view, nullptr);
  QString during;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    menu->setActiveAction(app->frame()->commands().action(kCmdFont));
    during = status->currentMessage();
    menu->close();
  });
  app->frame()->menuBar()->setActiveAction(view->menuAction());
  Pump();
  EXPECT_EQ(during, StatusPrompt(kCmdFont));
  EXPECT_EQ(status->currentMessage(), QStringLiteral("Ready"));
}

TEST_F(Window, TheDesktopsSaveRequestSavesAndKeepsTheAgent) {
  ASSERT_TRUE(Init());
  Pump();
  QTreeWidgetItem* a = Open("\\HOST7\\K\\A");
  ASSERT_TRUE(a);
  app->panes()->outline()->setCurrentItem(a);
  Pump();
  ASSERT_FALSE(app->doc()->connections().empty());
  // The request as the session manager sends it; the handler does not look at the manager.
  alignas(QSessionManager) unsigned char manager[sizeof(QSessionManager)] = {};
  emit qApp->commitDataRequest(*reinterpret_cast<QSessionManager*>(manager));
  plat::reg::Profile p("Velkari Technology Inc.", "Kelm");
  EXPECT_EQ(p.getString("OutLine", "ActiveLeaf", ""), "/MyConsole/HOST7/K/A");
  // The logout may be cancelled: the console goes on with its agent.
  EXPECT_FALSE(app->doc()->connections().empty());
  const std::size_t mark = agent.received.size();
  app->doc()->root()->FindByPath("\\HOST7\\K")->Reload();
  Pump();
  EXPECT_GT(agent.received.size(), mark);
  // The quit of a session that ends closes the document.
  ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
  EXPECT_TRUE(app->doc()->connections().empty());
}

TEST(PropertyForm, AControlShowsTheStringOfItsIdOnTheFirstHover) {
  CPropertyForm form(nullptr);
  auto* label = new QLabel(QStringLiteral("state"), &form);
  label->setObjectName(QString::number(kStrReady));
  label->setGeometry(10, 10, 80, 20);
  form.resize(200, 100);
  form.show();
  QApplication::processEvents();
  QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(label, &hover);
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Ready"));
  QToolTip::hideText();
}

TEST_F(FamilyPages, APaintedPageDrawsTheSameOnEveryPaint) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  // A rebuild repaints on every percent: what a paint replays must not grow with the paints.
  auto check = [](pages::CPaintedForm* page) {
    ASSERT_NE(page, nullptr);
    page->repaint();
    const qsizetype first = page->paintedTexts().size();
    ASSERT_GT(first, 0);
    for (int i = 0; i < 600; ++i) page->repaint();
    EXPECT_EQ(page->paintedTexts().size(), first);
  };
  check(Show<pages::CPaintedForm>("\\HOST7\\K\\A"));
  check(Show<pages::CPaintedForm>("\\HOST7\\K\\Ch\\D"));
}

// Records a reboot instead of doing one.
class RecordingRebooter : public Rebooter {
 public:
  explicit RecordingRebooter(int& count) : count_(count) {}
  plat::Result<void> Reboot() override {
    ++count_;
    return plat::success();
  }

 private:
  int& count_;
};

// The controller form's commit of a setting that needs a reboot, answered Yes: the boxes shown,
// and whether the main window was closed afterwards.
class ControllerReboot : public FamilyPages {
 protected:
  void CommitSmart() {
    ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
    Pump();
    auto* form = Show<pages::CMaroveltCtrlrView>("\\HOST7\\K");
    ASSERT_TRUE(form);
    Click(form, QStringLiteral("Enable S.M.A.R.T Check"));
    Click(form, QStringLiteral("Commit"));
    Pump();
    EXPECT_EQ(agent.invoked.back(), "\\K|SetSmart@1");
    EXPECT_FALSE(app->frame()->isVisible());
  }
  const std::string question = pages::IdeControllerPage::kRebootQuestion;
  const std::string fail = pages::IdeControllerPage::kRebootFail;
};

TEST_F(ControllerReboot, TheMachinesRebooterRefusesUnderAPrivateRoot) {
  ASSERT_FALSE(plat::paths::root().empty());
  CommitSmart();
  EXPECT_EQ(boxes, (std::vector<std::string>{question, fail}));
}

TEST_F(ControllerReboot, TheConsolesRebooterIsTheOneAsked) {
  int reboots = 0;
  app->ui().setRebooter(std::make_unique<RecordingRebooter>(reboots));
  CommitSmart();
  EXPECT_EQ(boxes, std::vector<std::string>{question});
  EXPECT_EQ(reboots, 1);
}

}  // namespace
}  // namespace kelm::console::ui
