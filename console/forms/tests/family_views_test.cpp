// The Qt forms of the agent's settings page, the RAID system page and the IDE family's pages: what
// they show and read aloud, and a screenshot of each kept as a test artefact.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QLabel>
#include <QTest>

#include "console/forms/tests/form_test.h"
#include "console/controls/time_edit.h"
#include "console/forms/agent/agent_forms.h"
#include "console/forms/ide/ide_forms.h"
#include "console/core/pages/iop/disk_page.h"
#include "console/forms/painted_form.h"

namespace kelm::console::testing {
namespace {

using namespace pages;

// Builds a fake agent tree before each test: root properties and methods, a RAID system folder,
// and an IDE controller MV0 holding Array1 and Channel0\Disk0. The tests later open these by the
// paths "RAID", "MV0\\Array1" and "MV0\\Channel0\\Disk0".
class FamilyViewsTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    FakeNode& r = agent.root;
    // Each row is a property name and its value, added to the root with the same flag string.
    const char* values[][2] = {{"FileVersion", "2.10"},
                               {"bEmailEnable", "1"},
                               {"ReceiptorList", "\"Doe, John\" <j@x.y>,\"Ann\" <a@b.c>"},
                               {"SMTPServer", "mail.example"},
                               {"EmailID", "\"Kelm\" <kelm@x.y>"},
                               {"IPAddress", "127.0.0.1"},
                               {"NTEventLog", "1"},
                               {"GetEmailInterval", "3"},
                               {"EmailProtection", "1"},
                               {"TestEvent", "523"}};
    // The receiptor list holds two entries, and the first has a comma inside its quoted display
    // name.
    for (auto& v : values) r.Add(v[0], "prw", v[1]);
    for (const char* m : {"SetProperty", "AddReceiptor", "DelReceiptor", "SetEmailNoticeList", "SetReportNoticeList",
                          "SetVerifySchedule", "GetEmailNoticeList", "GetReportNoticeList", "GetVerifySchedule"}) {
      r.Add(m, "m--", "64");
    }
    // Partial replies the fake agent gives when these methods are asked. The schedule reply is the
    // one the schedule test expects to read as weekly, SUNDAY, 22:00.
    agent.answers["GetEmailNoticeList"].partials = {"GetEmailNoticeList@0@3@256@257@530"};
    agent.answers["GetReportNoticeList"].partials = {"GetReportNoticeList@0@1@523"};
    agent.answers["GetVerifySchedule"].partials = {"GetVerifySchedule@0@1@2@0@22@0"};
    FakeNode* sys = r.Folder("RAID", kNodeRaidSystem);
    sys->Add("Type", "pr-", "VELKARI SorventicRAID");
    sys->Add("ComportStatus", "prv", "Connected");
    sys->Add("FileVersion", "pr-", "1.07");
    sys->Add("connectComPort", "m--", "64");
    sys->Add("disconnectComPort", "m--", "64");
    FakeNode* c = r.Folder("MV0", kNodeIdeController);
    const char* cv[][2] = {{"IRQ", "11"},       {"HardWare", "MV-133"}, {"BMB", "0xD000"},     {"RBA", "0xC8000"},
                           {"DV", "1.20"},      {"GetSmart", "1"},      {"GetPCIBus", "25"},   {"GetCachePolicy", "1"},
                           {"GetDisableHotSpare", "0"}, {"GetMaintenanceRate", "16"}};
    for (auto& v : cv) c->Add(v[0], "prv", v[1]);
    for (const char* m : {"SetSmart", "SetPCIBus", "SetCachePolicy", "SetDisableHotSpare", "SetMaintenanceRate"}) {
      c->Add(m, "m--", "64");
    }
    FakeNode* a = c->Folder("Array1", kNodeIdeArray);
    const char* av[][2] = {{"RAID_Mode", "STRIPING"}, {"Size", "19.1 GB"}, {"percent", "37"}, {"Status", "256"},
                           {"Block Size", "64 (kb)"}, {"Cyls", "2491"},    {"Heads", "255"},  {"Sectors", "63"}};
    for (auto& v : av) a->Add(v[0], "prv", v[1]);
    // The disk sits two folders down, under the channel, so its path carries both folder names.
    FakeNode* d = c->Folder("Channel0", kNodeIdeChannel)->Folder("Disk0", kNodeIdeDisk);
    const char* dv[][2] = {{"model", "QM-2000"},  {"Size", "9.5 GB"}, {"Status", "512"}, {"Rebuild", "1"},
                           {"Timing_Mode", "UDMA Mode 5"}, {"smart", "Functional"}};
    for (auto& v : dv) d->Add(v[0], "prv", v[1]);
    // Start runs only after the whole tree is added, so every node the tests open exists by then.
    Start();
  }

