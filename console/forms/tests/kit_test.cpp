// The form kit: the conversions every form uses, and the binder that shows a presenter's values
// without sending them back and sends what the administrator edits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <string>
#include <vector>

#include "console/controls/spin_edit_cell.h"
#include "console/forms/kit.h"

namespace kelm::console {
namespace {

TEST(FormKit, ConversionsKeepWhatTheCoreHolds) {
  // A view into a longer text ends where the view ends; UTF-8 stays UTF-8.
  const std::string text = "Array 1 \xC3\xA9t\xC3\xA9 and more";
  // The view covers only the first seven bytes, so the conversion must stop at the view's end
  // rather than read on to the terminating zero.
  EXPECT_EQ(Q(std::string_view(text).substr(0, 7)), QStringLiteral("Array 1"));
  // Each two-byte UTF-8 sequence becomes one QChar, so QString index 8 starts right after "Array 1
  // ".
  EXPECT_EQ(Q(text).mid(8, 3), QString::fromUtf8("\xC3\xA9t\xC3\xA9").left(3));
  EXPECT_EQ(S(Q(text)), text);
  struct Case {
    ColorRef ref;
    QColor colour;
  } cases[] = {
      {0x000000FF, QColor(255, 0, 0)},
      {0x0000FF00, QColor(0, 255, 0)},
      {0x00FF0000, QColor(0, 0, 255)},
      {0x00102030, QColor(0x30, 0x20, 0x10)},
  };
  for (const Case& c : cases) EXPECT_EQ(ToQColor(c.ref), c.colour) << std::hex << c.ref;
}

// What a presenter holds, and what the form sent it.
struct Model {
  std::string name = "Data";
  bool on = true;
  int level = 2;
  int count = 7;
  int block = 16;
  bool editable = false;
  std::vector<std::string> sent;
};

class BinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    edit = new QLineEdit(&form);
    box = new QCheckBox(QStringLiteral("On"), &form);
    list = new QComboBox(&form);
    list->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    spin = new QSpinBox(&form);
    spin->setRange(0, 100);
    slider = new QSlider(&form);
    slider->setRange(0, 100);
    cell = Cell("Block", &form);
    label = new QLabel(&form);
    bind.Edit(edit, [this] { return m.name; }, [this](const std::string& t) { m.sent.push_back("name " + t); });
    bind.Checked(box, [this] { return m.on; }, [this](bool on) { m.sent.push_back(on ? "on" : "off"); });
    bind.Choice(list, [this] { return m.level; }, [this](int i) { m.sent.push_back("level " + std::to_string(i)); });
    bind.Number(spin, [this] { return m.count; }, [this](int v) { m.sent.push_back("count " + std::to_string(v)); });
    bind.Number(slider, [this] { return m.count; }, [this](int v) { m.sent.push_back("rate " + std::to_string(v)); });
    // The cell takes its range from a separate function, called alongside the value; the test
    // below expects one step up from 16 to give 32.
    bind.Number(
        cell, [this] { return m.block; }, [] { return Binder::CellRange{4, 64, 2, controls::kSpinPower}; },
        [this](int v) { m.sent.push_back("block " + std::to_string(v)); });
    bind.Text(label, [this] { return m.name + " shown"; });
    // A single getter enables or disables both the edit and the list.
    bind.Enabled({edit, list}, [this] { return m.editable; });
    form.show();
  }
  Model m;
  QWidget form;
  Binder bind{&form};
  QLineEdit* edit;
  QCheckBox* box;
  QComboBox* list;
  QSpinBox* spin;
  QSlider* slider;
  controls::CSpinEditCell* cell;
  QLabel* label;
};

TEST_F(BinderTest, ShowingWritesEveryControlAndSendsNothing) {
  // The second round runs with every value changed, proving Show rewrites each control and still
  // calls no setter.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    bind.Show();
    EXPECT_EQ(edit->text(), Q(m.name));
    EXPECT_EQ(box->isChecked(), m.on);
    EXPECT_EQ(list->currentIndex(), m.level);
    EXPECT_EQ(spin->value(), m.count);
    EXPECT_EQ(slider->value(), m.count);
    EXPECT_EQ(cell->GetValue(), m.block);
    EXPECT_EQ(label->text(), Q(m.name + " shown"));
    EXPECT_EQ(edit->isEnabled(), m.editable);
    EXPECT_EQ(list->isEnabled(), m.editable);
    EXPECT_TRUE(m.sent.empty()) << m.sent.front();
    // The presenter's values change; the next show writes them, still without sending.
    m = Model{"Backup", false, 0, 42, 32, true, {}};
  }
}

// Each edit sends exactly one value: X appended to Data, the box turned off, Up from level 2
// giving 1, the spin box and slider both going from 7 to 8, and the cell going from 16 to 32.
TEST_F(BinderTest, TheAdministratorsEditsAreSent) {
  m.editable = true;
  bind.Show();
  edit->setFocus();
  edit->end(false);
  QTest::keyClicks(edit, QStringLiteral("X"));
  QTest::mouseClick(box, Qt::LeftButton);
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Up);
  spin->setFocus();
  QTest::keyClick(spin, Qt::Key_Up);
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Up);
  cell->edit()->setFocus();
  QTest::keyClick(cell->edit(), Qt::Key_Up);  // 16 doubles
  EXPECT_EQ(m.sent, (std::vector<std::string>{"name DataX", "off", "level 1", "count 8", "rate 8", "block 32"}));
}

// Showing the same text again must leave the caret at 2, so Show does not rewrite an edit whose
// text already matches.
TEST_F(BinderTest, AnEditShowingTheSameTextKeepsTheCaret) {
  bind.Show();
  edit->setCursorPosition(2);
  bind.Show();
  EXPECT_EQ(edit->cursorPosition(), 2);
  m.name = "Other";
  bind.Show();
  EXPECT_EQ(edit->text(), QStringLiteral("Other"));
}

// Each key makes the text five letters long, the setter trims it back to Data, and the nested Show
// neither loops nor shows twice. Four shows result: the first plus one for each of the three keys.
TEST_F(BinderTest, APresenterThatAnswersAnEditByChangingIsShownOnce) {
  // The presenter trims what is typed and tells the form at once, as the pages do.
  int shows = 0;
  Binder other(&form);
  auto* typed = new QLineEdit(&form);
  other.Custom([&] { ++shows; });
  other.Edit(typed, [this] { return m.name; }, [&](const std::string& t) {
    m.name = t.substr(0, 4);
    other.Show();
  });
  other.Show();
  typed->setFocus();
  typed->end(false);
  QTest::keyClicks(typed, QStringLiteral("abc"));
  EXPECT_EQ(typed->text(), QStringLiteral("Data"));
  EXPECT_EQ(shows, 4);  // the first show and one per key
}

}  // namespace
}  // namespace kelm::console
