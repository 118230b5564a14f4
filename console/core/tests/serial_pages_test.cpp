// The serial family's controller, box and array pages against the scripted agent.
#include "console/core/array_action.h"
#include "console/core/pages/serial/serial_pages.h"
#include "console/core/strings.h"
#include "console/core/tests/page_test_support.h"

namespace kelm::console::testing {
namespace {

using pages::SerialArrayPage;
using pages::SerialBoxPage;
using pages::SerialControllerPage;

// Fixture with one serial controller SC0 that has seven disks, each on its own channel, two arrays
// and an enclosure. The SC0 folder and every channel are opened, so each disk node is mirrored
// before a test begins.
class SerialPagesTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    FakeNode* c = agent.root.Folder("SC0", kNodeSerialController);
    c->Add("ComportStatus", "pr-", "Connected");
    c->Add("HWVersion", "pr-", "HW 2.1");
    c->Add("RaidapiVersion", "pr-", "1.07");
    c->Add("FirmwareVersion", "pr-", "3.20");
    c->Add("MemorySize", "pr-", "64 MB");
    c->Add("GetAutoFlushFreq", "prv", "5");
    c->Add("GetSmart", "prv", "1");
    c->Add("GetRebuildPriority", "prv", "0");
    c->Add("GetHDCache", "prv", "0");
    c->Add("GetWriteBackCache", "prv", "0");
    for (const char* m : {"SetSmart", "SetHDCache", "SetRebuildPriority", "SetAutoFlushFreq", "CreateArray"}) {
      // The same value is given to each method with rights, and those methods come out enabled;
      // SetWriteBackCache, listed with 0, comes out disabled.
      c->Add(m, "m--", "134217788");
    }
    c->Add("SetWriteBackCache", "m--", "0");  // no rights for this user
    for (int i = 0; i < 7; ++i) {
      FakeNode* d = c->Folder("ch" + std::to_string(i), kNodeIdeChannel)->Folder("Disk" + std::to_string(i), kNodeSerialDisk);
      d->Add("Channel", "pr-", std::to_string(i));
      // Disk 6 gets Status 512 and the rest 256, so the change-mode test sees disk 6 as a member
      // and disks 0 to 5 as free.
      d->Add("Status", "prv", i == 6 ? "512" : "256");
    }
    for (const char* mode : {"RAID5(PARITY-DISTRIBUTED)", "RAID50"}) {
      // Characters 4 and 5 choose the folder name: "RAID50" has '5','0' there and becomes Array2,
      // while "RAID5(PARITY-DISTRIBUTED)" has '5','(' and becomes Array1.
      FakeNode* a = c->Folder(mode[4] == '5' && mode[5] == '0' ? "Array2" : "Array1", kNodeSerialArray);
      a->Add("RAID_Mode", "pr-", mode);
      a->Add("Size", "pr-", "9.5 GB");
      a->Add("Status", "prv", "0");
      a->Add("percent", "prv", "0");
      a->Add("name", "pr-", "");
      a->Add("Block Size", "pr-", "64");
      a->Add("GetAutoSeqRandDet", "pr-", "1");
      a->Add("ArrayConversion", "m--", "134217788");
      a->Add("ArrayExpansion", "m--", "134217788");
    }
    FakeNode* e = c->Folder("Enclosure7", kNodeSerialEnclosure);
    const char* values[][2] = {{"Temp1", "-1"}, {"Temp2", "40"}, {"Temp3", "25"}, {"Volt5", "5020"}, {"Volt12", "12040"},
                               {"fanrpm1", "50"}, {"fanrpm2", "0"}, {"fanrpm3", "30"}};
    for (auto& v : values) e->Add(v[0], "prv", v[1]);
    // fanrpm4 to fanrpm8 read -1, which fills the eight fan lines the box page reads.
    for (int i = 4; i <= 8; ++i) e->Add("fanrpm" + std::to_string(i), "prv", "-1");
    Start();
    Open("SC0");
    // Opening each channel mirrors its disk, which NewArray and Disk() then look up.
    for (int i = 0; i < 7; ++i) Open("SC0\\ch" + std::to_string(i));
  }
  CVirtualFolder* Disk(int i) { return Node("\\HOST7\\SC0\\ch" + std::to_string(i) + "\\Disk" + std::to_string(i)); }
  // Builds a new-array placeholder from the given disks and returns it, or null if the controller
  // made none. Each disk is opened first so its node exists when it is named as the command node.
  CVirtualFolder* NewArray(std::vector<int> disks) {
    CVirtualFolder* c = Node("\\HOST7\\SC0");
    for (int d : disks) Open("SC0\\ch" + std::to_string(d) + "\\Disk" + std::to_string(d));
    doc->SetCommandNode(c);
    doc->OnCommand(kCmdCreateArray);
    // The placeholder is looked up right after CreateArray, before any disk is added to it.
    auto* array = AsFolder(c->FindChild("Ary0"));
    for (int d : disks) {
      doc->SetCommandNode(Disk(d));
      doc->OnCommand(kCmdAddToNewArray);
    }
    // Clears the command node so a later command is not aimed at the last disk added.
    doc->SetCommandNode(nullptr);
    return array;
  }
};

