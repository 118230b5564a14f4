// The outline and the list pane made alone, without the main window, on the scripted agent: what
// they tell through their signals is what the window wires.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "console/core/tests/console_test_support.h"
#include "console/panes/content_view.h"
#include "console/panes/outline_view.h"
#include "console/panes/pane_host.h"

namespace kelm::console::ui {
namespace {

class Host : public PaneHost {
 public:
  explicit Host(CDremmoralDoc& doc) : cache_(doc) {}
  NodeCache& cache() override { return cache_; }
  QColor BackgroundColour() const override { return Qt::white; }
  QColor TextColour() const override { return Qt::black; }
  QFont PaneFont() const override { return QApplication::font(); }

 private:
  NodeCache cache_;
};

class PanesAlone : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ValidProfile();
    DocumentOptions opts;
    opts.channelFactory = agent.Factory();
    opts.programPath = "/opt/kelm/bin/kelm";
    doc = std::make_unique<CDremmoralDoc>(ui, *loop, clock, opts);
    // As in the window: the cache hears the hints first, then the list, then the outline.
    host = std::make_unique<Host>(*doc);
    list = std::make_unique<CContentView>(*doc, host.get());
    outline = std::make_unique<COutLineView>(*doc, host.get());
    list->resize(600, 300);
    list->show();
    doc->OnInitialUpdate();
    PumpAll();
  }
  void TearDown() override {
    outline.reset();
    list.reset();
    host.reset();
  }
  void PumpAll() {
    Pump();
    QApplication::processEvents();
  }
  // Selects the node in the outline, opening the way to it as the agent answers.
  bool SelectInOutline(CPea* node) {
    for (int i = 0; i < 10; ++i) {
      if (outline->SelectNode(node)) return true;
      PumpAll();
    }
    return false;
  }

  std::unique_ptr<Host> host;
  std::unique_ptr<CContentView> list;
  std::unique_ptr<COutLineView> outline;
};

TEST_F(PanesAlone, OutlineSelectionListsTheFolderAndTheListTellsItsOwnSelectionMenuAndDoubleClick) {
  CVirtualFolder* controller = Node("\\HOST7\\Controller0");
  ASSERT_NE(controller, nullptr);
  QSignalSpy outlineSelected(outline.get(), &COutLineView::nodeSelected);

  ASSERT_TRUE(SelectInOutline(controller));
  PumpAll();
  ASSERT_FALSE(outlineSelected.isEmpty());
  EXPECT_EQ(outlineSelected.last().at(0).value<CPea*>(), controller);

  // The document's current node reached the list: it lists the controller's array.
  CVirtualFolder* array = Node("\\HOST7\\Controller0\\Array1");
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(list->folder(), controller);
  QListWidgetItem* item = list->ItemOf(array);
  ASSERT_NE(item, nullptr);

  QSignalSpy listSelected(list.get(), &CContentView::nodeSelected);
  QSignalSpy menu(list.get(), &CContentView::nodeMenuRequested);
  QSignalSpy activated(list.get(), &CContentView::nodeActivated);
  list->setCurrentItem(item);
  ASSERT_FALSE(listSelected.isEmpty());
  EXPECT_EQ(listSelected.last().at(0).value<CPea*>(), array);

  // A right click on the item asks for its menu; on the empty area, for the folder's.
  const QPoint at = list->visualItemRect(item).center();
  list->ShowContextMenu(at, QPoint(7, 9));
  list->ShowContextMenu(QPoint(590, 290), QPoint(1, 2));
  ASSERT_EQ(menu.size(), 2);
  EXPECT_EQ(menu.at(0).at(0).value<CPea*>(), array);
  EXPECT_EQ(menu.at(0).at(1).toPoint(), QPoint(7, 9));
  EXPECT_EQ(menu.at(1).at(0).value<CPea*>(), controller);

  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_EQ(activated.size(), 1);
  EXPECT_EQ(activated.at(0).at(0).value<CPea*>(), array);
}

}  // namespace
}  // namespace kelm::console::ui
