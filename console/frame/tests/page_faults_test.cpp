// The property pages as an administrator reaches them: the node selected in the outline, the page
// the property pane shows for it, and the page's own widgets typed into and clicked.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QFontDialog>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <set>

#include "console/controls/ip_address_edit.h"
#include "console/core/pages/console/account_pages.h"
#include "console/core/strings.h"
#include "console/dialogs/console_dialogs.h"
#include "console/dialogs/font_dialog.h"
#include "console/forms/painted_form.h"
#include "console/forms/agent/agent_forms.h"
#include "console/forms/console/console_forms.h"
#include "console/forms/ide/ide_forms.h"
#include "console/forms/iop/iop_forms.h"
#include "console/forms/serial/serial_forms.h"
#include "console/art/art.h"
#include "console/frame/tests/window_fixture.h"

namespace kelm::console::ui {
namespace {

class PageFaults : public Window {
 protected:
  PageFaults() {
    FakeNode& host = agent.root;
    agent.AddUsers(&host, {{"alice", 6}, {"bob", 4}});

    FakeNode* iop = host.Folder("IOP1", kNodeIopController);
    iop->Add("IsQx6", "pr-", "1");
    iop->Add("CreateArray", "m--", "60");
    FakeNode* ch = iop->Folder("Channel0", kNodeChannel);
    for (int i = 0; i < 2; ++i) {
      FakeNode* d = ch->Folder("Disk" + std::to_string(i), kNodeIopDisk);
      d->Add("model", "pr-", "QD-100" + std::to_string(i));
      d->Add("Status", "pr-", "256");
      d->Add("handle", "pr-", std::to_string(11 + i) + ";6");
    }
    for (int i = 0; i < 2; ++i) {
      FakeNode* a = iop->Folder("Array" + std::to_string(i), kNodeIopArray);
      a->Add("name", "prw", "Data" + std::to_string(i));
      a->Add("RAID_Mode", "pr-", "RAID1(MIRROR)");
      a->Add("Status", "pr-", "0");
      a->Add("GetAutoSeqRandDet", "pr-", "0");
      a->Add("SetAutoSeqRandDet", "m--", "60");
    }
    FakeNode* encl = iop->Folder("Enclosure", kNodeEnclosure);
    encl->Add("HardwareType", "pr-", "0");
    encl->Add("NumEnclosures", "pr-", "1");
    FakeNode* box = encl->Folder("Sensor0", kNodeSensorGroup);
    box->Add("Channel", "pr-", "0");
    box->Add("Temperature", "prv", "100");
    box->Add("FanRPM", "prv", "3000");
    box->Add("Power5VStatus", "prv", "5000");
    box->Add("Power12VStatus", "prv", "12000");

    FakeNode* sc = host.Folder("SC0", kNodeSerialController);
    sc->Add("CreateArray", "m--", "60");
    for (int i = 0; i < 3; ++i) {
      FakeNode* d = sc->Folder("ch" + std::to_string(i), kNodeIdeChannel)->Folder("Disk" + std::to_string(i), kNodeSerialDisk);
      d->Add("Channel", "pr-", std::to_string(i));
      d->Add("model", "pr-", "QS-" + std::to_string(i));
      d->Add("Status", "prv", "256");
    }
    FakeNode* sa = sc->Folder("Array1", kNodeSerialArray);
    sa->Add("RAID_Mode", "pr-", "RAID5(PARITY-DISTRIBUTED)");
    sa->Add("Status", "prv", "0");
    sa->Add("ArrayExpansion", "m--", "60");
    sa->Add("ArrayConversion", "m--", "60");

    FakeNode* k = host.Child("K");
    for (const char* m : {"SetSmart", "SetPCIBus"}) k->Add(m, "m--", "64");
    k->Add("GetSmart", "prv", "0");
    FakeNode* a = k->Child("A");
    a->Add("RebuildArray", "m--", "64");
    for (int i = 0; i < 2; ++i) {
      FakeNode* d = a->Folder("D" + std::to_string(i), kNodeIdeDisk);
      d->Add("model", "pr-", "QM-200" + std::to_string(i));
      d->Add("Status", "pr-", "512");
      d->Add("handle", "pr-", "h" + std::to_string(i));
    }
  }

