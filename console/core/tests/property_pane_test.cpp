// The property pane: the page for each node type, the layout, and the page presenter base.
#include "console/core/panes/property_pane.h"

#include <set>

#include "console/core/pages/common/edited_value.h"
#include "console/core/pages/ide/ide_pages.h"
#include "console/core/tests/console_test_support.h"

namespace kelm::console::testing {
namespace {

// A page that records what the pane tells it and paints a frame of its size.
class ProbePage : public PagePresenter {
 public:
  explicit ProbePage(CDremmoralDoc& d) : PagePresenter(d) {}
  void RefreshPage() override { ++refreshes; }
  void OnUpdate(int hint, CPea* node) override { updates.emplace_back(hint, node); }
  void OnDisplaySettingsChanged() override { ++displayChanges; }
  void Paint(DrawList& out, int w, int h) override {
    out.FillRect({0, 0, w, h}, document().display().backgroundColor);
    out.MaskedBitmap(215, w - 320, h - 50, kColorWhite);
  }
  void OnShowNode() override { shown.push_back(GetNode()); }
  int refreshes = 0;
  int displayChanges = 0;
  std::vector<std::pair<int, CPea*>> updates;
  std::vector<CPea*> shown;
};

class PropertyPaneTest : public NodeFixture {
 protected:
  void SetUp() override {
    NodeFixture::SetUp();
    pane = std::make_unique<PropertyPanePresenter>(*doc);
    // Probes stand in for these pages; the catalog's other pages are left without a factory.
    const std::set<PageId> probed = {PageId::MyConsole, PageId::Enclosure,     PageId::Array,
                                     PageId::MaroveltArray, PageId::Channel, PageId::User};
    for (const CatalogEntry& entry : AllPages()) {
      if (!probed.contains(entry.id)) {
        pane->RegisterPage(entry.id, nullptr);
        continue;
      }
      pane->RegisterPage(entry.id, [this](CDremmoralDoc& d) {
        auto p = std::make_unique<ProbePage>(d);
        ++made;
        return p;
      });
    }
    pane->onPageShown = [this](PageId id, PagePresenter*) { shownIds.push_back(id); };
  }
  void TearDown() override { pane.reset(); }
  ProbePage* Shown() { return dynamic_cast<ProbePage*>(pane->shownPage()); }