  // What a screenshot of the form shows an administrator: each value in a label of its own, and
  // every caption and value whole, inside the form (nothing cut off).
  static void ExpectShown(QWidget& form, std::initializer_list<const char*> values) {
    QStringList shown;
    const QRect inside = form.rect();
    for (auto* w : form.findChildren<QWidget*>()) {
      // isVisibleTo asks about visibility relative to the form, so the check works whether or not
      // the form itself is on screen yet.
      if (!w->isVisibleTo(&form)) continue;
      QString text;
      // For a check box, the indicator and the gap after it are taken off the width. For example,
      // a width of 150 with a 13-pixel indicator and 6-pixel spacing leaves 131 pixels for the
      // text.
      int room = w->width();
      if (auto* l = qobject_cast<QLabel*>(w)) {
        text = l->text();
        // Only labels count as shown values; buttons are checked for fit and placement but never
        // added to the list.
        shown << text;
      } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        text = b->text();
        if (b->inherits("QCheckBox")) {
          room -= w->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                  w->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
        }
      }
      // Widgets that are neither labels nor buttons, and those with empty text, are skipped.
      if (text.isEmpty()) continue;
      // The rectangle is taken in the form's coordinates so it can be compared with the form's own
      // rect.
      const QRect at(w->mapTo(&form, QPoint(0, 0)), w->size());
      EXPECT_TRUE(inside.contains(at)) << text.toStdString() << " lies outside the form";
      EXPECT_GE(room, w->fontMetrics().horizontalAdvance(text)) << text.toStdString() << " is cut off";
    }
    for (const char* v : values) {
      EXPECT_TRUE(shown.contains(QString::fromUtf8(v))) << v << " is not shown; shown: "
                                                       << shown.join(QStringLiteral(" | ")).toStdString();
    }
  }
  // Returns the first child of type W whose accessible name matches. When none matches, it records
  // a non-fatal failure and returns null, which is why callers wrap it in an if.
  template <typename W>
  static W* Control(QWidget& form, const char* name) {
    for (auto* w : form.findChildren<W*>()) {
      if (w->accessibleName() == QString::fromUtf8(name)) return w;
    }
    ADD_FAILURE() << "no control " << name;
    return nullptr;
  }
};