  template <class View>
  View* Show(const std::string& path) {
    return ShownForm<View>(path);
  }
  void Select(const std::string& path) {
    if (QTreeWidgetItem* item = Open(path)) app->panes()->outline()->setCurrentItem(item);
    Pump();
  }
  CVirtualFolder* Node(const std::string& path) { return app->doc()->root()->FindByPath(path); }
  template <class W>
  static W* Named(QWidget* form, const QString& name) {
    for (W* w : form->findChildren<W*>()) {
      if (w->accessibleName() == name) return w;
    }
    ADD_FAILURE() << "no widget named " << name.toStdString();
    return nullptr;
  }
  static QAbstractButton* Button(QWidget* form, const QString& caption) {
    for (auto* b : form->findChildren<QAbstractButton*>()) {
      if (b->text() == caption) return b;
    }
    ADD_FAILURE() << "no button " << caption.toStdString();
    return nullptr;
  }
  // The user page's three edits, in the form's order: name, password, confirmation.
  static QList<QLineEdit*> UserEdits(QWidget* form) { return form->findChildren<QLineEdit*>(); }
  std::vector<std::string> InvokedSince(std::size_t mark) {
    Pump();
    return std::vector<std::string>(agent.invoked.begin() + static_cast<long>(mark), agent.invoked.end());
  }
  int Count(const std::string& text) const { return static_cast<int>(std::count(boxes.begin(), boxes.end(), text)); }
  // Message boxes are recorded and answered as the fixture does.
  void Record() {
    app->ui().messageOverride = [this](const MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return r.buttons == MsgButtons::YesNo ? kIdYes : kIdOk;
    };
  }
  // A console-made array under IOP1 with the first `disks` of its channel placed in it.
  void NewIopArray(int disks) {
    Open("\\HOST7\\IOP1\\Channel0\\Disk1");
    Select("\\HOST7\\IOP1");
    app->frame()->OnCommand(kCmdCreateArray);
    Pump();
    for (int i = 0; i < disks; ++i) {
      Select("\\HOST7\\IOP1\\Channel0\\Disk" + std::to_string(i));
      app->frame()->OnCommand(kCmdAddToNewArray);
      Pump();
    }
  }
  const std::string noNewPassword = std::string(LoadString(178));
};

// A password typed and erased again is no new password: nothing goes out for an existing account,
// and a new account is asked whether it is meant to have none.
TEST_F(PageFaults, AnErasedPasswordIsNoPassword) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  struct Case {
    const char* password;  // typed into "Password:", then erased when it ends in '\b'
    const char* confirm;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"x\b", "", {}},
      {"", "y\b", {}},
      {"ab\b\b", "c\b", {}},
      {"pw", "pw", {"\\Users\\alice|password@pw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password) + " / " + c.confirm);
    auto* form = Show<pages::CUserView>("\\HOST7\\Users\\alice");
    ASSERT_TRUE(form);
    const auto edits = UserEdits(form);
    ASSERT_EQ(edits.size(), 3);
    for (int e = 1; e <= 2; ++e) {
      for (char ch : std::string(e == 1 ? c.password : c.confirm)) {
        if (ch == '\b') {
          QTest::keyClick(edits[e], Qt::Key_Backspace);
        } else {
          QTest::keyClick(edits[e], ch);
        }
      }
    }
    const std::size_t mark = agent.invoked.size();
    boxes.clear();
    Button(form, QStringLiteral("&Commit"))->click();
    EXPECT_EQ(InvokedSince(mark), c.sent);
    EXPECT_EQ(Count(noNewPassword), 0);
  }

  // A new account with a name and a password typed and erased is asked about, then created without.
  Select("\\HOST7\\Users");
  app->frame()->OnCommand(kCmdAddUser);
  Pump();
  auto* view = Show<pages::CUserView>("\\HOST7\\Users\\New User");
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->presenter().isNew());
  const auto edits = UserEdits(view);
  edits[0]->selectAll();
  QTest::keyClicks(edits[0], QStringLiteral("carol"));
  QTest::keyClicks(edits[1], QStringLiteral("z"));
  QTest::keyClick(edits[1], Qt::Key_Backspace);
  const std::size_t mark = agent.invoked.size();
  boxes.clear();
  Button(view, QStringLiteral("&Commit"))->click();
  EXPECT_EQ(Count(noNewPassword), 1);
  const auto sent = InvokedSince(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind("\\Users|CreateUser@carol@@", 0), 0u) << sent[0];
}

// The question before a new account is created runs a loop in which the outline can move on: what
// goes out is what the page showed when Commit was pressed, and only while it still shows that node.
TEST_F(PageFaults, ANewUsersCommitSendsOnlyForTheAccountItWasPressedFor) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  for (bool moveOn : {false, true}) {
    SCOPED_TRACE(moveOn);
    Select("\\HOST7\\Users");
    app->frame()->OnCommand(kCmdAddUser);
    Pump();
    auto* view = Show<pages::CUserView>("\\HOST7\\Users\\New User");
    ASSERT_TRUE(view);
    UserEdits(view)[0]->selectAll();
    QTest::keyClicks(UserEdits(view)[0], QStringLiteral("dave"));
    app->ui().messageOverride = [&](const MessageBoxRequest& r) {
      boxes.push_back(r.text);
      if (moveOn) {
        // Another account is selected while the question is open.
        app->panes()->outline()->setCurrentItem(Item("\\HOST7\\Users\\bob"));
        Pump();
      }
      return kIdOk;
    };
    const std::size_t mark = agent.invoked.size();
    Button(view, QStringLiteral("&Commit"))->click();
    const auto sent = InvokedSince(mark);
    if (moveOn) {
      EXPECT_TRUE(sent.empty()) << sent.front();
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].rfind("\\Users|CreateUser@dave@@", 0), 0u) << sent[0];
    }
    Record();
  }
}

// What the administrator typed on the user page stays when another console's change lists the
// account again.
TEST_F(PageFaults, TheUserPageKeepsWhatWasTypedWhenItsAccountIsListedAgain) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  auto* form = Show<pages::CUserView>("\\HOST7\\Users\\alice");
  ASSERT_TRUE(form);
  auto edits = UserEdits(form);
  QTest::keyClicks(edits[0], QStringLiteral("x"));
  QTest::keyClicks(edits[1], QStringLiteral("secret"));
  QCheckBox* del = nullptr;  // the first "Enabled": adapter maintenance
  for (auto* b : form->findChildren<QCheckBox*>()) {
    if (!del && b->text() == QStringLiteral("Enabled")) del = b;
  }
  ASSERT_TRUE(del);
  const bool ticked = del->isChecked();
  del->click();
  // Another console renamed nothing but the agent says the account changed: it is listed again.
  agent.root.Child("Users")->Child("alice")->Child("right")->value = "38";
  agent.Notify(kNotifyFolderChanged, agent.root.Child("Users")->Child("alice")->FullPath() + "@");
  Pump();
  ASSERT_EQ(app->panes()->property()->shownForm()->findChild<pages::CUserView*>(), form);
  edits = UserEdits(form);
  EXPECT_EQ(edits[0]->text(), QStringLiteral("alicex"));
  EXPECT_EQ(edits[1]->text(), QStringLiteral("secret"));
  EXPECT_EQ(del->isChecked(), !ticked);
  // Reset takes the account as the agent has it now.
  Button(form, QStringLiteral("&Reset"))->click();
  EXPECT_EQ(edits[0]->text(), QStringLiteral("alice"));
  EXPECT_TRUE(edits[1]->text().isEmpty());
}

