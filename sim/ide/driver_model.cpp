/*
 * Models the state of a multi-card IDE RAID driver: cards with four disk slots each, up to
 * kArraySlots arrays built from those disks, per-channel enclosures and driver settings. configure
 * parses text entries into a fresh model and swaps it in only when every entry is accepted. At
 * most one background task, a rebuild or a sync, runs at a time, and its progress comes only from
 * the model time given to advance. The fault calls (failDisk, insertDisk, mediaError and the
 * enclosure readings) change disk and member flags and queue driver events in a bounded queue.
 * status renders all of it as text; callers advance time before asking for task progress, because
 * status itself never moves the clock.
 */
#include "sim/ide/driver_model.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/base/format.h"
#include "sim/core/text_args.h"

namespace sim::ide {
namespace {

// Multiplied by 2048 sectors per MB in a disk entry, the largest size gives 2^34 sectors, well
// inside 64 bits.
constexpr std::uint64_t kMaxSizeMb = 8u * 1024 * 1024;  // 8 TB: far beyond any IDE drive
// The largest count the 28-bit LBA words of an identify block can report; larger drives report
// this value.
constexpr std::uint32_t kMaxLba28 = 0x0FFFFFFF;
// enclosureTemperature raises an over-temperature event at this value or above.
constexpr std::uint32_t kHotCelsius = 50;
// A fan below this speed but not stopped gets an underspeed warning; a stopped fan gets an error
// instead.
constexpr int kSlowRpm = 1000;

using plat::format;

// Even disk numbers are the master and odd numbers the slave, so disks 0 and 1 share a position
// pair.
const char* position(int disk) { return disk % 2 ? "slave" : "master"; }

// Model text used when a disk entry gives none and for every inserted disk; it carries the disk
// number.
std::string defaultModel(int disk) { return format("MV-DISK %d", disk); }

// One row per level word an array entry accepts: the type stored in the array, bounds on the
// member count, and whether that count must be even.
struct Level {
  const char* word;
  std::uint8_t type;
  int minMembers, maxMembers;
  bool even;
};
// raid1 and raid10 store the same mirror type and differ only in their member limits: raid1 takes
// exactly 2 disks, raid10 takes 4 or more, always an even count.
constexpr Level kLevels[] = {
    {"raid0", kTypeStripe, 2, kMaxMembers, false},
    {"raid1", kTypeMirror, 2, 2, false},
    {"raid10", kTypeMirror, 4, kMaxMembers, true},
    {"raid3", kTypeParity, 3, kMaxMembers, false},
    {"raid5", kTypeDistributedParity, 3, kMaxMembers, false},
    {"span", kTypeSpan, 2, kMaxMembers, false},
};

// "12", "12.5" -> tenths; nothing for anything else or beyond 0..max tenths.
std::optional<int> parseTenths(const std::string& text, int max) {
  // With no dot, substr(0, npos) takes the whole text as the whole part.
  auto dot = text.find('.');
  std::string whole = text.substr(0, dot);
  // The whole part is capped at max/10 first, so with max 200 a whole part of 21 fails here.
  auto w = parseInt(whole, 0, max / 10);
  if (!w) return std::nullopt;
  int tenths = static_cast<int>(*w) * 10;
  if (dot != std::string::npos) {
    std::string frac = text.substr(dot + 1);
    // Exactly one digit must follow the dot, so "12." and "12.55" are refused.
    if (frac.size() != 1 || frac[0] < '0' || frac[0] > '9') return std::nullopt;
    tenths += frac[0] - '0';
  }
  // The whole part alone can pass and the total still overflow: with max 200, "20.5" gives 205 and
  // is refused, while "12.5" gives 125.
  if (tenths > max) return std::nullopt;
  return tenths;
}

// "udma5", "dma2", "pio" -> (udma, dma).
std::optional<std::pair<int, int>> parseTiming(const std::string& t) {
  // -1 in both fields means no DMA mode at all.
  if (t == "pio") return std::pair{-1, -1};
  // A UDMA mode also records multiword DMA mode 2, so such a drive reports both in its identify
  // words.
  if (t.size() == 5 && t.compare(0, 4, "udma") == 0 && t[4] >= '0' && t[4] <= '6') return std::pair{t[4] - '0', 2};
  // Anything else, such as "udma7" or "UDMA5", yields nothing; a disk entry then takes the word as
  // the start of the model text.
  if (t.size() == 4 && t.compare(0, 3, "dma") == 0 && t[3] >= '0' && t[3] <= '2') return std::pair{-1, t[3] - '0'};
  return std::nullopt;
}

// UDMA is checked first because a UDMA drive also carries dma 2; this is the inverse of
// parseTiming.
std::string timingText(const Drive& d) {
  if (d.udma >= 0) return format("udma%d", d.udma);
  if (d.dma >= 0) return format("dma%d", d.dma);
  return "pio";
}

}  // namespace

// Any type byte outside the five known ones prints as "unknown".
const char* typeName(std::uint8_t type) {
  switch (type) {
    case kTypeStripe:
      return "stripe";
    case kTypeMirror:
      return "mirror";
    case kTypeParity:
      return "parity";
    case kTypeDistributedParity:
      return "distributed-parity";
    case kTypeSpan:
      return "span";
  }
  return "unknown";
}

Chs driveGeometry(const Drive& d) {
  // 16 heads by 63 sectors gives 1008 sectors per cylinder. A 40960 MB disk has 83886080 sectors,
  // or 83220 cylinders, which the clamp cuts to 16383; a tiny disk still reports one cylinder.
  std::uint64_t c = d.sectors / (16 * 63);
  return {static_cast<std::uint32_t>(std::clamp<std::uint64_t>(c, 1, 16383)), 16, 63};
}

Chs arrayGeometry(std::uint64_t sectors) {
  // 255 heads by 63 sectors gives 16065 sectors per cylinder: a 40960 MB mirror of 83886080
  // sectors reports 5221 cylinders, clamped to the range 1 to 65536.
  std::uint64_t c = sectors / (255 * 63);
  return {static_cast<std::uint32_t>(std::clamp<std::uint64_t>(c, 1, 65536)), 255, 63};
}

// Fills the first 89 words of an ATA IDENTIFY DEVICE block from the drive; every word not set here
// stays zero.
std::array<std::uint16_t, 89> identifyWords(const Drive& d) {
  std::array<std::uint16_t, 89> w{};
  // ATA strings store two characters per word with the first in the high byte; the text is cut or
  // space-padded to exactly words*2 characters, so "AB" becomes 0x4142.
  auto text = [&](int first, int words, const std::string& s) {
    std::string padded = s.substr(0, static_cast<std::size_t>(words) * 2);
    padded.resize(static_cast<std::size_t>(words) * 2, ' ');
    for (int i = 0; i < words; ++i)
      w[static_cast<std::size_t>(first + i)] =
          static_cast<std::uint16_t>(static_cast<std::uint8_t>(padded[2 * i]) << 8 |
                                     static_cast<std::uint8_t>(padded[2 * i + 1]));
  };
  Chs g = driveGeometry(d);
  w[0] = 0x0040;
  w[1] = static_cast<std::uint16_t>(g.cylinders);
  w[3] = static_cast<std::uint16_t>(g.heads);
  w[6] = static_cast<std::uint16_t>(g.sectors);
  // The serial number is built from the sector count modulo 10^8, so it is at most 13 characters
  // and always fits the 20 the field holds.
  text(10, 10, "MVSIM" + std::to_string(d.sectors % 100000000));
  text(23, 4, "1.00");
  text(27, 20, d.model);
  w[47] = 0x8010;
  // Word 49 always reports LBA support (bit 9) and reports DMA support (bit 8) only when the drive
  // has some DMA mode.
  w[49] = static_cast<std::uint16_t>(0x0200 | (d.udma >= 0 || d.dma >= 0 ? 0x0100 : 0));
  // Word 53 marks words 54 to 58 and 64 to 70 as valid; bit 2, which makes word 88 valid, is set
  // only for UDMA drives.
  w[53] = static_cast<std::uint16_t>(0x0003 | (d.udma >= 0 ? 0x0004 : 0));
  // The LBA capacity is split low word first into words 60 and 61.
  auto lba = static_cast<std::uint32_t>(std::min<std::uint64_t>(d.sectors, kMaxLba28));
  w[60] = static_cast<std::uint16_t>(lba);
  w[61] = static_cast<std::uint16_t>(lba >> 16);
  // The low bits list multiword modes 0 to 2; the high byte selects one: bit 8+N for dmaN (dma1
  // gives 0x0207), or mode 2 (0x0407) for a UDMA drive.
  if (d.udma >= 0 || d.dma >= 0) w[63] = static_cast<std::uint16_t>(0x0007 | (d.udma < 0 ? 0x100 << d.dma : 0x400));
  // Modes 0 to udma are listed as supported and bit 8+udma marks the selected one: udma5 gives
  // 0x003F | 0x2000 = 0x203F.
  if (d.udma >= 0) w[88] = static_cast<std::uint16_t>(((1 << (d.udma + 1)) - 1) | (0x100 << d.udma));
  return w;
}

// Every member, including the task, the event queue and the finished list, takes the state of a
// model built by the nullopt constructor, whose body is empty.
void DriverModel::clear() {
  *this = DriverModel(std::nullopt);
}

// Replaces everything with a fixed two-card layout; enclosure channel 2 is the first channel of
// card 1, since a channel divided by two gives its card.
void DriverModel::loadDefault() {
  clear();
  // Two cards; a mirror on the first and a distributed-parity array on the second, a free disk on
  // each, and a hot-swap enclosure on the first channel of each card.
  cards_.resize(2);
  cards_[0].modelCode = 3;
  cards_[0].deviceId = 0x0005;
  cards_[1].modelCode = 3;
  cards_[1].deviceId = 0x0005;
  // Disk 3 is left out, so slot 3 of card 0 stays empty; disk/4 selects the card and disk%4 the
  // slot.
  for (int disk : {0, 1, 2, 4, 5, 6, 7}) {
    Drive d;
    d.model = defaultModel(disk);
    // Disks 0 to 2 get 40960 MB (83886080 sectors) and disks 4 to 7 get 20480 MB, at 2048 sectors
    // per MB.
    d.sectors = (disk < 4 ? 40960ull : 20480ull) * 2048;
    cards_[static_cast<std::size_t>(disk / 4)].slots[static_cast<std::size_t>(disk % 4)] = d;
  }
  arrays_[0] = {true, kTypeMirror, {{0, kMemberPresent | kMemberOnline}, {2, kMemberPresent | kMemberOnline}}, 128};
  arrays_[1] = {true,
                kTypeDistributedParity,
                {{4, kMemberPresent | kMemberOnline},
                 {5, kMemberPresent | kMemberOnline},
                 {6, kMemberPresent | kMemberOnline}},
                128};
  enclosures_[0].type = 1;
  enclosures_[2].type = 17;
}

// Builds a model with no layout; clear relies on this to reach an empty state.
DriverModel::DriverModel(std::nullopt_t) {}

// Each entry goes to a default-constructed model, so the first failing entry returns an error and
// leaves this model untouched; entries are numbered from 1, blank ones included, and the error
// quotes the first 80 characters of the offending line.
plat::Result<void> DriverModel::configure(const std::vector<std::string>& lines) {
  // Settings alone keep the default cards; a card, disk, array or enclosure entry describes them all.
  DriverModel fresh;
  int number = 0;
  for (const auto& line : lines) {
    ++number;
    auto words = splitWords(line);
    plat::Result<void> entry = plat::success();
    // splitWords yields nothing for an over-long line; a blank line gives an empty list and is
    // skipped.
    if (!words)
      entry = plat::Error{EINVAL, "is too long"};
    else if (!words->empty())
      entry = fresh.configureLine(*words);
    if (!entry)
      return plat::Error{entry.code(),
                         "entry " + std::to_string(number) + " (\"" + line.substr(0, 80) + "\"): " + entry.message()};
  }
  *this = std::move(fresh);
  return plat::success();
}

// Handles one entry; configure guarantees at least one word. Order matters across entries: a card
// must be declared before its disks, and a disk before any array that uses it.
plat::Result<void> DriverModel::configureLine(const std::vector<std::string>& w) {
  const std::string& verb = w[0];
  // The first topology entry wipes the default cards, arrays and enclosures once; later ones add
  // to what is there, and settings entries never wipe anything.
  if (!topologySeen_ && (verb == "card" || verb == "disk" || verb == "array" || verb == "enclosure")) {
    topologySeen_ = true;
    cards_.clear();
    arrays_ = {};
    enclosures_ = {};
  }
  auto bad = [](std::string why) { return plat::Error{EINVAL, std::move(why)}; };
  auto fits = [&](std::size_t min, std::size_t max) { return w.size() >= min && w.size() <= max; };
  auto usage = [&](const char* text) { return bad(std::string("usage: ") + text); };
  // Checks the range, then that the disk's card is declared; array members additionally require a
  // declared drive in that slot.
  auto diskArg = [&](const std::string& text, bool mustExist) -> plat::Result<int> {
    auto d = parseInt(text, 0, kMaxDisks - 1);
    if (!d) return bad("\"" + text + "\" is not a disk (0 to " + std::to_string(kMaxDisks - 1) + ")");
    int disk = static_cast<int>(*d);
    if (disk / kSlotsPerCard >= cardCount())
      return bad("disk " + text + " is on card " + std::to_string(disk / kSlotsPerCard) + ", which is not declared");
    if (mustExist && !drive(disk)) return bad("disk " + text + " is not declared");
    return disk;
  };

  if (verb == "card") {
    if (!fits(3, 4)) return usage("card INDEX MODEL_CODE [PCI_DEVICE_ID]");
    auto index = parseInt(w[1], 0, kMaxCards - 1);
    auto model = parseInt(w[2], 0, 255);
    // The PCI device id defaults to 0x0005, the same as in loadDefault.
    auto device = w.size() > 3 ? parseInt(w[3], 0, 0xFFFF) : std::optional<std::int64_t>(0x0005);
    // The index must equal the current card count, so cards are declared 0, 1, 2 and so on,
    // without gaps or repeats.
    if (!index || *index != cardCount())
      return bad("cards are numbered 0 to 3 in order; the next is " + std::to_string(cardCount()));
    if (!model || !device) return bad("the model code is 0 to 255 and the PCI device id 0 to 0xFFFF");
    Card c;
    c.modelCode = static_cast<std::uint32_t>(*model);
    c.deviceId = static_cast<std::uint32_t>(*device);
    cards_.push_back(c);
    return plat::success();
  }
  if (verb == "disk") {
    if (!fits(3, kMaxWords)) return usage("disk DISK SIZE_MB [udma0-6|dma0-2|pio] [MODEL...]");
    auto disk = diskArg(w[1], false);
    if (!disk) return disk.error();
    if (drive(*disk)) return bad("disk " + w[1] + " is declared twice");
    // The size is in MB and becomes 512-byte sectors at 2048 per MB.
    auto size = parseInt(w[2], 1, static_cast<std::int64_t>(kMaxSizeMb));
    if (!size) return bad("the size is 1 to " + std::to_string(kMaxSizeMb) + " MB");
    Drive d;
    d.sectors = static_cast<std::uint64_t>(*size) * 2048;
    std::size_t next = 3;
    // The fourth word is optional: if it is not a timing word it starts the model text, so "disk 1
    // 100 Big Drive" keeps the Drive's default timing and sets the model to "Big Drive".
    if (w.size() > 3) {
      if (auto t = parseTiming(w[3])) {
        d.udma = t->first;
        d.dma = t->second;
        next = 4;
      }
    }
    // Words are joined with single spaces, so the original spacing of the model text is not kept.
    for (std::size_t i = next; i < w.size(); ++i) d.model += (i > next ? " " : "") + w[i];
    if (d.model.size() > kModelLength) return bad("the model text is longer than 40 characters");
    if (d.model.empty()) d.model = defaultModel(*disk);
    cards_[static_cast<std::size_t>(*disk / 4)].slots[static_cast<std::size_t>(*disk % 4)] = d;
    return plat::success();
  }
  if (verb == "array") {
    // At least one disk word is required; the level check below then enforces each level's own
    // limits.
    if (!fits(4, 3 + kMaxMembers)) return usage("array SLOT raid0|raid1|raid10|raid3|raid5|span DISK...");
    auto slot = parseInt(w[1], 0, kArraySlots - 1);
    // A slot is refused if it is out of range or already holds an array.
    if (!slot || arrays_[static_cast<std::size_t>(*slot)].used) return bad("the array slot is 0 to 3, each used once");
    const Level* level = nullptr;
    for (const auto& l : kLevels)
      if (w[2] == l.word) level = &l;
    if (!level) return bad("unknown level \"" + w[2] + "\" (raid0, raid1, raid10, raid3, raid5, span)");
    int count = static_cast<int>(w.size()) - 3;
    // raid10 with 5 disks fails the even test and raid1 with 3 fails the maximum; for raid1 the
    // message reads "raid1 takes 2 disks", since its minimum equals its maximum.
    if (count < level->minMembers || count > level->maxMembers || (level->even && count % 2))
      return bad(std::string(level->word) + " takes " + std::to_string(level->minMembers) +
                 (level->minMembers == level->maxMembers ? "" : " to " + std::to_string(level->maxMembers)) +
                 (level->even ? " (an even number of)" : "") + " disks");
    Array a;
    a.used = true;
    a.type = level->type;
    // Every disk must be declared, in no other array and not repeated in this one; the array is
    // stored only after all members pass, so a refused entry never leaves a partial array behind.
    for (std::size_t i = 3; i < w.size(); ++i) {
      auto disk = diskArg(w[i], true);
      if (!disk) return disk.error();
      if (membership(*disk) ||
          std::any_of(a.members.begin(), a.members.end(), [&](auto& m) { return m.disk == *disk; })) {
        return bad("disk " + w[i] + " is already a member of an array");
      }
      a.members.push_back({*disk, kMemberPresent | kMemberOnline});
    }
    arrays_[static_cast<std::size_t>(*slot)] = a;
    return plat::success();
  }
  if (verb == "enclosure") {
    // Accepts exactly 3 words (type only) or 7 (type plus all four readings).
    if (!fits(3, 7) || w.size() == 4 || w.size() == 5 || w.size() == 6)
      return bad("usage: enclosure CHANNEL 0|1|17 [FAN_RPM TEMP_C VOLTS5 VOLTS12]");
    auto ch = parseInt(w[1], 0, kMaxChannels - 1);
    auto type = parseInt(w[2], 0, 17);
    if (!ch || *ch / 2 >= cardCount()) return bad("channel " + w[1] + " is not on a declared card");
    if (!type || (*type != 0 && *type != 1 && *type != 17)) return bad("the enclosure type is 0, 1 or 17");
    Enclosure& e = enclosures_[static_cast<std::size_t>(*ch)];
    e.type = static_cast<int>(*type);
    // Without readings the enclosure keeps whatever fan, temperature and voltage values it already
    // had.
    if (w.size() == 7) {
      auto rpm = parseInt(w[3], 0, 20000);
      auto temp = parseInt(w[4], 0, 150);
      auto v5 = parseTenths(w[5], 200);
      auto v12 = parseTenths(w[6], 300);
      if (!rpm || !temp || !v5 || !v12)
        return bad("fan 0 to 20000 RPM, temperature 0 to 150 C, volts like 5.0 (up to 20.0 and 30.0)");
      e.fanRpm = static_cast<int>(*rpm);
      // Temperature is stored in half degrees and voltages in millivolts: "11.8" gives 118 tenths,
      // which is 11800 mV.
      e.temperatureHalfC = static_cast<int>(*temp) * 2;
      e.millivolts5 = *v5 * 100;
      e.millivolts12 = *v12 * 100;
    }
    return plat::success();
  }
  if (verb == "version") {
    if (!fits(2, 2)) return usage("version MAJOR.MINOR");
    // Without a dot the minor part is missing and the entry is refused; "2.10" sets major 2 and
    // minor 10.
    auto dot = w[1].find('.');
    auto major = parseInt(w[1].substr(0, dot), 0, 0xFFFF);
    auto minor = dot == std::string::npos ? std::nullopt : parseInt(w[1].substr(dot + 1), 0, 255);
    if (!major || !minor) return bad("the version is MAJOR.MINOR (major 0 to 65535, minor 0 to 255)");
    setVersion(static_cast<std::uint16_t>(*major), static_cast<std::uint16_t>(*minor));
    return plat::success();
  }
  if (verb == "port") {
    // "none" only marks the driver as not present and leaves the stored port number unchanged.
    if (!fits(2, 2)) return usage("port 0-9|none");
    if (w[1] == "none") {
      present_ = false;
      return plat::success();
    }
    auto p = parseInt(w[1], 0, 9);
    if (!p) return bad("the SCSI port is 0 to 9, or none");
    port_ = static_cast<int>(*p);
    present_ = true;
    return plat::success();
  }
  if (verb == "pci") {
    if (!fits(3, 3)) return usage("pci MAXIMUM THRESHOLD");
    auto max = parseInt(w[1], 0, 255);
    // The threshold is parsed only after a valid maximum and may not exceed it, so "pci 64 80" is
    // refused.
    auto threshold = max ? parseInt(w[2], 0, *max) : std::nullopt;
    if (!threshold) return bad("the maximum is 0 to 255 and the threshold 0 to the maximum");
    pciMax = static_cast<std::uint8_t>(*max);
    pciThreshold = static_cast<std::uint8_t>(*threshold);
    return plat::success();
  }
  if (verb == "maintenance") {
    if (!fits(2, 2)) return usage("maintenance RATE");
    auto r = parseInt(w[1], 0, 255);
    if (!r) return bad("the maintenance rate is 0 to 255");
    maintenanceRate = static_cast<std::uint8_t>(*r);
    return plat::success();
  }
  if (verb == "smart") {
    if (!fits(2, 2) || (w[1] != "on" && w[1] != "off")) return bad("usage: smart on|off");
    smartEnabled = w[1] == "on";
    return plat::success();
  }
  if (verb == "task") {
    if (!fits(2, 2)) return usage("task MS");
    // The task duration ranges from 100 ms to 604800000 ms, which is one week.
    auto ms = parseInt(w[1], 100, 7LL * 24 * 3600 * 1000);
    if (!ms) return bad("a task takes 100 ms to one week of model time");
    taskMs = *ms;
    return plat::success();
  }
  return bad("unknown entry \"" + verb +
             "\" (card, disk, array, enclosure, version, port, pci, maintenance, smart, task)");
}

// Counts only the used array slots.
int DriverModel::arrayCount() const {
  return static_cast<int>(std::count_if(arrays_.begin(), arrays_.end(), [](auto& a) { return a.used; }));
}

int DriverModel::diskCount() const {
  int n = 0;
  for (int d = 0; d < kMaxDisks; ++d) n += drive(d) != nullptr;
  return n;
}

// Returns null for a number out of range, a disk on an undeclared card or an empty slot; a failed
// drive is still returned.
const Drive* DriverModel::drive(int disk) const {
  if (disk < 0 || disk >= kMaxDisks || disk / kSlotsPerCard >= cardCount()) return nullptr;
  const auto& slot = cards_[static_cast<std::size_t>(disk / kSlotsPerCard)].slots[static_cast<std::size_t>(disk % 4)];
  return slot ? &*slot : nullptr;
}

// Returns the array slot and member index of the first used array holding the disk; configuration
// never lets a disk join two arrays.
std::optional<std::pair<int, int>> DriverModel::membership(int disk) const {
  for (int s = 0; s < kArraySlots; ++s) {
    const auto& a = arrays_[static_cast<std::size_t>(s)];
    if (!a.used) continue;
    for (std::size_t m = 0; m < a.members.size(); ++m)
      if (a.members[m].disk == disk) return std::pair{s, static_cast<int>(m)};
  }
  return std::nullopt;
}

// at() throws for a slot outside the array table. A member flagged online whose drive is missing
// or still rebuilding counts as down.
ArrayState DriverModel::arrayState(int slot) const {
  const Array& a = arrays_.at(static_cast<std::size_t>(slot));
  // A member serves the array's data while its disk answers and holds that data: one waiting for,
  // or under, its rebuild does not.
  auto online = [&](std::size_t m) {
    const Drive* d = drive(a.members[m].disk);
    return (a.members[m].flags & kMemberOnline) != 0 && d && !d->rebuilding;
  };
  std::size_t down = 0;
  for (std::size_t m = 0; m < a.members.size(); ++m) down += !online(m);
  if (down == 0) return ArrayState::Functional;
  switch (a.type) {
    case kTypeMirror:
      // Mirrored pairs (0,1), (2,3), ...: the data stands while every pair keeps one side.
      for (std::size_t m = 0; m + 1 < a.members.size(); m += 2)
        if (!online(m) && !online(m + 1)) return ArrayState::Offline;
      // For raid10 with members 0, 1, 2 and 3, losing 1 and 2 leaves each pair one side and is
      // Critical, while losing 0 and 1 empties pair (0,1) and makes the array Offline.
      return ArrayState::Critical;
    case kTypeParity:
    case kTypeDistributedParity:
      // A parity array survives exactly one member down.
      return down == 1 ? ArrayState::Critical : ArrayState::Offline;
    default:
      // Stripes, spans and any other type lose their data with any member down.
      return ArrayState::Offline;
  }
}

// A member without a drive counts as zero sectors, which makes the smallest zero. Stripes use the
// smallest size times n, mirrors times n/2, and parity arrays times n-1; spans add up all members.
// For example, three 20480 MB disks in the default parity array give 83886080 sectors.
std::uint64_t DriverModel::arraySectors(int slot) const {
  const Array& a = arrays_.at(static_cast<std::size_t>(slot));
  std::uint64_t smallest = UINT64_MAX, sum = 0;
  for (const auto& m : a.members) {
    const Drive* d = drive(m.disk);
    std::uint64_t s = d ? d->sectors : 0;
    smallest = std::min(smallest, s);
    sum += s;
  }
  // With no members the smallest size stays UINT64_MAX, so this test must come before any
  // multiplication.
  if (a.members.empty()) return 0;
  auto n = static_cast<std::uint64_t>(a.members.size());
  switch (a.type) {
    case kTypeStripe:
      return smallest * n;
    case kTypeMirror:
      return smallest * (n / 2);
    case kTypeParity:
    case kTypeDistributedParity:
      return smallest * (n - 1);
    default:
      return sum;
  }
}

// ---- Tasks ----

namespace {
// Why the model refuses to start a task (the driver answers such a request with its refusal code).
plat::Error refused(const char* why) { return plat::Error{EBUSY, why}; }
}  // namespace

// Only mirrors are rebuilt on request; the checks run in a fixed order, so each refusal names the
// first rule the request breaks.
plat::Result<void> DriverModel::startRebuild(int slot, int member, std::int64_t nowMs) {
  if (slot < 0 || slot >= kArraySlots || !arrays_[static_cast<std::size_t>(slot)].used) return refused("no such array");
  Array& a = arrays_[static_cast<std::size_t>(slot)];
  if (a.type != kTypeMirror) return refused("only a mirror is rebuilt");
  if (task_.kind != TaskKind::None) return refused("a task runs already");
  if (member < 0 || member >= static_cast<int>(a.members.size())) return refused("no such member");
  Member& m = a.members[static_cast<std::size_t>(member)];
  const Drive* d = drive(m.disk);
  if (!d || d->failed) return refused("the member's disk is not usable");
  auto& target = cards_[static_cast<std::size_t>(m.disk / 4)].slots[static_cast<std::size_t>(m.disk % 4)];
  // The member stays present and online; its data is marked as being rebuilt.
  const bool pending = target->rebuilding;
  // The flag is set for a trial: the state check below then treats the member as down, which shows
  // whether its partner still holds the data. An Offline result restores the previous flag; on
  // success the flag stays set until the rebuild completes.
  target->rebuilding = true;
  if (arrayState(slot) == ArrayState::Offline) {
    target->rebuilding = pending;
    return refused("no other member holds the data");
  }
  // The fields are kind, slot, member, start time and percent; the automatic flag is left at its
  // default, so activity and status report a manual rebuild.
  task_ = {TaskKind::Rebuild, slot, member, nowMs, 0};
  pushEvent({kEvRebuildStarted, kCatInfo, 0, 0, {static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(m.disk)}},
            nowMs);
  return plat::success();
}

// A sync needs a redundant array that is fully functional; it names no member, so member is -1.
plat::Result<void> DriverModel::startSync(int slot, std::int64_t nowMs) {
  if (slot < 0 || slot >= kArraySlots || !arrays_[static_cast<std::size_t>(slot)].used) return refused("no such array");
  const Array& a = arrays_[static_cast<std::size_t>(slot)];
  if (a.type == kTypeStripe || a.type == kTypeSpan) return refused("the array has no redundancy");
  if (task_.kind != TaskKind::None) return refused("a task runs already");
  if (arrayState(slot) != ArrayState::Functional) return refused("the array is not functional");
  task_ = {TaskKind::Sync, slot, -1, nowMs, 0};
  pushEvent({kEvSyncStarted, kCatInfo, 0, 0, {static_cast<std::uint32_t>(slot)}}, nowMs);
  return plat::success();
}

// Advancing first means a task whose full time has already passed completes instead of being
// aborted; false then means no matching task is still running.
bool DriverModel::abortTask(TaskKind kind, int slot, std::int64_t nowMs) {
  advance(nowMs);
  if (task_.kind != kind || task_.slot != slot) return false;
  endTask(TaskEnd::Aborted, nowMs);
  return true;
}

// task_ is cleared first, so a caller such as advance can start an automatic rebuild right after.
// Every end is recorded in finished_ with how it ended.
void DriverModel::endTask(TaskEnd how, std::int64_t nowMs) {
  Task t = task_;
  task_ = {};
  Array& a = arrays_[static_cast<std::size_t>(t.slot)];
  auto slotWord = static_cast<std::uint32_t>(t.slot);
  auto percent = static_cast<std::uint32_t>(t.percent);
  // An aborted rebuild leaves the disk flagged as rebuilding, so it still counts as down and
  // status shows it waiting for its rebuild.
  if (t.kind == TaskKind::Rebuild) {
    Member& m = a.members[static_cast<std::size_t>(t.member)];
    auto diskWord = static_cast<std::uint32_t>(m.disk);
    auto& slot = cards_[static_cast<std::size_t>(m.disk / 4)].slots[static_cast<std::size_t>(m.disk % 4)];
    // The state before is taken while the disk is still flagged rebuilding, so noteArrayChange
    // compares against the degraded state; a recovery to Functional queues no event.
    if (how == TaskEnd::Completed) {
      ArrayState before = arrayState(t.slot);
      if (slot) slot->rebuilding = false;
      m.flags = kMemberPresent | kMemberOnline;
      pushEvent({kEvRebuildComplete, kCatInfo, 0, 0, {slotWord, diskWord}}, nowMs);
      noteArrayChange(t.slot, before, nowMs);
    } else {
      pushEvent({kEvRebuildStopped, kCatWarning, 0, 0, {slotWord, diskWord, percent}}, nowMs);
    }
  } else if (how == TaskEnd::Completed) {
    pushEvent({kEvSyncComplete, kCatInfo, 0, 0, {slotWord}}, nowMs);
  } else {
    pushEvent({kEvSyncStopped, kCatWarning, 0, 0, {slotWord, percent}}, nowMs);
  }
  finished_.push_back({t.kind, t.slot, how});
}

// Does nothing while any task runs. Parity arrays are scanned in slot order and members in index
// order, and the first disk that is present, not failed, waiting for its rebuild and marked for
// automatic rebuild starts a task.
void DriverModel::startAutomaticRebuild(std::int64_t nowMs) {
  if (task_.kind != TaskKind::None) return;
  for (int s = 0; s < kArraySlots; ++s) {
    Array& a = arrays_[static_cast<std::size_t>(s)];
    if (!a.used || (a.type != kTypeParity && a.type != kTypeDistributedParity)) continue;
    for (std::size_t m = 0; m < a.members.size(); ++m) {
      const int disk = a.members[m].disk;
      auto& slot = cards_[static_cast<std::size_t>(disk / 4)].slots[static_cast<std::size_t>(disk % 4)];
      if (!slot || slot->failed || !slot->rebuilding || !slot->autoRebuild) continue;
      // The mark is cleared before the state test, so each disk is tried only once: if its array
      // is not Critical at that moment, for example with two members down, no automatic rebuild
      // starts for it later.
      slot->autoRebuild = false;
      // The other members must hold the data: with a second one down there is nothing to rebuild from.
      if (arrayState(s) != ArrayState::Critical) continue;
      task_ = {TaskKind::Rebuild, s, static_cast<int>(m), nowMs, 0, true};
      pushEvent({kEvRebuildStarted, kCatInfo, 0, 0, {static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(disk)}},
                nowMs);
      return;
    }
  }
}

// Returns the model time at which the percent next changes, or -1 when no task runs. The loop
// exists because completing one task can start an automatic rebuild timed from that end, and that
// rebuild may also be complete by nowMs.
std::int64_t DriverModel::advance(std::int64_t nowMs) {
  while (task_.kind != TaskKind::None) {
    // A time before the start counts as zero elapsed.
    std::int64_t elapsed = std::max<std::int64_t>(0, nowMs - task_.startMs);
    if (elapsed >= taskMs) {
      task_.percent = 100;
      const std::int64_t end = task_.startMs + taskMs;
      endTask(TaskEnd::Completed, end);
      startAutomaticRebuild(end);  // one that waited behind the task begins as it ends
      continue;
    }
    task_.percent = static_cast<int>(elapsed * 100 / taskMs);
    // The moment the percent moves on.
    std::int64_t next = (static_cast<std::int64_t>(task_.percent) + 1) * taskMs;
    return task_.startMs + (next + 99) / 100;
  }
  return -1;
}

// Hands over the finished-task records and leaves the list empty.
std::vector<FinishedTask> DriverModel::takeFinished() { return std::exchange(finished_, {}); }

// Four bytes for the slot: a task type (3 for a sync, 1 for an automatic rebuild, 2 for a manual
// one), the percent, the member index (0 for a sync), then 0. A slot without the running task gets
// all zeros.
std::array<std::uint8_t, 4> DriverModel::activity(int slot) const {
  if (task_.kind == TaskKind::None || task_.slot != slot) return {0, 0, 0, 0};
  const int type = task_.kind == TaskKind::Sync ? 3 : task_.automatic ? 1 : 2;
  return {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(task_.percent),
          static_cast<std::uint8_t>(task_.member < 0 ? 0 : task_.member), 0};
}

// ---- Events ----

void DriverModel::pushEvent(DriverEvent e, std::int64_t nowMs) {
  // Event times are whole seconds of model time; negative times are stored as 0.
  e.seconds = static_cast<std::uint32_t>(std::max<std::int64_t>(0, nowMs) / 1000);
  // The oldest record gives way; the queue never grows without bound.
  if (events_.size() == kMaxQueuedEvents) {
    // dropped_ counts every record lost this way; status reports it.
    events_.pop_front();
    ++dropped_;
  }
  events_.push_back(e);
}

// Removes and returns up to max of the oldest events; the rest stay queued in order, and a max of
// 0 returns nothing.
std::vector<DriverEvent> DriverModel::takeEvents(std::size_t max) {
  std::size_t n = std::min(max, events_.size());
  std::vector<DriverEvent> out(events_.begin(), events_.begin() + static_cast<long>(n));
  events_.erase(events_.begin(), events_.begin() + static_cast<long>(n));
  return out;
}

// Queues an event only when the state changes into Critical or Offline; an unchanged state or a
// return to Functional queues nothing.
void DriverModel::noteArrayChange(int slot, ArrayState before, std::int64_t nowMs) {
  ArrayState after = arrayState(slot);
  if (after == before || after == ArrayState::Functional) return;
  if (after == ArrayState::Offline)
    pushEvent({kEvArrayOffline, kCatError, 0, 0, {static_cast<std::uint32_t>(slot)}}, nowMs);
  else
    pushEvent({kEvArrayCritical, kCatWarning, 0, 0, {static_cast<std::uint32_t>(slot)}}, nowMs);
}

// ---- Faults ----

plat::Result<std::string> DriverModel::failDisk(int disk, std::int64_t nowMs) {
  // Tasks that ended before nowMs complete first, so only a task still running is aborted.
  advance(nowMs);
  const Drive* d = drive(disk);
  if (!d || d->failed) return plat::Error{EINVAL, format("disk %d is not a working disk", disk)};
  auto& slot = cards_[static_cast<std::size_t>(disk / 4)].slots[static_cast<std::size_t>(disk % 4)];
  auto where = membership(disk);
  // A task on the failing disk's array cannot go on.
  if (where && task_.kind != TaskKind::None && task_.slot == where->first) endTask(TaskEnd::Aborted, nowMs);
  // slot holds a drive here because drive() returned non-null.
  slot->failed = true;
  slot->rebuilding = false;
  pushEvent({kEvDiskSetDown, kCatError, static_cast<std::uint32_t>(disk / 4), 0, {static_cast<std::uint32_t>(disk)}},
            nowMs);
  if (where) {
    // The state is read after the failed flag is set but before the member flag changes. Since
    // arrayState looks at member flags and the rebuilding flag rather than failed, this gives the
    // state with the disk still serving.
    ArrayState before = arrayState(where->first);
    arrays_[static_cast<std::size_t>(where->first)].members[static_cast<std::size_t>(where->second)].flags =
        kMemberPresent | kMemberError;
    noteArrayChange(where->first, before, nowMs);
  }
  return format("ok: disk %d failed\n", disk);
}

// Only an empty or failed slot on a declared card accepts a disk; a working disk must be failed
// first.
plat::Result<std::string> DriverModel::insertDisk(int disk, std::uint64_t sizeMb, std::int64_t nowMs) {
  if (disk < 0 || disk >= kMaxDisks || disk / 4 >= cardCount())
    return plat::Error{EINVAL, format("disk %d is not on a card", disk)};
  auto& slot = cards_[static_cast<std::size_t>(disk / 4)].slots[static_cast<std::size_t>(disk % 4)];
  if (slot && !slot->failed) return plat::Error{EINVAL, format("disk %d works; fail it first", disk)};
  Drive d;
  d.model = defaultModel(disk);
  // A size of 0 keeps the replaced drive's size, or uses 40960 MB for an empty slot: replacing a
  // failed 20480 MB disk gives 41943040 sectors.
  d.sectors = sizeMb ? sizeMb * 2048 : (slot ? slot->sectors : 40960ull * 2048);
  slot = d;
  // A replaced member stays in its array: present and online, its data waiting for the rebuild,
  // which the driver begins by itself in a parity array.
  auto where = membership(disk);
  // Only a disk that is still listed as a member rejoins an array; a free disk just becomes a new
  // free drive.
  if (where) {
    Array& a = arrays_[static_cast<std::size_t>(where->first)];
    a.members[static_cast<std::size_t>(where->second)].flags = kMemberPresent | kMemberOnline;
    slot->rebuilding = true;
    // Mirror members wait with autoRebuild clear until startRebuild is called for them.
    slot->autoRebuild = a.type == kTypeParity || a.type == kTypeDistributedParity;
  }
  pushEvent({kEvDiskPlugged, kCatInfo, static_cast<std::uint32_t>(disk / 4), 0, {static_cast<std::uint32_t>(disk)}},
            nowMs);
  startAutomaticRebuild(nowMs);
  return format("ok: disk %d inserted\n", disk);
}

// Changes no state; it only queues an event, which differs for an array member and a free disk,
// and the drive must be declared and working.
plat::Result<std::string> DriverModel::mediaError(int disk, std::uint32_t lba, std::int64_t nowMs) {
  const Drive* d = drive(disk);
  if (!d || d->failed) return plat::Error{EINVAL, format("disk %d is not a working disk", disk)};
  auto card = static_cast<std::uint32_t>(disk / 4);
  // The media-error record carries the array slot, the disk and the LBA; a free disk gets the
  // shorter ECC record instead.
  if (auto where = membership(disk))
    pushEvent({kEvMediaError,
               kCatError,
               card,
               0,
               {static_cast<std::uint32_t>(where->first), static_cast<std::uint32_t>(disk), lba, 0xC8, 0x51}},
              nowMs);
  else
    pushEvent({kEvEcc, kCatError, card, 0, {static_cast<std::uint32_t>(disk), lba}}, nowMs);
  return format("ok: media error on disk %d at LBA %u\n", disk, lba);
}

namespace {
// An enclosure exists only on a valid channel of a declared card whose type is not 0.
plat::Result<void> enclosureOk(const DriverModel& m, int channel) {
  if (channel < 0 || channel >= kMaxChannels || channel / 2 >= m.cardCount() || m.enclosure(channel).type == 0)
    return plat::Error{EINVAL, format("no enclosure on channel %d", channel)};
  return plat::success();
}
}  // namespace

// The speed is stored as given; 0 queues an error, 1 to kSlowRpm-1 queues a warning, and faster
// speeds queue nothing.
plat::Result<std::string> DriverModel::enclosureFan(int channel, int rpm, std::int64_t nowMs) {
  if (auto ok = enclosureOk(*this, channel); !ok) return ok.error();
  enclosures_[static_cast<std::size_t>(channel)].fanRpm = rpm;
  auto ch = static_cast<std::uint32_t>(channel);
  if (rpm == 0)
    pushEvent({kEvFanStopped, kCatError, ch / 2, 0, {ch, 0, 0}}, nowMs);
  else if (rpm < kSlowRpm)
    pushEvent({kEvFanUnderspeed, kCatWarning, ch / 2, 0, {ch, 0, static_cast<std::uint32_t>(rpm)}}, nowMs);
  return format("ok: fan on channel %d at %d RPM\n", channel, rpm);
}

plat::Result<std::string> DriverModel::enclosureTemperature(int channel, int celsius, std::int64_t nowMs) {
  if (auto ok = enclosureOk(*this, channel); !ok) return ok.error();
  // Stored in half degrees, matching configureLine.
  enclosures_[static_cast<std::size_t>(channel)].temperatureHalfC = celsius * 2;
  auto ch = static_cast<std::uint32_t>(channel);
  if (celsius >= static_cast<int>(kHotCelsius))
    pushEvent({kEvOverTemperature, kCatError, ch / 2, 0, {ch, 0, static_cast<std::uint32_t>(celsius * 2)}}, nowMs);
  return format("ok: channel %d at %d C\n", channel, celsius);
}

// Rail 5 sets the 5 V field and any other rail value sets the 12 V field.
plat::Result<std::string> DriverModel::enclosureVoltage(int channel, int rail, int millivolts, std::int64_t nowMs) {
  if (auto ok = enclosureOk(*this, channel); !ok) return ok.error();
  auto& e = enclosures_[static_cast<std::size_t>(channel)];
  (rail == 5 ? e.millivolts5 : e.millivolts12) = millivolts;
  // Exactly 10 % off is still in range: on the 5 V rail, 4500 mV gives 45000 against 45000 and
  // queues no event, while 4499 mV does.
  int nominal = rail * 1000;
  auto ch = static_cast<std::uint32_t>(channel);
  // Out of range beyond 10 % of the nominal voltage.
  if (millivolts * 10 < nominal * 9 || millivolts * 10 > nominal * 11)
    pushEvent({rail == 5 ? kEv5V : kEv12V, kCatError, ch / 2, 0, {ch, 0, static_cast<std::uint32_t>(millivolts)}},
              nowMs);
  // Millivolts print as volts with three decimals, so 11850 prints as "11.850".
  return format("ok: %d V rail on channel %d at %d.%03d V\n", rail, channel, millivolts / 1000, millivolts % 1000);
}

// ---- Status ----

std::string DriverModel::status(std::int64_t nowMs) const {
  std::string s;
  // The driver line shows the SCSI port only while the driver is marked present.
  if (present_)
    s += format("driver %u.%u on Scsi%d:\n", major_, minor_, port_);
  else
    s += format("driver %u.%u, not loaded (no device answers)\n", major_, minor_);
  s += format("settings: pci maximum %u threshold %u, maintenance rate %u, smart %s, task %lld ms\n", pciMax, pciThreshold,
           maintenanceRate, smartEnabled ? "on" : "off", static_cast<long long>(taskMs));
  // Disks are listed per card in slot order; empty slots are skipped.
  for (int c = 0; c < cardCount(); ++c) {
    s += format("card %d model %u device 0x%04x\n", c, cards_[static_cast<std::size_t>(c)].modelCode,
             cards_[static_cast<std::size_t>(c)].deviceId);
    for (int k = 0; k < kSlotsPerCard; ++k) {
      int disk = c * 4 + k;
      const Drive* d = drive(disk);
      if (!d) continue;
      auto where = membership(disk);
      std::string state = "free";
      if (d->failed) {
        state = "failed";
      } else if (where) {
        // "Being rebuilt" requires the running rebuild to target this very member; a disk still
        // flagged rebuilding without that task is waiting for its rebuild instead.
        const bool underRebuild =
            task_.kind == TaskKind::Rebuild && task_.slot == where->first && task_.member == where->second;
        state = format("member of array %d%s", where->first,
                       underRebuild ? ", being rebuilt" : d->rebuilding ? ", waiting for its rebuild" : "");
      }
      s += format("  disk %d channel %d %s %llu MB %s \"%s\" %s\n", disk, channelOf(disk), position(disk),
               static_cast<unsigned long long>(d->sectors / 2048), timingText(*d).c_str(), d->model.c_str(),
               state.c_str());
    }
  }
  // Indexed by ArrayState's integer value, so these words must follow the enumerators' order.
  static const char* kStates[] = {"functional", "critical", "offline"};
  for (int slot = 0; slot < kArraySlots; ++slot) {
    const Array& a = arrays_[static_cast<std::size_t>(slot)];
    if (!a.used) continue;
    std::string disks;
    for (const auto& m : a.members) disks += format(" %d", m.disk);
    s += format("array %d %s disks%s %llu MB %s\n", slot, typeName(a.type), disks.c_str(),
             static_cast<unsigned long long>(arraySectors(slot) / 2048),
             kStates[static_cast<int>(arrayState(slot))]);
  }
  if (task_.kind != TaskKind::None) {
    // status is const and never advances time, so the percent comes from the last advance, and the
    // time left is clamped at 0 once nowMs has passed the end.
    std::int64_t left = task_.startMs + taskMs - nowMs;
    s += format("task: %s of array %d at %d%%, %lld ms left\n",
             task_.kind == TaskKind::Sync ? "synchronise" : task_.automatic ? "rebuild (automatic)" : "rebuild", task_.slot, task_.percent, static_cast<long long>(std::max<std::int64_t>(0, left)));
  }
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    const Enclosure& e = enclosures_[static_cast<std::size_t>(ch)];
    if (e.type == 0) continue;
    // 45 half degrees print as "22.5"; voltages keep one decimal, truncated, so 11850 mV prints as
    // "11.8".
    s += format("enclosure channel %d type %d fan %d RPM, %d.%d C, 5V %d.%d V, 12V %d.%d V\n", ch, e.type, e.fanRpm,
             e.temperatureHalfC / 2, e.temperatureHalfC % 2 * 5, e.millivolts5 / 1000, e.millivolts5 % 1000 / 100,
             e.millivolts12 / 1000, e.millivolts12 % 1000 / 100);
  }
  // Shows the events still queued and how many were lost to the queue limit.
  s += format("events queued: %zu (dropped %zu)\n", events_.size(), dropped_);
  return s;
}

}  // namespace sim::ide