TEST_F(SerialPagesTest, ControllerShowsAndAppliesInOrder) {
  SerialControllerPage page(*doc);
  CVirtualFolder* ctl = Node("\\HOST7\\SC0");
  page.ShowNode(ctl);
  const auto& c = page.controls();
  EXPECT_EQ(c.comport, "Connected");
  EXPECT_EQ(c.hardware, "HW 2.1");
  EXPECT_EQ(c.raidapi, "1.07");
  EXPECT_EQ(c.firmware, "3.20");
  EXPECT_EQ(c.memory, "64 MB");
  EXPECT_TRUE(c.smart);
  auto e = page.enables();
  EXPECT_TRUE(e.smart && e.hdCache && e.rebuildPriority && e.autoFlush && e.apply);
  EXPECT_FALSE(e.writeBack);  // listed with no rights

  page.SetAutoFlush(30);
  page.SetSmart(false);
  page.SetHdCache(true);
  page.SetRebuildPriority(true);
  page.RefreshPage();  // the refresh keeps what was typed
  EXPECT_EQ(page.controls().autoFlush, 30);
  page.Apply();
  // Apply sends the four settings in this fixed order, with each flag as 0 or 1.
  // SetWriteBackCache, disabled, is not sent.
  EXPECT_EQ(Invoked(), (std::vector<std::string>{"\\SC0|SetSmart@0", "\\SC0|SetHDCache@1", "\\SC0|SetRebuildPriority@1",
                                                 "\\SC0|SetAutoFlushFreq@30"}));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Setting has been changed"});
  EXPECT_EQ(ui.boxes[0].icon, MsgIcon::Information);

  // With the controller closed, Apply sends nothing more (the count stays 4) and shows a Stop box
  // instead of the confirmation.
  ctl->setOpen(false);
  page.SetSmart(true);
  page.SetAutoFlush(10);
  ui.boxes.clear();
  page.Apply();
  EXPECT_EQ(Invoked().size(), 4u);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Connection Error"});
  EXPECT_EQ(ui.boxes[0].icon, MsgIcon::Stop);
}