// After "Please reboot for the new setting." the array page may show another array: the value sent
// for the first is not written into the second's controls.
TEST_F(PageFaults, TheArrayPagesCommitAppliesWhatItSentOnlyToTheArrayCommitted) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  auto* form = Show<pages::CArrayView>("\\HOST7\\IOP1\\Array0");
  ASSERT_TRUE(form);
  QCheckBox* detect = nullptr;
  for (auto* b : form->findChildren<QCheckBox*>()) {
    if (b->text().startsWith(QStringLiteral("Automatic Sequential"))) detect = b;
  }
  ASSERT_TRUE(detect);
  detect->click();
  app->ui().messageOverride = [&](const MessageBoxRequest& r) {
    boxes.push_back(r.text);
    app->panes()->outline()->setCurrentItem(Item("\\HOST7\\IOP1\\Array1"));
    Pump();
    return kIdOk;
  };
  const std::size_t mark = agent.invoked.size();
  Button(form, QStringLiteral("&Commit"))->click();
  Record();
  EXPECT_EQ(InvokedSince(mark), std::vector<std::string>{"\\IOP1\\Array0|SetAutoSeqRandDet@1"});
  auto& page = form->presenter();
  EXPECT_EQ(page.GetFolder(), Node("\\HOST7\\IOP1\\Array1"));
  EXPECT_FALSE(page.controls().autoDetect);
  EXPECT_FALSE(detect->isChecked());
}

// A console-made array keeps what was typed for it when it is selected again after its members were
// added, and Commit creates it so.
TEST_F(PageFaults, AConsoleMadeArrayKeepsItsTypedValues) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  Open("\\HOST7\\IOP1\\Channel0\\Disk1");
  Select("\\HOST7\\IOP1");
  app->frame()->OnCommand(kCmdCreateArray);
  Pump();
  auto* form = app->panes()->property()->shownForm()->findChild<pages::CArrayView*>();
  ASSERT_TRUE(form);
  ASSERT_TRUE(form->presenter().isNewArray());
  // An array without members shows both panes, and no state of its own.
  EXPECT_EQ(app->panes()->splitter()->mode(), CReinSplitterWnd::kBoth);
  for (QLabel* l : form->findChildren<QLabel*>()) EXPECT_NE(l->text(), QStringLiteral("Functional"));
  auto* name = Named<QLineEdit>(form, QStringLiteral("Array Name"));
  auto* level = Named<QComboBox>(form, QStringLiteral("RAID Level"));
  ASSERT_TRUE(name && level);
  name->selectAll();
  QTest::keyClicks(name, QStringLiteral("Vault"));
  level->setFocus();
  for (int i = 0; i < 8 && level->currentText() != QStringLiteral("RAID0(STRIPING)"); ++i) {
    QTest::keyClick(level, Qt::Key_Up);
  }
  for (int i = 0; i < 2; ++i) {
    Select("\\HOST7\\IOP1\\Channel0\\Disk" + std::to_string(i));
    app->frame()->OnCommand(kCmdAddToNewArray);
    Pump();
  }
  form = Show<pages::CArrayView>("\\HOST7\\IOP1\\New Array");
  ASSERT_TRUE(form);
  EXPECT_EQ(Named<QLineEdit>(form, QStringLiteral("Array Name"))->text(), QStringLiteral("Vault"));
  EXPECT_EQ(Named<QComboBox>(form, QStringLiteral("RAID Level"))->currentText(), QStringLiteral("RAID0(STRIPING)"));
  const std::size_t mark = agent.invoked.size();
  Button(form, QStringLiteral("&Commit"))->click();
  const auto sent = InvokedSince(mark);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().rfind("\\IOP1|CreateArray@Vault@RAID0(STRIPING)@2@11@12@", 0), 0u) << sent.front();
}

// The enclosure page follows its sensors, which are the enclosure's grandchildren.
TEST_F(PageFaults, TheEnclosurePageFollowsItsSensorsValues) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  Open("\\HOST7\\IOP1\\Enclosure\\Sensor0");
  auto* form = Show<pages::CEnclosureView>("\\HOST7\\IOP1\\Enclosure");
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->accessibleDescription().contains(QStringLiteral("Temp: 122.0 F/ 50.0 C")));
  FakeNode* sensor = agent.root.Child("IOP1")->Child("Enclosure")->Child("Sensor0");
  sensor->Child("Temperature")->value = "130";
  sensor->Child("Power5VStatus")->value = "-1";
  sensor->Child("FanRPM")->value = "20";
  // The agent's answers to the sensor's own reads arrive as values of the sensor.
  CVirtualFolder* node = Node("\\HOST7\\IOP1\\Enclosure\\Sensor0");
  for (const char* p : {"Temperature", "Power5VStatus", "FanRPM"}) node->Query(p);
  Pump();
  const QString said = form->accessibleDescription();
  EXPECT_TRUE(said.contains(QStringLiteral("Temp: 149.0 F/ 65.0 C"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("Voltage 5V = Error"))) << said.toStdString();
  EXPECT_EQ(form->presenter().boxes()[0].fan.text, std::string(LoadString(kStrLevelError)));
}

