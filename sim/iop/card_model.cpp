/*
 * Simulates RAID I/O processor cards as plain data: each Card holds channels, disks, arrays,
 * settings keyed by command code and a bounded event queue. execute takes a card index, a command
 * code and a list of Values, and answers with a Value list whose first entry is the status. Most
 * commands read or change that data directly, while array tasks go through rebuildTarget,
 * taskAction and endTask. Rebuilds and synchronisations progress only when advance is called with
 * model time, which ends them after taskMs_ of running time. failDisk, removeDisk, insertDisk and
 * setSensor change the hardware from outside and queue events, configure builds cards from text
 * lines, and status prints the whole state.
 */
#include "sim/iop/card_model.h"

#include <algorithm>

#include "platform/base/format.h"
#include "sim/core/text_args.h"

namespace sim::iop {
namespace {

// Blocks are 512 bytes, so 2048 of them make one MB.
constexpr std::uint32_t kBlocksPerMb = 2048;
constexpr std::uint32_t kMaxSizeMb = 2u * 1024 * 1024;  // 2 TiB: the block count stays within 32 bits

// Settings with a Get and a Set command, and the values the Set takes.
struct Setting {
  // The command that reads the value; the value is stored in Card::settings under this code.
  std::uint16_t get;
  // The command that writes the value, checked against max by execute.
  std::uint16_t set;
  // The value addCard stores for each new card.
  std::uint32_t initial;
  std::uint32_t max;  // highest value accepted (0x3531 is bounded by 0x3532 as well)
};
// execute scans this table before its switch, so a code listed here never reaches the switch.
constexpr Setting kSettings[] = {
    {0x3006, 0x3007, 1, 1},    {0x3008, 0x3009, 1, 1},    {0x3527, 0x3523, 1, 1},     {0x3529, 0x3525, 10, 3600},
    {0x352A, 0x352B, 50, 100}, {0x352E, 0x352F, 0, 1},    {0x3530, 0x3531, 64, 256},
};
// Read-only values.
constexpr std::pair<std::uint16_t, std::uint32_t> kReadOnly[] = {
    // Cache sizes are in bytes: 128 MB of cache, 16 KB blocks, 64 MB for reads and writes.
    {0x3509, 128u << 20}, {0x3515, 16u << 10}, {0x3516, 8}, {0x351C, 64u << 20}, {0x3532, 256},
};
// Get and set of the threshold pair. The get answers start and stop together; the set takes both,
// with start at most 100 and stop below start.
constexpr std::uint16_t kThresholdStart = 0x350F, kThresholdStop = 0x3510;
// The flush pair works the same way: the set takes a policy of 0 or 1 and a frequency of up to
// 3600.
constexpr std::uint16_t kFlushPolicy = 0x3513, kFlushFrequency = 0x3514;

// Replies always begin with the status word; the second overload appends further words in order.
std::vector<Value> reply(std::uint32_t status) { return {Value{status}}; }
std::vector<Value> reply(std::uint32_t status, std::initializer_list<std::uint32_t> words) {
  std::vector<Value> v{Value{status}};
  for (auto w : words) v.push_back(Value{w});
  return v;
}

// These levels are the ones whose arrays go critical rather than offline when one member fails.
// They are also the only levels that rebuildTarget and command 0x3308 accept.
bool redundant(std::uint32_t level) { return level == 1 || level == 2 || level == 4; }

// Level 1 is named raid10 above two members; an unknown level prints its number, so 3 gives
// level3.
std::string levelName(std::uint32_t level, std::size_t members) {
  switch (level) {
    case 0: return "raid0";
    case 1: return members > 2 ? "raid10" : "raid1";
    case 2: return "raid3";
    case 4: return "raid5";
    case 8: return "span";
    default: return "level" + std::to_string(level);
  }
}

// The low byte together with bit 31 picks the base state; bits 8-15 carry a task kind, which
// callers OR into the state.
std::string stateName(std::uint32_t s) {
  std::string t = (s & 0x800000FF) == kArrayOffline    ? "offline"
                  : (s & 0x800000FF) == kArrayCritical ? "critical"
                                                       : "functional";
  if ((s & 0xFF00) == kTaskRebuild) t += "+rebuilding";
  if ((s & 0xFF00) == kTaskSync) t += "+synchronising";
  return t;
}

std::string diskStateName(std::uint32_t s) {
  switch (s) {
    case kDiskOnline: return "online";
    case kDiskFree: return "free";
    case kDiskRebuilding: return "rebuilding";
    case kDiskWaiting: return "waiting for rebuild";
    case kDiskFailed: return "failed";
    default: return plat::format("0x%08X", s);
  }
}

}  // namespace

// udma0 to udma6 give kTimingUdma plus the mode, and dma0 to dma2 give the bare mode. Anything
// else, udma7 included, gives nullopt.
std::optional<std::uint32_t> timingCode(const std::string& word) {
  if (word.size() == 5 && word.compare(0, 4, "udma") == 0 && word[4] >= '0' && word[4] <= '6')
    return kTimingUdma | static_cast<std::uint32_t>(word[4] - '0');
  if (word.size() == 4 && word.compare(0, 3, "dma") == 0 && word[3] >= '0' && word[3] <= '2')
    return static_cast<std::uint32_t>(word[3] - '0');
  return std::nullopt;
}

// raid1 and raid10 share code 1; the name printed later depends on the member count.
std::optional<std::uint32_t> levelCode(const std::string& word) {
  if (word == "raid0") return 0;
  if (word == "raid1" || word == "raid10") return 1;
  if (word == "raid3") return 2;
  if (word == "raid5") return 4;
  if (word == "span") return 8;
  return std::nullopt;
}

const Card* CardModel::card(int n) const {
  return n >= 0 && n < cardCount() ? &cards_[static_cast<std::size_t>(n)] : nullptr;
}
Card* CardModel::card(int n) { return n >= 0 && n < cardCount() ? &cards_[static_cast<std::size_t>(n)] : nullptr; }

// Each card's disk and array counters start 0x400 above the previous card's, though newHandle
// still skips any handle in use anywhere. Settings start from the table values, then the threshold
// and flush pairs get their own defaults.
Card& CardModel::addCard(std::uint32_t hardware, std::uint16_t target) {
  const std::uint32_t base = 0x400 * static_cast<std::uint32_t>(cards_.size());
  Card& c = cards_.emplace_back();
  c.nextDisk += base;
  c.nextArray += base;
  c.hardware = hardware;
  c.targetId = target;
  for (const auto& s : kSettings) c.settings[s.get] = s.initial;
  for (const auto& [code, v] : kReadOnly) c.settings[code] = v;
  c.settings[kThresholdStart] = 90;
  c.settings[kThresholdStop] = 10;
  c.settings[kFlushPolicy] = 1;
  c.settings[kFlushFrequency] = 10;
  return c;
}

// Resets to two cards. IOP1 has channels 0-3 of kind 1 and channel 4 of kind 2, seven disks and
// two arrays. IOP2 has two disks in no array. Tasks take 100000 ms.
void CardModel::loadDefault() {
  cards_.clear();
  faults_ = {};
  taskMs_ = 100000;
  // IOP1: a QX6000 with four parallel channels and one serial channel, a mirror and a RAID 5 array.
  Card& a = addCard(0x0126, 0x021);
  for (int ch = 0; ch < 5; ++ch) a.channels.push_back({ch, ch < 4 ? 1u : 2u});
  // Sizes are in GB: 36 GB gives 36 x 1024 x 2048 = 75497472 blocks. Handles come from the card's
  // counter in order of creation.
  auto disk = [this](Card& c, int ch, int pos, std::uint32_t gb, const char* model) {
    Disk d;
    d.handle = newHandle(c.nextDisk);
    d.channel = ch;
    d.position = pos;
    d.blocks = gb * 1024 * kBlocksPerMb;
    d.model = model;
    d.timing = kTimingUdma | 5;
    c.disks.push_back(d);
    return d.handle;
  };
  auto d00 = disk(a, 0, 0, 36, "PX36 ULTRA");
  auto d01 = disk(a, 0, 1, 18, "PX18 ULTRA");
  auto d10 = disk(a, 1, 0, 36, "PX36 ULTRA");
  auto d11 = disk(a, 1, 1, 18, "PX18 ULTRA");
  auto d20 = disk(a, 2, 0, 18, "PX18 ULTRA");
  disk(a, 3, 0, 36, "PX36 ULTRA");
  disk(a, 4, 0, 73, "PX73 SERIAL");
  // The built-in arrays fit the built-in disks.
  (void)addArray(a, "Ary1", 1, 64, {d00, d10});
  (void)addArray(a, "Ary2", 4, 64, {d01, d11, d20});
  a.channels[0].enclosureType = 0x01;
  a.channels[0].fanRpm = 4200;
  a.channels[0].temperature = 70;  // half degrees: 35 C
  a.channels[0].volts5 = 5000;
  a.channels[0].volts12 = 12000;
  a.channels[3].enclosureType = 0x11;
  a.channels[3].fanRpm = 3900;
  a.channels[3].temperature = 76;
  a.channels[3].volts5 = 4980;
  a.channels[3].volts12 = 12050;
  // IOP2: an SX5000 with two free disks.
  Card& b = addCard(0x0115, 0x022);
  b.channels.push_back({0, 1});
  b.channels.push_back({1, 1});
  disk(b, 0, 0, 73, "PX73 ULTRA");
  disk(b, 1, 0, 73, "PX73 ULTRA");
}

// Finds a disk by handle, pulled disks included; diskAt finds only present ones.
Disk* CardModel::disk(Card& c, std::uint32_t handle) {
  for (auto& d : c.disks)
    if (d.handle == handle) return &d;
  return nullptr;
}
Disk* CardModel::diskAt(Card& c, int channel, int position) {
  for (auto& d : c.disks)
    if (d.present && d.channel == channel && d.position == position) return &d;
  return nullptr;
}

// Returns the first value from next onward that is not kNone and that no disk or array on any card
// uses, and moves next past it.
std::uint32_t CardModel::newHandle(std::uint32_t& next) const {
  auto used = [&](std::uint32_t h) {
    for (const auto& c : cards_) {
      for (const auto& d : c.disks)
        if (d.handle == h) return true;
      for (const auto& a : c.arrays)
        if (a.handle == h) return true;
    }
    return h == kNone;
  };
  while (used(next)) ++next;
  return next++;
}

void CardModel::depart(Card& c, Disk& d) {
  d.present = false;
  // The records of pulled disks are bounded: the oldest that no array names any more goes.
  const auto departed = std::count_if(c.disks.begin(), c.disks.end(), [](const Disk& x) { return !x.present; });
  if (static_cast<std::size_t>(departed) <= kMaxDeparted) return;
  for (auto it = c.disks.begin(); it != c.disks.end(); ++it) {
    // d itself is kept even when it is the oldest, and so is any record an existing array still
    // names. Erasing shifts the vector, so callers read what they need from d before calling.
    if (!it->present && !array(c, it->array) && &*it != &d) {
      c.disks.erase(it);
      return;
    }
  }
}
Array* CardModel::array(Card& c, std::uint32_t handle) {
  for (auto& a : c.arrays)
    if (a.handle == handle) return &a;
  return nullptr;
}
Channel* CardModel::channel(Card& c, std::uint32_t number) {
  for (auto& ch : c.channels)
    if (static_cast<std::uint32_t>(ch.number) == number) return &ch;
  return nullptr;
}

// Checks every rule before changing anything, so a refused array leaves its disks as they were.
// Level 1 needs two disks, levels 2 and 4 need three, and levels 0 and 8 need one.
plat::Result<std::uint32_t> CardModel::addArray(Card& c, const std::string& name, std::uint32_t levelWord, std::uint32_t blockSize,
                                                const std::vector<std::uint32_t>& disks) {
  std::uint32_t level = levelWord & 0xFF;
  std::size_t need = level == 1 ? 2 : redundant(level) ? 3 : 1;
  if (c.arrays.size() >= kMaxArrays || disks.size() < need || disks.size() > kMaxArray || name.size() > kMaxNameLength ||
      !(level == 0 || level == 8 || redundant(level)))
    return plat::Error{EINVAL, "no room for the array, a wrong number of disks, a long name or an unknown level"};
  std::uint32_t smallest = 0xFFFFFFFF;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < disks.size(); ++i) {
    Disk* d = disk(c, disks[i]);
    if (!d || !d->present || d->state != kDiskFree || std::count(disks.begin(), disks.end(), disks[i]) != 1)
      return plat::Error{EINVAL, plat::format("disk 0x%X is not a free disk named once", disks[i])};
    smallest = std::min(smallest, d->blocks);
    total += d->blocks;
  }
  std::uint64_t n = disks.size();
  // Capacity depends on the level: 0 and 8 add up all disks, 1 keeps half of n smallest disks, and
  // 2 and 4 lose one disk's worth. Three 18 GB disks at level 4 give 2 x 37748736 = 75497472
  // blocks. Larger results are clamped to 32 bits.
  std::uint64_t blocks = level == 0 || level == 8 ? total : level == 1 ? smallest * n / 2 : smallest * (n - 1);
  Array a;
  a.handle = newHandle(c.nextArray);
  a.name = name;
  a.level = level;
  a.levelWord = levelWord;
  a.blockSize = blockSize;
  a.blocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks, 0xFFFFFFFF));
  a.members = disks;
  // Only now are the disks claimed, set online and pointing at the new handle.
  for (auto h : disks) {
    Disk* d = disk(c, h);
    d->state = kDiskOnline;
    d->array = a.handle;
  }
  c.arrays.push_back(std::move(a));
  return c.arrays.back().handle;
}