  std::unique_ptr<PropertyPanePresenter> pane;
  int made = 0;
  std::vector<PageId> shownIds;
};

TEST(PageTable, EveryNodeTypeHasItsPage) {
  const PageId expected[] = {
      PageId::MyConsole,     PageId::Server,         PageId::RaidMachine,        PageId::Array,
      PageId::Controller,    PageId::Channel,        PageId::Disk,               PageId::Enclosure,
      PageId::None,          PageId::None,           PageId::None,               PageId::None,
      PageId::Channel,       PageId::User,           PageId::RaidSystem,         PageId::None,
      PageId::None,          PageId::None,           PageId::MaroveltArray,      PageId::MaroveltController,
      PageId::Channel,       PageId::MaroveltDisk,   PageId::SorventicArray,     PageId::SorventicController,
      PageId::MaroveltDisk,  PageId::SorventicBox,   PageId::None,
  };
  for (int t = 0; t <= 26; ++t) EXPECT_EQ(PageIdForNodeType(t), expected[t]) << t;
  EXPECT_EQ(PageIdForNodeType(-1), PageId::None);
  EXPECT_EQ(PageIdForNodeType(126), PageId::None);
}

// Each catalogued page is there once, owns its node types alone, and makes a presenter; the pane
// made without registrations shows the catalogued page of a node.
TEST_F(NodeFixture, ThePageCatalogMakesEachPageOnceFromItsNodeTypes) {
  std::set<PageId> ids;
  std::set<int> types;
  for (const CatalogEntry& entry : AllPages()) {
    const int id = static_cast<int>(entry.id);
    EXPECT_NE(entry.id, PageId::None);
    EXPECT_TRUE(ids.insert(entry.id).second) << id;
    EXPECT_FALSE(entry.nodeTypes.empty()) << id;
    for (int type : entry.nodeTypes) {
      EXPECT_TRUE(types.insert(type).second) << "node type " << type << " in two pages";
      EXPECT_EQ(PageIdForNodeType(type), entry.id) << type;
    }
    EXPECT_EQ(FindCatalogEntry(entry.id), &entry);
    EXPECT_NE(MakePresenter(entry.id, *doc), nullptr) << id;
  }
  EXPECT_EQ(FindCatalogEntry(PageId::None), nullptr);
  EXPECT_EQ(MakePresenter(PageId::None, *doc), nullptr);

  PropertyPanePresenter pane(*doc);
  CVirtualFolder* array = Make("A", kNodeIdeArray, {});
  pane.SelectPropertyForm(array);
  EXPECT_EQ(pane.shownPageId(), PageId::MaroveltArray);
  EXPECT_NE(dynamic_cast<pages::IdeArrayPage*>(pane.shownPage()), nullptr);
}

TEST_F(PropertyPaneTest, SensorsUnderAnEnclosureShowTheEnclosurePageForTheEnclosure) {
  CVirtualFolder* encl = Make("E", kNodeEnclosure, {});
  CVirtualFolder* temp = Make("T", kNodeTemperature, {}, encl);
  CVirtualFolder* group = Make("G", kNodeSensorGroup, {}, encl);
  CVirtualFolder* loose = Make("L", kNodeTemperature, {});
  EXPECT_EQ(ChoosePage(temp).page, PageId::Enclosure);
  EXPECT_EQ(ChoosePage(temp).node, encl);
  EXPECT_EQ(ChoosePage(group).node, encl);
  EXPECT_TRUE(ChoosePage(loose).unchanged);

  doc->OnSelectionChanged(temp);
  EXPECT_EQ(pane->shownPageId(), PageId::Enclosure);
  EXPECT_EQ(pane->shownNode(), encl);
  ASSERT_NE(Shown(), nullptr);
  EXPECT_EQ(Shown()->GetNode(), encl);
  // Elsewhere a sensor or a sensor group changes nothing: the page shown stays, with its node.
  for (int type : {kNodePower, kNodeFan, kNodeTemperature, kNodeVoltage, kNodeSensorGroup}) {
    CVirtualFolder* elsewhere = Make("S" + std::to_string(type), type, {}, Make("C" + std::to_string(type), kNodeIopController, {}));
    doc->OnSelectionChanged(elsewhere);
    EXPECT_EQ(pane->shownPageId(), PageId::Enclosure) << type;
    EXPECT_EQ(pane->shownNode(), encl) << type;
    EXPECT_EQ(Shown()->GetNode(), encl) << type;
  }
}

TEST_F(PropertyPaneTest, PagesAreMadeOnceAndTheShownNodeIsCountedAndReleased) {
  CVirtualFolder* a = Make("A", kNodeIdeArray, {});
  CVirtualFolder* b = Make("B", kNodeIdeArray, {});
  const int before = a->RefCount();
  pane->SelectPropertyForm(a);
  ProbePage* page = Shown();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(a->RefCount(), before + 2);  // the pane and the page
  pane->SelectPropertyForm(b);
  EXPECT_EQ(Shown(), page);  // the same page object
  EXPECT_EQ(made, 1);
  EXPECT_EQ(a->RefCount(), before);
  EXPECT_EQ(page->shown, (std::vector<CPea*>{a, b}));
  // Another page hides the first with ShowNode(null).
  pane->SelectPropertyForm(doc->root());
  EXPECT_EQ(page->GetNode(), nullptr);
  EXPECT_EQ(shownIds, (std::vector<PageId>{PageId::MaroveltArray, PageId::MyConsole}));
  // A page without a factory shows none.
  pane->SelectPropertyForm(Make("S", kNodeServer, {}));
  EXPECT_EQ(pane->shownPage(), nullptr);
  EXPECT_EQ(pane->shownNode(), nullptr);
  EXPECT_EQ(shownIds.back(), PageId::None);
}

TEST_F(PropertyPaneTest, TheLayoutFollowsSubFoldersExceptForChannels) {
  CVirtualFolder* ctl = Make("C", kNodeIdeController, {});
  CVirtualFolder* arr = Make("A", kNodeIdeArray, {}, ctl);
  CVirtualFolder* chan = Make("Ch", kNodeIdeChannel, {});
  pane->SelectPropertyForm(arr);  // no sub-folders
  EXPECT_EQ(ui.splitter, SplitterMode::PropertyOnly);
  pane->SelectPropertyForm(ctl);
  EXPECT_EQ(ui.splitter, SplitterMode::BothPanes);
  // A channel keeps what its list pane asked for.
  ui.splitter = SplitterMode::ListOnly;
  pane->SelectPropertyForm(chan);
  EXPECT_EQ(ui.splitter, SplitterMode::ListOnly);
  EXPECT_EQ(pane->shownPageId(), PageId::Channel);
}

TEST_F(PropertyPaneTest, HintsRefreshAndPaintReachTheShownPage) {
  CVirtualFolder* a = Make("A", kNodeIdeArray, {{"Status", "0"}});
  CVirtualFolder* other = Make("B", kNodeIdeArray, {});
  pane->SelectPropertyForm(a);
  ProbePage* page = Shown();
  ASSERT_NE(page, nullptr);
  a->NotifyViews(kHintValuesChanged, a);
  other->NotifyViews(kHintValuesChanged, other);
  a->NotifyViews(kHintChildArrived, a->FindChild("Status"));
  EXPECT_EQ(page->updates, (std::vector<std::pair<int, CPea*>>{{kHintValuesChanged, a},
                                                               {kHintChildArrived, a->FindChild("Status")}}));
  // 258 of the shown node shows it again.
  a->NotifyViews(kHintChildrenChanged, a);
  EXPECT_EQ(page->shown.size(), 2u);
  doc->Poll();
  doc->Poll();
  EXPECT_EQ(page->refreshes, 2);
  ui.colour = 0x00123456;
  doc->OnCommand(kCmdBackground);
  EXPECT_EQ(page->displayChanges, 1);
  DrawList list;
  list = page->Draw(800, 600);
  ASSERT_EQ(list.ops().size(), 2u);
  EXPECT_EQ(list.ops()[0].colour, 0x00123456u);
  EXPECT_EQ(list.ops()[0].rect, (DrawRect{0, 0, 800, 600}));
  EXPECT_EQ(list.ops()[1].bitmapId, 215);
  EXPECT_EQ(list.ops()[1].rect.left, 480);
  EXPECT_EQ(list.ops()[1].rect.top, 550);
  EXPECT_TRUE(list.ops()[1].masked);
}

TEST_F(PropertyPaneTest, APrunedShownNodeIsLetGoAtThePoll) {
  CVirtualFolder* a = Make("A", kNodeIdeArray, {});
  pane->SelectPropertyForm(a);
  ProbePage* page = Shown();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->NodeInTree());
  Agent()->RemoveChildNode(a);  // still counted by the page
  EXPECT_FALSE(page->NodeInTree());
  doc->Poll();
  EXPECT_EQ(pane->shownPage(), nullptr);
  EXPECT_EQ(page->GetNode(), nullptr);
  EXPECT_EQ(page->refreshes, 0);
}

// Every form that observes a page hears each change, for as long as it holds its token; the pane
// and the page's own widget both listen without one overwriting the other.
TEST_F(PropertyPaneTest, EveryObserverOfAPageHearsItUntilItsTokenGoes) {
  CVirtualFolder* a = Make("A", kNodeIdeArray, {});
  CVirtualFolder* b = Make("B", kNodeIdeArray, {});
  pane->SelectPropertyForm(a);
  ProbePage* page = Shown();
  ASSERT_NE(page, nullptr);
  std::vector<std::string> heard;
  ObserverToken form = page->Observe([&] { heard.push_back("form"); });
  auto paneWatch = std::make_unique<ObserverToken>(page->Observe([&] { heard.push_back("pane"); }));
  page->ShowNode(b);
  EXPECT_EQ(heard, (std::vector<std::string>{"form", "pane"}));
  heard.clear();
  paneWatch.reset();
  page->ShowNode(a);
  EXPECT_EQ(heard, (std::vector<std::string>{"form"}));
  heard.clear();
  ObserverToken moved = std::move(form);
  EXPECT_FALSE(form.active());
  EXPECT_TRUE(moved.active());
  form.reset();  // the emptied token unregisters nothing
  page->ShowNode(b);
  EXPECT_EQ(heard, (std::vector<std::string>{"form"}));
}

// A listener may unregister itself or another, register a new one, or destroy the presenter while
// it is told: the rest of the round stays safe, and a token outliving its set does nothing.
TEST(ObserverSet, ListenersMayChangeTheSetWhileTheyAreTold) {
  auto set = std::make_unique<ObserverSet>();
  std::vector<std::string> heard;
  ObserverToken first, second, third, late;
  first = set->Add([&] {
    heard.push_back("first");
    first.reset();   // itself: its callback stays alive until it returns
    third.reset();   // one not yet told this round
    late = set->Add([&] { heard.push_back("late"); });
  });
  second = set->Add([&] { heard.push_back("second"); });
  third = set->Add([&] { heard.push_back("third"); });
  set->Notify();
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
  heard.clear();
  set->Notify();
  EXPECT_EQ(heard, (std::vector<std::string>{"second", "late"}));

  heard.clear();
  ObserverToken destroyer = set->Add([&] {
    heard.push_back("destroyer");
    set.reset();
  });
  ObserverToken after = set->Add([&] { heard.push_back("after"); });
  set->Notify();
  EXPECT_EQ(heard, (std::vector<std::string>{"second", "late", "destroyer"}));
  EXPECT_FALSE(after.active());
  after.reset();
  destroyer = ObserverToken();
}

// What the administrator touched survives a load; a reset lets the node's value back; a value is
// changed against what was read last, or last sent.
TEST(EditedValue, KeepsTheAdministratorsValueOverLoadsUntilReset) {
  int shown = 5;
  EditedValue<int> v(shown);
  EXPECT_FALSE(v.Changed());
  v.Load(10);
  EXPECT_EQ(shown, 10);
  EXPECT_FALSE(v.Changed());
  v.Set(20);
  v.Load(30);  // the node moved on while the administrator typed
  EXPECT_EQ(shown, 20);
  EXPECT_EQ(v.read(), 30);
  EXPECT_TRUE(v.touched());
  EXPECT_TRUE(v.Changed());
  v.Sent();
  EXPECT_FALSE(v.Changed());
  v.Set(30);
  v.Load(30);  // typed what the node holds meanwhile: nothing to send
  EXPECT_FALSE(v.Changed());
  v.Reset();
  EXPECT_EQ(shown, 30) << "a reset shows the node's value at the next load";
  v.Load(40);
  EXPECT_EQ(shown, 40);
  EXPECT_FALSE(v.touched());
}

TEST(ColorRef, RedIsTheLowByte) {
  EXPECT_EQ(Rgb(0, 0, 255), 0x00FF0000u);
  EXPECT_EQ(RedOf(0x00FF0000u), 0);
  EXPECT_EQ(BlueOf(0x00FF0000u), 255);
  EXPECT_EQ(GreenOf(Rgb(1, 2, 3)), 2);
  EXPECT_EQ(kColorBlue, 0x00FF0000u);
}

}  // namespace
}  // namespace kelm::console::testing