// The supplies below an enclosure take a fan's slot: their volts and state, an error stopping it.
TEST_F(PageFaults, TheEnclosurePageShowsItsSupplies) {
  struct Case {
    const char* voltage;  // null: not listed
    const char* status;
    const char* caption;
    const char* state;
  };
  const Case cases[] = {
      {"12", "0", "Power 1 12 V", "Working"},
      {"0", "0", "Power 1", "Working"},
      {"5", nullptr, "Power 1 5 V", "Error"},
      {"5", "-2147483646", "Power 1 5 V", "Error"},
      {nullptr, "0", "Power 1", "Working"},
  };
  FakeNode* encl = agent.root.Child("IOP1")->Child("Enclosure");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    FakeNode* p = encl->Folder("Power" + std::to_string(i), kNodePower);
    if (cases[i].voltage) p->Add("Voltage", "prv", cases[i].voltage);
    if (cases[i].status) p->Add("Status", "prv", cases[i].status);
  }
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  for (std::size_t i = 0; i < std::size(cases); ++i) Open("\\HOST7\\IOP1\\Enclosure\\Power" + std::to_string(i));
  auto* form = Show<pages::CEnclosureView>("\\HOST7\\IOP1\\Enclosure");
  ASSERT_TRUE(form);
  Pump();
  const auto& fanSlots = form->presenter().fans();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& s = fanSlots[i];
    const std::string caption = std::string(cases[i].caption).replace(6, 1, std::to_string(i + 1));
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.caption, caption);
    EXPECT_EQ(s.text, cases[i].state);
    EXPECT_FALSE(s.animate);  // HardwareType 0: no slot turns
    EXPECT_TRUE(form->accessibleDescription().contains(QString::fromStdString(caption)));
  }
}

// A value written while the agent's listing of its node is under way reaches the agent.
TEST_F(PageFaults, ASettingWrittenWhileItsNodeIsListedIsSent) {
  agent.root.Add("SetProperty", "m--", "64");
  agent.root.Add("NTEventLog", "prw", "0");
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  auto* form = Show<pages::CRAIDMachineView>("\\HOST7");
  ASSERT_TRUE(form);
  CVirtualFolder* host = Node("\\HOST7");
  host->Reload();
  // Answers one at a time until the listing brought the switch, and not yet its end.
  CPea* child = host->FindChild("NTEventLog");
  for (int i = 0; i < 200 && !(child && host->IsSeenInListing(child)); ++i) {
    if (!agent.DeliverOne()) break;
    child = host->FindChild("NTEventLog");
  }
  ASSERT_TRUE(child && host->IsSeenInListing(child));
  QCheckBox* log = nullptr;
  for (auto* b : form->findChildren<QCheckBox*>()) {
    if (b->text() == QStringLiteral("Write events to the system log")) log = b;
  }
  ASSERT_TRUE(log);
  log->click();
  Pump();
  EXPECT_EQ(agent.root.Child("NTEventLog")->value, "1");
}

// The recipient list: what shows selected is what Delete removes, across a rebuild of the list.
TEST_F(PageFaults, TheRecipientSelectionSurvivesTheListOrGoesWithIt) {
  FakeNode& host = agent.root;
  for (const char* m : {"SetProperty", "AddReceiptor", "DelReceiptor"}) host.Add(m, "m--", "64");
  host.Add("bEmailEnable", "prw", "1");
  FakeNode* list = host.Add("ReceiptorList", "pr-", "a <a@x.yz>,b <b@x.yz>");
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  auto* form = Show<pages::CRAIDMachineView>("\\HOST7");
  ASSERT_TRUE(form);
  auto* recipients = form->findChild<QListWidget*>();
  ASSERT_TRUE(recipients);
  struct Case {
    const char* after;  // the agent's list when it is read again
    bool kept;          // "b <b@x.yz>" is still there
  };
  for (const Case& c : {Case{"c <c@x.yz>,b <b@x.yz>", true}, Case{"c <c@x.yz>", false}}) {
    SCOPED_TRACE(c.after);
    const auto found = recipients->findItems(QStringLiteral("b <b@x.yz>"), Qt::MatchExactly);
    if (!found.isEmpty()) recipients->setCurrentItem(found.front());
    list->value = c.after;
    Node("\\HOST7")->Reload();
    Pump();
    QAbstractButton* del = Button(form, QStringLiteral("Delete"));
    ASSERT_TRUE(del);
    EXPECT_EQ(del->isEnabled(), c.kept);
    EXPECT_EQ(recipients->currentItem() ? recipients->currentItem()->text().toStdString() : std::string(),
              c.kept ? "b <b@x.yz>" : "");
    const std::size_t mark = agent.invoked.size();
    del->click();
    const auto sent = InvokedSince(mark);
    EXPECT_EQ(sent.empty(), !c.kept);
    if (c.kept) {
      EXPECT_EQ(sent.front(), "\\|DelReceiptor@b <b@x.yz>");
    }
    list->value = "a <a@x.yz>,b <b@x.yz>";
    Node("\\HOST7")->Reload();
    Pump();
  }
}