// c must be an element of cards_, because its index comes from its place in the vector.
void CardModel::event(Card& c, std::uint32_t type, std::uint32_t severity, std::vector<std::uint32_t> args) {
  pushEvent(static_cast<int>(&c - cards_.data()), Event{type, severity, std::move(args)});
}

// An unknown card index is ignored, and arguments past the sixteenth are dropped.
void CardModel::pushEvent(int n, Event e) {
  Card* c = card(n);
  if (!c) return;
  if (e.args.size() > 16) e.args.resize(16);
  if (c->events.size() >= kMaxEvents) c->events.pop_front();  // the oldest is lost, as in a full FIFO
  c->events.push_back(std::move(e));
}

// Progress is whole percent of taskMs_, capped at 100: 42000 ms done of 100000 gives 42. No task,
// or a task time of zero or less, gives 0.
std::uint32_t CardModel::percent(const Array& a) const {
  if (!a.task.kind || taskMs_ <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(100, a.task.doneMs * 100 / taskMs_));
}

std::string CardModel::nameOf(Card& c, std::uint32_t h) {
  if (Array* a = array(c, h)) return a->name;
  if (Disk* d = disk(c, h)) return d->model;
  if (h == kContainerHandle) return "Container";
  if (h == kEnclosureHandle) return "Enclosure";
  return "Channel " + std::to_string(h);
}