// Each block builds its own page and form in a scope, so both are destroyed before the next page
// is built on the same document.
TEST_F(FamilyViewsTest, ScreenshotsOfTheAgentSystemAndIdePages) {
  {
    AgentSettingsPage page(*doc);
    CRAIDMachineView form(page);
    form.presenter().ShowNode(Agent());
    Pump();
    QApplication::processEvents();
    auto* sender = form.findChild<QLineEdit*>();
    ASSERT_NE(sender, nullptr);
    // A count of 2 shows the list was split at the comma between entries and not at the one inside
    // the first quoted name.
    EXPECT_EQ(form.presenter().controls().recipients.size(), 2u);
    bool logSwitch = false;
    for (auto* b : form.findChildren<QAbstractButton*>()) {
      // The flag is ORed over all buttons, so it ends true if any button with this name is
      // checked; the agent's NTEventLog value is 1.
      logSwitch |= b->accessibleName() == QStringLiteral("Write events to the system log") && b->isChecked();
    }
    EXPECT_TRUE(logSwitch);
    Shot(form, "agent", QSize(1000, 720));
  }
  {
    RaidSystemPage page(*doc);
    CRAIDSystemView form(page);
    form.presenter().ShowNode(Open("RAID"));
    Shot(form, "raid-system", QSize(500, 200));
    // These are the RAID folder's three property values, each expected in a label of its own.
    ExpectShown(form, {"VELKARI SorventicRAID", "Connected", "1.07"});
  }
  {
    IdeControllerPage page(*doc);
    CMaroveltCtrlrView form(page);
    form.presenter().ShowNode(Open("MV0"));
    Shot(form, "ide-controller", QSize(760, 360));
    // The controller's IRQ, BMB, RBA, DV and HardWare values.
    ExpectShown(form, {"11", "0xD000", "0xC8000", "1.20", "MV-133"});
    // The settings as the controller holds them.
    const struct {
      const char* name;
      bool checked;
    } checks[] = {{"Enable S.M.A.R.T Check", true},
                  {"Enable Hard Disks' Write Cache", true},
                  {"Disable Hot Spare/Auto Rebuild", false}};
    for (const auto& c : checks) {
      if (auto* box = Control<QAbstractButton>(form, c.name)) {
        EXPECT_EQ(box->isChecked(), c.checked) << c.name;
      }
    }
    // The sliders carry GetMaintenanceRate 16 and GetPCIBus 25 unchanged.
    if (auto* rate = Control<QSlider>(form, "Rebuild Rate")) {
      EXPECT_EQ(rate->value(), 16);
    }
    if (auto* pci = Control<QSlider>(form, "PCI Bus Utilization")) {
      EXPECT_EQ(pci->value(), 25);
    }
  }
  {
    IdeArrayPage page(*doc);
    CPaintedForm form(page, QStringLiteral("Array"));
    form.presenter().ShowNode(Open("MV0\\Array1"));
    form.resize(500, 260);
    // The array's percent of 37 is expected to appear in the painted text "Synchronizing 37%".
    EXPECT_TRUE(form.paintedTexts().contains(QStringLiteral("Synchronizing 37%")));
    Shot(form, "ide-array", QSize(500, 260));
  }
  {
    IdeDiskPage page(*doc);
    CPaintedForm form(page, QStringLiteral("Disk"));
    // The parent channel is opened before its disk, here and in the read-aloud test.
    Open("MV0\\Channel0");
    form.presenter().ShowNode(Open("MV0\\Channel0\\Disk0"));
    form.resize(500, 260);
    // The disk's data sets Rebuild to 1, and the form's accessible description is expected to
    // carry "(Rebuilding)".
    EXPECT_TRUE(form.accessibleDescription().contains(QStringLiteral("(Rebuilding)")));
    Shot(form, "ide-disk", QSize(500, 260));
  }
}

// The schedule's buttons, weekday list, time editor and count reach the presenter and what Apply sends.
TEST_F(FamilyViewsTest, TheScheduleControlsSendWhatTheyShow) {
  AgentSettingsPage page(*doc);
  CRAIDMachineView form(page);
  form.presenter().ShowNode(Agent());
  Pump();
  // Looks a widget up by accessible name. On a miss it fails without stopping and returns null.
  const auto named = [&](const QString& name) -> QWidget* {
    for (auto* w : form.findChildren<QWidget*>()) {
      if (w->accessibleName() == name) return w;
    }
    ADD_FAILURE() << "nothing reads as " << name.toStdString();
    return nullptr;
  };
  // Marks the length of the agent's invoked log before clicking, so Invoked returns only the calls
  // this Apply caused.
  const auto apply = [&] {
    const std::size_t mark = agent.invoked.size();
    if (auto* b = qobject_cast<QPushButton*>(named(QStringLiteral("Apply verify schedule")))) b->click();
    return Invoked(mark);
  };
  auto* weekday = qobject_cast<QComboBox*>(named(QStringLiteral("Weekday")));
  auto* time = qobject_cast<controls::CTimeEdit*>(named(QStringLiteral("Time")));
  ASSERT_TRUE(weekday && time);
  // As read: weekly, SUNDAY, 22:00.
  EXPECT_EQ(weekday->currentText(), QStringLiteral("SUNDAY"));
  EXPECT_EQ(time->hourEdit()->text(), QStringLiteral("22"));
  // setCurrentIndex does not emit activated, because Qt emits that signal only for a user's
  // choice. The signal is therefore emitted by hand to act like one.
  weekday->setCurrentIndex(3);
  emit weekday->activated(3);
  time->minuteEdit()->setText(QStringLiteral("15"));
  // The weekly schedule sends the weekday index 3, the unchanged hour 22 and the new minute 15,
  // then reads the schedule back.
  EXPECT_EQ(apply(), (std::vector<std::string>{"\\|SetVerifySchedule@1@2@3@22@15", "\\|GetVerifySchedule@"}));

  static_cast<QAbstractButton*>(named(QStringLiteral("Every n hours")))->click();
  qobject_cast<QSpinBox*>(named(QStringLiteral("Every")))->setValue(6);
  // After switching to every n hours, the field after the first one is 5 and the count 6 follows,
  // with no weekday or time.
  EXPECT_EQ(apply(), (std::vector<std::string>{"\\|SetVerifySchedule@1@5@6", "\\|GetVerifySchedule@"}));
}