TEST_F(SerialPagesTest, BoxLines) {
  SerialBoxPage page(*doc);
  page.ShowNode(Open("SC0\\Enclosure7"));
  const auto& l = page.lines();
  EXPECT_EQ(l.temps[0], "Error");
  // 40 C gives 40 × 9 / 5 + 32 = 104.0 F; Temp1's -1 shows as "Error".
  EXPECT_EQ(l.temps[1], "2) Temp: 104.0 F/ 40.0 C");
  EXPECT_EQ(l.temps[2], "3) Temp: 77.0 F/ 25.0 C");
  // The raw 5020 is divided by 1000 and shown with two decimals, giving 5.02.
  EXPECT_EQ(l.volt5, "Voltage 5V=5.02");
  EXPECT_EQ(l.volt12, "Voltage 12V=12.04");
  EXPECT_EQ(l.fans[0].text, "1) RPM: 50");
  EXPECT_FALSE(l.fans[0].alarm);
  EXPECT_EQ(l.fans[2].text, "3) Error");
  EXPECT_TRUE(l.fans[2].alarm);
  EXPECT_FALSE(l.fans[7].shown);
}

TEST_F(SerialPagesTest, CreateSendsTheChannelsReadAndLeavesNoPhantom) {
  SerialArrayPage page(*doc);
  CVirtualFolder* ctl = Node("\\HOST7\\SC0");
  // Disks 1, 2 and 3 go into the placeholder, so their channels are the ones sent.
  CVirtualFolder* array = NewArray({1, 2, 3});
  ASSERT_NE(array, nullptr);
  page.ShowNode(array);
  EXPECT_TRUE(page.createMode());
  EXPECT_EQ(page.controls().name, "Array");
  EXPECT_TRUE(page.enables().apply);
  // In create mode the check boxes stay disabled while Apply is enabled.
  EXPECT_FALSE(page.enables().checks);
  page.RefreshPage();
  page.SetLevel("RAID5(PARITY-DISTRIBUTED)");
  page.RefreshPage();  // a refresh each second keeps the form as typed
  EXPECT_EQ(page.controls().level, "RAID5(PARITY-DISTRIBUTED)");
  // The reply the options dialog returns during Apply.
  ui.createOptions = CreateArrayOptions{true, false};
  page.Apply();
  // Fields in order: name, level, member count 3, channels 1, 2, 3, block size 64. The text then
  // ends with 1@0 while the options are {true, false}.
  EXPECT_EQ(Invoked(), std::vector<std::string>{"\\SC0|CreateArray@Array@RAID5(PARITY-DISTRIBUTED)@3@1@2@3@64@1@0"});
  EXPECT_EQ(BoxIds(), std::vector<int>{kStrRebootAfterInit});
  // After a create is sent, the placeholder is removed, the controller stops keeping its children,
  // and the disks leave the new array.
  EXPECT_EQ(ctl->FindChild("Ary0"), nullptr);
  EXPECT_FALSE(ctl->keepChildren());
  EXPECT_FALSE(Disk(1)->inNewArray());
  // The slots are free again: another array takes its disks at once.
  CVirtualFolder* next = NewArray({4, 5});
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(pages::MemberDisks(next, kNodeSerialDisk).size(), 2u);
}