// The mail fields hold no more than the agent keeps, and a write the agent refuses is told.
TEST_F(PageFaults, TheMailFieldsCarryTheAgentsLimitsAndARefusalIsTold) {
  FakeNode& host = agent.root;
  host.Add("SetProperty", "m--", "64");
  host.Add("bEmailEnable", "prw", "1");
  host.Add("SMTPServer", "prw", "mail.example");
  host.Add("EmailID", "prw", "me <me@x.yz>");
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  auto* form = Show<pages::CRAIDMachineView>("\\HOST7");
  ASSERT_TRUE(form);
  QLineEdit* server = nullptr;
  for (auto* e : form->findChildren<QLineEdit*>()) {
    if (e->text() == QStringLiteral("mail.example")) server = e;
  }
  ASSERT_TRUE(server);
  EXPECT_EQ(server->maxLength(), 255);
  QTest::keyClicks(server, QString(300, QLatin1Char('m')));
  EXPECT_EQ(server->text().size(), 255);
  agent.setResults["SMTPServer"] = kResultInvalidArgument;
  boxes.clear();
  Named<QPushButton>(form, QStringLiteral("Apply e-mail settings"))->click();
  Pump();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("The agent refused the setting", 0), 0u) << boxes[0];
  EXPECT_EQ(server->text(), QStringLiteral("mail.example"));  // the reload shows the agent's value
}

// The schedule's "Every" field says what it counts.
TEST_F(PageFaults, TheEveryFieldsUnitFollowsTheType) {
  agent.root.Add("SetVerifySchedule", "m--", "64");
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  auto* form = Show<pages::CRAIDMachineView>("\\HOST7");
  ASSERT_TRUE(form);
  QSpinBox* every = nullptr;
  for (auto* s : form->findChildren<QSpinBox*>()) {
    if (s->maximum() == 65535) every = s;
  }
  ASSERT_TRUE(every);
  for (auto [type, unit] : {std::pair{"Every n hours", " hours"}, std::pair{"Every n minutes", " minutes"}}) {
    Button(form, QString::fromUtf8(type))->click();
    EXPECT_EQ(every->suffix(), QString::fromUtf8(unit));
  }
}

// The rebuild wizard keeps the administrator's pick across hints about the array, labels and
// pictures its disks as the outline does, and asks its question once it is closed.
TEST_F(PageFaults, TheRebuildWizardKeepsThePickAndAsksAfterItCloses) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  Open("\\HOST7\\K\\A\\D1");
  Select("\\HOST7\\K\\A");
  CVirtualFolder* array = Node("\\HOST7\\K\\A");
  CVirtualFolder* d1 = Node("\\HOST7\\K\\A\\D1");
  ASSERT_TRUE(array && d1);
  bool askedOverTheWizard = true;
  app->ui().messageOverride = [&](const MessageBoxRequest& r) {
    boxes.push_back(r.text);
    askedOverTheWizard = qobject_cast<dialogs::CRebuildWizard*>(QApplication::activeModalWidget()) != nullptr;
    return kIdYes;
  };
  bool ran = false;
  QTimer::singleShot(0, [&] {
    auto* wizard = qobject_cast<dialogs::CRebuildWizard*>(QApplication::activeModalWidget());
    if (!wizard) return;
    ran = true;
    QListWidget* list = wizard->list();
    if (list->count() != 2) {
      ADD_FAILURE() << list->count() << " disks listed";
      return wizard->reject();
    }
    // The document's own picture and label of each disk.
    for (int i = 0; i < 2; ++i) {
      CPea* disk = Node("\\HOST7\\K\\A\\D" + std::to_string(i));
      EXPECT_EQ(list->item(i)->text().toStdString(), app->doc()->BuildNodeLabel(disk).text);
      EXPECT_EQ(list->item(i)->icon().pixmap(32).toImage(),
                NodeIcon(app->doc()->GetNodeImage(disk)).pixmap(32).toImage());
    }
    list->item(1)->setSelected(true);
    // A values-only hint about the array, and one about a member: the pick stays, the label follows.
    array->NotifyViews(kHintValuesChanged, array);
    d1->SetLocalProperty("model", "QM-9999");
    d1->NotifyViews(kHintValuesChanged, d1);
    EXPECT_TRUE(list->item(1)->isSelected());
    EXPECT_EQ(list->item(1)->text().toStdString(), app->doc()->BuildNodeLabel(d1).text);
    Button(wizard, QStringLiteral("&Next >"))->click();
    if (wizard->windowTitle() != QStringLiteral("Finish")) {
      ADD_FAILURE() << "Next stayed on the list";
      return wizard->reject();
    }
    Button(wizard, QStringLiteral("Finish"))->click();
  });
  const std::size_t mark = agent.invoked.size();
  boxes.clear();
  app->frame()->OnCommand(kCmdRebuildArray);
  Record();
  ASSERT_TRUE(ran);
  EXPECT_EQ(Count(std::string(LoadString(196))), 0);
  EXPECT_FALSE(askedOverTheWizard);
  EXPECT_EQ(InvokedSince(mark), std::vector<std::string>{"\\K\\A|RebuildArray@512@h1"});
}

