// Labels, images, command rules and array actions of the console document.
#include <map>

#include "console/core/array_action.h"
#include "console/core/strings.h"
#include "console/core/tests/console_test_support.h"
#include "platform/kernel/named_objects.h"
#include "platform/testing/manual_clock.h"

namespace kelm::console::testing {
namespace {

// The label comes from the type, name, Status and percent. On an IOP array, "Ary2" becomes
// "Array2" by its fourth character; a shorter name stays, and an empty one becomes "Array". IDE
// and serial arrays keep the name and add the task with its percent, or the state in brackets. In
// the rebuild case percent 150 is shown as 0%.
TEST_F(NodeFixture, ArrayLabels) {
  struct Case {
    int type;
    const char* name;
    const char* status;
    const char* percent;
    const char* text;
  } cases[] = {
      {kNodeIopArray, "Ary2", "0", "0", "Array2"},
      {kNodeIopArray, "Ary", "0", "0", "Ary"},  // no fourth character: the name stays
      {kNodeIopArray, "", "0", "0", "Array"},
      {kNodeIdeArray, "Ary2", "0", "0", "Ary2"},
      {kNodeIdeArray, "Data", "512", "150", "Data Rebuilding 0%"},
      {kNodeIdeArray, "Data", "256", "42", "Data Synchronizing 42%"},
      {kNodeSerialArray, "Data", "1280", "7", "Data Initializing 7%"},
      {kNodeIdeArray, "Data", "-2147483647", "0", "Data (Critical)"},
      {kNodeIdeArray, "Data", "-2147483646", "0", "Data (Offline)"},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Each case gets its own node name, so earlier arrays stay in the tree beside the new one.
    CVirtualFolder* a = Make("A" + std::to_string(i++), c.type, {{"name", c.name}, {"Status", c.status}, {"percent", c.percent}});
    EXPECT_EQ(doc->BuildNodeLabel(a).text, c.text) << c.name << " " << c.status;
  }
}

// The alarm is the set of alarmed arrays, each added by its own values-changed hint. Poll beeps
// once per second while the set is not empty, and the beeper command mutes it.
TEST_F(NodeFixture, TheAlarmIsTheSetOfAlarmedArraysAndBeepsEverySecond) {
  CVirtualFolder* a = Make("A", kNodeIdeArray, {{"name", "One"}, {"Status", "-2147483647"}});
  CVirtualFolder* b = Make("B", kNodeIdeArray, {{"name", "Two"}, {"Status", "-2147483646"}});
  // The hints, not Make, put the arrays in the alarm set.
  a->NotifyViews(kHintValuesChanged, a);
  b->NotifyViews(kHintValuesChanged, b);
  EXPECT_TRUE(doc->alarm());
  ui.beeps.clear();
  doc->Poll();
  EXPECT_EQ(ui.beeps, (std::vector<std::uint32_t>{kBeepDefault}));
  // One array recovering does not silence the other.
  a->SetLocalProperty("Status", "0");
  a->NotifyViews(kHintValuesChanged, a);
  EXPECT_TRUE(doc->alarm());
  // An alarmed array that goes away takes its alarm with it.
  Agent()->RemoveChildNode(b);
  EXPECT_FALSE(doc->alarm());
  // The beeper off: no beep.
  CVirtualFolder* c = Make("C", kNodeIdeArray, {{"Status", "-2147483647"}});
  c->NotifyViews(kHintValuesChanged, c);
  // The beeper is switched off with the new array C alarmed, so this Poll makes no beep.
  doc->OnCommand(kCmdBeeper);
  ui.beeps.clear();
  doc->Poll();
  EXPECT_TRUE(ui.beeps.empty());
}

// Building a label or an image reads and changes nothing: a serial controller without a spare, a
// short cut in a new array or an alarmed array labelled in any order leaves Create Array of another
// family, the disks' states, the alarm and the agent as the hints left them.
TEST_F(NodeFixture, LabelsAndImagesChangeNothing) {
  // The IOP controller offers CreateArray, and two of its disks have Status 256. D1 is added to a
  // new console-only array; D0 stays free. The serial controller has no spare.
  CVirtualFolder* iop = Make("Iop", kNodeIopController, {{"!CreateArray", "60"}});
  CVirtualFolder* channel = Make("Ch", kNodeChannel, {}, iop);
  CVirtualFolder* free = Make("D0", kNodeIopDisk, {{"Status", "256"}}, channel);
  CVirtualFolder* placed = Make("D1", kNodeIopDisk, {{"Status", "256"}}, channel);
  CVirtualFolder* serial = Make("Sc", kNodeSerialController, {{"hasSpare", "0"}, {"ArrayAct", "1"}});
  for (CVirtualFolder* n : {free, placed, serial}) n->NotifyViews(kHintValuesChanged, n);
  ASSERT_TRUE(doc->IsCommandEnabledFor(kCmdCreateArray, iop));
  doc->SetCommandNode(iop);
  doc->OnCommand(kCmdCreateArray);
  doc->SetCommandNode(placed);
  doc->OnCommand(kCmdAddToNewArray);
  doc->SetCommandNode(nullptr);
  auto* array = dynamic_cast<CVirtualFolder*>(iop->FindChild("New Array"));
  ASSERT_TRUE(array);
  CPea* shortCut = array->FindChild("short cut");
  ASSERT_TRUE(shortCut);
  CVirtualFolder* alarmed = Make("A", kNodeIdeArray, {{"Status", "-2147483647"}});
  // Snapshots of what the agent received and of the GUI status count, to prove the label and image
  // calls below add to neither.
  const std::size_t sent = agent.received.size();
  const int reports = doc->guiStatusCount();
  // Two rounds and a mixed order of node types, so that a side effect of one build reaching a
  // later one would show.
  for (int round = 0; round < 2; ++round) {
    for (CPea* n : {static_cast<CPea*>(serial), shortCut, static_cast<CPea*>(alarmed), static_cast<CPea*>(free),
                    static_cast<CPea*>(iop)}) {
      (void)doc->BuildNodeLabel(n);
      (void)doc->GetNodeImage(n);
    }
  }
  EXPECT_TRUE(doc->IsCommandEnabledFor(kCmdCreateArray, iop)) << "another family's controller took the free disk's mark";
  // D1 keeps the "512" it was given when added to the new array. The label calls must not reset
  // it.
  EXPECT_EQ(placed->GetProperty("Status", "", true), "512");
  // The alarmed array was never hinted, so building its label must not raise the alarm.
  EXPECT_FALSE(doc->alarm());
  EXPECT_EQ(doc->guiStatusCount(), reports);
  Pump();
  EXPECT_EQ(agent.Since(sent).size(), 0u);
}

// Status 768 on a serial array makes a task run, and the flag follows that one array's Status back
// to 0.
TEST_F(NodeFixture, ArrayTaskRunningIsPerArrayAndClears) {
  CVirtualFolder* a = Make("A", kNodeSerialArray, {{"Status", "768"}});
  a->NotifyViews(kHintValuesChanged, a);
  EXPECT_TRUE(doc->arrayTaskRunning());
  a->SetLocalProperty("Status", "0");
  a->NotifyViews(kHintValuesChanged, a);
  EXPECT_FALSE(doc->arrayTaskRunning());
}

// A disk that cannot serve as it stands says so in its label, in the words of its page, so that a
// failed member or one waiting for its rebuild is told apart from the members that hold the data
// (the rebuild wizard lists members by these labels). A working or free disk says nothing more.
TEST_F(NodeFixture, DisksThatCannotServeSayWhyInTheirLabels) {
  // The suffix depends on family and Status. For IDE disks the Rebuild value also matters: 0 gives
  // Offline, 2 Needs Rebuilding, 1 Rebuilding. Serial disks give Offline or Error. IOP disks have
  // no Rebuild value and give Warning, Rebuilding or Error.
  struct Case {
    int type;
    const char* status;
    const char* rebuild;  // nullptr: the family has none
    const char* text;
  } cases[] = {
      {kNodeIdeDisk, "512", "0", "ch1\\M"},
      {kNodeIdeDisk, "-2147483647", "0", "ch1\\M (Offline)"},
      {kNodeIdeDisk, "-2147483647", "2", "ch1\\M (Needs Rebuilding)"},
      {kNodeIdeDisk, "-2147483647", "1", "ch1\\M (Rebuilding)"},
      {kNodeSerialDisk, "512", "0", "ch1\\M"},
      {kNodeSerialDisk, "-2147483647", "0", "ch1\\M (Offline)"},
      {kNodeSerialDisk, "-2147483646", "0", "ch1\\M (Error)"},
      {kNodeIopDisk, "0", nullptr, "ch1\\M"},
      {kNodeIopDisk, "256", nullptr, "ch1\\M"},
      {kNodeIopDisk, "-2147483647", nullptr, "ch1\\M (Warning)"},
      {kNodeIopDisk, "-2147483135", nullptr, "ch1\\M (Rebuilding)"},  // 0x80000201
      {kNodeIopDisk, "-2147483646", nullptr, "ch1\\M (Error)"},
  };
  CVirtualFolder* array = Make("Arr", kNodeIdeArray, {{"name", "Data"}});
  int i = 0;
  for (const Case& c : cases) {
    // Channel "0" is shown as "ch1", one higher.
    std::vector<std::pair<std::string, std::string>> values = {{"Channel", "0"}, {"model", "M"}, {"Status", c.status}};
    if (c.rebuild) values.emplace_back("Rebuild", c.rebuild);
    CVirtualFolder* d = Make("D" + std::to_string(i), c.type, values, array);
    EXPECT_EQ(doc->BuildNodeLabel(d).text, c.text) << c.type << " " << c.status;
    ++i;
  }
  // On its channel too.
  EXPECT_EQ(doc->BuildNodeLabel(Make("master", kNodeIdeDisk, {{"model", "M"}, {"Status", "-2147483647"}})).text,
            "master (M) (Offline)");
}

// Raid system names map to fixed family texts, and any other name gives "Unknown". A disk shows
// its model in brackets when it has one, and a server shows its Description.
TEST_F(NodeFixture, OtherLabels) {
  struct Case {
    int type;
    const char* name;
    std::vector<std::pair<std::string, std::string>> values;
    const char* text;
  } cases[] = {
      {kNodeRaidSystem, "MV_RAID", {}, "MAROVELT"},
      {kNodeRaidSystem, "SC_RAID", {}, "SORVENTIC"},
      {kNodeRaidSystem, "MVQX_RAID", {}, "MAROVELT_QX"},
      {kNodeRaidSystem, "OTHER", {}, "Unknown"},
      {kNodeIdeDisk, "Disk1", {{"model", "WD100"}}, "Disk1 (WD100)"},
      {kNodeIdeDisk, "Disk2", {}, "Disk2"},
      {kNodeServer, "S", {{"Description", "Rack 4"}}, "Rack 4"},
  };
  int i = 0;
  for (const Case& c : cases) {
    CVirtualFolder* n = Make(c.name, c.type, c.values);
    EXPECT_EQ(doc->BuildNodeLabel(n).text, c.text) << i++;
  }
  // A disk below an array: its channel and model.
  CVirtualFolder* array = Make("Arr", kNodeIdeArray, {{"name", "Data"}});
  CVirtualFolder* d = Make("Disk3", kNodeIdeDisk, {{"Channel", "1"}, {"model", "ST1"}}, array);
  // Below an array the label is the channel plus one, then the model, so Channel "1" gives
  // "ch2\ST1". Without a model the node's own name is used.
  EXPECT_EQ(doc->BuildNodeLabel(d).text, "ch2\\ST1");
  EXPECT_EQ(doc->BuildNodeLabel(Make("Disk4", kNodeIdeDisk, {{"Channel", "0"}}, array)).text, "ch1\\Disk4");
  // Its values not read yet: no channel is made up.
  EXPECT_EQ(doc->BuildNodeLabel(Make("master00", kNodeIdeDisk, {}, array)).text, "master00");
  // The document starts marked as not intelligent I/O. Building a label for an IOP raid system
  // does not change that; only the values-changed hint on it does.
  EXPECT_TRUE(doc->notIntelligentIo());
  CVirtualFolder* iop = Make("VANTREL_RAID", kNodeRaidSystem, {});
  EXPECT_TRUE(doc->notIntelligentIo()) << "a label marked it";
  iop->NotifyViews(kHintValuesChanged, iop);
  EXPECT_FALSE(doc->notIntelligentIo());
}

// The expected value is the image index for each type and state. An unknown type gives 0, no node
// gives 17, and the agent node gives 2.
TEST_F(NodeFixture, NodeImages) {
  struct Case {
    int type;
    std::vector<std::pair<std::string, std::string>> values;
    int image;
  } cases[] = {
      {kNodeIdeArray, {{"Status", "0"}}, 3},
      {kNodeIdeArray, {{"Status", "-2147483647"}}, 20},
      {kNodeIdeArray, {{"Status", std::to_string(static_cast<int>(0x80000001u | 0x200u))}}, 21},
      {kNodeIdeArray, {{"Status", std::to_string(static_cast<int>(0x80000002u | 0x100u))}}, 20},
      {kNodeIdeArray, {{"Status", "1024"}}, 3},
      {kNodeIdeController, {}, 4},
      {kNodeIdeChannel, {}, 5},
      {kNodeIdeDisk, {{"Status", "256"}}, 7},
      {kNodeIdeDisk, {{"Status", "768"}}, 8},
      {kNodeIdeDisk, {{"Status", std::to_string(static_cast<int>(0x80000201u))}}, 28},
      {kNodeIdeDisk, {{"Status", "0"}}, 6},
      {kNodeEnclosure, {{"HardwareType", "1"}}, 27},
      {kNodeEnclosure, {}, 9},
      {kNodeFan, {{"Status", "0"}}, 11},
      {kNodeFan, {{"Status", "1"}}, 23},
      {kNodeUser, {}, 15},
      {kNodeRaidSystem, {{"Type", "SOFTRAID"}}, 26},
      {kNodeRaidSystem, {}, 16},
      {kNodeServer, {{"ServerStatus", "2"}}, 19},
      {99, {}, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    CVirtualFolder* n = Make("N" + std::to_string(i), c.type, c.values);
    EXPECT_EQ(doc->GetNodeImage(n), c.image) << "case " << i;
    ++i;
  }
  EXPECT_EQ(doc->GetNodeImage(nullptr), 17);
  EXPECT_EQ(doc->GetNodeImage(Agent()), 2);
}

// Entries whose key starts with "!" declare the node's methods: "rebuild" with !RebuildArray is
// enabled and "rebuild without method" is not. The other values (Status, ThrottleStatus,
// bHaveLogin) then decide each command. New server and connect stay disabled on their nodes.
TEST_F(NodeFixture, CommandEnableRules) {
  const int m = 60;
  struct Case {
    const char* what;
    int type;
    std::vector<std::pair<std::string, std::string>> values;
    int command;
    bool enabled;
  } cases[] = {
      {"continue needs throttle 4", kNodeIopArray, {{"!RebuildArray", "60"}, {"Status", "512"}, {"ThrottleStatus", "4"}}, kCmdContinue, true},
      {"continue refused at 1", kNodeIopArray, {{"!RebuildArray", "60"}, {"Status", "512"}, {"ThrottleStatus", "1"}}, kCmdContinue, false},
      {"pause at 1", kNodeIopArray, {{"!RebuildArray", "60"}, {"Status", "256"}, {"ThrottleStatus", "1"}}, kCmdPause, true},
      {"pause without a task", kNodeIopArray, {{"!RebuildArray", "60"}, {"Status", "0"}, {"ThrottleStatus", "1"}}, kCmdPause, false},
      {"stop a sync", kNodeIdeArray, {{"!SyncArray", "60"}, {"Status", "256"}, {"ThrottleStatus", "1"}}, kCmdStop, true},
      {"stop an iop rebuild", kNodeIopArray, {{"!SyncArray", "60"}, {"Status", "512"}, {"ThrottleStatus", "1"}}, kCmdStop, false},
      {"stop a serial expansion", kNodeSerialArray, {{"!StopConversion", "60"}, {"Status", "768"}, {"ThrottleStatus", "1"}}, kCmdStop, true},
      {"stop a serial sync", kNodeSerialArray, {{"!StopConversion", "60"}, {"Status", "512"}, {"ThrottleStatus", "1"}}, kCmdStop, false},
      {"sync", kNodeIdeArray, {{"!SyncArray", "60"}}, kCmdSyncArray, true},
      {"sync serial busy", kNodeSerialArray, {{"!SyncArray", "60"}, {"Status", "256"}}, kCmdSyncArray, false},
      {"rebuild", kNodeIdeArray, {{"!RebuildArray", "60"}}, kCmdRebuildArray, true},
      {"rebuild without method", kNodeIdeArray, {}, kCmdRebuildArray, false},
      {"rename", kNodeUser, {{"!rename", "60"}}, kCmdRename, true},
      {"read events", kNodeIdeController, {{"!ReadEvent", "60"}}, kCmdReadEvents, true},
      {"clear events", kNodeIdeController, {}, kCmdClearEvents, false},
      {"logout when logged on", kNodeIdeController, {{"bHaveLogin", "1"}}, kCmdLogout, true},
      {"new server never", kNodeConsoleRoot, {}, kCmdNewServer, false},
      {"connect never", kNodeServer, {}, kCmdConnect, false},
  };
  (void)m;
  int i = 0;
  for (const Case& c : cases) {
    CVirtualFolder* n = Make("C" + std::to_string(i++), c.type, c.values);
    doc->SetCommandNode(n);
    EXPECT_EQ(doc->IsCommandEnabled(c.command), c.enabled) << c.what;
  }
  // Delete array needs the parent's method.
  CVirtualFolder* ctl = Make("Ctl", kNodeIopController, {{"!DeleteArray", "60"}});
  CVirtualFolder* a = Make("Arr", kNodeIopArray, {{"ThrottleStatus", "0"}}, ctl);
  doc->SetCommandNode(a);
  EXPECT_TRUE(doc->IsCommandEnabled(kCmdDeleteArray));
  a->SetLocalProperty("ThrottleStatus", "1");
  EXPECT_FALSE(doc->IsCommandEnabled(kCmdDeleteArray));
}

// A serial array offers its rebuild when its subsystem takes one: the array degraded and no array
// of the subsystem at work; of its members, only the disk that waits for its rebuild.
TEST_F(NodeFixture, ASerialArrayOffersItsRebuildWhileDegradedAndIdle) {
  // The critical status is made from 0x80000001 through int32, so the string holds the signed
  // value as Make stores it.
  const std::string critical = std::to_string(static_cast<std::int32_t>(0x80000001u));
  struct Case {
    const char* what;
    std::string status, arrayAct, rebuild;  // the array's Status and ArrayAct, the member's Rebuild
    bool array, disk;                       // Rebuild Array, Rebuild Disk on the member
  } cases[] = {
      {"functional", "0", "0", "0", false, false},
      {"degraded, the failed member", critical, "0", "0", true, false},
      {"degraded, a replaced member waiting", critical, "0", "1", true, true},
      {"degraded, another array at work", critical, "1", "1", false, false},
      {"rebuilding", "512", "1", "1", false, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    CVirtualFolder* a = Make("S" + std::to_string(i++), kNodeSerialArray,
                             {{"!RebuildArray", "60"}, {"Status", c.status}, {"ArrayAct", c.arrayAct}});
    CVirtualFolder* d = Make("disk2", kNodeSerialDisk, {{"Rebuild", c.rebuild}, {"Channel", "2"}}, a);
    doc->SetCommandNode(a);
    EXPECT_EQ(doc->IsCommandEnabled(kCmdRebuildArray), c.array) << c.what;
    doc->SetCommandNode(d);
    EXPECT_EQ(doc->IsCommandEnabled(kCmdRebuildDisk), c.disk) << c.what;
  }
}

// Delete Array reaches the agent on the array's controller, with the array's handle.
TEST_F(ConsoleTest, DeleteArrayGoesToTheControllerOfTheTwoFamiliesThatDelete) {
  // IOP and serial controllers declare DeleteArray and their arrays carry ArrayHandle. The IOP
  // array also declares the method itself, and it answers a failure, so a call that reached the
  // array would show. The fixture's Controller0 gets the method too, but its array stays disabled.
  FakeNode* iop = agent.root.Folder("Ctl4", kNodeIopController);
  iop->Add("DeleteArray", "m--", "134217736");
  FakeNode* a3 = iop->Folder("Ary1", kNodeIopArray);
  a3->Add("ArrayHandle", "pr-", "7");
  a3->Add("ThrottleStatus", "pr-", "0");
  a3->Add("DeleteArray", "m--", "134217736");  // declared on the array too; it answers a failure
  FakeNode* sc = agent.root.Folder("Sc0", kNodeSerialController);
  sc->Add("DeleteArray", "m--", "134217736");
  FakeNode* a22 = sc->Folder("Ary0", kNodeSerialArray);
  a22->Add("ArrayHandle", "pr-", "2");
  a22->Add("Status", "pr-", "0");
  agent.root.Child("Controller0")->Add("DeleteArray", "m--", "134217736");
  ValidProfile();
  Start();
  struct Case {
    const char* array;
    bool enabled;
    const char* invoked;
  } cases[] = {
      {"\\HOST7\\Ctl4\\Ary1", true, "\\Ctl4|DeleteArray@7"},
      {"\\HOST7\\Sc0\\Ary0", true, "\\Sc0|DeleteArray@2"},
      {"\\HOST7\\Controller0\\Array1", false, ""},
  };
  for (const Case& c : cases) {
    const std::string path = c.array;
    // The parent is refreshed and pumped before the array is looked up, so the array node exists;
    // then the array itself is refreshed so its values are read.
    Node(path.substr(0, path.rfind('\\')))->Refresh();
    Pump();
    CVirtualFolder* array = Node(path);
    ASSERT_NE(array, nullptr) << path;
    array->Refresh();
    Pump();
    doc->SetCommandNode(array);
    EXPECT_EQ(doc->IsCommandEnabled(kCmdDeleteArray), c.enabled) << path;
    if (!c.enabled) continue;
    agent.invoked.clear();
    doc->OnCommand(kCmdDeleteArray);
    Pump();
    // The invoke goes to the controller's path with the array's handle as the only argument, e.g.
    // ArrayHandle 7 gives "\\Ctl4|DeleteArray@7".
    EXPECT_EQ(agent.invoked, std::vector<std::string>{c.invoked}) << path;
  }
}

// A command node, when set, overrides the active view's selection. Otherwise the current node is
// what the active view has selected.
TEST_F(NodeFixture, TheCurrentNodeIsTheCommandNodeElseTheActiveViewsSelection) {
  using Role = CDremmoralDoc::ViewRole;
  CVirtualFolder* tree = Make("T", kNodeIopController, {});
  CVirtualFolder* listed = Make("L", kNodeIopArray, {}, tree);
  CVirtualFolder* page = Make("P", kNodeIopDisk, {});
  CVirtualFolder* menu = Make("M", kNodeUser, {});
  int told = 0;
  doc->onCurrentChanged = [&] { ++told; };
  doc->SetViewSelection(Role::Outline, tree);
  doc->SetViewSelection(Role::List, listed);
  doc->SetViewSelection(Role::Property, page);
  struct Case {
    Role active;
    CVirtualFolder* commandNode;
    CVirtualFolder* current;
  } cases[] = {
      {Role::Outline, nullptr, tree}, {Role::List, nullptr, listed}, {Role::Property, nullptr, page},
      {Role::List, menu, menu},       {Role::Outline, nullptr, tree},
  };
  for (const Case& c : cases) {
    doc->SetActiveView(c.active);
    doc->SetCommandNode(c.commandNode);
    EXPECT_EQ(doc->GetCurrentNode(), c.current) << static_cast<int>(c.active);
  }
  // A view that is not active changes nothing the commands read; the active one does, and says so.
  told = 0;
  // The List view is not active, so clearing its selection neither changes the current node nor
  // calls onCurrentChanged. Changing the active Outline view's selection does both.
  doc->SetViewSelection(Role::List, nullptr);
  EXPECT_EQ(doc->GetCurrentNode(), tree);
  EXPECT_EQ(told, 0);
  doc->SetViewSelection(Role::Outline, listed);
  EXPECT_EQ(doc->GetCurrentNode(), listed);
  EXPECT_EQ(told, 1);
  doc->onCurrentChanged = nullptr;
}

// With no DeleteArray on the controller the delete is disabled. The key then shows nothing, beeps
// nothing and leaves the array in place.
TEST_F(NodeFixture, TheDeleteKeyRunsOnlyAnEnabledDelete) {
  CVirtualFolder* ctl = Make("Ctl", kNodeIopController, {});  // no DeleteArray method
  CVirtualFolder* a = Make("Arr", kNodeIopArray, {{"ThrottleStatus", "0"}}, ctl);
  doc->SetCommandNode(a);
  ui.boxes.clear();
  doc->OnDeleteKey();
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(ui.beeps.empty());  // a disabled delete does nothing
  EXPECT_NE(ctl->FindChild("Arr"), nullptr);
}

// Server, IOP array and user deletes ask for confirmation, and an IDE array's delete is posted
// without a box. A serial array with Status 0, a disk and a controller beep. The answers Cancel
// and No keep anything from being deleted.
TEST_F(NodeFixture, TheDeleteKeyPostsTheDeleteOfFourTypesAndBeepsForEveryOther) {
  CVirtualFolder* iop = Make("Iop", kNodeIopController, {{"!DeleteArray", "8"}});
  CVirtualFolder* serial = Make("Sc", kNodeSerialController, {{"!DeleteArray", "8"}});
  CVirtualFolder* users = Make("Users", kNodeUserAccounts, {{"!DeleteUser", "2"}});
  struct Case {
    CVirtualFolder* node;
    int box;  // the confirmation shown, 0 for none
    bool beep;
  } cases[] = {
      {Make("Srv", kNodeServer, {}), kStrConfirmDeleteServer, false},
      {Make("A3", kNodeIopArray, {{"ThrottleStatus", "0"}}, iop), kStrConfirmDeleteArray, false},
      {Make("A22", kNodeSerialArray, {{"Status", "0"}}, serial), 0, true},
      {Make("A18", kNodeIdeArray, {}, Make("Ide", kNodeIdeController, {{"!DeleteArray", "8"}})), 0, false},
      {Make("U", kNodeUser, {{"right", "4"}}, users), kStrConfirmDeleteUser, false},
      {Make("D", kNodeIopDisk, {}), 0, true},
      {Make("C", kNodeIopController, {}), 0, true},
  };
  for (const Case& c : cases) {
    doc->SetCommandNode(c.node);
    ui.boxes.clear();
    ui.beeps.clear();
    ui.answers = {kIdCancel, kIdNo};
    doc->OnDeleteKey();
    EXPECT_EQ(ui.boxes.empty() ? 0 : ui.boxes[0].stringId, c.box) << c.node->name();
    EXPECT_EQ(ui.beeps, c.beep ? std::vector<std::uint32_t>{kBeepHand} : std::vector<std::uint32_t>{})
        << c.node->name();
  }
  // With neither a command node nor a selection, the key has nothing to delete and beeps once.
  doc->SetCommandNode(nullptr);
  doc->SetViewSelection(doc->activeView(), nullptr);
  ui.beeps.clear();
  doc->OnDeleteKey();
  EXPECT_EQ(ui.beeps.size(), 1u);
}

// Create Array adds a console-side "New Array" flagged as new, named "Array", and selects it.
// Disks are then added one at a time.
TEST_F(NodeFixture, CreateArrayAndTheNewArrayDisks) {
  CVirtualFolder* ctl = Make("Ctl", kNodeIopController, {{"!CreateArray", "60"}});
  std::vector<CVirtualFolder*> disks;
  for (int ch = 0; ch < 2; ++ch) {
    CVirtualFolder* channel = Make("Ch" + std::to_string(ch), kNodeChannel, {}, ctl);
    for (int d = 0; d < 5; ++d) {
      disks.push_back(Make("D" + std::to_string(d), kNodeIopDisk, {{"Status", "256"}}, channel));
    }
  }
  doc->setFreeDiskAvailable(true);
  doc->SetCommandNode(ctl);
  ASSERT_TRUE(doc->IsCommandEnabled(kCmdCreateArray));
  doc->OnCommand(kCmdCreateArray);
  auto* array = dynamic_cast<CVirtualFolder*>(ctl->FindChild("New Array"));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->nodeType(), kNodeIopArray);
  EXPECT_TRUE(array->flags() & CVirtualFolder::kFlagNew);
  EXPECT_EQ(array->GetProperty("name", "", true), "Array");
  EXPECT_EQ(ui.selected, array);
  const std::size_t mark = agent.received.size();
  for (std::size_t i = 0; i < disks.size(); ++i) {
    doc->SetCommandNode(disks[i]);
    // Ten free disks on two channels, but only the first eight can be added; the array has eight
    // slots.
    EXPECT_EQ(doc->IsCommandEnabled(kCmdAddToNewArray), i < 8) << i;  // eight slots
    doc->OnCommand(kCmdAddToNewArray);
  }
  // An added disk's Status goes from 256 to 512 locally, and each added disk becomes a short cut
  // under the array.
  EXPECT_EQ(disks[0]->GetProperty("Status", "", true), "512");
  std::size_t shortcuts = 0;
  for (CPea* child : array->SubFolders(false)) shortcuts += dynamic_cast<CShortCut*>(child) != nullptr;
  EXPECT_EQ(shortcuts, 8u);
  // The marks are the console's own: nothing went to the agent.
  Pump();
  EXPECT_TRUE(agent.Since(mark).empty());
  // Deleting the console-only array sends nothing and frees its disks.
  doc->SetCommandNode(array);
  // Deleting the array that exists only in the console removes it and gives its disks back their
  // 256. Nothing is sent for either step.
  CArrayAction(doc.get(), array).DeleteArray();
  EXPECT_EQ(ctl->FindChild("New Array"), nullptr);
  EXPECT_EQ(disks[0]->GetProperty("Status", "", true), "256");
  Pump();
  EXPECT_TRUE(agent.Since(mark).empty());
}

// Fields are joined with "@" into the caller's string. An empty field is skipped, so "" then "x"
// gives "x", not "@x".
TEST(ArgList, JoinsFieldsWithAtSigns) {
  std::string text;
  CArgList list(text);
  list.Add(512);
  EXPECT_EQ(text, "512");
  list.Add("disk");
  EXPECT_EQ(list.GetText(), "512@disk");
  std::string lost;
  CArgList empty(lost);
  empty.Add("");
  empty.Add("x");
  EXPECT_EQ(lost, "x");
}

// Each case puts a fresh controller K<i> in the fake tree with one array and the three methods.
// The agent, controller and array are then reloaded so the document sees them. The case runs one
// command and checks the confirmations asked, the refusal told and the single invoke sent.
TEST_F(NodeFixture, ArrayActions) {
  struct Case {
    const char* what;
    int type;
    int status;
    int throttle;
    int command;  // document command
    std::vector<int> prompts;
    const char* sent;  // method@arguments, or "" for nothing
    int result = kResultFunctional;  // what the agent answers the call
    const char* told = nullptr;      // the box that tells of its refusal
  } cases[] = {
      {"continue a sync", kNodeIopArray, 0x100, 4, kCmdContinue, {}, "SyncArray@256"},
      {"pause a rebuild", kNodeIopArray, 0x200, 1, kCmdPause, {kStrConfirmPause}, "RebuildArray@1024@"},
      {"pause of a serial array does nothing", kNodeSerialArray, 0x200, 1, kCmdPause, {}, ""},
      {"stop an expansion", kNodeSerialArray, 0x300, 1, kCmdStop, {kStrConfirmStopConversion}, "StopConversion@"},
      {"stop a sync", kNodeIdeArray, 0x100, 1, kCmdStop, {kStrConfirmStop}, "SyncArray@2048"},
      {"throttle 2 is never controlled", kNodeIdeArray, 0x100, 2, kCmdContinue, {}, ""},
      {"initialising is not controlled", kNodeIdeArray, 0x500, 1, kCmdStop, {}, ""},
      {"synchronize", kNodeIdeArray, 0, 0, kCmdSyncArray, {kStrConfirmSync}, "SyncArray@512"},
      // A refusal is told, named as the command that was chosen, with the agent's answer.
      {"a refused synchronize", kNodeIdeArray, 0, 0, kCmdSyncArray, {kStrConfirmSync}, "SyncArray@512", kResultError,
       "Synchronize was refused (801 Error)."},
      {"a refused stop of a sync", kNodeSerialArray, 0x100, 1, kCmdStop, {kStrConfirmStop}, "SyncArray@2048",
       kResultAccessDenied, "Stop was refused (802 Access Denied)."},
      {"a refused pause", kNodeIopArray, 0x200, 1, kCmdPause, {kStrConfirmPause}, "RebuildArray@1024@", kResultError,
       "Pause was refused (801 Error)."},
      {"a refused stop of an expansion", kNodeSerialArray, 0x300, 1, kCmdStop, {kStrConfirmStopConversion},
       "StopConversion@", kResultError, "Stop was refused (801 Error)."},
  };
  int i = 0;
  for (const Case& c : cases) {
    FakeNode* fakeCtl = agent.root.Folder("K" + std::to_string(i), kNodeIdeController);
    FakeNode* fa = fakeCtl->Folder("A", c.type);
    fa->Add("Status", "pr-", std::to_string(c.status));
    fa->Add("ThrottleStatus", "pr-", std::to_string(c.throttle));
    for (const char* m : {"SyncArray", "RebuildArray", "StopConversion"}) fa->Add(m, "m--", "60");
    Agent()->Reload();
    Pump();
    CVirtualFolder* ctl = Node("\\HOST7\\K" + std::to_string(i));
    ASSERT_NE(ctl, nullptr);
    ctl->Refresh();
    Pump();
    CVirtualFolder* a = Node("\\HOST7\\K" + std::to_string(i) + "\\A");
    ASSERT_NE(a, nullptr);
    a->Refresh();
    Pump();
    doc->SetCommandNode(a);
    ui.boxes.clear();
    agent.invoked.clear();
    agent.invokeResults.clear();
    // The refusal result is keyed by method name, the part of the sent text before its first "@":
    // "SyncArray@512" gives "SyncArray".
    if (c.result != kResultFunctional) agent.invokeResults[std::string(c.sent).substr(0, std::string(c.sent).find('@'))] = c.result;
    doc->OnCommand(c.command);
    Pump();
    std::vector<int> prompts;
    std::vector<std::string> told;
    // Boxes with a string id are the confirmations. A box with id 0 carries free text, the
    // refusal, and must use the exclamation icon.
    for (const auto& b : ui.boxes) {
      if (b.stringId != 0) {
        prompts.push_back(b.stringId);
      } else {
        told.push_back(b.text);
        EXPECT_EQ(b.icon, MsgIcon::Exclamation) << c.what;
      }
    }
    EXPECT_EQ(prompts, c.prompts) << c.what;
    EXPECT_EQ(told, c.told ? std::vector<std::string>{c.told} : std::vector<std::string>{}) << c.what;
    const std::string want = c.sent;
    if (want.empty()) {
      EXPECT_TRUE(agent.invoked.empty()) << c.what;
    } else {
      ASSERT_EQ(agent.invoked.size(), 1u) << c.what;
      EXPECT_EQ(agent.invoked[0], "\\K" + std::to_string(i) + "\\A|" + want) << c.what;
    }
    ++i;
  }
}

// Answering No to the confirmation leaves the agent untouched. Array1 is the one the fixture's
// agent already holds under Controller0.
TEST_F(NodeFixture, ARefusedConfirmationSendsNothing) {
  FakeNode* fa = agent.root.Child("Controller0")->Child("Array1");
  (void)fa;
  CVirtualFolder* c0 = Node("\\HOST7\\Controller0");
  c0->Refresh();
  Pump();
  CVirtualFolder* a = Node("\\HOST7\\Controller0\\Array1");
  a->Refresh();
  Pump();
  ui.answers = {kIdNo};
  agent.invoked.clear();
  CArrayAction(doc.get(), a).SyncArray(kActStart);
  Pump();
  EXPECT_TRUE(agent.invoked.empty());
  // Rebuild with a disk of the IDE family sends the disk's handle.
  CVirtualFolder* disk = Make("Disk1", kNodeIdeDisk, {{"handle", "5"}}, c0);
  // The IDE disk's handle 5 follows the rebuild's start argument: RebuildArray@512@5.
  CArrayAction(doc.get(), a).RebuildArray(kActStart, disk);
  Pump();
  ASSERT_EQ(agent.invoked.size(), 1u);
  EXPECT_EQ(agent.invoked[0], "\\Controller0\\Array1|RebuildArray@512@5");
  // A node that is not an array makes every action a no-op.
  agent.invoked.clear();
  // On a controller node both actions return without sending anything.
  CArrayAction(doc.get(), c0).SyncArray(kActStart);
  CArrayAction(doc.get(), c0).DeleteArray();
  Pump();
  EXPECT_TRUE(agent.invoked.empty());
}

// Each command toggles the setting. The flag the document holds must match IsRunOnStartup, which
// reads the stored setting back.
TEST_F(NodeFixture, RunOnStartupIsReadBackAfterEachChange) {
  ASSERT_FALSE(doc->runOnStartup());
  doc->OnCommand(kCmdRunOnStartup);
  EXPECT_TRUE(doc->runOnStartup());
  EXPECT_TRUE(doc->IsRunOnStartup());
  doc->OnCommand(kCmdRunOnStartup);
  EXPECT_FALSE(doc->runOnStartup());
}

// The look is saved as a whole section: what the console holds is written, and an entry it no
// longer uses (a font given up for the system's) goes.
TEST_F(ConsoleTest, TheLookIsSavedAsItWasLoadedAndStaleEntriesGo) {
  // The profile holds a PaneFont that SysFont 1 makes unused. After Close the Format section must
  // hold only DWORD values: the five colour and font entries, plus Initialize set to 1. The stale
  // PaneFont must be gone.
  plat::reg::Profile p("Velkari Technology Inc.", "Kelm");
  ASSERT_TRUE(p.writeInt("Format", "SysFont", 1));
  ASSERT_TRUE(p.writeBinary("Format", "PaneFont", {1, 2, 3}));  // unused while SysFont is 1
  ASSERT_TRUE(p.writeInt("Format", "SysBkColor", 0));
  ASSERT_TRUE(p.writeInt("Format", "BackgroundColor", 0x102030));
  ASSERT_TRUE(p.writeInt("Format", "SysTxtColor", 0));
  ASSERT_TRUE(p.writeInt("Format", "ForegroundColor", 0x405060));
  ValidProfile();
  Start();
  doc->Close();
  auto format = p.openSection("Format");
  ASSERT_TRUE(format);
  auto values = format->values();
  ASSERT_TRUE(values);
  std::map<std::string, std::uint32_t> stored;
  for (const auto& v : *values) {
    ASSERT_TRUE(v.asDword()) << v.name;
    stored[v.name] = *v.asDword();
  }
  const std::map<std::string, std::uint32_t> expected{{"SysFont", 1},
                                                      {"SysBkColor", 0},
                                                      {"BackgroundColor", 0x102030},
                                                      {"SysTxtColor", 0},
                                                      {"ForegroundColor", 0x405060},
                                                      {"Initialize", 1}};
  EXPECT_EQ(stored, expected);
}

// A program path with a blank is stored in the Run key wrapped in double quotes; a path without
// one is stored as is.
TEST(RunOnStartup, APathWithABlankIsQuoted) {
  plat::testing::TempRoot root;
  plat::ManualClock clock;
  auto loop = plat::makeEpollLoop(clock).value();
  FakeUi ui;
  FakeAgent agent;
  for (const auto& [path, stored] : std::vector<std::pair<std::string, std::string>>{
           {"/opt/kelm/bin/kelm", "/opt/kelm/bin/kelm"}, {"/opt/My Apps/kelm", "\"/opt/My Apps/kelm\""}}) {
    DocumentOptions opts;
    opts.channelFactory = agent.Factory();
    opts.programPath = path;
    CDremmoralDoc doc(ui, *loop, clock, opts);
    ASSERT_TRUE(doc.WriteRunOnStartup());
    auto key = plat::reg::Key::open(plat::reg::Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->getString("Velkari Tech.").valueOr(""), stored);
  }
}

}  // namespace
}  // namespace kelm::console::testing

namespace kelm::console::testing {
namespace {

// Stopping with no named stop event waits for nothing. Once the event exists, the first stop
// signals it and waits 3000 ms. A second stop on the same document neither waits again nor leaves
// the event unsignalled.
TEST_F(NodeFixture, TheAgentIsStoppedOnceAndWaitedForOnlyWhenItsEventExists) {
  std::vector<int> waits;
  auto sleeper = [&](int ms) { waits.push_back(ms); };
  doc->StopLocalAgent(sleeper);
  EXPECT_TRUE(waits.empty());  // nobody made the event: nothing to wait for
  CDremmoralDoc other(ui, *loop, clock, DocumentOptions{"Velkari Technology Inc.", "Kelm", agent.Factory(), ""});
  auto event = plat::kernel::NamedEvent::create("ZODUzAve-ServiceStop");
  ASSERT_TRUE(event);
  other.StopLocalAgent(sleeper);
  other.StopLocalAgent(sleeper);
  EXPECT_EQ(waits, (std::vector<int>{3000}));
  EXPECT_EQ(event->wait(0).valueOr(plat::kernel::NamedEvent::WaitResult::TimedOut),
            plat::kernel::NamedEvent::WaitResult::Signaled);
}

}  // namespace
}  // namespace kelm::console::testing

namespace kelm::console::testing {
namespace {

// With many arrays on screen, the full progress reads (three queries each) are spread over the
// polls: a bounded number per poll, and every array still read within its forty seconds.
TEST_F(ConsoleTest, ProgressReadsOfManyArraysAreSpreadOverThePolls) {
  FakeNode* c0 = agent.root.Child("Controller0");
  // 200 arrays are added beside the fixture's own Array1 under Controller0, so 201 are watched.
  constexpr int kArrays = 200;
  for (int i = 0; i < kArrays; ++i) {
    FakeNode* a = c0->Folder("Ary" + std::to_string(100 + i), kNodeIdeArray);
    a->Add("Status", "prv", "0");
    a->Add("percent", "prv", "0");
    a->Add("ThrottleStatus", "prv", "0");
  }
  ValidProfile();
  Start();
  CVirtualFolder* controller = Node("\\HOST7\\Controller0");
  ASSERT_NE(controller, nullptr);
  controller->Refresh();
  Pump();
  std::vector<CVirtualFolder*> arrays;
  for (CPea* c : controller->SubFolders(false)) {
    auto* f = AsFolder(c);
    if (f && f->nodeType() == kNodeIdeArray) {
      f->Refresh();
      arrays.push_back(f);
    }
  }
  Pump();
  ASSERT_EQ(arrays.size(), static_cast<std::size_t>(kArrays) + 1);
  for (CVirtualFolder* a : arrays) doc->WatchArray(a);
  // The per-poll budget is ceil(arrays / kFullReadSpreadPolls), but never below
  // kMinFullReadsPerPoll. For example, if the spread were 20 polls, (201 + 19) / 20 = 11 reads per
  // poll.
  const std::size_t budget =
      std::max(CDremmoralDoc::kMinFullReadsPerPoll,
               (arrays.size() + CDremmoralDoc::kFullReadSpreadPolls - 1) / CDremmoralDoc::kFullReadSpreadPolls);
  // Which arrays had their "percent" read in each poll, by the path the agent was in.
  std::map<int, int> lastRead;  // array index -> poll
  std::size_t most = 0;
  for (int poll = 0; poll < 100; ++poll) {
    const std::size_t mark = agent.received.size();
    // Each poll advances the clock by one second, so the hundred polls cover a hundred seconds.
    clock.advanceMs(1000);
    doc->Poll();
    Pump();
    std::size_t reads = 0;
    std::string folder;
    for (const CMessage& m : agent.Since(mark)) {
      // A query names no folder, so each "percent" query is credited to the folder set by the last
      // change-folder request.
      if (m.code == kReqChangeFolder) folder = m.text;
      if (m.code == kReqQuery && m.text == "percent") {
        ++reads;
        for (std::size_t i = 0; i < arrays.size(); ++i) {
          if (arrays[i]->name() == folder) {
            // Never more than forty seconds, and the time a poll's share takes, between two reads.
            if (lastRead.count(static_cast<int>(i))) {
              // Between two reads of one array, at most 41 polls plus one spread's worth may pass.
              EXPECT_LE(poll - lastRead[static_cast<int>(i)], 41 + static_cast<int>(CDremmoralDoc::kFullReadSpreadPolls));
            }
            lastRead[static_cast<int>(i)] = poll;
          }
        }
      }
    }
    most = std::max(most, reads);
  }
  // No poll read more arrays than the budget.
  EXPECT_LE(most, budget);
  EXPECT_EQ(lastRead.size(), arrays.size()) << "an array was never read";
  // Every array read at least twice in a hundred seconds.
  for (auto& [i, at] : lastRead) EXPECT_GE(at, 40) << arrays[static_cast<std::size_t>(i)]->name();
  for (CVirtualFolder* a : arrays) doc->UnwatchArray(a);
}

}  // namespace
}  // namespace kelm::console::testing