// Order matters here. An injected status fault for the code answers before any other check, then
// come the settings tables, then the switch. arg returns 0 for any value the request did not send.
std::vector<Value> CardModel::execute(int n, std::uint16_t code, const std::vector<Value>& rq, std::size_t replyRoom) {
  Card* cp = card(n);
  if (!cp) return reply(kNoSuchObject);
  Card& c = *cp;
  if (auto f = faults_.status.find(code); f != faults_.status.end()) return reply(f->second);
  auto arg = [&](std::size_t i) { return i < rq.size() ? rq[i].u : 0u; };

  for (const auto& s : kSettings) {
    if (code == s.get) return reply(kOk, {c.settings[s.get]});
    if (code == s.set) {
      // Set 0x3531 is bounded by the current value of 0x3532 (256 by default) and also refuses 0.
      std::uint32_t max = s.set == 0x3531 ? c.settings[0x3532] : s.max;
      if (arg(0) > max || (s.set == 0x3531 && arg(0) == 0)) return reply(kBadArgument);
      c.settings[s.get] = arg(0);
      return reply(kOk);
    }
  }
  for (const auto& [get, v] : kReadOnly)
    if (code == get) return reply(kOk, {c.settings[get]});

  switch (code) {
    case 0x0000: {
      // Answers four words, the last of them the number of cards, then a text value.
      auto r = reply(kOk, {0x00010002, 1, 0, static_cast<std::uint32_t>(cardCount())});
      r.push_back(Value{0, "Palindrex I2O driver 1.2"});
      return r;
    }
    case 0x0001:
      if (arg(0) > 1) return reply(kBadArgument);
      c.attached = true;
      return reply(kOk);
    case 0x3000: return reply(kOk, {c.hardware});
    // Two more than the channels, because the container and the enclosure follow the channels in
    // 0x3002's numbering.
    case 0x3001: return reply(kOk, {static_cast<std::uint32_t>(c.channels.size() + 2)});
    // Index arg(1) counts channels in list order, then the container, then the enclosure. With
    // five channels, index 5 is the container, 6 the enclosure, and 7 answers no such object.
    case 0x3002: {
      std::uint32_t i = arg(1);
      if (i < c.channels.size()) return reply(kOk, {static_cast<std::uint32_t>(c.channels[i].number), c.channels[i].kind});
      if (i == c.channels.size()) return reply(kOk, {kContainerHandle, kKindContainer});
      if (i == c.channels.size() + 1) return reply(kOk, {kEnclosureHandle, kKindEnclosure});
      return reply(kNoSuchObject);
    }
    // Child counts are the arrays for the container, a fixed kMaxPositions for kind 1 channels,
    // and the present disks for other kinds.
    case 0x3003: {
      if (arg(0) == kContainerHandle) return reply(kOk, {static_cast<std::uint32_t>(c.arrays.size())});
      Channel* ch = channel(c, arg(0));
      if (!ch) return reply(kNoSuchObject);
      if (ch->kind == 1) return reply(kOk, {static_cast<std::uint32_t>(kMaxPositions)});
      auto k = std::count_if(c.disks.begin(), c.disks.end(),
                             [&](const Disk& d) { return d.present && d.channel == ch->number; });
      return reply(kOk, {static_cast<std::uint32_t>(k)});
    }
    case 0x3004: {
      std::uint32_t i = arg(1);
      if (arg(0) == kContainerHandle) {
        if (i >= c.arrays.size()) return reply(kNoSuchObject);
        return reply(kOk, {c.arrays[i].handle, kKindContainer});
      }
      Channel* ch = channel(c, arg(0));
      if (!ch) return reply(kNoSuchObject);
      // Kind 1 channels are addressed by position, and an empty position answers kOk with handle
      // and kind both 0.
      if (ch->kind == 1) {
        if (i >= static_cast<std::uint32_t>(kMaxPositions)) return reply(kNoSuchObject);
        Disk* d = diskAt(c, ch->number, static_cast<int>(i));
        return d ? reply(kOk, {d->handle, kKindDisk}) : reply(kOk, {0, 0});
      }
      // Other channels list their present disks in position order, so index i is the i-th occupied
      // place.
      std::vector<const Disk*> on;
      for (const auto& d : c.disks)
        if (d.present && d.channel == ch->number) on.push_back(&d);
      std::sort(on.begin(), on.end(), [](const Disk* x, const Disk* y) { return x->position < y->position; });
      if (i >= on.size()) return reply(kNoSuchObject);
      return reply(kOk, {on[i]->handle, kKindDisk});
    }
    case 0x3005: return reply(kOk, {c.enclosureMode});
    case 0x3100: {
      if (!array(c, arg(0)) && !disk(c, arg(0)) && !channel(c, arg(0)) && arg(0) != kContainerHandle &&
          arg(0) != kEnclosureHandle)
        return reply(kNoSuchObject);
      std::string text = nameOf(c, arg(0));
      // A longText fault pads the name with N, or cuts it, to that length.
      if (faults_.longText) text.resize(faults_.longText, 'N');
      auto r = reply(kOk);
      r.push_back(Value{0, text});
      return r;
    }
    case 0x3101: {
      Array* a = array(c, arg(0));
      if (!a) return reply(kNoSuchObject);
      if (rq.size() < 2 || rq[1].text.size() > kMaxNameLength) return reply(kBadArgument);
      a->name = rq[1].text;
      return reply(kOk);
    }
    case 0x3102: {
      Disk* d = disk(c, arg(0));
      return d ? reply(kOk, {static_cast<std::uint32_t>(d->channel)}) : reply(kNoSuchObject);
    }
    case 0x3103: return reply(kOk, {static_cast<std::uint32_t>(c.events.size())});
    case 0x3104: {
      // Eight bytes of the reply go to the status and the count; the rest holds records.
      std::size_t room = replyRoom > 8 ? replyRoom - 8 : 0;
      std::vector<std::uint8_t> records;
      std::uint32_t count = 0;
      // Records are taken from the front until the asked-for count or the room runs out, and a
      // record that does not fit stays queued. Each record is 16 bytes of type, serial, severity
      // and argument count, plus 4 per argument. With 92 bytes of room, three records of three
      // arguments use 84 bytes and a fourth is left.
      while (count < arg(1) && !c.events.empty()) {
        const Event& e = c.events.front();
        std::size_t size = 16 + 4 * e.args.size();
        if (records.size() + size > room) break;
        put32(records, e.type);
        // The serial counts every record read from this card, across all reads.
        put32(records, ++c.eventSerial);
        put32(records, e.severity);
        put32(records, static_cast<std::uint32_t>(e.args.size()));
        for (auto a : e.args) put32(records, a);
        c.events.pop_front();
        ++count;
      }
      auto r = reply(kOk, {count});
      Value v;
      v.records = std::move(records);
      r.push_back(std::move(v));
      return r;
    }
    case 0x3105: c.events.clear(); return reply(kOk);
    case 0x3106: c.clock = arg(0); return reply(kOk);
    case 0x3107: c.buzzer = 0; return reply(kOk);
    case 0x310E: c.buzzer = 1; return reply(kOk);
    case 0x310D: return reply(kOk, {c.buzzer});
    // Sub-function arg(0) applies to channel arg(1). Sub-function 0 answers the enclosure type,
    // kNone included. Sub-functions 1-4 answer fan, temperature, 5 V and 12 V, and need an
    // enclosure.
    case 0x310C: {
      Channel* ch = channel(c, arg(1));
      if (!ch) return reply(kNoSuchObject);
      switch (arg(0)) {
        case 0: return reply(kOk, {ch->enclosureType});
        case 1: case 2: case 3: case 4:
          if (ch->enclosureType == kNone) return reply(kNoSuchObject);
          return reply(kOk, {arg(0) == 1 ? ch->fanRpm : arg(0) == 2 ? ch->temperature : arg(0) == 3 ? ch->volts5 : ch->volts12});
        default: return reply(kBadArgument);
      }
    }
    case 0x3200: case 0x3201: case 0x3202: {
      Disk* d = disk(c, arg(0));
      if (!d) return reply(kNoSuchObject);
      if (code == 0x3200) return reply(kOk, {d->timing});
      // Answers the block count and a block size of 512 bytes.
      if (code == 0x3201) return reply(kOk, {d->blocks, 512});
      return reply(kOk, {d->state, d->array});
    }
    case 0x3300: case 0x3301: case 0x3302: case 0x3304: case 0x3308: case 0x3500: case 0x3502: case 0x3511: {
      Array* a = array(c, arg(0));
      if (!a) return reply(kNoSuchObject);
      switch (code) {
        case 0x3300: return reply(kOk, {a->level, a->blocks, a->blockSize});
        // The running task kind is folded into the state word.
        case 0x3301: return reply(kOk, {a->state | a->task.kind});
        case 0x3302: {
          auto r = reply(kOk);
          Value list;
          list.array = a->members;
          // An extraMembers fault appends members again, cycling from the start of the real list.
          for (std::size_t i = 0; i < faults_.extraMembers; ++i) list.array.push_back(a->members[i % a->members.size()]);
          r.push_back(Value{static_cast<std::uint32_t>(list.array.size())});
          r.push_back(std::move(list));
          return r;
        }
        case 0x3304: {
          if (a->task.kind) return reply(kRefused);
          // The handle is saved because erasing the array leaves a dangling.
          std::uint32_t h = a->handle;
          for (auto m : a->members)
            if (Disk* d = disk(c, m)) {
              d->array = kNone;
              // Failed members keep their state; the rest become free.
              if (d->state != kDiskFailed) d->state = kDiskFree;
            }
          c.arrays.erase(c.arrays.begin() + (a - c.arrays.data()));
          event(c, 520, 0, {h});
          return reply(kOk);
        }
        case 0x3308:
          if (!redundant(a->level) || a->task.kind || a->state != kArrayFunctional) return reply(kRefused);
          // Arming with kNone rather than a disk is what later allows a synchronise start in
          // taskAction.
          a->armed = kNone;
          return reply(kOk);
        case 0x3500: return reply(kOk, {a->readCache});
        case 0x3502: return reply(kOk, {a->writeCache});
        default: return reply(kOk, {a->readAheadMode, a->readAheadRange});
      }
    }
    case 0x3303: {
      if (rq.size() < 5) return reply(kBadArgument);
      // The fifth value is the stripe block in kilobytes: a power of two up to 1024, or 0 for the
      // firmware's own 64.
      const std::uint32_t block = rq[4].u == 0 ? 64 : rq[4].u;
      // Power-of-two test: 128 & 127 is 0 and passes, 96 & 95 is 64 and fails.
      if (block > 1024 || (block & (block - 1)) != 0) return reply(kBadArgument);
      // rq[0] is the name, rq[1] the level word and rq[3] the list of disk handles.
      auto h = addArray(c, rq[0].text, rq[1].u, block, rq[3].array);
      if (!h) return reply(kBadArgument);
      event(c, 519, 0, {*h});
      return reply(kOk, {*h});
    }
    case 0x3309: {
      Array* a = array(c, arg(0));
      if (!a) return reply(kNoSuchObject);
      RebuildTarget t = rebuildTarget(c, *a, arg(1));
      if (t.status != kOk) return reply(t.status);
      // The armed disk and the member it stands for wait for a rebuild start in taskAction.
      a->armed = t.disk->handle;
      a->armedReplaces = t.replaces;
      return reply(kOk);
    }
    case 0x3400: return taskAction(c, arg(0), arg(1), arg(2));
    case 0x3401: {
      Array* a = array(c, arg(0));
      if (!a) return reply(kNoSuchObject);
      // With no task, the answer is kThrottleNone with 0 percent.
      if (!a->task.kind) return reply(kOk, {kThrottleNone, 0});
      return reply(kOk, {a->task.paused ? kThrottlePaused : kThrottleRunning, percent(*a)});
    }
    case 0x3521: case 0x3526: case 0x352C: case 0x352D: {
      // These address an array by its place in the container.
      if (arg(0) >= c.arrays.size()) return reply(kNoSuchObject);
      Array& a = c.arrays[arg(0)];
      // 0x3521 sets and 0x3526 gets autoSeq; 0x352D sets and 0x352C gets writeBack. Sets take only
      // 0 or 1.
      std::uint32_t& v = code == 0x3521 || code == 0x3526 ? a.autoSeq : a.writeBack;
      if (code == 0x3526 || code == 0x352C) return reply(kOk, {v});
      if (arg(1) > 1) return reply(kBadArgument);
      v = arg(1);
      return reply(kOk);
    }
    case kThresholdStart: return reply(kOk, {c.settings[kThresholdStart], c.settings[kThresholdStop]});
    // Both values come in one set: start up to 100 and stop strictly below it, so 90 and 10 pass
    // while 50 and 50 fail.
    case kThresholdStop:
      if (arg(0) > 100 || arg(1) >= arg(0)) return reply(kBadArgument);
      c.settings[kThresholdStart] = arg(0);
      c.settings[kThresholdStop] = arg(1);
      return reply(kOk);
    case kFlushPolicy: return reply(kOk, {c.settings[kFlushPolicy], c.settings[kFlushFrequency]});
    case kFlushFrequency:
      if (arg(0) > 1 || arg(1) > 3600) return reply(kBadArgument);
      c.settings[kFlushPolicy] = arg(0);
      c.settings[kFlushFrequency] = arg(1);
      return reply(kOk);
    case 0x4003: return reply(kOk, {c.memoryBytes});
    default: return reply(kOk);  // the commands nobody sends: accepted, nothing to tell
  }
}