// The free disks of a serial array's change mode: ticked from the keyboard, kept with the row in
// focus across the one-second refresh, each named with its model.
TEST_F(PageFaults, TheSerialFreeDiskListIsUpdatedInPlace) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  for (int i = 0; i < 3; ++i) Open("\\HOST7\\SC0\\ch" + std::to_string(i) + "\\Disk" + std::to_string(i));
  auto* form = Show<pages::CSorventicArrayView>("\\HOST7\\SC0\\Array1");
  ASSERT_TRUE(form);
  app->frame()->Poll();
  Pump();
  auto* list = form->findChild<QListWidget*>();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(list->item(i)->text().contains(QString::fromStdString("QS-" + std::to_string(i))))
        << list->item(i)->text().toStdString();
    EXPECT_TRUE(list->item(i)->data(Qt::CheckStateRole).isValid()) << "row " << i << " shows no box";
  }
  QListWidgetItem* second = list->item(1);
  list->setFocus();
  list->setCurrentRow(1);
  QTest::keyClick(list, Qt::Key_Space);
  ASSERT_EQ(second->checkState(), Qt::Checked);
  for (int tick = 0; tick < 3; ++tick) {
    app->frame()->Poll();
    Pump();
  }
  EXPECT_EQ(list->item(1), second) << "the list was refilled";
  EXPECT_EQ(list->currentRow(), 1);
  EXPECT_EQ(second->checkState(), Qt::Checked);
  EXPECT_TRUE(form->presenter().candidates()[1].chosen);
}

// While the reboot waits for the agent's answers, the controller page takes no second Commit.
TEST_F(PageFaults, TheIdeControllerTakesNoCommitWhileARebootIsPending) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  auto* form = Show<pages::CMaroveltCtrlrView>("\\HOST7\\K");
  ASSERT_TRUE(form);
  app->ui().messageOverride = [&](const MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return kIdYes;
  };
  agent.silent = true;  // the agent has not answered yet
  Button(form, QStringLiteral("Enable S.M.A.R.T Check"))->click();
  Button(form, QStringLiteral("Commit"))->click();
  Pump();
  ASSERT_TRUE(form->presenter().awaitingConfirmation());
  EXPECT_FALSE(Button(form, QStringLiteral("Commit"))->isEnabled());
  EXPECT_FALSE(Button(form, QStringLiteral("Reset"))->isEnabled());
  // Given up when no answer comes: the buttons are back.
  clock.advanceMs(pages::IdeControllerPage::kConfirmWait.count());
  Pump();
  EXPECT_FALSE(form->presenter().awaitingConfirmation());
  EXPECT_TRUE(Button(form, QStringLiteral("Commit"))->isEnabled());
  agent.silent = false;
}

// A new server's address is four fields of 0 to 255.
TEST_F(PageFaults, TheServerPagesAddressIsAnAddressControl) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  COutLineView* outline = app->panes()->outline();
  outline->setCurrentItem(outline->topLevelItem(0));
  Pump();
  app->doc()->OnCommand(kCmdNewServer);
  Pump();
  CPea* added = app->doc()->root()->FindChild("New Server");
  ASSERT_TRUE(added);
  outline->setCurrentItem(outline->ItemOf(added));
  Pump();
  CPropertyForm* shown = app->panes()->property()->shownForm();
  auto* view = shown ? shown->findChild<pages::CServerView*>() : nullptr;
  ASSERT_TRUE(view);
  auto* address = view->findChild<controls::CIPAddressEdit*>();
  ASSERT_TRUE(address);
  QTest::keyClicks(address->field(0), QStringLiteral("999"));
  int a = 0, b = 0, c = 0, d = 0;
  address->GetAddress(&a, &b, &c, &d);
  EXPECT_LE(a, 255);
  EXPECT_TRUE(pages::ParseAddress(view->presenter().address()).has_value()) << view->presenter().address();
}

// ---- what a form promises ----

// The screen reader's action on a widget, as the accessibility bus hands it over.
void BusAction(QWidget* w, const QString& action) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  ASSERT_TRUE(a && a->actionInterface()) << "no actions on " << w->metaObject()->className();
  ASSERT_TRUE(a->actionInterface()->actionNames().contains(action)) << action.toStdString();
  a->actionInterface()->doAction(action);
}

// A box changed by the mouse, by the space key or by a screen reader's Toggle goes to the agent
// the same way: the page never shows a state the agent does not hold.
TEST_F(PageFaults, EveryWayOfTickingABoxReachesThePage) {
  agent.root.Add("SetProperty", "m--", "64");
  agent.root.Add("NTEventLog", "prw", "0");
  agent.root.Add("bEmailEnable", "prw", "0");
  agent.root.Add("SetVerifySchedule", "m--", "64");
  ASSERT_TRUE(Init());
  Pump();
  enum class Way { Mouse, Space, Toggle };
  const std::pair<Way, const char*> ways[] = {{Way::Mouse, "mouse"}, {Way::Space, "space"}, {Way::Toggle, "Toggle"}};
  const auto change = [](QAbstractButton* b, Way way) {
    // On the box's mark, which the wide rows of a form leave far from the centre.
    if (way == Way::Mouse) QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
    if (way == Way::Space) {
      b->setFocus();
      QTest::keyClick(b, Qt::Key_Space);
    }
    if (way == Way::Toggle) BusAction(b, QAccessibleActionInterface::toggleAction());
  };
  struct Case {
    const char* box;
    const char* property;  // of the agent, written at once
  };
  const Case cases[] = {{"Write events to the system log", "NTEventLog"}, {"Enable e-mail notification", "bEmailEnable"}};
  for (const auto& [way, wayName] : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(wayName) + ": " + c.box);
      auto* form = Show<pages::CRAIDMachineView>("\\HOST7");
      ASSERT_TRUE(form);
      QAbstractButton* box = Button(form, QString::fromUtf8(c.box));
      ASSERT_TRUE(box && box->isEnabled());
      const bool was = box->isChecked();
      change(box, way);
      Pump();
      EXPECT_EQ(box->isChecked(), !was);
      EXPECT_EQ(agent.root.Child(c.property)->value, was ? "0" : "1");
    }
    // A schedule type is a choice of the page too: Apply sends the one shown.
    SCOPED_TRACE(std::string(wayName) + ": schedule type");
    auto* form = Show<pages::CRAIDMachineView>("\\HOST7");
    QAbstractButton* daily = Button(form, QStringLiteral("Daily"));
    QAbstractButton* none = Button(form, QStringLiteral("None"));
    ASSERT_TRUE(daily && none);
    if (!form->presenter().enables().scheduleEnabled) Button(form, QStringLiteral("Enable verify schedule"))->click();
    none->click();
    ASSERT_EQ(form->presenter().controls().scheduleType, 0);
    change(daily, way);
    Pump();
    EXPECT_TRUE(daily->isChecked());
    EXPECT_EQ(form->presenter().controls().scheduleType, 1);
  }
}

