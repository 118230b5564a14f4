// The cards' model: the objects a management program walks, the task engine on model time, disk
// failures and their events, and the scenario.
#include "sim/iop/card_model.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sim::iop {
namespace {

// run passes each argument as a Value to card 0 (unless another card is given), with 2048 bytes of
// room, and returns the u word of each reply value. Word 0 is the status.
class CardModelTest : public ::testing::Test {
 protected:
  std::vector<std::uint32_t> run(std::uint16_t code, std::vector<std::uint32_t> args, int card = 0) {
    std::vector<Value> rq;
    for (auto a : args) rq.push_back(Value{a});
    auto r = model.execute(card, code, rq, 2048);
    std::vector<std::uint32_t> out;
    for (auto& v : r) out.push_back(v.u);
    return out;
  }
  std::uint32_t status(std::uint16_t code, std::vector<std::uint32_t> args) { return run(code, std::move(args))[0]; }
  // Types of the events queued, read and removed.
  std::vector<std::uint32_t> takeEvents(std::vector<std::vector<std::uint32_t>>* args = nullptr) {
    std::vector<std::uint32_t> types;
    for (auto& e : model.card(0)->events) {
      types.push_back(e.type);
      if (args) args->push_back(e.args);
    }
    model.card(0)->events.clear();
    return types;
  }
  // Command 0x3004 with a parent handle and an index answers status, handle and kind. arrayHandle
  // asks the container for the array at that index, and diskAt asks a channel for the disk at that
  // position.
  std::uint32_t arrayHandle(int index) { return run(0x3004, {kContainerHandle, static_cast<std::uint32_t>(index)})[1]; }
  std::uint32_t diskAt(std::uint32_t ch, std::uint32_t pos) { return run(0x3004, {ch, pos})[1]; }
  // A freshly constructed model holds the default cards, which every test starts from.
  CardModel model;
};

TEST_F(CardModelTest, TheDefaultCardOffersChannelsContainerEnclosureArraysAndDisks) {
  // The default card has seven top-level objects: five channels whose handles are their numbers,
  // the container and the enclosure.
  auto count = run(0x3001, {0});
  ASSERT_EQ(count, (std::vector<std::uint32_t>{0, 7}));
  std::vector<std::vector<std::uint32_t>> objects;
  for (std::uint32_t i = 0; i < count[1]; ++i) objects.push_back(run(0x3002, {0, i}));
  EXPECT_EQ(objects[0], (std::vector<std::uint32_t>{0, 0, 1})) << "channel 0, kind 1, handle = channel number";
  EXPECT_EQ(objects[4], (std::vector<std::uint32_t>{0, 4, 2})) << "the serial channel, kind 2";
  EXPECT_EQ(objects[5], (std::vector<std::uint32_t>{0, kContainerHandle, 4}));
  EXPECT_EQ(objects[6], (std::vector<std::uint32_t>{0, kEnclosureHandle, 5}));
  // Index 7 is one past the count.
  EXPECT_EQ(run(0x3002, {0, 7})[0], kNoSuchObject);

  EXPECT_EQ(run(0x3003, {kContainerHandle}), (std::vector<std::uint32_t>{0, 2}));
  std::uint32_t mirror = arrayHandle(0), raid5 = arrayHandle(1);
  EXPECT_EQ(run(0x3004, {kContainerHandle, 0})[2], 4u) << "arrays are objects of kind 4";
  // Status, level 1, and a size equal to one member disk's size (as at the check of the disk size
  // further on), then a block size of 64.
  EXPECT_EQ(run(0x3300, {mirror}), (std::vector<std::uint32_t>{0, 1, 36u * 1024 * 2048, 64}));
  // The level word 4 is the one that a creation asks for when it builds RAID 5.
  EXPECT_EQ(run(0x3300, {raid5})[1], 4u);
  EXPECT_EQ(run(0x3301, {mirror}), (std::vector<std::uint32_t>{0, kArrayFunctional}));
  auto members = model.execute(0, 0x3302, {Value{mirror}}, 2048);
  EXPECT_EQ(members[1].u, 2u);
  EXPECT_EQ(members[2].array, (std::vector<std::uint32_t>{diskAt(0, 0), diskAt(1, 0)}));

  // A kind-1 channel has two places; an empty one is an object of kind 0.
  EXPECT_EQ(run(0x3003, {2}), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(run(0x3004, {2, 1}), (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(run(0x3004, {2, 2})[0], kNoSuchObject);
  EXPECT_EQ(run(0x3003, {4}), (std::vector<std::uint32_t>{0, 1})) << "a kind-2 channel counts its disks";
  EXPECT_EQ(run(0x3004, {6, 0})[0], kNoSuchObject) << "channels 0 to 5 are walked; 5 and 6 do not exist";

  std::uint32_t d = diskAt(0, 0);
  // 0x200 is the state of a disk that belongs to an array, and the third word is that array's
  // handle.
  EXPECT_EQ(run(0x3202, {d}), (std::vector<std::uint32_t>{0, 0x200, mirror})) << "assigned to an array";
  // A free disk answers kDiskFree and kNone as its array.
  EXPECT_EQ(run(0x3202, {diskAt(3, 0)}), (std::vector<std::uint32_t>{0, kDiskFree, kNone}));
  EXPECT_EQ(run(0x3201, {d})[1], 36u * 1024 * 2048);
  EXPECT_EQ(run(0x3200, {d}), (std::vector<std::uint32_t>{0, 0x80000005})) << "Ultra DMA mode 5";
  EXPECT_EQ(run(0x3102, {diskAt(1, 0)}), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(model.execute(0, 0x3100, {Value{d}}, 2048)[1].text, "PX36 ULTRA");
  EXPECT_EQ(model.execute(0, 0x3100, {Value{mirror}}, 2048)[1].text, "Ary1");
}

TEST_F(CardModelTest, EnclosureSensorsAndBuzzer) {
  // Command 0x310C takes a selector and then a channel. Selector 0 answers flags, selectors 1 to 4
  // the sensor values in the order the sensor fault names them, and selector 5 is refused.
  EXPECT_EQ(run(0x3005, {}), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(run(0x310C, {0, 0, 0, 0}), (std::vector<std::uint32_t>{0, 0x01}));
  EXPECT_EQ(run(0x310C, {0, 3, 0, 0}), (std::vector<std::uint32_t>{0, 0x11}));
  EXPECT_EQ(run(0x310C, {0, 1, 0, 0}), (std::vector<std::uint32_t>{0, kNone})) << "a channel without enclosure";
  EXPECT_EQ(run(0x310C, {1, 0, 0, 0})[1], 4200u);
  EXPECT_EQ(run(0x310C, {2, 0, 0, 0})[1], 70u);
  EXPECT_EQ(run(0x310C, {3, 0, 0, 0})[1], 5000u);
  EXPECT_EQ(run(0x310C, {4, 0, 0, 0})[1], 12000u);
  EXPECT_EQ(run(0x310C, {1, 1, 0, 0})[0], kNoSuchObject);
  EXPECT_EQ(run(0x310C, {5, 0, 0, 0})[0], kBadArgument);
  EXPECT_EQ(run(0x310C, {0, 7, 0, 0})[0], kNoSuchObject);
  // 0x310D reads a flag that 0x310E sets and 0x3107 clears.
  EXPECT_EQ(run(0x310D, {0})[1], 0u);
  run(0x310E, {0});
  EXPECT_EQ(run(0x310D, {0})[1], 1u);
  run(0x3107, {0});
  EXPECT_EQ(run(0x310D, {0})[1], 0u);
  run(0x3106, {1700000000});
  EXPECT_EQ(model.card(0)->clock, 1700000000u);
}

TEST_F(CardModelTest, ControllerSettingsKeepWhatIsSetWithinRange) {
  struct Case {
    std::uint16_t set, get;
    std::uint32_t good, bad;
  } cases[] = {
      {0x3007, 0x3006, 0, 2},   {0x3009, 0x3008, 0, 2},     {0x3523, 0x3527, 0, 2},    {0x3525, 0x3529, 60, 3601},
      {0x352B, 0x352A, 80, 101}, {0x352F, 0x352E, 1, 2},    {0x3531, 0x3530, 128, 257},
  };
  // Each setter must take the good value, refuse the bad one, and afterwards still report the good
  // one, which shows the refused value was not stored.
  for (const auto& c : cases) {
    EXPECT_EQ(status(c.set, {c.good}), kOk) << std::hex << c.set;
    EXPECT_EQ(status(c.set, {c.bad}), kBadArgument) << std::hex << c.set;
    EXPECT_EQ(run(c.get, {})[1], c.good) << std::hex << c.get;
  }
  EXPECT_EQ(run(0x350F, {}), (std::vector<std::uint32_t>{0, 90, 10}));
  EXPECT_EQ(status(0x3510, {50, 60}), kBadArgument) << "stop must be below start";
  EXPECT_EQ(status(0x3510, {80, 20}), kOk);
  EXPECT_EQ(run(0x350F, {}), (std::vector<std::uint32_t>{0, 80, 20}));
  EXPECT_EQ(status(0x3514, {1, 30}), kOk);
  EXPECT_EQ(run(0x3513, {}), (std::vector<std::uint32_t>{0, 1, 30}));
  // This setting is per array, addressed by the array's index in the container, so index 2 does
  // not exist among the two default arrays.
  EXPECT_EQ(status(0x352D, {1, 0}), kOk) << "per array, by its place in the container";
  EXPECT_EQ(run(0x352C, {1})[1], 0u);
  EXPECT_EQ(status(0x352D, {2, 0}), kNoSuchObject);
  EXPECT_EQ(run(0x4003, {})[1], 64u << 20);
}

TEST_F(CardModelTest, RebuildWithPauseContinueAndCompletion) {
  std::uint32_t mirror = arrayHandle(0);
  std::uint32_t d = diskAt(1, 0), spare = diskAt(3, 0);
  // Starting needs a precheck first. 0x3309 arms a rebuild onto a given disk, and the low part
  // 0x10002 of the action word picks the rebuild task.
  EXPECT_EQ(status(0x3400, {mirror, kActionStart | 0x10002, 0}), kNotArmed) << "no precheck";
  EXPECT_EQ(status(0x3309, {mirror, spare}), kRefused) << "a free disk for an array that lacks nothing";
  EXPECT_EQ(status(0x3309, {mirror, d}), kOk);
  EXPECT_EQ(status(0x3400, {mirror, kActionStart | 0x10002, 1}), kBadArgument) << "the third value is 0";
  EXPECT_EQ(status(0x3400, {mirror, kActionStart | 0x10002, 0}), kOk);
  EXPECT_EQ(run(0x3301, {mirror})[1], kArrayCritical | kTaskRebuild);
  EXPECT_EQ(run(0x3202, {d})[1], kDiskRebuilding);

  // Progress is 1 percent per 1000 ms of model time, so 25000 ms gives 25.
  model.advance(25000);
  EXPECT_EQ(run(0x3401, {mirror}), (std::vector<std::uint32_t>{0, kThrottleRunning, 25}));
  EXPECT_EQ(status(0x3400, {mirror, kActionPause | 0x10002, 0}), kOk);
  model.advance(60000);
  EXPECT_EQ(run(0x3401, {mirror}), (std::vector<std::uint32_t>{0, kThrottlePaused, 25})) << "no progress while paused";
  EXPECT_EQ(status(0x3400, {mirror, kActionPause | 0x10002, 0}), kRefused);
  EXPECT_EQ(status(0x3400, {mirror, kActionContinue | 0x10002, 0}), kOk);
  // The task continues at 60000 ms with 75 percent to go, so advance reports 60000 + 75000 as the
  // time it finishes.
  EXPECT_EQ(model.advance(100000), 60000 + 75000);
  model.advance(135000);
  EXPECT_EQ(run(0x3301, {mirror})[1], kArrayFunctional);
  EXPECT_EQ(run(0x3401, {mirror}), (std::vector<std::uint32_t>{0, kThrottleNone, 0}));
  std::vector<std::vector<std::uint32_t>> args;
  // Event 513 marks the start and 523 the completion; both carry the array and the disk.
  EXPECT_EQ(takeEvents(&args), (std::vector<std::uint32_t>{513, 523}));
  EXPECT_EQ(args[0], (std::vector<std::uint32_t>{mirror, d}));
  EXPECT_EQ(args[1], (std::vector<std::uint32_t>{mirror, d}));
}

TEST_F(CardModelTest, StoppedTasksReportWhereTheyStopped) {
  std::uint32_t raid5 = arrayHandle(1);
  // 0x3308 arms a synchronise, which 0x20002 starts. A rebuild start refused after it is followed
  // by arming again before the synchronise.
  ASSERT_EQ(status(0x3308, {raid5}), kOk);
  EXPECT_EQ(status(0x3400, {raid5, kActionStart | 0x10002, 0}), kNotArmed) << "armed for a synchronise only";
  ASSERT_EQ(status(0x3308, {raid5}), kOk);
  ASSERT_EQ(status(0x3400, {raid5, kActionStart | 0x20002, 0}), kOk);
  EXPECT_EQ(run(0x3301, {raid5})[1], kArrayFunctional | kTaskSync);
  model.advance(40000);
  EXPECT_EQ(status(0x3400, {raid5, kActionStop | 0x10002, 0}), kRefused) << "not a rebuild";
  EXPECT_EQ(status(0x3400, {raid5, kActionStop | 0x20002, 0}), kOk);
  std::vector<std::vector<std::uint32_t>> args;
  // Event 516 marks the synchronise start and 517 its stop, with the percent reached: 40000 ms
  // gives 40.
  EXPECT_EQ(takeEvents(&args), (std::vector<std::uint32_t>{516, 517}));
  EXPECT_EQ(args[1], (std::vector<std::uint32_t>{raid5, 40}));

  std::uint32_t d = diskAt(2, 0);
  ASSERT_EQ(status(0x3309, {raid5, d}), kOk);
  ASSERT_EQ(status(0x3400, {raid5, kActionStart | 0x10002, 0}), kOk);
  model.advance(50000);
  ASSERT_EQ(status(0x3400, {raid5, kActionStop | 0x10002, 0}), kOk);
  args.clear();
  // The rebuild ran from 40000 to 50000 ms, so event 515 reports 10 percent.
  EXPECT_EQ(takeEvents(&args), (std::vector<std::uint32_t>{513, 515}));
  EXPECT_EQ(args[1], (std::vector<std::uint32_t>{raid5, d, 10}));
  EXPECT_EQ(run(0x3301, {raid5})[1], kArrayCritical) << "the member is not rebuilt";
  EXPECT_EQ(run(0x3202, {d})[1], kDiskWaiting);
  EXPECT_EQ(status(0x3308, {raid5}), kRefused) << "no synchronise of a critical array";

  model.advance(60000);
  ASSERT_EQ(status(0x3309, {raid5, d}), kOk);
  ASSERT_EQ(status(0x3400, {raid5, kActionStart | 0x10002, 0}), kOk);
  // 100000 ms after the restart at 60000 the rebuild has covered 100 percent.
  model.advance(160000);
  EXPECT_EQ(run(0x3301, {raid5})[1], kArrayFunctional);
  EXPECT_EQ(takeEvents(), (std::vector<std::uint32_t>{513, 523}));
}

TEST_F(CardModelTest, ADriveFailureDegradesThenTakesTheArrayDown) {
  std::uint32_t mirror = arrayHandle(0);
  std::uint32_t d = diskAt(0, 0);
  auto failed = model.failDisk(0, 0, 0);
  ASSERT_TRUE(failed) << failed.message();
  std::vector<std::vector<std::uint32_t>> args;
  // A failed disk raises event 256 with the disk, and the degraded mirror raises event 522 with
  // the array.
  EXPECT_EQ(takeEvents(&args), (std::vector<std::uint32_t>{256, 522}));
  EXPECT_EQ(args[0], (std::vector<std::uint32_t>{d}));
  EXPECT_EQ(args[1], (std::vector<std::uint32_t>{mirror}));
  EXPECT_EQ(model.card(0)->events.size(), 0u);
  EXPECT_EQ(run(0x3301, {mirror})[1], kArrayCritical);
  EXPECT_EQ(run(0x3202, {d})[1], kDiskFailed);
  EXPECT_FALSE(model.failDisk(0, 0, 0)) << "already failed";

  // A new disk in its place rebuilds the mirror.
  auto inserted = model.insertDisk(0, 0, 0, 40000);
  ASSERT_TRUE(inserted) << inserted.message();
  takeEvents();
  std::uint32_t fresh = diskAt(0, 0);
  EXPECT_NE(fresh, d);
  EXPECT_EQ(status(0x3309, {mirror, fresh}), kOk);
  ASSERT_EQ(status(0x3400, {mirror, kActionStart | 0x10002, 0}), kOk);
  auto members = model.execute(0, 0x3302, {Value{mirror}}, 2048);
  EXPECT_EQ(members[2].array[0], fresh) << "the new disk takes the missing member's place";
  // The other member fails during the rebuild: the task halts and the array goes down.
  ASSERT_TRUE(model.failDisk(0, 1, 0));
  // Event 513 comes from the rebuild start, 256 from the failure, 515 from the halted task and 521
  // from the array going offline.
  EXPECT_EQ(takeEvents(), (std::vector<std::uint32_t>{513, 256, 515, 521}));
  EXPECT_EQ(run(0x3301, {mirror})[1], kArrayOffline);
}

// A degraded mirror (its member in channel 0 failed) is rebuilt only onto a disk that can take the
// failed member's place: never onto its last good member, a failed disk or an empty place.
TEST_F(CardModelTest, ADegradedMirrorIsRebuiltOnlyOntoTheDiskThatReplacedItsFailedMember) {
  enum class Target { Survivor, Failed, Spare };
  enum class Before { Nothing, Pull, Replace };
  const struct Case {
    const char* what;
    Before before;
    Target target;
    std::uint32_t status;
  } cases[] = {
      {"the last good member", Before::Replace, Target::Survivor, kRefused},
      {"the failed member, still in its place", Before::Nothing, Target::Failed, kRefused},
      {"the failed member, pulled and nothing in its place", Before::Pull, Target::Failed, kRefused},
      {"the failed member, replaced", Before::Replace, Target::Failed, kOk},
      {"a free disk elsewhere", Before::Nothing, Target::Spare, kOk},
  };
  // advance takes an absolute time, so each case that finishes a rebuild moves it 100000 ms
  // further, the length of a full rebuild.
  std::int64_t now = 0;  // model time goes on from case to case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model.loadDefault();
    const std::uint32_t mirror = arrayHandle(0);
    const std::uint32_t failed = diskAt(0, 0), survivor = diskAt(1, 0), spare = diskAt(3, 0);
    ASSERT_TRUE(model.failDisk(0, 0, 0));
    if (c.before == Before::Pull) {
      ASSERT_TRUE(model.removeDisk(0, 0, 0));
    }
    if (c.before == Before::Replace) {
      ASSERT_TRUE(model.insertDisk(0, 0, 0, 40000));
    }
    const std::uint32_t fresh = c.before == Before::Replace ? diskAt(0, 0) : kNone;
    takeEvents();
    const std::uint32_t target = c.target == Target::Survivor ? survivor : c.target == Target::Failed ? failed : spare;
    EXPECT_EQ(status(0x3309, {mirror, target}), c.status);
    // The start is attempted in every case, to show that a refused precheck leaves nothing armed.
    const std::uint32_t started = status(0x3400, {mirror, kActionStart | 0x10002, 0});
    const auto members = model.execute(0, 0x3302, {Value{mirror}}, 2048)[2].array;
    if (c.status != kOk) {
      EXPECT_EQ(started, kNotArmed);
      EXPECT_EQ(run(0x3301, {mirror})[1], kArrayCritical) << "nothing runs";
      EXPECT_EQ(members, (std::vector<std::uint32_t>{failed, survivor}));
      EXPECT_EQ(run(0x3202, {survivor})[1], kDiskOnline);
      EXPECT_TRUE(takeEvents().empty());
      continue;
    }
    ASSERT_EQ(started, kOk);
    const std::uint32_t written = c.target == Target::Failed ? fresh : spare;
    EXPECT_EQ(members, (std::vector<std::uint32_t>{written, survivor})) << "in the failed member's place";
    std::vector<std::vector<std::uint32_t>> args;
    EXPECT_EQ(takeEvents(&args), (std::vector<std::uint32_t>{513}));
    EXPECT_EQ(args[0], (std::vector<std::uint32_t>{mirror, written}));
    now += 100000;
    model.advance(now);
    EXPECT_EQ(run(0x3301, {mirror})[1], kArrayFunctional);
    EXPECT_EQ(run(0x3202, {written}), (std::vector<std::uint32_t>{kOk, kDiskOnline, mirror}));
  }
}

// A pulled disk leaves its place empty, and the card still names it by its handle, so that an event
// about it read later tells which disk it was; handles name one object on one card only.
TEST_F(CardModelTest, APulledDiskKeepsItsNameAndChannelAndHandlesAreNotShared) {
  const std::uint32_t mirror = arrayHandle(0);
  const std::uint32_t d = diskAt(2, 0);  // a member of the RAID 5 array
  // Pulling a working member leaves status kOk with handle 0 and kind 0 in its place, raises the
  // same events as a failure, and the disk keeps its name, its channel and a failed state with its
  // array.
  ASSERT_TRUE(model.removeDisk(0, 2, 0));
  EXPECT_EQ(run(0x3004, {2, 0}), (std::vector<std::uint32_t>{kOk, 0, 0})) << "the place is empty";
  EXPECT_EQ(takeEvents(), (std::vector<std::uint32_t>{256, 522})) << "a working member pulled fails with it";
  EXPECT_EQ(model.execute(0, 0x3100, {Value{d}}, 2048)[1].text, "PX18 ULTRA");
  EXPECT_EQ(run(0x3102, {d}), (std::vector<std::uint32_t>{kOk, 2}));
  EXPECT_EQ(run(0x3202, {d}), (std::vector<std::uint32_t>{kOk, kDiskFailed, arrayHandle(1)}));
  EXPECT_FALSE(model.removeDisk(0, 2, 0)) << "nothing left to pull";
  ASSERT_TRUE(model.insertDisk(0, 2, 0, 20000));
  EXPECT_NE(diskAt(2, 0), d);
  EXPECT_NE(model.status().find("pulled 0x"), std::string::npos) << model.status();

  // Replacing the same place again and again keeps a bounded number of pulled disks.
  for (std::size_t i = 0; i < kMaxDeparted + 10; ++i) {
    ASSERT_TRUE(model.failDisk(0, 3, 0));
    ASSERT_TRUE(model.insertDisk(0, 3, 0, 20000));
  }
  const auto pulled = std::count_if(model.card(0)->disks.begin(), model.card(0)->disks.end(),
                                    [](const Disk& x) { return !x.present; });
  EXPECT_EQ(static_cast<std::size_t>(pulled), kMaxDeparted);
  EXPECT_EQ(model.execute(0, 0x3100, {Value{d}}, 2048)[1].text, "PX18 ULTRA") << "an array still names it";

  // All disk and array handles across both cards are distinct, and card 0 does not know card 1's
  // disk.
  std::vector<std::uint32_t> handles;
  for (int n = 0; n < model.cardCount(); ++n) {
    for (const Disk& x : model.card(n)->disks) handles.push_back(x.handle);
    for (const Array& a : model.card(n)->arrays) handles.push_back(a.handle);
  }
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
  EXPECT_EQ(run(0x3202, {model.card(1)->disks[0].handle})[0], kNoSuchObject) << "the second card's disk";
  (void)mirror;
}

TEST_F(CardModelTest, CreateAndDeleteArrays) {
  std::uint32_t a = diskAt(3, 0), b = diskAt(4, 0);
  // The values are a name, the level word (level 1 in the low bits), the member count, the member
  // handles and a block size of 0.
  std::vector<Value> rq{Value{0, "New"}, Value{0x40000000 | 1}, Value{2}, Value{}, Value{0}};
  rq[3].array = {a, b};
  auto r = model.execute(0, 0x3303, rq, 2048);
  ASSERT_EQ(r[0].u, kOk);
  std::uint32_t h = r[1].u;
  EXPECT_EQ(run(0x3003, {kContainerHandle})[1], 3u);
  EXPECT_EQ(run(0x3202, {a}), (std::vector<std::uint32_t>{0, kDiskOnline, h}));
  EXPECT_EQ(model.execute(0, 0x3303, rq, 2048)[0].u, kBadArgument) << "disks already in use";
  EXPECT_EQ(status(0x3304, {h}), kOk);
  EXPECT_EQ(run(0x3202, {a})[1], kDiskFree);
  // Event 519 follows the creation and 520 the deletion.
  EXPECT_EQ(takeEvents(), (std::vector<std::uint32_t>{519, 520}));
  rq[3].array = {a, a};
  EXPECT_EQ(model.execute(0, 0x3303, rq, 2048)[0].u, kBadArgument) << "the same disk twice";
  rq[1].u = 4;
  rq[3].array = {a, b};
  EXPECT_EQ(model.execute(0, 0x3303, rq, 2048)[0].u, kBadArgument) << "RAID 5 needs three disks";
}

// The fifth value of a creation is the array's block size in kilobytes, kept as given; 0 leaves the
// firmware's 64, and a size that is no power of two up to 1024 is refused.
TEST_F(CardModelTest, ACreatedArrayKeepsItsBlockSize) {
  const struct {
    std::uint32_t given, status, kept;
  } cases[] = {{16, kOk, 16}, {2, kOk, 2}, {0, kOk, 64}, {1024, kOk, 1024}, {48, kBadArgument, 0}, {2048, kBadArgument, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::vector<Value> rq{Value{0, "New"}, Value{1}, Value{2}, Value{}, Value{c.given}};
    rq[3].array = {diskAt(3, 0), diskAt(4, 0)};
    auto r = model.execute(0, 0x3303, rq, 2048);
    ASSERT_EQ(r[0].u, c.status);
    if (c.status != kOk) continue;
    EXPECT_EQ(run(0x3300, {r[1].u})[3], c.kept);
    ASSERT_EQ(status(0x3304, {r[1].u}), kOk);
  }
}

// The cache sizes a controller page divides into megabytes and kilobytes are answered in bytes.
TEST_F(CardModelTest, CacheSizesAreInBytes) {
  // The sizes are 128 MiB, 16 KiB and 64 MiB, each written in bytes.
  EXPECT_EQ(run(0x3509, {}), (std::vector<std::uint32_t>{0, 128u << 20}));
  EXPECT_EQ(run(0x3515, {}), (std::vector<std::uint32_t>{0, 16u << 10}));
  EXPECT_EQ(run(0x351C, {}), (std::vector<std::uint32_t>{0, 64u << 20}));
}

TEST_F(CardModelTest, FaultsChangeTheAnswers) {
  // A status override replaces the whole reply with that one word.
  model.faults().status[0x3000] = 9;
  EXPECT_EQ(run(0x3000, {0}), (std::vector<std::uint32_t>{9}));
  model.faults().longText = 1500;
  EXPECT_EQ(model.execute(0, 0x3100, {Value{arrayHandle(0)}}, 2048)[1].text.size(), 1500u);
  model.faults().extraMembers = 15;
  auto members = model.execute(0, 0x3302, {Value{arrayHandle(0)}}, 2048);
  // The mirror's 2 members plus the 15 extra members give 17.
  EXPECT_EQ(members[1].u, 17u);
  EXPECT_EQ(members[2].array.size(), 17u);
  model.pushEvent(0, Event{515, 1, {arrayHandle(0)}});
  EXPECT_EQ(model.card(0)->events.back().args.size(), 1u) << "an event with fewer arguments than its text";
  // The queue stays at kMaxEvents however many events are pushed.
  for (std::size_t i = 0; i < kMaxEvents + 5; ++i) model.pushEvent(0, Event{600, 0, {}});
  EXPECT_EQ(model.card(0)->events.size(), kMaxEvents);
}

TEST_F(CardModelTest, ScenarioLines) {
  // The line shapes are: card index, hardware, target; channel card, channel, kind; disk card,
  // channel, position, MB, optional mode, then model words; array card, level, name,
  // channel:position members; then enclosure, enclosure-mode and task milliseconds.
  auto configured =
      model.configure({"card 0 0x0013 0x100", "channel 0 0 1", "channel 0 1 2", "disk 0 0 0 1000 dma2 BIG DISK",
                       "disk 0 0 1 1000", "disk 0 1 0 2000", "array 0 raid1 Pair 0:0 0:1", "enclosure 0 0 0x20",
                       "enclosure-mode 0 0", "task 5000"});
  ASSERT_TRUE(configured) << configured.message();
  EXPECT_EQ(model.cardCount(), 1);
  EXPECT_EQ(model.card(0)->targetId, 0x100);
  EXPECT_EQ(model.card(0)->arrays.size(), 1u);
  EXPECT_EQ(model.card(0)->disks[0].model, "BIG DISK");
  EXPECT_EQ(model.card(0)->disks[0].timing, 2u) << "DMA mode 2";
  EXPECT_EQ(model.card(0)->disks[1].timing, 0x80000005u) << "Ultra DMA mode 5 unless told";
  EXPECT_EQ(model.card(0)->enclosureMode, 0u);
  EXPECT_EQ(model.taskMs(), 5000);

  struct Case {
    const char* line;
  } bad[] = {
      {"card 2 0x13"},                 // cards from 0 in order, at most 2
      {"card 0 0x10000"},              // hardware word beyond 16 bits
      {"card 0 0x13 0x1000"},          // target id beyond 12 bits
      {"channel 0 8 1"},               // channel beyond 7
      {"channel 0 0 3"},               // kind 3
      {"channel 0 0 1 extra"},
      {"disk 0 5 0 100"},              // no such channel
      {"disk 0 0 2 100"},              // position 2
      {"disk 0 0 0 0"},                // size 0
      {"disk 0 0 1 100 udma7"},        // no such mode
      {"disk 0 0 1 100 5"},            // a mode by name only
      {"array 0 raid9 X 0:0"},
      {"array 0 raid1 X 0:0"},         // one disk for a mirror
      {"array 0 raid1 X 0:0 9:9"},
      {"enclosure 0 9 1"},
      {"task 0"},
      {"frobnicate"},
      {"disk 3 0 0 100"},              // no such card
  };
  for (const auto& c : bad) {
    CardModel m;
    // Each bad line follows a valid card, channel and disk, so the refusal comes from that bad
    // line alone.
    std::vector<std::string> lines{"card 0 0x13", "channel 0 0 1", "disk 0 0 0 100", c.line};
    auto refused = m.configure(lines);
    EXPECT_FALSE(refused) << c.line;
    EXPECT_FALSE(refused.message().empty());
  }
  CardModel settingsOnly;
  // A configuration made only of settings keeps the default cards.
  ASSERT_TRUE(settingsOnly.configure({"task 1000"}));
  EXPECT_EQ(settingsOnly.card(0)->arrays.size(), 2u) << "settings alone keep the default cards";
}

}  // namespace
}  // namespace sim::iop