// Decides which disk a rebuild writes to and which member it replaces, if any; any status other
// than kOk leaves the array unarmed. Only redundant arrays with no task that are not offline
// qualify.
CardModel::RebuildTarget CardModel::rebuildTarget(Card& c, Array& a, std::uint32_t handle) {
  Disk* d = disk(c, handle);
  if (!d) return {kNoSuchObject};
  if (!redundant(a.level) || a.task.kind || a.state == kArrayOffline) return {kRefused};
  auto missing = [&](std::uint32_t m) {
    Disk* x = disk(c, m);
    return !x || !x->present || x->state == kDiskFailed;
  };
  if (std::find(a.members.begin(), a.members.end(), handle) == a.members.end()) {
    // A free disk stands in for a missing member.
    if (d->present && d->state == kDiskFree && std::any_of(a.members.begin(), a.members.end(), missing)) return {kOk, d};
    return {kRefused};
  }
  if (d->state == kDiskFailed) {
    // A failed member is rebuilt onto the free disk that took its place; an empty place, or the
    // failed disk still in it, leaves nothing to write.
    Disk* in = diskAt(c, d->channel, d->position);
    // The replacement must be a free disk now present at the failed member's channel and position.
    if (in && in != d && in->state == kDiskFree) return {kOk, in, handle};
    return {kRefused};
  }
  // A pulled member that never failed has no disk to rebuild onto.
  if (!d->present) return {kRefused};
  // A whole member of a degraded array holds data the array cannot do without: it is never
  // written over.
  if (d->state == kDiskOnline && a.state != kArrayFunctional) return {kRefused};
  // Reaching here means a present, non-failed member that is not a whole member of a degraded
  // array, for example one waiting for rebuild.
  return {kOk, d};
}