// Enter commits a property page and Esc resets it, from the field in focus, as "&Commit" and
// "&Reset" would.
TEST_F(PageFaults, EnterCommitsAndEscResetsAPropertyPage) {
  ASSERT_TRUE(Init());
  Pump();
  struct Case {
    const char* path;
    std::function<QWidget*(QWidget*)> edit;  // makes a change; the field left in focus
    std::function<bool(QWidget*)> changed;   // the change still shows
    std::vector<std::string> sent;           // by Enter
  };
  const Case cases[] = {
      {"\\HOST7\\Users\\alice",
       [](QWidget* form) {
         const auto edits = UserEdits(form);
         for (int e : {1, 2}) QTest::keyClicks(edits[e], QStringLiteral("secret"));
         edits[2]->setFocus();
         return edits[2];
       },
       [](QWidget* form) { return !UserEdits(form)[1]->text().isEmpty(); },
       {"\\Users\\alice|password@secret"}},
      {"\\HOST7\\IOP1\\Array0",
       [](QWidget* form) {
         QAbstractButton* detect = Button(form, QStringLiteral("Automatic Sequential/Random Access Detection "));
         detect->setFocus();
         QTest::keyClick(detect, Qt::Key_Space);
         return detect;
       },
       [](QWidget* form) { return Button(form, QStringLiteral("Automatic Sequential/Random Access Detection "))->isChecked(); },
       {"\\IOP1\\Array0|SetAutoSeqRandDet@1"}},
  };
  for (const Case& c : cases) {
    for (const auto key : {Qt::Key_Escape, Qt::Key_Return}) {
      SCOPED_TRACE(std::string(c.path) + (key == Qt::Key_Return ? " Enter" : " Esc"));
      QWidget* form = Show<QWidget>(c.path);
      ASSERT_TRUE(form);
      form = app->panes()->property()->shownForm();
      QWidget* field = c.edit(form);
      ASSERT_TRUE(field && c.changed(form));
      ASSERT_TRUE(field->hasFocus());
      const std::size_t mark = agent.invoked.size();
      QTest::keyClick(field, key);
      const auto sent = InvokedSince(mark);
      if (key == Qt::Key_Return) {
        EXPECT_EQ(sent, c.sent);
      } else {
        EXPECT_TRUE(sent.empty()) << sent.front();
        EXPECT_FALSE(c.changed(form));
      }
      // The page shows the agent's state again before the next case.
      Select("\\HOST7");
      agent.root.Child("IOP1")->Child("Array0")->Child("GetAutoSeqRandDet")->value = "0";
    }
  }
}

// The painted pages write their labels in the pane font the administrator chose, on a page shown
// before the choice and on one shown after.
TEST_F(PageFaults, PaintedPagesWriteInThePaneFont) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  ASSERT_TRUE(ShownForm<pages::CPaintedForm>("\\HOST7\\IOP1\\Channel0\\Disk0"));
  QFont wanted = QApplication::font();
  wanted.setPointSize(wanted.pointSize() + 7);
  wanted.setItalic(true);
  bool ran = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<CFontPickDlg*>(QApplication::activeModalWidget());
    if (!dialog) return;
    ran = true;
    dialog->findChild<QFontDialog*>()->setCurrentFont(wanted);
    dialog->accept();
  });
  app->frame()->OnCommand(kCmdFont);
  Pump();
  ASSERT_TRUE(ran);
  const QFont pane = app->frame()->PaneFont();
  ASSERT_TRUE(pane.italic());
  for (const char* path : {"\\HOST7\\IOP1\\Channel0\\Disk0", "\\HOST7\\IOP1\\Channel0\\Disk1", "\\HOST7\\K\\A\\D0"}) {
    SCOPED_TRACE(path);
    auto* painted = ShownForm<pages::CPaintedForm>(path);
    ASSERT_TRUE(painted);
    EXPECT_EQ(QFontInfo(painted->font()).pixelSize(), QFontInfo(pane).pixelSize());
    EXPECT_TRUE(painted->font().italic());
    EXPECT_EQ(painted->font().family(), pane.family());
  }
}

