/*
 * Drives the serial subsystem model directly through handle, fault, configure and advance, and
 * through the wire framer that sits in front of it, checking reply payloads, state words, task
 * timing and the event queue. Helpers decode little-endian words and build request frames. Each
 * test builds its own Subsystem, mostly from the default model: array 0 is a RAID 5 on disks 1, 2
 * and 3, and disks 4 and 5 are free. Time is passed in as model milliseconds, and one piece of
 * array work takes 10000 ms, so percentages follow directly from the times given; for example,
 * 2500 ms in reads 25.
 */
#include "sim/serial/subsystem.h"

#include <gtest/gtest.h>

#include "sim/core/daemon.h"
#include "sim/serial/wire.h"

namespace sim::serial {
namespace {

// Little-endian word at `off`. The top byte is cast before the shift so the promoted int is never
// shifted into its sign bit; bytes 02 00 00 80 give 0x80000002, the failed-disk word.
std::uint32_t u32(const Bytes& b, std::size_t off) {
  return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<std::uint32_t>(b[off + 3]) << 24;
}

// Two 0xA1 bytes, then the command code, the payload length and the expected reply length, each as
// a little-endian 16-bit value, then the payload; frame(101, 4, {}) is A1 A1 65 00 00 00 04 00.
Bytes frame(std::uint16_t code, std::uint16_t replyLength, Bytes payload) {
  Bytes b{0xA1,
          0xA1,
          static_cast<std::uint8_t>(code),
          static_cast<std::uint8_t>(code >> 8),
          static_cast<std::uint8_t>(payload.size()),
          static_cast<std::uint8_t>(payload.size() >> 8),
          static_cast<std::uint8_t>(replyLength),
          static_cast<std::uint8_t>(replyLength >> 8)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// The first word of each queued event is its code; the tests compare only these sequences.
std::vector<std::uint32_t> eventCodes(const Subsystem& s) {
  std::vector<std::uint32_t> codes;
  for (auto& e : s.events()) codes.push_back(u32(e, 0));
  return codes;
}

// Fail at 0, ask for the rebuild at 1000, and it completes at 1000 + 10000 = 11000; at 6000 it has
// run 5000 of 10000 ms, hence 50 percent.
TEST(Subsystem, RebuildRunsWithTimeAndProducesItsEvents) {
  Subsystem s;
  s.loadDefault();
  std::string reply;
  ASSERT_TRUE(s.fault("fail-disk", {"2"}, 0, &reply));
  EXPECT_EQ(s.arrays().at(0).stateWord(), kArrayCritical);
  // A target of 0xFF leaves the choice to the subsystem, which takes free disk 4 here; the reply
  // byte 0 means accepted.
  EXPECT_EQ(*s.handle(115, {0, 0xFF, 2}, 1000), Bytes{0});
  EXPECT_EQ(s.arrays().at(0).rebuildDisk, 4);
  auto status = *s.handle(110, {0}, 6000);
  EXPECT_EQ(u32(status, 0), kArrayRebuilding);
  EXPECT_EQ(u32(status, 4), 50u);
  EXPECT_EQ(s.advance(6000), 11000);
  // The rebuild finishes only when advance reaches its completion time; handle alone does not
  // complete it.
  s.advance(11000);
  status = *s.handle(110, {0}, 11000);
  EXPECT_EQ(u32(status, 0), kArrayFunctional);
  // Disk 4 takes the failed member's place in the list, so the member order is kept.
  EXPECT_EQ(s.arrays().at(0).members, (std::vector<int>{1, 4, 3}));
  EXPECT_EQ(eventCodes(s), (std::vector<std::uint32_t>{256, 522, 513, 523}));
  // The codes 256 and 522 follow the failure, and 513 and 523 follow the rebuild's start and end.
  EXPECT_EQ(*s.handle(115, {0, 5, 2}, 12000), Bytes{1}) << "a functional array needs no rebuild";
}

// The ways back from a failed member, and what the subsystem refuses on the way: a rebuild is
// written onto a free disk or onto the disk that replaced the failed one, never onto a member that
// holds data, the failed disk, an empty place or a disk that does not exist.
TEST(Subsystem, AFailedMemberIsRepairedOnlyOntoADiskThatCanTakeItsPlace) {
  // Every case starts from fail-disk 2 on array 0 at time 0, so each rebuild that runs is at 5000
  // ms, halfway, and finished by 10000.
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> faults;  // after fail-disk 2
    std::vector<std::uint8_t> refused;               // rebuild targets refused meanwhile
    int rebuild;                                     // the target sent then, or -1 for none
    std::vector<int> membersAfter;
    std::vector<std::uint32_t> events;               // after 256 and 522
  };
  // Free disk: members 1 and 3, failed disk 2 and absent disk 9 are refused before 4 is accepted.
  // Replaced in place: add-disk starts the engine's own rebuild with no request. Pulled: disks 2
  // and 1 are refused and free disk 5 is accepted.
  const std::vector<Case> cases = {
      {"onto a free disk", {}, {1, 3, 2, 9}, 4, {1, 4, 3}, {513, 523}},
      {"the failed disk replaced in its place: the engine rebuilds it", {{"add-disk", "2"}}, {}, -1, {1, 2, 3},
       {257, 514, 523}},
      {"pulled, then replaced", {{"remove-disk", "2"}, {"add-disk", "2"}}, {}, -1, {1, 2, 3}, {256, 257, 514, 523}},
      {"pulled: its empty place takes nothing", {{"remove-disk", "2"}}, {2, 1}, 5, {1, 5, 3}, {256, 513, 523}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Subsystem s;
    s.loadDefault();
    std::string reply;
    ASSERT_TRUE(s.fault("fail-disk", {"2"}, 0, &reply));
    for (const auto& f : c.faults) {
      ASSERT_TRUE(s.fault(f[0], {f.begin() + 1, f.end()}, 0, &reply));
      EXPECT_EQ(reply.rfind("ok", 0), 0u) << reply;
    }
    for (std::uint8_t d : c.refused) {
      // A refused request must not leave a task started, or the next target's request would be
      // refused as busy.
      EXPECT_EQ(*s.handle(115, {0, d, 2}, 0), Bytes{1}) << "onto disk " << int(d);
      EXPECT_EQ(s.arrays().at(0).task, Task::None);
    }
    if (c.rebuild >= 0) {
      ASSERT_EQ(*s.handle(115, {0, static_cast<std::uint8_t>(c.rebuild), 2}, 0), Bytes{0});
    }
    EXPECT_EQ(u32(*s.handle(110, {0}, 5000), 0), kArrayRebuilding);
    s.advance(10000);
    EXPECT_EQ(u32(*s.handle(110, {0}, 10000), 0), kArrayFunctional);
    EXPECT_EQ(s.arrays().at(0).members, c.membersAfter);
    // The two codes that fail-disk produces come first in every case; the case lists only what
    // follows them.
    std::vector<std::uint32_t> events = {256, 522};
    events.insert(events.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(eventCodes(s), events);
  }
}

// A replaced member waits while another array is at work; it is rebuilt when asked, the disk that
// holds data cannot be replaced, and the member list names an empty place 255.
TEST(Subsystem, AReplacedMemberWaitsWhileTheEngineIsBusyAndAnEmptyPlaceIsListedAsNoDisk) {
  Subsystem s;
  s.loadDefault();
  // A second array on the two free disks, so its synchronisation keeps the engine busy while array
  // 0 needs repair.
  ASSERT_TRUE(s.configure({"array", "7", "raid1", "Mirror", "4", "5"}));
  std::string reply;
  ASSERT_TRUE(s.fault("add-disk", {"1"}, 0, &reply));
  // The fault call itself succeeds; the refusal is in its reply text, because disk 1 holds data in
  // array 0.
  EXPECT_EQ(reply.rfind("error: disk 1 is a member", 0), 0u) << reply;
  ASSERT_EQ(*s.handle(114, {7, 2}, 0), Bytes{0});  // the mirror synchronises
  ASSERT_TRUE(s.fault("remove-disk", {"2"}, 0, &reply));
  // Member-list reply: the count, then one byte for each place. The pulled disk 2's place reads
  // kNoDisk.
  EXPECT_EQ(*s.handle(111, {0}, 0), (Bytes{3, 1, 3, kNoDisk}));
  ASSERT_TRUE(s.fault("add-disk", {"2"}, 0, &reply));
  EXPECT_NE(reply.find("waiting for its rebuild"), std::string::npos) << reply;
  // Returned while the mirror works, the disk is not rebuilt at once and reports the waiting word.
  EXPECT_EQ(u32(*s.handle(105, {2}, 0), 0), kDiskWaiting);
  EXPECT_EQ(*s.handle(115, {0, 2, 2}, 0), Bytes{1}) << "the engine is at work on the mirror";
  s.advance(10000);
  // The mirror's synchronisation started at 0 and ends at 10000, which frees the engine, so the
  // same request is now accepted.
  EXPECT_EQ(*s.handle(115, {0, 2, 2}, 10000), Bytes{0});
  EXPECT_EQ(u32(*s.handle(105, {2}, 10000), 0), kDiskRebuilding);
  // The rebuild started at 10000 ends at 20000, and disk 2 is back in its own place.
  s.advance(20000);
  EXPECT_EQ(u32(*s.handle(110, {0}, 20000), 0), kArrayFunctional);
  EXPECT_EQ(*s.handle(111, {0}, 20000), (Bytes{3, 1, 2, 3}));
}

// Declared here so the case table below can use it; defined after this test.
Bytes reshapeRequest(std::uint32_t mode, std::vector<std::uint8_t> disks);

TEST(Subsystem, StopEndsARunningRebuildOrSynchronisationOfThatArray) {
  struct Case {
    const char* name;
    std::uint16_t start;
    Bytes request;
    std::uint32_t stoppedEvent;
    std::uint32_t second;  // the stop event's second value: the rebuild's disk, or the percent done
    std::uint32_t stateAfter;
  };
  // A stop at 4000 of a synchronisation gives 40 percent as the event's second value. A rebuild's
  // stop gives its target instead: the free disk 4 that 0xFF chose. The array goes back to
  // critical because the failed member is still not replaced.
  const std::vector<Case> cases = {
      {"synchronisation", 114, {0, 2}, 517, 40, kArrayFunctional},
      {"rebuild", 115, {0, 0xFF, 2}, 515, 4, kArrayCritical},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Subsystem s;
    s.loadDefault();
    std::string reply;
    if (c.start == 115) {
      ASSERT_TRUE(s.fault("fail-disk", {"2"}, 0, &reply));
    }
    // Stop, code 149, with nothing running is refused with 1.
    EXPECT_EQ(*s.handle(149, {0}, 0), Bytes{1}) << "nothing runs yet";
    ASSERT_EQ(*s.handle(c.start, c.request, 0), Bytes{0});
    // The default model has no array 7, so a stop aimed there is refused and the running task on
    // array 0 goes on.
    EXPECT_EQ(*s.handle(149, {7}, 4000), Bytes{1}) << "another array";
    EXPECT_EQ(*s.handle(149, {0}, 4000), Bytes{0});
    EXPECT_EQ(u32(*s.handle(110, {0}, 4000), 0), c.stateAfter);
    ASSERT_FALSE(s.events().empty());
    const Bytes& last = s.events().back();
    EXPECT_EQ(u32(last, 0), c.stoppedEvent);
    // Event layout as used here: the code at offset 0, the array at 16 and the second value at 20.
    EXPECT_EQ(u32(last, 16), 0u) << "the array";
    EXPECT_EQ(u32(last, 20), c.second);
    s.advance(20000);
    // Advancing past 10000, when the stopped task would have ended, adds no completion event.
    EXPECT_EQ(s.events().back(), last) << "a stopped task never completes";
    EXPECT_EQ(*s.handle(149, {0}, 20000), Bytes{1}) << "stopped once";
  }
  // An expansion has its own stop.
  Subsystem s;
  s.loadDefault();
  // Four disks where three were, so an expansion; stop does not apply to it, and the array stays
  // reshaping.
  ASSERT_EQ(*s.handle(147, reshapeRequest(kRaid5, {1, 2, 3, 4}), 0), Bytes{0});
  EXPECT_EQ(*s.handle(149, {0}, 1000), Bytes{1});
  EXPECT_EQ(u32(*s.handle(110, {0}, 1000), 0), kArrayReshaping);
}

// Four little-endian words (0, the mode, the disk count, 0), then one byte for each disk.
Bytes reshapeRequest(std::uint32_t mode, std::vector<std::uint8_t> disks) {
  Bytes p;
  for (std::uint32_t v : {0u, mode, static_cast<std::uint32_t>(disks.size()), 0u})
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  p.insert(p.end(), disks.begin(), disks.end());
  return p;
}

TEST(Subsystem, SynchroniseExpandAndConvertRunToTheirEnd) {
  struct Case {
    const char* name;
    std::uint16_t code;
    Bytes request;
    std::uint32_t runningWord;
    std::uint8_t flag;
    std::vector<std::uint32_t> events;
    std::uint32_t modeAfter;
    std::size_t membersAfter;
  };
  // An expansion adds disk 4 to a RAID 5 and leaves four members. A conversion to RAID 0 keeps the
  // three disks. Byte 8 of the status is 1 only for the conversion.
  const std::vector<Case> cases = {
      {"synchronise", 114, {0, 2}, kArraySynchronising, 0, {516, 524}, kRaid5, 3},
      {"expand", 147, reshapeRequest(kRaid5, {1, 2, 3, 4}), kArrayReshaping, 0, {530}, kRaid5, 4},
      {"convert", 147, reshapeRequest(kRaid0, {1, 2, 3}), kArrayReshaping, 1, {530}, kRaid0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Subsystem s;
    s.loadDefault();
    ASSERT_EQ(*s.handle(c.code, c.request, 0), Bytes{0});
    auto st = *s.handle(110, {0}, 2500);
    EXPECT_EQ(u32(st, 0), c.runningWord);
    EXPECT_EQ(u32(st, 4), 25u);
    EXPECT_EQ(st[8], c.flag);
    // While a task runs, the same request is refused with 1; it is not queued.
    EXPECT_EQ(*s.handle(c.code, c.request, 2500), Bytes{1}) << "one piece of work at a time";
    s.advance(10000);
    EXPECT_EQ(u32(*s.handle(110, {0}, 10000), 0), kArrayFunctional);
    // A synchronisation queues a start code and an end code, but a reshape queues only its end,
    // 530.
    EXPECT_EQ(eventCodes(s), c.events);
    EXPECT_EQ(s.arrays().at(0).mode, c.modeAfter);
    EXPECT_EQ(s.arrays().at(0).members.size(), c.membersAfter);
  }
}

TEST(Subsystem, SupplyReadingsAreInHundredthsOfAVolt) {
  Subsystem s;
  s.loadDefault();
  Bytes r = *s.handle(123, {}, 0);
  EXPECT_EQ(u32(r, 0), 502u) << "5.02 V";
  EXPECT_EQ(u32(r, 4), 1204u) << "12.04 V";
  // The sensor line gives the 5 V and 12 V readings, then the three temperatures.
  ASSERT_TRUE(s.configure({"sensors", "480", "1190", "40", "41", "42"}));
  r = *s.handle(123, {}, 0);
  EXPECT_EQ(u32(r, 0), 480u);
  EXPECT_EQ(u32(r, 4), 1190u);
  // The status text prints hundredths as volts with two decimals, so 480 reads 4.80 and 1190 reads
  // 11.90.
  EXPECT_NE(s.status(0).find("5V 4.80 12V 11.90"), std::string::npos) << s.status(0);
}

TEST(Subsystem, CreateAndDeleteChangeTheArraysAndTheQueue) {
  Subsystem s;
  s.loadDefault();
  // Create payload: a 20-byte name field ('M' and zeros), mode word 1, count word 2, one byte each
  // for disks 4 and 5, then a final word 16.
  Bytes create(20, 0);
  create[0] = 'M';
  for (auto v : {1u, 2u}) create.insert(create.end(), {static_cast<std::uint8_t>(v), 0, 0, 0});
  create.insert(create.end(), {4, 5, 16, 0, 0, 0});
  EXPECT_EQ(*s.handle(109, create, 0), Bytes{0});
  // Disks 1 to 5 hold their numbers: the new array takes 6, so its name is asked by a number of its own.
  ASSERT_EQ(s.arrays().count(6), 1u);
  EXPECT_EQ(s.arrays().at(6).name, "M");
  Bytes name = *s.handle(103, {6}, 0);
  EXPECT_EQ(std::string(name.begin(), name.begin() + 1), "M");
  EXPECT_EQ(*s.handle(109, create, 0), Bytes{1}) << "the disks are taken now";
  // In the description, the mode word is at offset 0 and the member count at offset 16.
  auto desc = *s.handle(113, {6}, 0);
  EXPECT_EQ(u32(desc, 0), kRaid1);
  EXPECT_EQ(u32(desc, 16), 2u);
  // Delete, code 108, succeeds once; a second delete finds no array 6 and returns 1.
  EXPECT_EQ(*s.handle(108, {6}, 0), Bytes{0});
  EXPECT_EQ(*s.handle(108, {6}, 0), Bytes{1});
  // Create and delete each queued one event, so the count reply below reads 2.
  EXPECT_EQ(eventCodes(s), (std::vector<std::uint32_t>{519, 520}));
  auto count = *s.handle(153, {}, 0);
  EXPECT_EQ(u32(count, 0), 2u);
  // One event read back is an 80-byte record; the clear that follows empties the queue.
  EXPECT_EQ(s.handle(152, {5}, 0)->size(), 80u);
  s.handle(151, {0}, 0);
  EXPECT_TRUE(s.events().empty());

  // A stripe-mirror is described with the mirror code: 257 goes one way only.
  create[20] = 0x01;
  create[21] = 0x01;
  ASSERT_EQ(*s.handle(109, create, 0), Bytes{0});
  ASSERT_EQ(s.arrays().at(6).mode, kRaid01);
  // The description reports the mode's family, so a stored 257 reads back as 1.
  EXPECT_EQ(u32(*s.handle(113, {6}, 0), 0), kRaid1);
}

TEST(Subsystem, BadRequestsAreRefusedNotTrusted) {
  Subsystem s;
  s.loadDefault();
  // Each payload breaks one rule. The truncated one is shorter than the 20-byte name field. The
  // huge one claims 0xFFFF disks. The others use mode 7, name disk 4 twice in a mirror, or name
  // disk 99.
  const std::vector<std::pair<const char*, Bytes>> creates = {
      {"truncated", Bytes(10, 0)},
      {"huge disk count",
       [] {
         Bytes b(20, 0);
         b.insert(b.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0, 0});
         return b;
       }()},
      {"unknown mode",
       [] {
         Bytes b(20, 0);
         b.insert(b.end(), {7, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0});
         return b;
       }()},
      {"disk twice",
       [] {
         Bytes b(20, 0);
         b.insert(b.end(), {1, 0, 0, 0, 2, 0, 0, 0, 4, 4, 0, 0, 0, 0});
         return b;
       }()},
      {"absent disk",
       [] {
         Bytes b(20, 0);
         b.insert(b.end(), {0, 0, 0, 0, 1, 0, 0, 0, 99, 0, 0, 0, 0});
         return b;
       }()},
  };
  for (const auto& [name, payload] : creates) EXPECT_EQ(*s.handle(109, payload, 0), Bytes{1}) << name;
  // No refused create may leave a partial array behind; only the default array 0 remains.
  EXPECT_EQ(s.arrays().size(), 1u);
}

TEST(Subsystem, EventQueueIsBounded) {
  Subsystem s;
  std::string reply;
  // Codes 600 to 699 go in, 100 events, with no model loaded.
  for (int i = 0; i < 100; ++i) s.fault("event", {std::to_string(600 + i)}, 0, &reply);
  EXPECT_EQ(s.events().size(), kMaxEvents);
  // The queue keeps the newest 64 and drops the oldest, so the front is 700 - 64 = 636.
  EXPECT_EQ(u32(s.events().front(), 0), 636u);
}

TEST(Subsystem, MemoryMapHoldsTheSettingsAndTheSlots) {
  Subsystem s;
  s.loadDefault();
  // A memory read, code 146, sends the address and the width in bits as two words.
  auto read = [&](std::uint32_t address, std::uint32_t width) {
    Bytes p;
    for (auto v : {address, width})
      for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return u32(*s.handle(146, p, 0), 0);
  };
  EXPECT_EQ(read(0xE0077FE4, 32), 64u << 20);
  EXPECT_EQ(read(0xE0077F90, 16), 0x0236u);
  // A slot's byte is its disk's SMART state: healthy members and free disks alike read 1, a failed
  // disk 2, and every slot 0 while the SMART check is off.
  EXPECT_EQ(read(0xE0077F20 + 1, 8), 1u);  // member
  EXPECT_EQ(read(0xE0077F20 + 4, 8), 1u);  // free
  std::string reply;
  ASSERT_TRUE(s.fault("fail-disk", {"5"}, 0, &reply));
  EXPECT_EQ(read(0xE0077F20 + 5, 8), 2u);
  // Writing 0 to this byte through the scenario makes the slots read 0, as the comment above says.
  ASSERT_TRUE(s.configure({"memory", std::to_string(0xE0077F1B), "0", "8"}));
  EXPECT_EQ(read(0xE0077F20 + 4, 8), 0u);
  // Addresses below the map's base read 0, not an error.
  EXPECT_EQ(read(0x1000, 32), 0u);         // outside the map
  Bytes write;
  // Memory write, code 148: address, value and width. With width 8, only the low byte 0x05 of
  // 0x1105 is stored, and the next byte stays 0.
  for (auto v : {0xE0077FE2u, 0x1105u, 8u})
    for (int i = 0; i < 4; ++i) write.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  s.handle(148, write, 0);
  EXPECT_EQ(read(0xE0077FE2, 8), 5u);
  EXPECT_EQ(read(0xE0077FE3, 8), 0u);
}

TEST(Subsystem, ScenarioLinesAreChecked) {
  // A fresh Subsystem is used for each line, and every refused line must carry a message.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"disk", "1", "A", "100"}, true},
      {{"disk", "1", "A"}, false},
      {{"disk", "300", "A", "100"}, false},
      {{"disk", "1", "A", "-5"}, false},
      {{"array", "0", "raid7", "X", "1"}, false},
      {{"array", "0", "raid1", "X", "1"}, false},
      {{"array", "0", "raid0", "X", "9"}, false},
      {{"sensors", "500", "1200", "40", "41", "42", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, false},
      {{"memory", "0xE0077FE0", "1", "12"}, false},
      {{"work", "50"}, false},
      {{"bogus"}, false},
  };
  for (const auto& [words, good] : cases) {
    Subsystem s;
    auto configured = s.configure(words);
    EXPECT_EQ(configured.ok(), good) << words[0] << " " << configured.message();
    if (!good) {
      EXPECT_FALSE(configured.message().empty());
    }
  }
}

// Wire holds a reference to `s`, which is declared first so that it is built first; the default
// model is loaded after both exist.
struct WireFixture : ::testing::Test {
  Subsystem s;
  Wire w{s};
  WireFixture() { s.loadDefault(); }
  // Feeds the bytes at `realMs`, then collects whatever replies are due by that same time.
  Bytes exchange(const Bytes& in, std::int64_t realMs = 0) {
    w.receive(in.data(), in.size(), realMs, 0);
    Bytes out;
    w.takeDue(realMs, out);
    return out;
  }
};

// Before 0xA4, a handshake answers with a third byte of 0x00 and frames are ignored; after it, the
// third byte is 0xA3. A reset returns the line to its cold answer.
TEST_F(WireFixture, HandshakeIsColdThenWarm) {
  EXPECT_EQ(exchange({0xA2}), (Bytes{0xA3, 0xA3, 0x00}));
  EXPECT_TRUE(exchange(frame(101, 4, {})).empty()) << "no command mode before A4";
  EXPECT_TRUE(exchange({0xA4}).empty());
  EXPECT_EQ(exchange({0xA2}), (Bytes{0xA3, 0xA3, 0xA3}));
  w.reset();
  EXPECT_EQ(exchange({0xA2}), (Bytes{0xA3, 0xA3, 0x00}));
}

// A stray 0x00 and a lone 0xA1 followed by 0x17 are skipped. The frame, fed one byte at a time,
// still gets its reply: the code echoed as a word, then the 4 reply bytes.
TEST_F(WireFixture, FramesArriveInPiecesAndNoiseIsSkipped) {
  exchange({0xA2, 0xA4});
  Bytes f = frame(101, 4, {});
  Bytes noisy = {0x00, 0xA1, 0x17};
  noisy.insert(noisy.end(), f.begin(), f.end());
  Bytes got;
  for (std::uint8_t b : noisy) {
    auto out = exchange({b});
    got.insert(got.end(), out.begin(), out.end());
  }
  EXPECT_EQ(got, (Bytes{101, 0, 0, 0, 3, 0, 0, 0}));
  // A header announcing a 0xFFFF-byte payload is dropped, and the next frame gets an answer.
  Bytes oversize = {0xA1, 0xA1, 101, 0, 0xFF, 0xFF, 4, 0};
  EXPECT_TRUE(exchange(oversize).empty());
  EXPECT_EQ(exchange(f).size(), 8u) << "the line recovers after an oversize header";
}

TEST_F(WireFixture, AFrameCutShortIsDroppedAfterAPauseAndTheHandshakeIsHeardAgain) {
  exchange({0xA2, 0xA4});
  // Only 20 of the 73 bytes arrive: the 8-byte header and 12 payload bytes.
  Bytes f = frame(141, 1, Bytes(65, 'x'));
  EXPECT_TRUE(exchange(Bytes(f.begin(), f.begin() + 20), 1000).empty()) << "waits for the rest";
  EXPECT_TRUE(exchange({0xA2}, 1000 + Wire::kInterByteTimeoutMs).empty()) << "within the pause: still payload";
  // The last byte came at 1000 + T. By 1001 + 2T the gap is T + 1, longer than the timeout, so the
  // partial frame is dropped and 0xA2 is a handshake again.
  EXPECT_EQ(exchange({0xA2}, 1001 + 2 * Wire::kInterByteTimeoutMs), (Bytes{0xA3, 0xA3, 0xA3}))
      << "after the pause the cut frame is gone and the handshake is heard";
  EXPECT_EQ(exchange(frame(101, 4, {}), 5000).size(), 8u);
}

// Replies are the 4-byte echo of the code followed by the requested reply length, so code 108 with
// length 1 gets 5 bytes.
TEST_F(WireFixture, FaultsSpoilTheNextReplyOnly) {
  exchange({0xA2, 0xA4});
  Bytes req = frame(108, 1, {5});  // no such array: status 1 normally
  Bytes okReq = frame(126, 4, {});
  w.wrongEcho();
  EXPECT_EQ(exchange(okReq)[0], 127);
  EXPECT_EQ(exchange(okReq)[0], 126);
  w.badStatus(9);
  EXPECT_EQ(exchange(frame(130, 1, {0, 0})), (Bytes{130, 0, 0, 0, 9}));
  w.garbage(3);
  // Three extra bytes on a 5-byte reply make 8, and only this reply gets them.
  EXPECT_EQ(exchange(req).size(), 8u);
  w.silence(1);
  EXPECT_TRUE(exchange(req).empty());
  EXPECT_EQ(exchange(req).size(), 5u);
  // A silence of -1 lasts until cleared and covers even the handshake.
  w.silence(-1);
  EXPECT_TRUE(exchange({0xA2}).empty());
  w.silence(0);
  w.late(500);
  EXPECT_TRUE(exchange(okReq, 1000).empty());
  // A late reply waits 500 ms past the 1000 at which the request arrived.
  EXPECT_EQ(w.nextDue(), 1500);
  Bytes out;
  w.takeDue(1500, out);
  EXPECT_EQ(out.size(), 8u);
}

TEST(DaemonScenario, SectionsAreChecked) {
  ModelClock clock(plat::systemClock(), true);
  struct Case {
    const char* text;
    bool good;
  };
  const std::vector<Case> cases = {
      {"[serial]\ndisk 1 A 100\n", true},
      {"# nothing but a comment\n", true},
      {"disk 1 A 100\n", false},
      {"[nosuch]\n", false},
      {"[serial]\narray 0 raid1 X 1 2\n", false},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<Simulator>> sims;
    struct Probe final : Simulator {
      std::string name() const override { return "serial"; }
      plat::Result<void> configure(const std::vector<std::string>& lines) override {
        Subsystem s;
        for (auto& l : lines) {
          std::vector<std::string> words;
          std::string w;
          // The appended space flushes the last word, and runs of spaces produce no empty words.
          for (char ch : l + " ") {
            if (ch == ' ') {
              if (!w.empty()) words.push_back(w);
              w.clear();
            } else {
              w += ch;
            }
          }
          // The first line that fails ends the check, and its result, message included, goes back
          // to the daemon.
          if (auto entry = s.configure(words); !entry) return entry;
        }
        return plat::success();
      }
      void configureDefault() override {}
      plat::Result<void> start() override { return plat::success(); }
      void stop() override {}
      void watches(std::vector<Watch>&) override {}
      void ready(int, short, std::int64_t) override {}
      std::int64_t advance(std::int64_t) override { return -1; }
      std::string status() const override { return ""; }
      bool fault(const std::string&, const std::vector<std::string>&, std::string*) override { return false; }
    };
    sims.push_back(std::make_unique<Probe>());
    Daemon d(std::move(sims), clock);
    auto configured = d.configureText(c.text);
    EXPECT_EQ(configured.ok(), c.good) << c.text << configured.message();
  }
}

}  // namespace
}  // namespace sim::serial
