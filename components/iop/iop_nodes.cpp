/*
 * Builds and refreshes tree nodes for a storage card: disks, arrays, channels, sensors and an
 * enclosure, each reading the card through the ApiChannel it takes from its parent. Channels,
 * arrays and enclosures create or reuse children by name through MakeOrRefresh and then drop those
 * a scan did not see through RemoveUnseen. Arrays join the PollList when built and leave it when
 * destroyed. Poll reads their state and rescans member disks when it changes. EnclosureMode is one
 * shared value that enclosure reads write and that decides how an enclosure scan looks for
 * sensors.
 */
#include "components/iop/iop_nodes.h"

#include <algorithm>
#include <cstdio>

#include "components/framework/component_types.h"
#include "components/iop/iop_poll.h"
#include "components/iop/iop_texts.h"

namespace kelm::iop {

namespace {

constexpr std::uint32_t kRightsRename = 16;
constexpr std::uint32_t kRightsResetStats = 32;
constexpr std::uint32_t kRightsArrayWork = 0x8000010;
constexpr std::uint32_t kRightsDelete = 0x8000008;
constexpr std::uint32_t kRebuildAction = 0x10002;
constexpr std::uint32_t kSyncAction = 0x20002;
constexpr std::uint32_t kPrecheckAction = 512;
constexpr int kMemberChannels = 6;
constexpr std::uint32_t kMaxObjects = 256;  // bound on a count the card reports
constexpr std::size_t kTextCapacity = 511;
// As many handles as a member-list reply can carry; the node keeps the first kMaxMembers.
constexpr std::size_t kMemberReplyCapacity = kReplyCapacity / 4;

// Digits are appended with no separator: Name1("disk", 3) gives "disk3", and Name2("master", 2, 0)
// gives "master20".
std::string Name1(const char* prefix, int a) { return prefix + std::to_string(a); }
std::string Name2(const char* prefix, int a, int b) { return Name1(prefix, a) + std::to_string(b); }

// (handle, kind) of object `index` in a container; nothing unless status 0.
plat::Result<std::pair<std::uint32_t, std::uint32_t>> ObjectAt(ApiChannel& api, std::uint32_t container,
                                                               std::uint32_t index) {
  std::uint32_t handle = 0, kind = 0;
  if (auto done = api.Ok(0x3004, {container, index}, {ApiOut::Scalar(handle), ApiOut::Scalar(kind)}); !done)
    return done.error();
  return std::make_pair(handle, kind);
}

// Returns the child of parent named name, building and starting a CIopDisk for the handle when
// there is none; the handle also goes to MakeOrRefresh as an int.
fw::CRiverNode* MakeOrRefreshDisk(fw::CRiverNode& parent, const std::string& name, std::uint32_t handle) {
  // A disk in the place of another (a replaced one) refreshes the node of that place: the agent and
  // its clients keep the node they hold, and it shows the new disk.
  if (auto* old = dynamic_cast<CIopDisk*>(parent.ChildByName(name)); old && old->DiskHandle() != handle)
    old->Retarget(handle);
  // Retarget runs first, so a reused node already holds the new handle when MakeOrRefresh is
  // handed it.
  return MakeOrRefresh<CIopDisk>(parent, name, static_cast<int>(handle), [&] {
    auto d = plat::com::makeObject<CIopDisk>();
    d->Start(&parent, name, handle);
    return d;
  });
}

}  // namespace

// A function-local static shared by every enclosure, starting at 0. UpdateValues stores only 0 or
// 1 here, while Scan stores whatever the card reports.
int& EnclosureMode() {
  static int mode = 0;
  return mode;
}

// Disk.

int CIopDisk::Start(fw::CRiverNode* parent, const std::string& name, std::uint32_t handle) {
  // The channel is taken from the parent before Init, because every read this node makes goes
  // through Api().
  InheritApi(parent);
  return Init(parent, name, static_cast<int>(handle), 0, 0);
}

void CIopDisk::Retarget(std::uint32_t handle) {
  id1_ = static_cast<int>(handle);
  // DiskHandle is rewritten on every update and GetSmart is read without a handle, so only these
  // five per-disk values are dropped; UpdateValues sets them again for the new disk.
  for (const char* read : {"Status", "model", "Size", "Timing_Mode", "Channel"}) {
    if (const fw::CDrop* d = FindDrop(read)) RemoveEntry(d);
  }
}

int CIopDisk::UpdateValues() {
  const std::uint32_t h = DiskHandle();
  SetAttrF("DiskHandle", fw::kDropReadOnly, "%d", static_cast<int>(h));
  ApiChannel& api = *Api();
  std::uint32_t state = 0, owner = 0;
  std::string model;
  std::uint32_t blocks = 0, unused = 0, mode = 0, channel = 0;
  // The reads are nested, so the first failure stops the rest, and values shown by an earlier
  // update stay as they were.
  if (api.Ok(0x3202, {h}, {ApiOut::Scalar(state), ApiOut::Scalar(owner)})) {
    SetAttrInt("Status", fw::kDropReadOnlyVolatile, static_cast<int>(state));
    if (api.Ok(0x3100, {h}, {ApiOut::Text(model, kTextCapacity)})) {
      SetAttr("model", fw::kDropReadOnly, model);
      if (api.Ok(0x3201, {h}, {ApiOut::Scalar(blocks), ApiOut::Scalar(unused)})) {
        SetAttr("Size", fw::kDropReadOnly, DiskSizeText(blocks));
        if (api.Ok(0x3200, {h}, {ApiOut::Scalar(mode)})) {
          SetAttrInt("Timing_Mode", fw::kDropReadOnly, static_cast<int>(mode));
          // Call rather than Ok: the channel is shown whenever the call goes through, whatever
          // status the card returns.
          if (api.Call(0x3102, {h}, {ApiOut::Scalar(channel)}))
            SetAttrInt("Channel", fw::kDropReadOnly, static_cast<int>(channel));
        }
      }
    }
  }
  std::uint32_t smart = 0;
  if (api.Call(0x3006, {}, {ApiOut::Scalar(smart)})) SetAttrInt("GetSmart", fw::kDropReadOnly, static_cast<int>(smart));
  return 1;
}

// Array.

CIopArray::CIopArray() : CRiverNode(fw::kNodeBase, fw::kIopArray) { PollList::Get().AddArray(this); }

// Leaving the list here means Poll is not reached through the list for an array that no longer
// exists.
CIopArray::~CIopArray() { PollList::Get().RemoveArray(this); }

bool CIopArray::Start(fw::CRiverNode* parent, const std::string& name, std::uint32_t handle, int number) {
  // number counts from 1, so the first array has index_ 0; the Qx reads and the cache calls take
  // this index, and the other calls take the handle.
  index_ = number - 1;
  handle_ = handle;
  InheritApi(parent);
  // If the member list cannot be read, the node is not initialised and Start returns false.
  if (!ReadMembers()) return false;
  Init(parent, name, static_cast<int>(handle), number, 0);
  // No sweep is needed here, because a new node has no old disks to remove.
  ScanMembers(false);
  // The agent reads the node as soon as it is added, before any poll: the state shows from the start.
  std::uint32_t throttle = 0;
  (void)ReadState(throttle);
  return true;
}

bool CIopArray::ReadMembers() {
  std::uint32_t count = 0;
  std::vector<std::uint32_t> members;
  // On failure, members_ keeps its previous contents.
  if (!Api()->Ok(0x3302, {handle_}, {ApiOut::Scalar(count), ApiOut::Array(members, kMemberReplyCapacity)}))
    return false;
  // The reply may carry up to kMemberReplyCapacity handles; only the first kMaxMembers are kept.
  if (members.size() > kMaxMembers) members.resize(kMaxMembers);
  members_ = std::move(members);
  return true;
}

// Walks channels 0 to 5, positions 0 and 1, and keeps objects of kind 1 whose owner is this array.
// For example, channel 2 position 0 becomes "master20" and channel 3 position 1 becomes "slave31".
// With sweep, disk children not found are removed, and other child types stay.
void CIopArray::ScanMembers(bool sweep) {
  ApiChannel& api = *Api();
  std::vector<fw::CRiverNode*> seen;
  for (int c = 0; c < kMemberChannels; ++c) {
    for (int p = 0; p < 2; ++p) {
      auto obj = ObjectAt(api, static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(p));
      if (!obj || obj->second != 1) continue;
      std::uint32_t state = 0, owner = 0;
      if (!api.Ok(0x3202, {obj->first}, {ApiOut::Scalar(state), ApiOut::Scalar(owner)}) || owner != handle_) continue;
      const std::string name = Name2(p == 0 ? "master" : "slave", c, p);
      if (auto* node = MakeOrRefreshDisk(*this, name, obj->first)) seen.push_back(node);
    }
  }
  if (sweep) RemoveUnseen(*this, seen, [](fw::CRiverNode& n) { return n.NodeType() == fw::kIopDisk; });
}

int CIopArray::UpdateValues() {
  ApiChannel& api = *Api();
  std::uint32_t level = 0, size = 0, block = 0;
  // If this read fails, the cached level, size, block size and name are shown again unchanged.
  if (api.Ok(0x3300, {handle_}, {ApiOut::Scalar(level), ApiOut::Scalar(size), ApiOut::Scalar(block)})) {
    level_ = level;
    size_ = size;
    blockSize_ = block;
    std::string text;
    if (api.Ok(0x3100, {handle_}, {ApiOut::Text(text, kTextCapacity)})) {
      // The firmware names arrays "AryN"; they show as "ArrayN".
      if (text.find("Ary") != std::string::npos && text.size() > 3) text = std::string("Array") + text[3];
      // An empty name shows as "N/A"; rename maps "N/A" back to empty.
      name_ = text.empty() ? "N/A" : text;
    }
  }
  SetAttrF("ArrayHandle", fw::kDropReadOnly, "%d", static_cast<int>(handle_));
  SetAttr("name", fw::kDropReadWrite, name_);
  SetAttrInt("Block Size", fw::kDropReadWrite, blockSize_);
  SetAttr("RAID_Mode", fw::kDropReadWrite, RaidModeText(level_, members_.size()));
  SetAttrInt("Size", fw::kDropReadOnly, size_);
  auto word = api.Read(0x3000, {0u});
  const std::uint32_t index = static_cast<std::uint32_t>(index_);
  // On the Qx series, only two per-index values are read, and the cache counters and policies
  // below are skipped.
  if (word && SeriesOf(*word) == kSeriesQx) {
    if (auto v = api.Read(0x3526, {index})) SetAttrInt("GetAutoSeqRandDet", fw::kDropReadOnly, *v);
    if (auto v = api.Read(0x352C, {index})) SetAttrInt("GetWriteBackCache", fw::kDropReadOnly, *v);
    return 1;
  }
  // On other series, the cache counters are always shown as 0.
  for (const char* zero : {"ReadCacheHit", "WriteCacheHit", "PartialReadCacheHit", "PartialWriteCacheHit",
                           "CacheAccessR", "CacheAccessW", "DirtyUsage", "RAIDAccessR", "RAIDAccessW"})
    SetAttrInt(zero, fw::kDropReadOnlyVolatile, 0);
  if (auto v = api.Read(0x3500, {handle_})) SetAttrInt("ReadCachePolicy", fw::kDropReadOnly, *v);
  if (auto v = api.Read(0x3502, {handle_})) SetAttrInt("WriteCachePolicy", fw::kDropReadOnly, *v);
  std::uint32_t mode = 0, range = 0;
  if (api.Ok(0x3511, {handle_}, {ApiOut::Scalar(mode), ApiOut::Scalar(range)})) {
    SetAttrInt("ReadAheadMode", fw::kDropReadOnly, mode);
    SetAttrInt("ReadAheadRange", fw::kDropReadOnly, range);
  }
  return 1;
}

int CIopArray::DeclareMethods() {
  AddMethod("rename", kRightsRename);
  AddMethod("ResetCacheStats", kRightsResetStats);
  AddMethod("SetCachePolicy", kRightsArrayWork);
  AddMethod("SetAutoSeqRandDet", kRightsArrayWork);
  AddMethod("SetWriteBackCache", kRightsArrayWork);
  // Levels 0 and 8 get no RebuildArray or SyncArray; every other level gets both.
  const bool redundant = level_ != 0 && level_ != 8;
  for (const char* method : {"RebuildArray", "SyncArray"}) {
    if (redundant) {
      AddMethod(method, kRightsArrayWork);
    } else if (const fw::CDrop* d = FindDrop(method)) {
      RemoveEntry(d);  // the array's level changed under it
    }
  }
  AddMethod("DeleteArray", kRightsDelete);
  return 1;
}

int CIopArray::InvokeHandler(const std::string& name, const std::string& arg) {
  // A method the card refused is told to the caller of invoke, so that the console shows it.
  const int result = RunMethod(name, arg);
  // Only kEFail is reported back as a refusal; other nonzero results are returned without it.
  if (result == kEFail) RefuseInvoke();
  return result;
}

int CIopArray::RunMethod(const std::string& name, const std::string& arg) {
  ApiChannel& api = *Api();
  const std::uint32_t index = static_cast<std::uint32_t>(index_);
  if (name == "rename") {
    // "N/A" is what UpdateValues shows for an empty name, so renaming to it clears the name on the
    // card.
    const std::string newName = arg == "N/A" ? "" : arg;
    if (!api.Ok(0x3101, {handle_, ApiIn::Text(newName)}, {})) return kEFail;
    SetAttr("name", fw::kDropReadWrite, newName);
    name_ = newName;
    Fire(fw::kNotifyChanged);
    return 0;
  }
  // These two are answered with success and send nothing to the card.
  if (name == "ResetCacheStats" || name == "SetCachePolicy") return 0;
  if (name == "SetAutoSeqRandDet" || name == "SetWriteBackCache") {
    // The answer says whether the call went through; what the card made of it goes to the log.
    const std::uint16_t command = name == "SetAutoSeqRandDet" ? 0x3521 : 0x352D;
    auto status = api.Call(command, {index, Atoi(arg)}, {});
    if (auto done = StatusOf(command, status); !done) LogFailure(Name() + " " + name + " " + arg, done.error());
    Fire(fw::kNotifyChanged);
    // Returns 0 when the call went through and 1 when it did not, whatever status the card gave.
    return status ? 0 : 1;
  }
  if (name == "RebuildArray") return Rebuild(arg);
  if (name == "SyncArray") return Sync(arg);
  return kEFail;  // DeleteArray belongs to the controller
}

int CIopArray::Rebuild(const std::string& arg) {
  // The argument is "action@disk". For "512@4", the disk 4 precheck runs through 0x3309, then
  // 0x3400 is sent with 512 | 0x10002 = 0x10202. A missing disk field sends 0, and an empty or
  // zero action is refused.
  const auto fields = fw::SplitArgs(arg, '@');
  const std::uint32_t action = fields.empty() ? 0 : static_cast<std::uint32_t>(Atoi(fields[0]));
  const std::uint32_t disk = fields.size() > 1 ? static_cast<std::uint32_t>(Atoi(fields[1])) : 0;
  if (action == 0) return kEFail;
  ApiChannel& api = *Api();
  // A refusal is also logged with the card's status, which the caller does not see.
  if (action == kPrecheckAction) {
    if (auto armed = api.Ok(0x3309, {handle_, disk}, {}); !armed) {
      LogFailure(Name() + " RebuildArray " + arg, armed.error());
      return kEFail;
    }
  }
  // The third word is not used by the card; it goes as 0.
  if (auto started = api.Ok(0x3400, {handle_, action | kRebuildAction, 0u}, {}); !started) {
    LogFailure(Name() + " RebuildArray " + arg, started.error());
    return kEFail;
  }
  return 0;
}

int CIopArray::Sync(const std::string& arg) {
  // The argument is one number. For 512, the 0x3308 precheck runs, then 0x3400 is sent with 512 |
  // 0x20002 = 0x20202. Unlike Rebuild, failures here are not logged.
  const std::uint32_t action = static_cast<std::uint32_t>(Atoi(arg));
  if (action == 0) return kEFail;
  ApiChannel& api = *Api();
  if (action == kPrecheckAction && !api.Ok(0x3308, {handle_}, {})) return kEFail;
  if (!api.Ok(0x3400, {handle_, action | kSyncAction, 0u}, {})) return kEFail;
  Fire(fw::kNotifyChanged);
  return 0;
}

// Returns nothing, and sets no attributes, when the state read fails. throttle is changed only
// when the progress read succeeds; otherwise the caller's value is shown.
std::optional<std::uint32_t> CIopArray::ReadState(std::uint32_t& throttle) {
  ApiChannel& api = *Api();
  auto state = api.Read(0x3301, {handle_});
  if (!state) return std::nullopt;
  std::uint32_t s = *state;
  if (s & 0xFF00) {
    std::uint32_t t = 0, percent = 0;
    if (api.Ok(0x3401, {handle_}, {ApiOut::Scalar(t), ApiOut::Scalar(percent)})) {
      throttle = t;
      if (t == 2) {
        // For example, a state of 0x0301 with t == 2 is reported as 0x0001, and percent keeps its
        // last value.
        s &= ~0xFF00u;  // the task has ended
      } else {
        percent_ = percent;
        SetAttrInt("percent", fw::kDropReadOnlyVolatile, percent);
      }
    }
  }
  // Signed, as every status value is written.
  SetAttrInt("Status", fw::kDropReadOnlyVolatile, static_cast<std::int32_t>(s));
  SetAttrInt("ThrottleStatus", fw::kDropReadOnlyVolatile, throttle);
  return s;
}

void CIopArray::Poll() {
  // Ticks 0, 3, 6 and so on are skipped; ticks 1, 2, 4 and 5 read the state.
  if (ticks_++ % 3 == 0) return;  // two ticks of three
  auto state = ReadState(throttle_);
  if (!state) return;
  const std::uint32_t s = *state;
  // Holds a reference so the node outlives the rescan, removals and notifications below.
  plat::com::ComPtr<CIopArray> keep(this);
  // A changed state rereads the member list, rescans disks with sweeping, stores the state, clears
  // the throttle and notifies once.
  if (s != state_) {
    ReadMembers();
    ScanMembers(true);
    state_ = s;
    throttle_ = 0;
    Fire(fw::kNotifyChanged);
    return;
  }
  // With the state unchanged, a nonzero throttle just read by ReadState still notifies once, and
  // the throttle is then cleared.
  if (throttle_ != 0) {
    state_ = s;
    throttle_ = 0;
    Fire(fw::kNotifyChanged);
  }
}

// Channel.

int CIopChannel::Start(fw::CRiverNode* parent, const std::string& name, std::uint32_t handle, int kind) {
  kind_ = kind;
  InheritApi(parent);
  Init(parent, name, static_cast<int>(handle), kind, 0);
  Scan();
  return 1;
}

void CIopChannel::Scan() {
  plat::com::ComPtr<CIopChannel> keep(this);
  ApiChannel& api = *Api();
  const std::uint32_t h = static_cast<std::uint32_t>(Id1());
  std::vector<fw::CRiverNode*> seen;
  // A failed count read gives 0, so the scan finds nothing and removes every child; counts above
  // kMaxObjects are capped.
  const std::uint32_t count = std::min(api.Read(0x3003, {h}).valueOr(0), kMaxObjects);
  for (std::uint32_t pos = 0; pos < count; ++pos) {
    auto obj = ObjectAt(api, h, pos);
    if (!obj) continue;
    std::string name;
    // For kind 2, every object is named by its position from 1 (position 0 is "disk1"), whatever
    // its kind. Otherwise, only kind 1 is kept, with position 0 as "master" and the others as
    // "slave".
    if (kind_ == 2) {
      name = Name1("disk", static_cast<int>(pos) + 1);
    } else if (obj->second == 1) {
      name = pos == 0 ? "master" : "slave";
    } else {
      continue;
    }
    if (auto* node = MakeOrRefreshDisk(*this, name, obj->first)) seen.push_back(node);
  }
  // Every child not found in this scan is removed, whatever its type.
  RemoveUnseen(*this, seen, [](fw::CRiverNode&) { return true; });
}

// Sensor.

int CIopSensor::Start(fw::CRiverNode* parent, const std::string& name, int channel, int id, std::uint32_t type) {
  channel_ = channel;
  sensorId_ = id;
  type_ = type;
  InheritApi(parent);
  return Init(parent, name, channel, id, 0);
}

int CIopSensor::UpdateValues() {
  ApiChannel& api = *Api();
  const std::uint32_t ch = static_cast<std::uint32_t>(channel_), id = static_cast<std::uint32_t>(sensorId_);
  // Each value is one field of 0x310C for this channel and id; a failed read shows as 0, except
  // EnclosureType, which is set only on success.
  auto sub = [&](std::uint32_t f) { return api.Read(0x310C, {f, ch, id, 0u}); };
  SetAttrInt("Channel", fw::kDropReadOnly, channel_);
  SetAttrInt("ID", fw::kDropReadOnly, sensorId_);
  SetAttrInt("Status", fw::kDropReadOnlyVolatile, 0);
  SetAttrInt("FanRPM", fw::kDropReadOnlyVolatile, sub(1).valueOr(0));
  SetAttrInt("Temperature", fw::kDropReadOnlyVolatile, sub(2).valueOr(0));
  SetAttrInt("Power5VStatus", fw::kDropReadOnlyVolatile, sub(3).valueOr(0));
  SetAttrInt("Power12VStatus", fw::kDropReadOnlyVolatile, sub(4).valueOr(0));
  if (auto t = sub(0)) SetAttrInt("EnclosureType", fw::kDropReadOnly, static_cast<int>(*t));
  return 1;
}

// Enclosure.

int CIopEnclosure::Start(fw::CRiverNode* parent, const std::string& name, std::uint32_t handle, int channels) {
  channels_ = channels;
  InheritApi(parent);
  Init(parent, name, static_cast<int>(handle), 0, 0);
  Scan();
  return 1;
}

int CIopEnclosure::UpdateValues() {
  ApiChannel& api = *Api();
  auto type = api.Read(0x3005, {});
  // A failed read, or any value above 1, becomes 0 and is also stored as the shared EnclosureMode.
  const int hw = type && *type <= 1 ? static_cast<int>(*type) : 0;
  EnclosureMode() = hw;
  SetAttrInt("HardwareType", fw::kDropReadOnly, hw);
  if (auto buzz = api.Read(0x310D, {0u})) SetAttrInt("BuzzStatus", fw::kDropReadOnlyVolatile, *buzz);
  return 1;
}

int CIopEnclosure::DeclareMethods() {
  AddMethod("SilentBuzzer", kRightsBuzzer);
  AddMethod("TurnOnBuzzer", kRightsBuzzer);
  return 1;
}

int CIopEnclosure::InvokeHandler(const std::string& name, const std::string& arg) {
  if (name != "SilentBuzzer" && name != "TurnOnBuzzer") return kEFail;
  ApiChannel& api = *Api();
  // A refusal by the card is only logged; the method still returns 0, and the buzzer state is read
  // back either way.
  if (auto done = api.Ok(name == "SilentBuzzer" ? 0x3107 : 0x310E, {0u}, {}); !done)
    LogFailure(Name() + " " + name, done.error());
  if (auto buzz = api.Read(0x310D, {0u})) SetAttrInt("BuzzStatus", fw::kDropReadOnlyVolatile, *buzz);
  Fire(fw::kNotifyChanged);
  return 0;
}

void CIopEnclosure::Refresh() {
  plat::com::ComPtr<CIopEnclosure> keep(this);
  // Scan sets the count again, so a failed scan path still leaves it at 0 or 1.
  count_ = 0;
  if (auto buzz = Api()->Read(0x310D, {0u})) SetAttrInt("BuzzStatus", fw::kDropReadOnlyVolatile, *buzz);
  Scan();
}

fw::CRiverNode* CIopEnclosure::SensorFor(int channel, int& running) {
  auto value = Api()->Read(0x310C, {0u, static_cast<std::uint32_t>(channel), 0u, 0u});
  if (!value || *value == 0) return nullptr;
  std::string name;
  // The value is masked with 0x13. For example, 0x21 gives 0x01 and becomes "brindle1" with
  // running at 0; 0x31 on channel 2 gives 0x11 and becomes "corvane3" without advancing running;
  // 0x20 gives 0x00 and becomes "openbay". Any value with bit 0x02 set yields no sensor.
  switch (*value & 0x13) {
    case 0x01:
      name = Name1("brindle", ++running);
      break;
    case 0x11:
      name = Name1("corvane", channel + 1);
      break;
    case 0x10:
      name = Name1("oem", ++running);
      break;
    case 0x00:
      name = Name1("openbay", ++running);
      break;
    default:
      return nullptr;
  }
  const std::uint32_t type = *value;
  // The sensor is started with id 0 and keeps the full unmasked value as its type.
  return MakeOrRefresh<CIopSensor>(*this, name, channel, [&] {
    auto s = plat::com::makeObject<CIopSensor>();
    s->Start(this, name, channel, 0, type);
    return s;
  });
}

void CIopEnclosure::Scan() {
  plat::com::ComPtr<CIopEnclosure> keep(this);
  ApiChannel& api = *Api();
  // The raw mode is stored here; UpdateValues later in this scan narrows it to 0 or 1.
  if (auto mode = api.Read(0x3005, {})) EnclosureMode() = static_cast<int>(*mode);
  std::vector<fw::CRiverNode*> seen;
  int count = 0;
  if (EnclosureMode() == 1) {
    // The sensor numbers start again at each scan, so that a refresh keeps their names.
    int running = 0;
    for (int ch = 0; ch < channels_; ++ch) {
      auto first = ObjectAt(api, static_cast<std::uint32_t>(ch), 0);
      if (!first || first->second != 1) continue;
      auto type = api.Read(0x310C, {0u, static_cast<std::uint32_t>(ch), 0u, 0u});
      // Channels whose first object is not of kind 1, or whose sensor value is kNoHandle, are not
      // counted.
      if (!type || *type == kNoHandle) continue;
      if (fw::CRiverNode* s = SensorFor(ch, running)) seen.push_back(s);
      // A counted channel still adds to the count when SensorFor finds no usable type.
      ++count;
    }
  } else {
    // Outside mode 1, no sensors are looked for and one enclosure is reported.
    count = 1;
  }
  count_ = count;
  UpdateValues();
  SetAttrInt("NumEnclosures", fw::kDropReadOnlyVolatile, count_);
  // Every child not found in this scan is removed, so outside mode 1 all sensors go.
  RemoveUnseen(*this, seen, [](fw::CRiverNode&) { return true; });
}

}  // namespace kelm::iop