// A disk placed in a console-only new array keeps the picture it took there when it, or its place
// in the new array, is selected and the page refreshes.
TEST_F(PageFaults, ADiskInANewArrayKeepsItsPictureWhenSelected) {
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  NewIopArray(1);
  ASSERT_TRUE(Open("\\HOST7\\IOP1\\New Array"));
  Item("\\HOST7\\IOP1\\New Array")->setExpanded(true);
  Pump();
  CPea* shortCut = Node("\\HOST7\\IOP1\\New Array")->FindChild("short cut");
  ASSERT_TRUE(shortCut && app->panes()->outline()->ItemOf(shortCut));
  // The picture the outline shows, by its index in the node pictures.
  const auto picture = [&](CPea* node) {
    const QImage shown = app->panes()->outline()->ItemOf(node)->icon(0).pixmap(16).toImage();
    for (int i = 0; i < 30; ++i) {
      if (NodeIcon(i).pixmap(16).toImage() == shown) return i;
    }
    return -1;
  };
  CPea* disk = Node("\\HOST7\\IOP1\\Channel0\\Disk0");
  const int inArray = picture(disk), placed = picture(shortCut);
  ASSERT_FALSE(CDremmoralDoc::IsFreeDiskImage(inArray));
  for (CPea* selected : {shortCut, disk, shortCut}) {
    SCOPED_TRACE(selected == disk ? "the disk" : "its place");
    app->panes()->outline()->setCurrentItem(app->panes()->outline()->ItemOf(selected));
    for (int tick = 0; tick < 3; ++tick) {
      app->frame()->Poll();
      Pump();
    }
    EXPECT_EQ(picture(disk), inArray);
    EXPECT_EQ(picture(shortCut), placed);
  }
}

// Every field and button a screen reader reaches on a page has a name.
TEST_F(PageFaults, EveryFieldOfAPageIsNamedOnTheBus) {
  agent.root.Add("SetVerifySchedule", "m--", "64");
  ASSERT_EQ(app->InitInstance(), ConsoleApp::Start::Started);
  Pump();
  const std::set<QAccessible::Role> fields = {QAccessible::EditableText, QAccessible::PushButton, QAccessible::CheckBox,
                                              QAccessible::RadioButton,  QAccessible::ComboBox,   QAccessible::SpinBox,
                                              QAccessible::ButtonDropDown};
  for (const char* path : {"\\HOST7", "\\HOST7\\Users\\alice", "\\HOST7\\IOP1", "\\HOST7\\IOP1\\Array0",
                           "\\HOST7\\IOP1\\Enclosure", "\\HOST7\\SC0", "\\HOST7\\SC0\\Array1", "\\HOST7\\K"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(ShownForm<QWidget>(path));
    // The page as the bus shows it: every visible interface below the form.
    std::vector<QAccessibleInterface*> todo{QAccessible::queryAccessibleInterface(app->panes()->property()->shownForm())};
    int seen = 0;
    while (!todo.empty()) {
      QAccessibleInterface* a = todo.back();
      todo.pop_back();
      if (!a || a->state().invisible) continue;
      for (int i = 0; i < a->childCount(); ++i) todo.push_back(a->child(i));
      if (!fields.count(a->role())) continue;
      ++seen;
      EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty())
          << "role " << a->role() << " in " << (a->parent() ? a->parent()->text(QAccessible::Name).toStdString() : "");
    }
    EXPECT_GT(seen, 0);
  }
}

// After Commit of a new array the outline selects the array the agent made for it, and after a
// delete the parent of what went: a second Delete never aims at an array nobody chose.
TEST_F(PageFaults, CommitSelectsTheNewArrayAndADeleteTheParent) {
  ASSERT_TRUE(Init());
  Pump();
  COutLineView* outline = app->panes()->outline();
  NewIopArray(2);
  auto* form = Show<pages::CArrayView>("\\HOST7\\IOP1\\New Array");
  ASSERT_TRUE(form);
  auto* level = Named<QComboBox>(form, QStringLiteral("RAID Level"));
  level->setFocus();
  for (int i = 0; i < 8 && level->currentText() != QStringLiteral("RAID0(STRIPING)"); ++i) QTest::keyClick(level, Qt::Key_Up);
  Button(form, QStringLiteral("&Commit"))->click();
  Pump();
  ASSERT_FALSE(Node("\\HOST7\\IOP1\\New Array"));
  EXPECT_EQ(outline->currentItem(), Item("\\HOST7\\IOP1"));
  // The agent makes the array and tells of its controller's change.
  FakeNode* iop = agent.root.Child("IOP1");
  FakeNode* made = iop->Folder("Array2", kNodeIopArray);
  made->Add("name", "prw", "Array2");
  made->Add("Status", "pr-", "0");
  agent.Notify(kNotifyFolderChanged, iop->FullPath() + "@");
  Pump();
  ASSERT_TRUE(Node("\\HOST7\\IOP1\\Array2"));
  EXPECT_EQ(outline->currentItem(), Item("\\HOST7\\IOP1\\Array2"));

  iop->Add("DeleteArray", "m--", "60");
  Node("\\HOST7\\IOP1")->Reload();
  Pump();
  Select("\\HOST7\\IOP1\\Array0");
  outline->setFocus();
  app->frame()->OnCommand(kCmdDeleteArray);
  Pump();
  ASSERT_EQ(agent.invoked.back(), "\\IOP1|DeleteArray@");
  iop->Remove("Array0");
  agent.Notify(kNotifyFolderChanged, iop->FullPath() + "@");
  Pump();
  ASSERT_FALSE(Node("\\HOST7\\IOP1\\Array0"));
  EXPECT_EQ(outline->currentItem(), Item("\\HOST7\\IOP1"));
  EXPECT_EQ(app->doc()->GetCurrentNode(), Node("\\HOST7\\IOP1"));
}

}  // namespace
}  // namespace kelm::console::ui