// word packs the task: bits 16 and up give the kind (1 rebuild, 2 synchronise), bits 8-15 give the
// action, and the low byte must be 2. third must be 0.
std::vector<Value> CardModel::taskAction(Card& c, std::uint32_t handle, std::uint32_t word, std::uint32_t third) {
  Array* a = array(c, handle);
  if (!a) return reply(kNoSuchObject);
  std::uint32_t kind = (word >> 16) == 1 ? kTaskRebuild : (word >> 16) == 2 ? kTaskSync : 0;
  if (third != 0 || (word & 0xFF) != 2 || !kind) return reply(kBadArgument);
  switch (word & 0xFF00) {
    case kActionStart: {
      if (a->task.kind) return reply(kRefused);
      // A start must match what was armed: a rebuild needs an armed disk, and a synchronise needs
      // the kNone arming from 0x3308. Once this check passes, the arming is cleared.
      if (!a->armed || (kind == kTaskRebuild) != (*a->armed != kNone)) return reply(kNotArmed);
      std::uint32_t target = *a->armed;
      a->armed.reset();
      a->armedReplaces = kNone;
      a->task = Task{kind, target, 0, false};
      if (kind == kTaskSync) {
        event(c, 516, 0, {a->handle});
        return reply(kOk);
      }
      Disk* d = disk(c, target);
      if (!d) {
        a->task = {};
        return reply(kNoSuchObject);
      }
      // A target from outside the array is written into the member list in place of a missing
      // member, and the displaced record stops pointing at the array.
      if (d->array != a->handle) {
        // A free disk takes the place of the member it replaces, else of the first missing one.
        auto place = std::find(a->members.begin(), a->members.end(), a->armedReplaces);
        if (place == a->members.end()) {
          place = std::find_if(a->members.begin(), a->members.end(), [&](std::uint32_t m) {
            Disk* x = disk(c, m);
            return !x || x->state == kDiskFailed;
          });
        }
        if (place != a->members.end()) {
          if (Disk* x = disk(c, *place)) x->array = kNone;
          *place = d->handle;
        }
        d->array = a->handle;
      }
      // The target is marked as rebuilding, and a functional array is marked critical while the
      // rebuild runs.
      d->state = kDiskRebuilding;
      if (a->state == kArrayFunctional) a->state = kArrayCritical;
      event(c, 513, 0, {a->handle, d->handle});
      return reply(kOk);
    }
    // Continue, pause and stop act only on a running task of the same kind. Continue needs the
    // task paused, and pause needs it running.
    case kActionContinue:
      if (a->task.kind != kind || !a->task.paused) return reply(kRefused);
      a->task.paused = false;
      return reply(kOk);
    case kActionPause:
      if (a->task.kind != kind || a->task.paused) return reply(kRefused);
      a->task.paused = true;
      return reply(kOk);
    case kActionStop:
      if (a->task.kind != kind) return reply(kRefused);
      endTask(c, *a, false);
      return reply(kOk);
    default: return reply(kBadArgument);
  }
}