// The channel page, which the IDE channels show too, paints the background and nothing else.
TEST_F(FamilyViewsTest, TheChannelPagePaintsOnlyItsBackground) {
  ChannelPage page(*doc);
  CPaintedForm form(page, QStringLiteral("Channel"));
  form.presenter().ShowNode(Open("MV0\\Channel0"));
  form.resize(300, 200);
  form.show();
  QApplication::processEvents();
  // A channel has no painted texts at all.
  EXPECT_TRUE(form.paintedTexts().isEmpty());
  const QImage image = form.grab().toImage();
  const QColor background = ToQColor(doc->display().backgroundColor);
  // Samples every seventh pixel in both directions. On the 300 by 200 form that is 43 columns by
  // 29 rows, and the ASSERT stops at the first pixel that differs from the background.
  for (int y = 0; y < image.height(); y += 7) {
    for (int x = 0; x < image.width(); x += 7) ASSERT_EQ(image.pixelColor(x, y), background) << x << "," << y;
  }
}

}  // namespace
}  // namespace kelm::console::testing

namespace kelm::console::testing {
namespace {

using namespace pages;

// Every accessible name below a widget, as a screen reader walking the page reads them.
void Names(QAccessibleInterface* node, QStringList& out, int depth = 0) {
  // The depth cap of 20 bounds the recursion. An invisible node's own name is left out, but its
  // children are still walked.
  if (!node || !node->isValid() || depth > 20) return;
  if (!node->state().invisible) out << node->text(QAccessible::Name);
  for (int i = 0; i < node->childCount(); ++i) Names(node->child(i), out, depth + 1);
}
QStringList Names(QWidget& form) {
  QStringList out;
  Names(QAccessible::queryAccessibleInterface(&form), out);
  return out;
}

// What the forms show is what a screen reader reads: the values of the captioned labels and every
// text of a painted page.
TEST_F(FamilyViewsTest, EveryValueShownIsReadAloud) {
  // Resizes, shows and lets the form settle before reading names, so layout and any agent replies
  // are in place.
  const auto check = [&](QWidget& form, QSize size, std::initializer_list<const char*> values) {
    form.resize(size);
    form.show();
    Pump();
    QApplication::processEvents();
    const QStringList names = Names(form);
    for (const char* v : values) {
      EXPECT_TRUE(names.contains(QString::fromUtf8(v))) << form.accessibleName().toStdString() << ": " << v << " is not read; read: "
                                                       << names.join(QStringLiteral(" | ")).toStdString();
    }
  };
  {
    AgentSettingsPage page(*doc);
    CRAIDMachineView form(page);
    form.presenter().ShowNode(Agent());
    check(form, QSize(760, 700), {"2.10", "127.0.0.1"});
  }
  {
    RaidSystemPage page(*doc);
    CRAIDSystemView form(page);
    form.presenter().ShowNode(Open("RAID"));
    check(form, QSize(500, 200), {"VELKARI SorventicRAID", "Connected", "1.07"});
  }
  {
    IdeArrayPage page(*doc);
    CPaintedForm form(page, QStringLiteral("Array"));
    form.presenter().ShowNode(Open("MV0\\Array1"));
    // The array's painted status text and its size.
    check(form, QSize(500, 260), {"Synchronizing 37%", "19.1 GB"});
  }
  {
    IdeDiskPage page(*doc);
    CPaintedForm form(page, QStringLiteral("Disk"));
    Open("MV0\\Channel0");
    form.presenter().ShowNode(Open("MV0\\Channel0\\Disk0"));
    // The disk's model and size, both taken from the disk folder's properties.
    check(form, QSize(500, 260), {"QM-2000", "9.5 GB"});
  }
}

// A painted page whose texts the test sets.
class ScriptedPage : public PagePresenter {
 public:
  using PagePresenter::PagePresenter;
  // Clears the list, then lays each text in its own 20-pixel row from x 10 to 200. The second text
  // gets {10, 20, 200, 40}, which is the 190 by 20 rectangle the test expects. The colon is drawn
  // with the extra argument 300, and the test expects it not to become an accessible child.
  void Paint(DrawList& out, int, int) override {
    out.Clear();
    int y = 0;
    for (const auto& t : texts) out.Text({10, y, 200, y + 20}, t, 0), y += 20;
    out.Text({210, 0, 220, 20}, ":", 0, 300);
  }
  // Exposes the protected Changed so a test can tell the form the texts moved on.
  void Notify() { Changed(); }
  std::vector<std::string> texts;
};

// A global, because installUpdateHandler takes a plain function pointer that cannot capture state.
std::vector<std::pair<QAccessible::Event, QString>> told;
void Record(QAccessibleEvent* e) {
  QAccessibleInterface* i = e->accessibleInterface();
  // Only static-text events are kept, along with the name the text had when the event arrived.
  if (i && i->role() == QAccessible::StaticText) told.emplace_back(e->type(), i->text(QAccessible::Name));
}

// The painted texts are accessible static texts placed where they are painted, and stay current:
// a changed text is read with its new name, and, while a reader listens, is told as a new name, a
// new one as created, one that goes as destroyed.
TEST_F(FamilyViewsTest, APaintedPageTellsItsTextsAndTheirChanges) {
  ScriptedPage page(*doc);
  page.texts = {"Functional", "9.5 GB"};
  CPaintedForm form(page, QString());
  form.resize(300, 100);
  form.show();
  QApplication::processEvents();
  // The previous handler is kept and put back at the end of the test.
  const auto previous = QAccessible::installUpdateHandler(Record);
  told.clear();
  QAccessibleInterface* pageRoot = QAccessible::queryAccessibleInterface(&form);
  // Two texts give two children; the colon adds none.
  ASSERT_EQ(pageRoot->childCount(), 2);  // the light colon is not read
  QAccessibleInterface* second = pageRoot->child(1);
  EXPECT_EQ(second->role(), QAccessible::StaticText);
  EXPECT_EQ(second->text(QAccessible::Name), QStringLiteral("9.5 GB"));
  // The accessible rectangle is in screen coordinates, so the painted spot is mapped through
  // mapToGlobal.
  EXPECT_EQ(second->rect(), QRect(form.mapToGlobal(QPoint(10, 20)), QSize(190, 20)));
  EXPECT_EQ(pageRoot->indexOfChild(second), 1);
  EXPECT_EQ(second->parent(), pageRoot);

  // Each step replaces the texts and lists the events expected. A changed text gives a name
  // change, an added one gives a creation, and each removed one gives its own destruction, in
  // order. The last step repeats the texts unchanged and expects no events.
  const struct {
    std::vector<std::string> texts;
    std::vector<std::pair<QAccessible::Event, QString>> told;
  } steps[] = {
      {{"Failed", "9.5 GB"}, {{QAccessible::NameChanged, QStringLiteral("Failed")}}},
      {{"Failed", "9.5 GB", "(Rebuilding)"}, {{QAccessible::ObjectCreated, QStringLiteral("(Rebuilding)")}}},
      {{"Failed"}, {{QAccessible::ObjectDestroyed, QStringLiteral("9.5 GB")},
                    {QAccessible::ObjectDestroyed, QStringLiteral("(Rebuilding)")}}},
      {{"Failed"}, {}},
  };
  for (const auto& step : steps) {
    told.clear();
    page.texts = step.texts;
    page.Notify();
    // Qt hands events on only while assistive technology listens (the bus test covers that).
    if (QAccessible::isActive()) {
      EXPECT_EQ(told, step.told);
    }
    QStringList names;
    for (int i = 0; i < pageRoot->childCount(); ++i) names << pageRoot->child(i)->text(QAccessible::Name);
    QStringList want;
    for (const auto& t : step.texts) want << QString::fromStdString(t);
    // The children's names are checked on every step, whether or not events are delivered.
    EXPECT_EQ(names, want);
  }
  QAccessible::installUpdateHandler(previous);
}

}  // namespace
}  // namespace kelm::console::testing