TEST_F(SerialPagesTest, CreateChecks) {
  struct Case {
    std::vector<int> disks;
    const char* level;
    int block;
    const char* sent;
    int box;
    int dialogs;
  } cases[] = {
      {{4, 5}, "RAID0(STRIPING)", 64, "CreateArray@Array@RAID0(STRIPING)@2@4@5@64", kStrRebootForSetting, 0},
      {{4, 5}, "RAID5(PARITY-DISTRIBUTED)", 32, nullptr, kStrBadBlockSize, 0},
      {{1, 2, 4}, "RAID1(MIRROR)", 64, nullptr, kStrRaid1Count, 0},
      {{0, 1, 2, 4, 5}, "RAID30", 64, nullptr, kStrRaid3050Count, 0},
      {{0, 1}, "RAID9", 64, nullptr, kStrUnknownLevel, 0},
  };
  SerialArrayPage page(*doc);
  // Every case builds a fresh placeholder. Only the RAID0 case sends anything; each other case
  // shows one refusal box and sends nothing.
  for (const Case& c : cases) {
    CVirtualFolder* array = NewArray(c.disks);
    ASSERT_NE(array, nullptr);
    page.ShowNode(array);
    page.SetLevel(c.level);
    page.SetBlockSize(c.block);
    ui.boxes.clear();
    ui.optionDialogs = 0;
    // The mark limits the comparison to what this Apply sends.
    const std::size_t mark = agent.invoked.size();
    page.Apply();
    EXPECT_EQ(Invoked(mark), c.sent ? std::vector<std::string>{std::string("\\SC0|") + c.sent} : std::vector<std::string>{})
        << c.level;
    EXPECT_EQ(BoxIds(), std::vector<int>{c.box}) << c.level;
    EXPECT_EQ(ui.optionDialogs, c.dialogs);
    // A refused placeholder is deleted here so its disks are free for the next case. A sent create
    // has already removed its own, which is why disks 4 and 5 can serve twice.
    if (!c.sent) CArrayAction(doc.get(), array).DeleteArray();
  }
  // A member whose Channel is not read is refused: disk 0 would put another disk into the array.
  CVirtualFolder* array = NewArray({4, 5});
  // Without its Channel child, disk 5 cannot give the channel number to send.
  Disk(5)->RemoveChildNode(Disk(5)->FindChild("Channel"));
  page.ShowNode(array);
  page.SetLevel("RAID0(STRIPING)");
  ui.boxes.clear();
  const std::size_t mark = agent.invoked.size();
  page.Apply();
  EXPECT_EQ(Invoked(mark), std::vector<std::string>{});
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{pages::kMembersUnreadText});
}

TEST_F(SerialPagesTest, ChangeModeConvertsAndExpandsWithFreeDisksOnly) {
  SerialArrayPage page(*doc);
  CVirtualFolder* array = Open("SC0\\Array1");
  page.ShowNode(array);
  Pump();  // the disks are listed as the page asks for their states
  page.RefreshPage();
  EXPECT_FALSE(page.createMode());
  EXPECT_EQ(page.controls().name, "Array");
  EXPECT_EQ(page.controls().statusText, "Functional");
  // The disk list offers the free disks only (disk 6 is a member).
  std::vector<std::string> offered;
  for (const auto& c : page.candidates()) offered.push_back(c.text);
  EXPECT_EQ(offered, (std::vector<std::string>{"ch0\\Disk0", "ch1\\Disk1", "ch2\\Disk2", "ch3\\Disk3", "ch4\\Disk4",
                                               "ch5\\Disk5"}));

  page.SetLevel("RAID30");
  page.Apply();
  // RAID30 is refused as a conversion target before any confirmation is asked.
  EXPECT_EQ(BoxIds(), std::vector<int>{kStrNoConversion});

  page.SetLevel("RAID0(STRIPING)");
  page.ChooseDisk(4, true);
  page.ChooseDisk(5, true);
  ui.boxes.clear();
  // The first confirmation is answered Cancel, so nothing goes out. The second Apply, with no
  // answer queued, sends the conversion.
  ui.answers = {kIdCancel};
  page.Apply();
  EXPECT_EQ(BoxIds(), std::vector<int>{kStrConfirmConversion});
  EXPECT_TRUE(Invoked().empty());
  page.Apply();
  // Target level, member count 2, then the channels of the chosen disks 4 and 5.
  EXPECT_EQ(Invoked(), std::vector<std::string>{"\\SC0\\Array1|ArrayConversion@RAID0(STRIPING)@2@4@5"});

  // After Reset the level is left as it was, so choosing a disk makes this an expansion: count 1,
  // channel 4.
  page.Reset();
  page.ChooseDisk(4, true);
  ui.boxes.clear();
  page.Apply();
  EXPECT_EQ(BoxIds(), std::vector<int>{kStrConfirmExpansion});
  // Invoked(1) skips the conversion sent before.
  EXPECT_EQ(Invoked(1), std::vector<std::string>{"\\SC0\\Array1|ArrayExpansion@1@4"});

  // A chosen disk that is no longer free is refused.
  page.ChooseDisk(4, true);
  // The local Status 512, the value the fixture gives member disk 6, makes disk 4 no longer free
  // when Apply checks it.
  Disk(4)->SetLocalIntProperty("Status", 512);
  ui.boxes.clear();
  page.Apply();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{pages::kDiskNotFreeText});
  // The refusal sends nothing, so the two earlier commands are still the whole list.
  EXPECT_EQ(Invoked().size(), 2u);

  // RAID50 cannot be expanded.
  page.ShowNode(Open("SC0\\Array2"));
  Pump();
  page.RefreshPage();
  ASSERT_FALSE(page.candidates().empty());
  page.ChooseDisk(0, true);
  ui.boxes.clear();
  page.Apply();
  EXPECT_EQ(BoxIds(), std::vector<int>{kStrNoExpansion});
}