// Percent is taken before the task is cleared, because percent reads 0 once the task is gone.
void CardModel::endTask(Card& c, Array& a, bool completed) {
  Task t = a.task;
  std::uint32_t pct = percent(a);
  a.task = {};
  if (t.kind == kTaskSync) {
    if (completed)
      event(c, 524, 0, {a.handle});
    else
      event(c, 517, 1, {a.handle, pct});
    return;
  }
  Disk* d = disk(c, t.disk);
  // A finished rebuild brings the target online; a stopped one leaves it waiting.
  if (d && d->state == kDiskRebuilding) d->state = completed ? kDiskOnline : kDiskWaiting;
  bool whole = std::all_of(a.members.begin(), a.members.end(), [&](std::uint32_t m) {
    Disk* x = disk(c, m);
    return x && x->state == kDiskOnline;
  });
  // The array is functional only when every member resolves to an online disk; an offline array
  // stays offline.
  if (a.state != kArrayOffline) a.state = whole ? kArrayFunctional : kArrayCritical;
  if (completed)
    event(c, 523, 0, {a.handle, t.disk});
  else
    event(c, 515, 1, {a.handle, t.disk, pct});
}

// Time only moves forward, so a nowMs earlier than the last call adds nothing. Each running,
// unpaused task gains the elapsed step and ends once it reaches taskMs_; otherwise its due time
// counts toward the answer. The earliest due time is returned, or -1 when no task runs. With
// taskMs_ at 100000, a task at 40000 ms advanced 2000 ms to now 42000 is due at 100000.
std::int64_t CardModel::advance(std::int64_t nowMs) {
  std::int64_t step = std::max<std::int64_t>(0, nowMs - lastMs_);
  lastMs_ = std::max(lastMs_, nowMs);
  std::int64_t next = -1;
  for (auto& c : cards_) {
    for (auto& a : c.arrays) {
      if (!a.task.kind || a.task.paused) continue;
      a.task.doneMs += step;
      if (a.task.doneMs >= taskMs_) {
        endTask(c, a, true);
        continue;
      }
      std::int64_t due = nowMs + (taskMs_ - a.task.doneMs);
      if (next < 0 || due < next) next = due;
    }
  }
  return next;
}

// A failure inside an array stops any task on that array, then degrades the array: a redundant
// array that was functional becomes critical, and anything else goes offline. A rebuild has
// already made the array critical, so a failure during it leaves the array offline.
void CardModel::failMember(Card& c, Disk& d) {
  d.state = kDiskFailed;
  event(c, 256, 2, {d.handle});
  if (Array* a = array(c, d.array)) {
    if (a->task.kind) endTask(c, *a, false);
    d.state = kDiskFailed;
    if (!redundant(a->level) || a->state != kArrayFunctional) {
      a->state = kArrayOffline;
      event(c, 521, 2, {a->handle});
    } else {
      a->state = kArrayCritical;
      event(c, 522, 1, {a->handle});
    }
  }
}

// Only a present disk that has not failed can be failed; the reply names its handle.
plat::Result<std::string> CardModel::failDisk(int n, int ch, int pos) {
  Card* c = card(n);
  Disk* d = c ? diskAt(*c, ch, pos) : nullptr;
  if (!d || d->state == kDiskFailed) return plat::Error{EINVAL, "no working disk at that place"};
  failMember(*c, *d);
  return plat::format("ok: disk 0x%X failed\n", d->handle);
}

// A working disk is failed first, so its array degrades and events are queued, then its place is
// emptied. The handle is read before depart, which may erase records.
plat::Result<std::string> CardModel::removeDisk(int n, int ch, int pos) {
  Card* c = card(n);
  Disk* d = c ? diskAt(*c, ch, pos) : nullptr;
  if (!d) return plat::Error{EINVAL, "no disk at that place"};
  const std::uint32_t h = d->handle;
  if (d->state != kDiskFailed) failMember(*c, *d);
  depart(*c, *d);
  return plat::format("ok: disk 0x%X pulled, the place is empty\n", h);
}

