// The tree the root builds, and the texts its nodes show.
#include "components/iop/tests/module_rows.h"
#include "components/iop/tests/vantrel_fixture.h"

namespace kelm::iop::testing {
namespace {

// The fixture answers for one card, so the root lists a single controller, IOP1, and takes its
// Type text from that card's reply.
TEST_F(VantrelTest, RootFindsTheCardsThatAnswer) {
  CVantrelRoot* root = MakeRoot();
  EXPECT_EQ(root->Name(), "vantrel");
  EXPECT_EQ(root->NodeType(), 14);
  EXPECT_EQ(ChildNames(root), std::vector<std::string>{"IOP1"});
  EXPECT_EQ(Value(root, "Type"), "VELKARI I2O RAID (QX6000 Compatible)");
  // The dynamic_cast checks that IOP1 is a CIopController and not only a river node, so the
  // controller's own accessors can be read below.
  auto* c = dynamic_cast<CIopController*>(root->ChildByName("IOP1"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->NodeType(), 4);
  EXPECT_EQ(c->Api()->address.targetId, 0x0A5);
  // Attach first (0: not Windows 9x), then the interface information.
  ASSERT_GE(card.sent.size(), 2u);
  // card.sent keeps every message in the order it was sent, so index 0 is the attach and index 1
  // the interface query that follows it.
  EXPECT_EQ(card.sent[0].command, 0x0001);
  EXPECT_EQ(card.sent[0].Word(0), 0u);
  EXPECT_EQ(card.sent[1].command, 0x0000);
  EXPECT_TRUE(card.sent[1].data.empty());
  // The controller answers QueryInterface for the event log with S_OK, and the ComPtr takes the
  // pointer it puts.
  plat::com::ComPtr<fw::IEventLog> log;
  EXPECT_EQ(c->QueryInterface(fw::IEventLog::kIid, reinterpret_cast<void**>(log.put())), plat::S_OK);
}

TEST_F(VantrelTest, NoCardMeansDriverNotFound) {
  // With no card in the fixture the root is still built, but it has no controller child.
  card.cards.clear();
  CVantrelRoot* root = MakeRoot();
  EXPECT_TRUE(ChildNames(root).empty());
  EXPECT_EQ(Value(root, "Type"), "Driver not found");
  // Exactly one log line must hold all three fragments, so the reason the card gave is logged
  // together with the controller's name and the step that failed.
  EXPECT_EQ(LoggedWith({"IOP1 not started", "identify", "no such card"}).size(), 1u) << "the device's own reason";
}

TEST_F(VantrelTest, AControllerWhoseAttachFailsIsNotAdded) {
  // A second card at index 1 makes a second controller. The attach handler answers status 5 to
  // controller 1 only, so IOP1 attaches and IOP2 does not.
  card.cards[1] = 0x0B1;
  card.On(0x0001, [](const SentMessage& m) { return Reply::Words({}, m.controller == 1 ? 5 : 0); });
  CVantrelRoot* root = MakeRoot();
  EXPECT_EQ(ChildNames(root), std::vector<std::string>{"IOP1"});
  // The controller that failed is logged once, with the attach command and the status the card
  // answered.
  EXPECT_EQ(LoggedWith({"IOP2 not started: attach", "0x0001", "status 5"}).size(), 1u);
  // Once attach answers success for both cards, a new root lists both controllers in card order.
  card.On(0x0001, Reply::Words({}));
  CVantrelRoot* both = MakeRoot();
  EXPECT_EQ(ChildNames(both), (std::vector<std::string>{"IOP1", "IOP2"}));
}

TEST_F(VantrelTest, ChildrenOfTheController) {
  CIopController* c = Controller();
  ASSERT_NE(c, nullptr);
  // Channels come first in the controller's child list, then the enclosure, then the array.
  EXPECT_EQ(ChildNames(c), (std::vector<std::string>{"ch1", "Enclosure1", "Array1"}));
  EXPECT_EQ(c->Container(), 20u);
  EXPECT_EQ(ChildNames(Child(c, "ch1")), (std::vector<std::string>{"master", "slave"}));
  EXPECT_EQ(ChildNames(Child(c, "Array1")), (std::vector<std::string>{"master00", "slave01"}));
  // Child takes a slash path, so this call walks from the controller to ch1 and then to its master
  // disk.
  fw::CRiverNode* disk = Child(c, "ch1/master");
  EXPECT_EQ(disk->NodeType(), 6);
  EXPECT_EQ(Value(disk, "DiskHandle"), "200");
  EXPECT_EQ(Value(disk, "model"), "DiskA");
  EXPECT_EQ(Value(disk, "Size"), "2.00 GB");
  EXPECT_EQ(Value(disk, "Timing_Mode"), "5");
  EXPECT_EQ(Value(disk, "Channel"), "0");
  fw::CRiverNode* array = Child(c, "Array1");
  EXPECT_EQ(array->NodeType(), 3);
  // The firmware's short name is expanded for display; the next test shows "Ary3" becoming
  // "Array3".
  EXPECT_EQ(Value(array, "name"), "Array1") << "the firmware's Ary1";
  EXPECT_EQ(Value(array, "RAID_Mode"), "RAID1(MIRROR)");
  EXPECT_EQ(Value(array, "ArrayHandle"), "100");
  EXPECT_EQ(Value(array, "Block Size"), "64");
  EXPECT_EQ(Value(c, "HWVersion"), "Palindrex RX3000 ");
  EXPECT_EQ(Value(c, "IsQx6"), "0");
  EXPECT_EQ(Value(c, "CacheFlushPolicy"), "0") << "the card's answer replaces the default";
  EXPECT_EQ(Value(c, "GetSmart"), "<none>") << "read on the QX series only";
}

TEST_F(VantrelTest, ArrayAndDiskTextsFromTheCard) {
  // Each case sets the name the firmware keeps for handle 100, the RAID level and the member
  // handles. It then reads the texts of Array1 in a newly built tree.
  struct Case {
    std::string firmware;
    std::uint32_t level;
    std::vector<std::uint32_t> members;
    const char* name;
    const char* mode;
    bool rebuild;
  } cases[] = {
      {"Ary3", 1, {200, 201}, "Array3", "RAID1(MIRROR)", true},
      {"", 1, {200, 201, 202}, "N/A", "RAID0+1(STRIPE-MIRRORING)", true},
      {"Data", 0, {200, 201}, "Data", "RAID0(STRIPING)", false},
      {"Big", 8, {200}, "Big", "SPAN", false},
      {"Par", 4, {200, 201, 202}, "Par", "RAID5(PARITY-DISTRIBUTED)", true},
  };
  for (const Case& k : cases) {
    // Handle 100 is the array's handle (ArrayHandle reads 100 in the test above), so this name is
    // the one Array1 shows.
    names[100] = k.firmware;
    level = k.level;
    // The member count separates modes that share a level: level 1 with two members reads
    // RAID1(MIRROR), and with three members it reads RAID0+1(STRIPE-MIRRORING).
    members = k.members;
    fw::CRiverNode* array = Child(Controller(), "Array1");
    ASSERT_NE(array, nullptr);
    // An empty firmware name shows as N/A. Other names are shown as given, or expanded when they
    // take the Ary form.
    EXPECT_EQ(Value(array, "name"), k.name);
    EXPECT_EQ(Value(array, "RAID_Mode"), k.mode);
    // Rebuild and synchronise exist only where the mode has redundancy, so both the RAID0 case and
    // the SPAN case expect them to be absent.
    EXPECT_EQ(array->FindDrop("RebuildArray") != nullptr, k.rebuild) << k.mode;
    EXPECT_EQ(array->FindDrop("SyncArray") != nullptr, k.rebuild) << k.mode;
    // Dropping the roots discards this case's tree before the next case changes the fixture.
    roots.clear();
  }
}

TEST_F(VantrelTest, AnArrayThatLosesItsRedundancyLosesItsTaskMethods) {
  fw::CRiverNode* array = Child(Controller(), "Array1");
  ASSERT_NE(array->FindDrop("RebuildArray"), nullptr);
  level = 8;
  // refresh reads the level again, so the mode text and the set of methods both change without
  // building a new tree.
  array->refresh();
  EXPECT_EQ(Value(array, "RAID_Mode"), "SPAN");
  // The task methods are removed from the node entirely; they are not kept with a zero mask.
  EXPECT_EQ(array->FindDrop("RebuildArray"), nullptr);
  EXPECT_EQ(array->FindDrop("SyncArray"), nullptr);
}

TEST_F(VantrelTest, AMemberListOverSixteenKeepsTheFirstSixteen) {
  members.clear();
  // Twenty handles, 500 through 519.
  for (std::uint32_t h = 0; h < 20; ++h) members.push_back(500 + h);
  CIopController* c = Controller();
  auto* array = dynamic_cast<CIopArray*>(Child(c, "Array1"));
  ASSERT_NE(array, nullptr) << "the array stays in the tree";
  // Only the first sixteen are kept, 500 through 515, and 516 to 519 are dropped.
  ASSERT_EQ(array->Members().size(), 16u);
  EXPECT_EQ(array->Members().front(), 500u);
  EXPECT_EQ(array->Members().back(), 515u);
  // A change of state re-reads the list, however long it is.
  members.assign(18, 600);
  // A new array state is the change the poll looks for, and three ticks are enough for the poll to
  // run here.
  arrayState = 3;
  for (int i = 0; i < 3; ++i) PollList::Get().Tick();
  // The eighteen handles of 600 are cut to sixteen in the same way.
  EXPECT_EQ(array->Members(), std::vector<std::uint32_t>(16, 600));
  c->refresh();
  EXPECT_EQ(Child(c, "Array1"), array) << "a refresh keeps it too";
}

TEST_F(VantrelTest, AnArrayShowsItsSignedStatusFromItsStart) {
  struct Case {
    std::uint32_t state, throttle;
    const char* status;
    const char* throttleStatus;
    const char* percent;
  } cases[] = {
      {0, 1, "0", "0", "<none>"},
      {0x80000001, 1, "-2147483647", "0", "<none>"},
      {0x80000002, 1, "-2147483646", "0", "<none>"},
      {0x80000201, 1, "-2147483135", "1", "40"},  // a rebuild runs
      {0x80000201, 2, "-2147483647", "2", "<none>"},  // its task has just ended
  };
  for (const Case& k : cases) {
    // The state is shown as a signed 32-bit value: 0x80000001 reads as -2147483647 and 0x80000201
    // reads as -2147483135.
    arrayState = k.state;
    // With throttle 1 and the 0x200 bit set, ThrottleStatus reads 1 and percent reads 40. With
    // throttle 2 the same state reads as 0x80000001, ThrottleStatus reads 2, and percent is not
    // set.
    throttle = k.throttle;
    fw::CRiverNode* array = Child(Controller(), "Array1");
    ASSERT_NE(array, nullptr);
    // Before any poll: what the agent reads when it adds the node.
    EXPECT_EQ(Value(array, "Status"), k.status) << std::hex << k.state;
    EXPECT_EQ(Value(array, "ThrottleStatus"), k.throttleStatus) << std::hex << k.state;
    EXPECT_EQ(Value(array, "percent"), k.percent) << std::hex << k.state;
    // After three ticks the poll has written Status itself, and it must match what was read when
    // the node was added.
    for (int i = 0; i < 3; ++i) PollList::Get().Tick();
    EXPECT_EQ(Value(array, "Status"), k.status) << "the poll writes it the same way";
    // Clearing the roots drops the tree, so the next case's state is read on a new node.
    roots.clear();
  }
}

TEST_F(VantrelTest, KindTwoChannelsNameTheirDisksByPosition) {
  // A single top entry with handle 3 and kind 2 makes one channel, ch1.
  top = {{3, 2}};
  inside[3] = {{300, 7}, {301, 1}};
  CIopController* c = Controller();
  // A kind-two channel names its two disks by position, disk1 and disk2, instead of master and
  // slave.
  EXPECT_EQ(ChildNames(Child(c, "ch1")), (std::vector<std::string>{"disk1", "disk2"}));
}

TEST_F(VantrelTest, ASecondScanRefreshesWhatItMeetsAgain) {
  CIopController* c = Controller();
  fw::CRiverNode* channel = Child(c, "ch1");
  // Watch records the notification codes that each node fires.
  auto watch = Watch(channel);
  auto watchArray = Watch(Child(c, "Array1"));
  // The refresh finds ch1 and Array1 again and keeps their nodes, sending exactly one notification
  // to each.
  c->refresh();
  EXPECT_EQ(Child(c, "ch1"), channel);
  EXPECT_EQ(watch->codes, std::vector<std::uint32_t>{8194});
  EXPECT_EQ(watchArray->codes, std::vector<std::uint32_t>{8194});
  // A channel that goes is removed and one that comes back gets a new number.
  top = {{20, 4}, {30, 5}};
  c->refresh();
  EXPECT_EQ(ChildNames(c), (std::vector<std::string>{"Enclosure1", "Array1"}));
  top = {{0, 1}, {20, 4}, {30, 5}};
  c->refresh();
  // The channel that returns is appended with a new number, ch2, and not given back ch1.
  EXPECT_EQ(ChildNames(c), (std::vector<std::string>{"Enclosure1", "Array1", "ch2"}));
}

// A disk put in the place of another: the node of that place (the one the agent holds) now shows
// the new disk, with nothing left of the old one, and tells its watchers.
TEST_F(VantrelTest, AReplacedDiskRefreshesTheNodeOfItsPlace) {
  // Disks 200 and 201 have 0x400000 blocks and disk 202 has twice that many, which shows below as
  // 4.00 GB.
  std::map<std::uint32_t, std::uint32_t> blocks{{200, 0x400000}, {201, 0x400000}, {202, 0x800000}};
  std::map<std::uint32_t, std::uint32_t> states{{200, 0x80000002u}, {201, 0x200}, {202, 0x100}};
  card.On(0x3201, [&](const SentMessage& m) { return Reply::Words({blocks[m.Word(0)], 0}); });
  // The 0x3202 handler answers a disk's state word together with its owner from the fixture's
  // owner map. Disk 202's 0x100 reads as 256.
  card.On(0x3202, [&](const SentMessage& m) { return Reply::Words({states[m.Word(0)], owner[m.Word(0)]}); });
  CIopController* c = Controller();
  fw::CRiverNode* master = Child(c, "ch1/master");
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(Value(master, "model"), "DiskA");
  auto watch = Watch(master);
  // Handle 202 now sits where 200 sat, in the master place of ch1.
  inside[0] = {{202, 1}, {201, 1}};
  names[202] = "DiskNew";
  c->refresh();
  EXPECT_EQ(Child(c, "ch1/master"), master) << "the same node";
  EXPECT_EQ(Value(master, "DiskHandle"), "202");
  EXPECT_EQ(Value(master, "model"), "DiskNew");
  EXPECT_EQ(Value(master, "Size"), "4.00 GB");
  EXPECT_EQ(Value(master, "Status"), "256") << "free";
  // The node the agent already holds sends exactly one notification for the replacement.
  EXPECT_EQ(watch->codes, std::vector<std::uint32_t>{8194});

  // A disk the card cannot describe leaves nothing of the one before it.
  inside[0] = {{203, 1}, {201, 1}};
  // The state query for disk 203 fails with status 1, so model and Status are cleared rather than
  // left holding disk 202's values.
  card.On(0x3202, [&](const SentMessage& m) {
    return m.Word(0) == 203 ? Reply::Words({0, 0}, 1) : Reply::Words({states[m.Word(0)], owner[m.Word(0)]});
  });
  c->refresh();
  EXPECT_EQ(Value(master, "DiskHandle"), "203");
  EXPECT_EQ(Value(master, "model"), "<none>");
  EXPECT_EQ(Value(master, "Status"), "<none>");
}

TEST_F(VantrelTest, AnArrayNameThatNowStandsForAnotherHandleIsReplaced) {
  CIopController* c = Controller();
  fw::CRiverNode* before = Child(c, "Array1");
  // The container now lists handle 101, and both disks report 101 as their owner, so the scan
  // finds array 101 under the name Array1.
  inside[20] = {{101, 4}};
  owner = {{200, 101}, {201, 101}};
  c->refresh();
  fw::CRiverNode* after = Child(c, "Array1");
  ASSERT_NE(after, nullptr);
  // The name Array1 is reused, but the node for handle 100 is replaced with a new node for 101.
  EXPECT_NE(after, before);
  EXPECT_EQ(Value(after, "ArrayHandle"), "101");
}

TEST_F(VantrelTest, ParameterReadsGiveTheModuleRowsThePageShows) {
  // This is a 40-byte processor block with byte 24 set; 0x61 is shown as 97 in ProcessorType.
  Bytes processor(40, 0);
  processor[24] = 0x61;
  card.params[0] = processor;
  // Of the three module records, the page rows leave out the parameter-block record. The dates,
  // stored day first, are shown month first.
  card.params[5] = ModuleTableReply({{"Palindrex Firmware", "0102", "15062002", 524288},
                                     {"(Parameter Block)", "0001", "01012002", 4096},
                                     {"Palindrex BIOS", "0011", "01032002", 65536}});
  // The Quorlin engine row is appended after the module rows, and its empty date stays empty.
  card.params[3] = ModuleTableReply({{"Quorlin RAID Engine", "0300", "", 131072}}, true);
  CIopController* c = Controller();
  EXPECT_EQ(Value(c, "ProcessorType"), "97");
  const std::string modules = Value(c, "ModuleList");
  // The value is 264 characters, twice the byte count of a 12-byte header plus three 40-byte
  // records.
  EXPECT_EQ(modules.size(), 2u * (12 + 3 * 40)) << "the header and three records, nothing behind them";
  // The Quorlin value is 64 characters, twice 32.
  EXPECT_EQ(Value(c, "Quorlin").size(), 2u * 32);
  auto rows = PageRows(modules, Value(c, "Quorlin"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<ModuleRow>{{"Palindrex Firmware", "0102", "06/15/2002", "524288"},
                                           {"Palindrex BIOS", "0011", "03/01/2002", "65536"},
                                           {"Quorlin RAID Engine", "0300", "", "131072"}}));

  // Without an engine row the Quorlin table sets nothing.
  card.params[3] = ModuleTableReply({}, true);
  // When the engine table is empty, the Quorlin value is never set.
  EXPECT_EQ(Value(Controller(), "Quorlin"), "<none>");
}

TEST_F(VantrelTest, AModuleCountBeyondTheReplySetsNothing) {
  // The reply is eight bytes and its second word is 1000, far more records than it holds, so
  // ModuleList is left unset.
  card.params[5] = Le32({0, 1000});
  // A 48-byte reply of all ones also leaves the Quorlin value unset.
  card.params[3] = Bytes(48, 1);
  CIopController* c = Controller();
  EXPECT_EQ(Value(c, "ModuleList"), "<none>");
  EXPECT_EQ(Value(c, "Quorlin"), "<none>");
}

TEST_F(VantrelTest, QxSeriesReadsItsSettings) {
  // This hardware code reads as the QX6000 series.
  hardware = 0x0126;
  card.On(0x3006, Reply::Words({1}, 7));  // set whenever the call goes through, whatever the status
  CIopController* c = Controller();
  EXPECT_EQ(Value(c, "HWVersion"), "Palindrex QX6000 ");
  EXPECT_EQ(Value(c, "IsQx6"), "1");
  EXPECT_EQ(Value(c, "GetSmart"), "1");
  // On the QX series, CacheSize and the array's ReadCacheHit stay unset, while GetWriteBackCache
  // reads 0.
  EXPECT_EQ(Value(c, "CacheSize"), "<none>");
  EXPECT_EQ(Value(Child(c, "Array1"), "ReadCacheHit"), "<none>");
  EXPECT_EQ(Value(Child(c, "Array1"), "GetWriteBackCache"), "0");
}

TEST_F(VantrelTest, SensorsOfAnEnclosureKeepTheirNamesAcrossScans) {
  // The 0x3005 answer of 1 is the enclosure mode under which sensors are listed; the last test
  // shows what happens under another mode.
  card.On(0x3005, Reply::Words({1}));
  // The top entries for handles 1 and 2 add two more channels, each holding one disk.
  top = {{0, 1}, {1, 1}, {2, 1}, {20, 4}, {30, 5}};
  inside[1] = {{210, 1}};
  inside[2] = {{220, 1}};
  card.On(0x310C, [](const SentMessage& m) {
    // A nonzero word 0 asks for a field value, and the reply is word0*100+word1. For example,
    // field 1 of sensor 1 answers 101.
    if (m.Word(0) != 0) return Reply::Words({m.Word(0) * 100 + m.Word(1)});
    // When word 0 is zero, word 1 selects a sensor and the reply is its type: 0x01 for sensor 0,
    // 0x11 for sensor 1, and 0x10 for any other.
    switch (m.Word(1)) {
      case 0:
        return Reply::Words({0x01});
      case 1:
        return Reply::Words({0x11});
      default:
        return Reply::Words({0x10});
    }
  });
  CIopController* c = Controller();
  fw::CRiverNode* e = Child(c, "Enclosure1");
  ASSERT_NE(e, nullptr);
  // The three type replies make three sensor children.
  EXPECT_EQ(ChildNames(e), (std::vector<std::string>{"brindle1", "corvane2", "oem2"}));
  fw::CRiverNode* first = Child(e, "brindle1");
  // A second scan keeps the same names and the same node for brindle1.
  e->refresh();
  EXPECT_EQ(ChildNames(e), (std::vector<std::string>{"brindle1", "corvane2", "oem2"}));
  EXPECT_EQ(Child(e, "brindle1"), first);
  EXPECT_EQ(Value(e, "NumEnclosures"), "3");
  EXPECT_EQ(Value(e, "HardwareType"), "1");
  fw::CRiverNode* fan = Child(e, "corvane2");
  EXPECT_EQ(fan->NodeType(), 17);
  // corvane2 is sensor 1, so FanRPM, field 1, reads 1*100+1. Power12VStatus is field 4 and reads
  // 401, and the type reply 0x11 gives EnclosureType and NodeType 17.
  EXPECT_EQ(Value(fan, "FanRPM"), "101");
  EXPECT_EQ(Value(fan, "Power12VStatus"), "401");
  EXPECT_EQ(Value(fan, "EnclosureType"), "17");
}

// Without the 0x3005 answer of 1, the enclosure counts one enclosure and makes no sensor children.
TEST_F(VantrelTest, EnclosureModeOtherThanOneCountsOneWithoutSensors) {
  CIopController* c = Controller();
  fw::CRiverNode* e = Child(c, "Enclosure1");
  EXPECT_EQ(Value(e, "NumEnclosures"), "1");
  EXPECT_TRUE(ChildNames(e).empty());
}

}  // namespace
}  // namespace kelm::iop::testing