TEST_F(SerialPagesTest, DisksAreReadAgainWhenATaskStartsOrEnds) {
  // As with the component, a disk's state here changes only when its node is read again.
  FakeNode* fakeDisk = agent.root.Child("SC0")->Child("ch4")->Child("Disk4");
  // With Status no longer volatile, reading it asks the agent nothing. Reload takes up the new
  // type, so only a fresh read of the node moves its state.
  fakeDisk->Child("Status")->type = "pr-";
  Disk(4)->Reload();
  SerialArrayPage page(*doc);
  CVirtualFolder* array = Open("SC0\\Array1");
  page.ShowNode(array);
  Pump();
  page.RefreshPage();
  // Maps the offered disks to their Channel numbers, with -1 where none is read.
  const auto offered = [&] {
    std::vector<int> ids;
    for (const auto& c : page.candidates()) ids.push_back(c.disk->GetIntProperty("Channel", -1, true));
    return ids;
  };
  ASSERT_EQ(offered(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  FakeNode* fakeArray = agent.root.Child("SC0")->Child("Array1");
  struct Step {
    const char* arrayStatus;
    const char* diskStatus;
    std::vector<int> offered;
  } steps[] = {
      {"768", "512", {0, 1, 2, 3, 5}},  // an expansion onto disk 4 started
      {"768", "256", {0, 1, 2, 3, 5}},  // nothing started or ended: the disks are not read again
      {"0", "256", {0, 1, 2, 3, 4, 5}},  // it ended (here without keeping the disk)
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.arrayStatus);
    fakeArray->Child("Status")->value = step.arrayStatus;
    fakeDisk->Child("Status")->value = step.diskStatus;
    // Two rounds of pump and refresh let any disk reads set off by the status change come back
    // before the candidates are checked.
    array->Reload();
    Pump();
    page.RefreshPage();
    Pump();
    page.RefreshPage();
    EXPECT_EQ(offered(), step.offered);
  }
}

TEST_F(SerialPagesTest, ChangeControlsWaitForARunningTask) {
  SerialArrayPage page(*doc);
  struct Case {
    const char* status;
    const char* text;
    bool apply;
  } cases[] = {{"256", "Synchronizing 20%", false}, {"512", "Rebuilding 20%", false}, {"768", "Expanding 20%", false},
               {"1024", "Converting 20%", false},   {"1280", "Initializing 20%", true}, {"0", "Functional", true}};
  FakeNode* a = agent.root.Child("SC0")->Child("Array1");
  // Every running task's text shows this percent; Functional shows none.
  a->Child("percent")->value = "20";
  for (const Case& c : cases) {
    a->Child("Status")->value = c.status;
    CVirtualFolder* array = Open("SC0\\Array1");
    // Reload takes up the new Status before the page is shown.
    array->Reload();
    Pump();
    page.ShowNode(array);
    EXPECT_EQ(page.controls().statusText, c.text);
    EXPECT_EQ(page.enables().apply, c.apply) << c.status;
  }
}

}  // namespace
}  // namespace kelm::console::testing