plat::Result<std::string> CardModel::insertDisk(int n, int ch, int pos, std::uint32_t sizeMb) {
  Card* c = card(n);
  Channel* chan = c ? channel(*c, static_cast<std::uint32_t>(ch)) : nullptr;
  Disk* old = chan ? diskAt(*c, ch, pos) : nullptr;
  // The place must be on a declared channel and be empty or hold a failed disk; sizes run from 1
  // MB to kMaxSizeMb.
  if (!chan || (old && old->state != kDiskFailed) || sizeMb == 0 || sizeMb > kMaxSizeMb)
    return plat::Error{EINVAL, "that place has no channel, holds a working disk, or the size is out of range"};
  // A failed disk leaves its place; its array keeps the old handle as a missing member until a
  // rebuild replaces it, and the card still answers for that handle.
  if (old) depart(*c, *old);
  Disk d;
  d.handle = newHandle(c->nextDisk);
  d.channel = ch;
  d.position = pos;
  // The size in MB times 2048 gives the blocks: 30000 MB gives 61440000.
  d.blocks = sizeMb * kBlocksPerMb;
  d.model = "PX NEW";
  c->disks.push_back(d);
  // The new disk gets a fresh handle, and event 257 announces it.
  event(*c, 257, 0, {d.handle});
  return plat::format("ok: disk 0x%X inserted\n", d.handle);
}

// Stores the reading and queues an alarm of severity 1 when it leaves range. The limits are fan
// below 1000 rpm, temperature from 100 half degrees, 5 V outside 4500-5500 mV, and 12 V outside
// 10800-13200 mV. The alarm names the channel, the disk at position 0 (or 0 if there is none) and
// the value.
plat::Result<std::string> CardModel::setSensor(int n, int ch, const std::string& what, std::uint32_t value) {
  Card* c = card(n);
  Channel* chan = c ? channel(*c, static_cast<std::uint32_t>(ch)) : nullptr;
  if (!chan || chan->enclosureType == kNone) return plat::Error{EINVAL, "no enclosure on that channel"};
  std::uint32_t type = 0;
  if (what == "fan") {
    chan->fanRpm = value;
    if (value < 1000) type = 527;
  } else if (what == "temperature") {
    chan->temperature = value;
    if (value >= 100) type = 526;
  } else if (what == "5v") {
    chan->volts5 = value;
    if (value < 4500 || value > 5500) type = 528;
  } else if (what == "12v") {
    chan->volts12 = value;
    if (value < 10800 || value > 13200) type = 529;
  } else {
    return plat::Error{EINVAL, "fan, temperature, 5v or 12v"};
  }
  Disk* first = diskAt(*c, ch, 0);
  if (type) event(*c, type, 1, {static_cast<std::uint32_t>(ch), first ? first->handle : 0, value});
  return "ok: sensor set" + std::string(type ? ", alarm event queued\n" : "\n");
}

// Lines apply in order, and the first bad one stops the run with earlier lines kept. The first
// card line drops all existing cards, so lines before it change the old ones. Error text quotes at
// most 80 characters of the line.
plat::Result<void> CardModel::configure(const std::vector<std::string>& lines) {
  bool cleared = false;
  for (const auto& line : lines) {
    auto w = splitWords(line);
    if (!w || w->empty()) return plat::Error{EINVAL, "bad line \"" + line.substr(0, 80) + "\""};
    if ((*w)[0] == "card" && !cleared) {
      cards_.clear();
      cleared = true;
    }
    if (auto parsed = parseLine(*w); !parsed)
      return plat::Error{parsed.code(), "\"" + line.substr(0, 80) + "\": " + parsed.message()};
  }
  return plat::success();
}

