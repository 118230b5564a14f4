// The property pages as an administrator reaches them: the node selected in the outline, the page
// the property pane shows for it, and the page's own widgets typed into and clicked.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "console/controls/ip_address_edit.h"
#include "console/core/pages/console/account_pages.h"
#include "console/core/strings.h"
#include "console/dialogs/console_dialogs.h"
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

}  // namespace
}  // namespace kelm::console::ui
