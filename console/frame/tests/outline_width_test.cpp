// The outline's column with many arrays listed: a label that changes is measured alone, and the
// column still fits the widest label shown.
#include <gtest/gtest.h>

#include <QTreeWidgetItem>
#include <string>

#include "console/frame/tests/window_fixture.h"
#include "console/panes/tests/counting_style.h"

namespace kelm::console::ui {
namespace {

// The column's width from Qt's own measure of every shown label.
int FullMeasure(COutLineView* tree) {
  const int kept = tree->columnWidth(0);
  tree->resizeColumnToContents(0);
  const int full = tree->columnWidth(0);
  tree->setColumnWidth(0, kept);
  return full;
}

class ManyArrays : public Window {
 protected:
  static constexpr int kArrays = 400;
  ManyArrays() {
    FakeNode* k = agent.root.Child("K");
    for (int a = 0; a < kArrays; ++a) {
      FakeNode* arr = k->Folder("M" + std::to_string(a), kNodeIdeArray);
      arr->Add("name", "prw", "Data" + std::to_string(a));
      arr->Add("Status", "pr-", "0");
    }
  }
};

TEST_F(ManyArrays, AChangedLabelIsMeasuredAloneAndTheColumnStillFitsTheWidestLabel) {
  ASSERT_TRUE(Init());
  Pump();
  ASSERT_NE(Open("\\HOST7\\K\\M" + std::to_string(kArrays - 1)), nullptr);
  COutLineView* tree = app->panes()->outline();
  auto* style = new CountingStyle;
  style->setParent(tree);
  tree->setStyle(style);
  Pump();
  const std::string path = "\\HOST7\\K\\M7";
  QTreeWidgetItem* item = Item(path);
  ASSERT_NE(item, nullptr);
  const std::string longName(60, 'W');
  struct Case {
    const char* what;
    std::string name;
    bool measuredAlone;  // false: the widest label shrank, so every shown label is measured once
  };
  const Case cases[] = {
      {"a label that stays narrower than the column", "Data7x", true},
      {"a label wider than any other", longName, true},
      {"the widest label grows again", longName + "WW", true},
      {"the widest label shrinks back", "Data7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    agent.root.Child("K")->Child("M7")->Child("name")->value = c.name;
    style->measured = 0;
    app->doc()->root()->FindByPath(path)->Reload();
    Pump();
    EXPECT_EQ(item->text(0).toStdString(), c.name);
    if (c.measuredAlone) {
      EXPECT_LT(style->measured, 20);
    } else {
      EXPECT_LT(style->measured, 2 * kArrays);
    }
    EXPECT_EQ(tree->columnWidth(0), FullMeasure(tree));
  }
  // Rows that go or close give the column back to what is still shown.
  agent.root.Child("K")->Child("M7")->Child("name")->value = longName;
  app->doc()->root()->FindByPath(path)->Reload();
  Pump();
  const int wide = tree->columnWidth(0);
  Item("\\HOST7\\K")->setExpanded(false);
  Pump();
  EXPECT_LT(tree->columnWidth(0), wide);
  EXPECT_EQ(tree->columnWidth(0), FullMeasure(tree));
  Item("\\HOST7\\K")->setExpanded(true);
  Pump();
  EXPECT_EQ(tree->columnWidth(0), wide);
  agent.root.Child("K")->Remove("M7");
  app->doc()->root()->FindByPath("\\HOST7\\K")->Reload();
  Pump();
  EXPECT_EQ(Item(path), nullptr);
  EXPECT_LT(tree->columnWidth(0), wide);
  EXPECT_EQ(tree->columnWidth(0), FullMeasure(tree));
}

}  // namespace
}  // namespace kelm::console::ui