plat::Result<void> CardModel::parseLine(const std::vector<std::string>& w) {
  // num gives word i parsed within min and max, or nullopt when the word is missing.
  auto num = [&](std::size_t i, std::int64_t min, std::int64_t max) -> std::optional<std::int64_t> {
    return i < w.size() ? parseInt(w[i], min, max) : std::nullopt;
  };
  auto fail = [](const char* usage) { return plat::Error{EINVAL, std::string("usage: ") + usage}; };
  const std::string& verb = w[0];
  // task sets the running time of every task, from 1 ms to one day.
  if (verb == "task") {
    auto ms = num(1, 1, 24LL * 3600 * 1000);
    if (!ms || w.size() != 2) return fail("task MS (1 to one day)");
    taskMs_ = *ms;
    return plat::success();
  }
  if (verb == "card") {
    auto index = num(1, 0, kMaxCards - 1);
    auto hw = num(2, 0, 0xFFFF);
    // Cards must come in order, so the index must equal the current count. The target id defaults
    // to 0x21 plus that count, so the second card gets 0x22.
    auto target = w.size() > 3 ? num(3, 1, 0xFFF) : std::optional<std::int64_t>(0x21 + cardCount());
    if (!index || *index != cardCount() || !hw || !target || w.size() > 4)
      return fail("card INDEX HARDWARE_WORD [TARGET_ID] (cards from 0 in order, at most 2; target id 1 to 0xFFF)");
    addCard(static_cast<std::uint32_t>(*hw), static_cast<std::uint16_t>(*target));
    return plat::success();
  }
  // Every other verb names a card at w[1].
  auto cardNo = num(1, 0, kMaxCards - 1);
  Card* c = cardNo ? card(static_cast<int>(*cardNo)) : nullptr;
  if (verb == "absent") {
    if (!c || w.size() != 2) return fail("absent CARD");
    c->present = false;
    return plat::success();
  }
  if (verb == "channel") {
    auto ch = num(2, 0, kMaxChannels - 1);
    auto kind = num(3, 1, 2);
    if (!c || !ch || !kind || w.size() != 4 || channel(*c, static_cast<std::uint32_t>(*ch)))
      return fail("channel CARD CHANNEL 1|2 (a channel once, 0 to 7)");
    c->channels.push_back({static_cast<int>(*ch), static_cast<std::uint32_t>(*kind)});
    return plat::success();
  }
  if (verb == "disk") {
    auto ch = num(2, 0, kMaxChannels - 1);
    auto pos = num(3, 0, kMaxPositions - 1);
    auto mb = num(4, 1, kMaxSizeMb);
    // Timing defaults to udma5, and the words from w[6] on are joined with spaces to form the
    // model.
    auto timing = w.size() > 5 ? timingCode(w[5]) : std::optional<std::uint32_t>(kTimingUdma | 5);
    if (!c || !ch || !pos || !mb || !timing || !channel(*c, static_cast<std::uint32_t>(*ch)) ||
        diskAt(*c, static_cast<int>(*ch), static_cast<int>(*pos)))
      return fail("disk CARD CHANNEL 0|1 SIZE_MB [udma0-6|dma0-2 [MODEL...]] (on a declared channel, a place once)");
    Disk d;
    d.handle = newHandle(c->nextDisk);
    d.channel = static_cast<int>(*ch);
    d.position = static_cast<int>(*pos);
    d.blocks = static_cast<std::uint32_t>(*mb) * kBlocksPerMb;
    d.timing = *timing;
    d.model = "PX DISK";
    if (w.size() > 6) {
      d.model.clear();
      for (std::size_t i = 6; i < w.size(); ++i) d.model += (i > 6 ? " " : "") + w[i];
      if (d.model.size() > kMaxNameLength) return fail("disk ... MODEL (at most 64 characters)");
    }
    c->disks.push_back(d);
    return plat::success();
  }
  if (verb == "array") {
    auto level = w.size() > 2 ? levelCode(w[2]) : std::nullopt;
    if (!c || !level || w.size() < 5) return fail("array CARD raid0|raid1|raid10|raid3|raid5|span NAME CH:POS...");
    std::vector<std::uint32_t> handles;
    // Each member is given as CH:POS and must name a present disk. addArray then checks the level,
    // the count and that the disks are free, using a block of 64.
    for (std::size_t i = 4; i < w.size(); ++i) {
      auto colon = w[i].find(':');
      auto ch = colon == std::string::npos ? std::nullopt : parseInt(w[i].substr(0, colon), 0, kMaxChannels - 1);
      auto pos = colon == std::string::npos ? std::nullopt : parseInt(w[i].substr(colon + 1), 0, kMaxPositions - 1);
      Disk* d = ch && pos ? diskAt(*c, static_cast<int>(*ch), static_cast<int>(*pos)) : nullptr;
      if (!d) return fail("array ... CH:POS... (each a declared disk)");
      handles.push_back(d->handle);
    }
    if (!addArray(*c, w[3], *level, 64, handles))
      return fail("array ... (free disks used once, enough of them for the level, a name of at most 64 characters, 16 arrays)");
    return plat::success();
  }
  if (verb == "enclosure") {
    auto ch = num(2, 0, kMaxChannels - 1);
    auto type = num(3, 0, 0xFFFFFFFF);
    Channel* chan = c && ch ? channel(*c, static_cast<std::uint32_t>(*ch)) : nullptr;
    if (!chan || !type || (w.size() != 4 && w.size() != 8))
      return fail("enclosure CARD CHANNEL TYPE [FAN_RPM TEMP_HALF_C MILLIVOLTS5 MILLIVOLTS12] (on a declared channel)");
    chan->enclosureType = static_cast<std::uint32_t>(*type);
    // Declaring an enclosure resets its readings to defaults, which are replaced only when all
    // four values follow.
    chan->fanRpm = 4000;
    chan->temperature = 70;
    chan->volts5 = 5000;
    chan->volts12 = 12000;
    if (w.size() == 8) {
      auto fan = num(4, 0, 30000), temp = num(5, 0, 400), v5 = num(6, 0, 20000), v12 = num(7, 0, 30000);
      if (!fan || !temp || !v5 || !v12) return fail("enclosure ... FAN_RPM TEMP_HALF_C MILLIVOLTS5 MILLIVOLTS12");
      chan->fanRpm = static_cast<std::uint32_t>(*fan);
      chan->temperature = static_cast<std::uint32_t>(*temp);
      chan->volts5 = static_cast<std::uint32_t>(*v5);
      chan->volts12 = static_cast<std::uint32_t>(*v12);
    }
    return plat::success();
  }
  if (verb == "enclosure-mode") {
    auto mode = num(2, 0, 1);
    if (!c || !mode || w.size() != 3) return fail("enclosure-mode CARD 0|1");
    c->enclosureMode = static_cast<std::uint32_t>(*mode);
    return plat::success();
  }
  return plat::Error{EINVAL, "unknown line (card, channel, disk, array, enclosure, enclosure-mode, absent, task, path)"};
}

// Cards print from IOP1. Present disks come before pulled ones, and arrays show their state with
// any running task and its percent.
std::string CardModel::status() const {
  std::string s;
  for (int n = 0; n < cardCount(); ++n) {
    const Card& c = cards_[static_cast<std::size_t>(n)];
    s += plat::format("IOP%d: %s, hardware word 0x%04X, target id 0x%03X, clock %u, buzzer %s, %zu events queued\n", n + 1,
                      c.present ? "present" : "absent", c.hardware, c.targetId, c.clock, c.buzzer ? "on" : "off",
                      c.events.size());
    for (const auto& ch : c.channels) {
      s += plat::format("  ch %d kind %u", ch.number, ch.kind);
      if (ch.enclosureType != kNone)
        s += plat::format(" enclosure 0x%X fan %u temp %u 5V %u 12V %u", ch.enclosureType, ch.fanRpm, ch.temperature,
                          ch.volts5, ch.volts12);
      s += "\n";
    }
    for (const auto& d : c.disks) {
      if (!d.present) continue;
      s += plat::format("  disk 0x%X ch %d pos %d %s, %u blocks, %s%u, %s\n", d.handle, d.channel, d.position,
                        d.model.c_str(), d.blocks, d.timing & kTimingUdma ? "udma" : "dma", d.timing & 0xFF,
                        diskStateName(d.state).c_str());
    }
    for (const auto& d : c.disks)
      if (!d.present)
        s += plat::format("  pulled 0x%X (was ch %d pos %d) %s, %s\n", d.handle, d.channel, d.position, d.model.c_str(),
                          diskStateName(d.state).c_str());
    for (const auto& a : c.arrays) {
      s += plat::format("  array 0x%X \"%s\" %s %s", a.handle, a.name.c_str(), levelName(a.level, a.members.size()).c_str(),
                        stateName(a.state | a.task.kind).c_str());
      if (a.task.kind) s += plat::format(" %u%%%s", percent(a), a.task.paused ? " paused" : "");
      s += " members";
      for (auto m : a.members) s += plat::format(" 0x%X", m);
      s += "\n";
    }
  }
  return s;
}

}  // namespace sim::iop
