/*
 * Keeps one array of a serial RAID subsystem as a tree node, with one child per member disk.
 * Construction registers the node with the poll registry; InitArray then builds the members, reads
 * the values, declares the methods with rights that depend on the mode just read, and records the
 * first status. Poll compares status, percent and the member list against the last reading, and on
 * a change it refreshes, remakes the members and notifies. invoke and InvokeHandler send method
 * calls to the library, and a rebuild or synchronise that was refused comes back as S_FALSE.
 */
#include "components/serial/serial_array.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "components/serial/brask_root.h"
#include "components/serial/child_sweep.h"
#include "components/serial/poll_registry.h"
#include "components/serial/raid_api.h"
#include "components/serial/serial_controller.h"
#include "components/serial/serial_devices.h"
#include "components/serial/serial_texts.h"

namespace kelm::brask {

namespace {

constexpr std::uint32_t kRightsRename = 16;
constexpr std::uint32_t kRightsArrayWork = 0x0800003C;
// A member place holding 255 has no disk, and no child is made for it.
constexpr int kNoDisk = 255;
// The library reports sizes that are divided by 2048 to give MiB, so 4194304 comes out as 2048 MB.
constexpr int kSectorsPerMiB = 2048;

}  // namespace

// The registry holds this node from construction, and the destructor removes it, so the registry
// does not keep a pointer to a destroyed array.
CSerialArray::CSerialArray() : CRiverNode(fw::kSerialArray, fw::kSerialArray) { PollRegistry::Get().AddArray(this); }

CSerialArray::~CSerialArray() { PollRegistry::Get().RemoveArray(this); }

bool CSerialArray::IsDeviceReady() { return Api().raIsComportReady(); }

// id1_ is set first because every library read below uses it. storedName_ is the name used
// whenever the name read fails, and last_ is set last so that the first Poll compares against the
// status at creation.
int CSerialArray::InitArray(fw::CRiverNode* parent, const std::string& name, int arrayId) {
  id1_ = arrayId;
  storedName_ = name;
  InitNode(parent, name, fw::kSerialArray);
  if (parent) SetDeviceLink(parent->DeviceLink());
  if (auto disks = ReadMembers()) MakeMembers(*disks);
  UpdateValues();
  DeclareMethods();
  last_ = ReadStatus();
  return 1;
}

std::optional<std::pair<int, int>> CSerialArray::ReadStatus() {
  int state = -1, activity = -1, percent = 0;
  // On a library failure no attribute is touched and nothing is returned.
  if (Api().raGetArrayStatus(id1_, &state, &activity, &percent) != 0) return std::nullopt;
  const ArrayStatus s = ArrayStatusOf(state, activity);
  SetAttrInt("percent", fw::kDropReadWrite, percent);
  // Status is written only when the state maps to one. Otherwise the pair carries -1, so a move to
  // or from an unmapped status still counts as a change in Poll.
  if (s.status) SetAttrInt("Status", fw::kDropReadWrite, *s.status);
  SetAttrInt("ThrottleStatus", fw::kDropReadOnlyVolatile, s.throttle);
  return std::make_pair(s.status.value_or(-1), percent);
}

int CSerialArray::UpdateValues() {
  RaidApi& api = Api();
  SetAttrInt("ArrayHandle", fw::kDropReadOnly, id1_);
  int index = -1, size = 0, half = 0;
  if (api.raGetArrayDescription(id1_, &index, &size, &half) == 0) {
    // mode_ and RAID_Mode change only for an index that has a name. An unknown index keeps the
    // previous mode, and so keeps the rights DeclareMethods derives from it.
    if (auto mode = ModeNameOfLibraryIndex(index)) {
      mode_ = std::string(*mode);
      SetAttr("RAID_Mode", fw::kDropReadWrite, mode_);
    }
    SetAttrInt("Block Size", fw::kDropReadWrite, half);
    SetAttr("Size", fw::kDropReadOnly, SizeText(static_cast<std::uint32_t>(size) / kSectorsPerMiB));
  }
  char name[RA_NAME_BUFFER] = {};
  if (api.raGetArrayName(id1_, name) == 0) {
    // strnlen limits the length to the buffer, so a name that fills the buffer without a
    // terminator is still read in bounds.
    SetAttr("name", fw::kDropReadOnly, std::string(name, ::strnlen(name, sizeof name)));
  } else {
    SetAttr("name", fw::kDropReadOnly, storedName_);
  }
  if (auto busy = AnyArrayBusy()) SetAttrInt("ArrayAct", fw::kDropReadOnly, *busy ? 1 : 0);
  // The result is dropped and last_ is left alone, so Poll still compares against its own last
  // reading.
  ReadStatus();
  int on = 0;
  if (api.raGetSeqRandomAcessDetection(id1_, &on) == 0) SetAttrInt("GetAutoSeqRandDet", fw::kDropReadOnly, on);
  return 1;
}

int CSerialArray::DeclareMethods() {
  // The masks follow mode_: RAID0 and SPAN get zero rights for rebuild and synchronise, and RAID30
  // and RAID50 get zero for conversion, expansion and stopping a conversion.
  const bool noRedundancy = mode_ == kModeRaid0 || mode_ == kModeSpan;
  const bool twoLevel = mode_ == kModeRaid30 || mode_ == kModeRaid50;
  AddMethod("rename", kRightsRename);
  AddMethod("RebuildArray", noRedundancy ? 0 : kRightsArrayWork);
  AddMethod("SyncArray", noRedundancy ? 0 : kRightsArrayWork);
  AddMethod("ForceIT", kRightsAnyUser);
  AddMethod("GUI_Status", kRightsAnyUser);
  AddMethod("SetAutoSeqRandDet", kRightsArrayWork);
  AddMethod("ArrayConversion", twoLevel ? 0 : kRightsArrayWork);
  AddMethod("ArrayExpansion", twoLevel ? 0 : kRightsArrayWork);
  AddMethod("StopConversion", twoLevel ? 0 : kRightsArrayWork);
  return 1;
}

void CSerialArray::UpdateAll() {
  UpdateValues();
  DeclareMethods();
}

void CSerialArray::Refresh() {
  if (!IsDeviceReady()) return;
  // Holds a reference on the array while it updates and remakes its children.
  plat::com::ComPtr<CSerialArray> keep(this);
  UpdateAll();
  // A client that refreshes the array sees the disks that are its members now (a rebuild onto a
  // free disk puts it in the failed member's place).
  if (auto disks = ReadMembers(); disks && *disks != members_) MakeMembers(*disks);
}

plat::HRESULT CSerialArray::invoke(const std::string& name, const std::string& arg) {
  // refused_ is cleared first, so only this call's handler can set it.
  refused_ = false;
  const plat::HRESULT h = CRiverNode::invoke(name, arg);
  // Only S_OK becomes S_FALSE; an error from the framework passes through unchanged.
  return h == plat::S_OK && refused_ ? plat::S_FALSE : h;
}

int CSerialArray::InvokeHandler(const std::string& name, const std::string& arg) {
  RaidApi& api = Api();
  if (name == "rename") {
    // Longer names are cut to 63 characters before being sent, so an 80-character argument sends
    // 63.
    const std::string newName = arg.substr(0, kMaxNameLength);
    if (api.raSetArrayName(id1_, newName.c_str()) == 0) {
      SetAttr("name", fw::kDropReadOnly, newName);
      Fire(fw::kNotifyChanged);
    }
  } else if (name == "RebuildArray" || name == "SyncArray") {
    const bool rebuild = name == "RebuildArray";
    if (auto done = rebuild ? Rebuild(arg) : Synchronise(arg); !done) {
      LogFailure((rebuild ? "Rebuild request on " : "Synchronise request on ") + Name(), done.error());
      // The failure is logged with the library's answer, and refused_ turns the caller's S_OK into
      // S_FALSE.
      refused_ = true;
      return 1;
    }
    // The task's start (or stop) shows at once, not at the next poll.
    Refresh();
    Fire(fw::kNotifyChanged);
  } else if (name == "SetAutoSeqRandDet") {
    const int on = LenientNumber(arg);
    if (api.raSetSeqRandomAcessDetection(id1_, on) == 0) {
      SetAttrInt("GetAutoSeqRandDet", fw::kDropReadOnly, on);
      Fire(fw::kNotifyChanged);
    }
  } else if (name == "ArrayConversion") {
    ConvertOrExpand(arg, true);
  } else if (name == "ArrayExpansion") {
    ConvertOrExpand(arg, false);
  } else if (name == "StopConversion") {
    // The library call takes no array id.
    if (api.raStopRaidConversion() == 0) Fire(fw::kNotifyChanged);
  }
  return 0;
}

namespace {

plat::Error NotSent(const std::string& arg) {
  // Only the first 32 characters of the argument go into the error text.
  return plat::Error{EINVAL, "nothing sent for \"" + arg.substr(0, 32) + "\""};
}

}  // namespace

plat::Result<void> CSerialArray::Rebuild(const std::string& arg) {
  // "512@disk" starts a rebuild onto a disk (-1: the subsystem's choice), "2048" stops it; any
  // other code, or a disk that is not a number, sends nothing and is refused.
  const auto fields = fw::SplitArgs(arg, '@');
  // StrictNumber's second argument is the largest value accepted. Codes up to 2048 pass, so "1024"
  // passes this check but is neither start nor stop; text such as "x512" yields nothing and is
  // refused.
  const auto code = fields.empty() ? std::nullopt : StrictNumber(fields[0], kActionStop);
  if (code == kActionStart) {
    int disk = -1;
    // An empty disk field or "-1" leaves the choice of disk to the subsystem. The bound of 254
    // refuses "512@255".
    if (fields.size() > 1 && !fields[1].empty() && fields[1] != "-1") {
      auto d = StrictNumber(fields[1], 254);
      if (!d) return NotSent(arg);
      disk = *d;
    }
    return Checked(Api().raArrayRebuildDisk(id1_, disk, kTaskValue));
  }
  // Stop ignores any disk field, so "2048@" aborts as well.
  if (code == kActionStop) return Checked(Api().raAbortArryRebuild(id1_));
  return NotSent(arg);
}

plat::Result<void> CSerialArray::Synchronise(const std::string& arg) {
  const auto fields = fw::SplitArgs(arg, '@');
  const auto code = fields.empty() ? std::nullopt : StrictNumber(fields[0], kActionStop);
  // Fields after the action code are ignored.
  if (code == kActionStart) return Checked(Api().raArraySynchronize(id1_, kTaskValue));
  if (code == kActionStop) return Checked(Api().raAbortArryRebuild(id1_));
  return NotSent(arg);
}

void CSerialArray::ConvertOrExpand(const std::string& arg, bool conversion) {
  // Conversion: mode@n@d1..dn; expansion: n@d1..dn. Anything malformed refreshes and sends nothing.
  const auto fields = fw::SplitArgs(arg, '@');
  std::optional<int> index;
  if (conversion) {
    // The mode text maps to a library index, so "RAID0(STRIPING)" gives 0 and "SPAN" gives 3; an
    // unknown mode such as "RAID7" sends nothing.
    index = fields.empty() ? std::nullopt : LibraryModeIndex(fields[0]);
    if (!index) {
      Refresh();
      return;
    }
  }
  // For a conversion the disk list starts after the mode field. A count that does not match the
  // disks that follow, a zero count, or a value StrictDiskList rejects sends nothing.
  auto disks = StrictDiskList(fields, conversion ? 1 : 0);
  if (!disks) {
    Refresh();
    return;
  }
  const int n = static_cast<int>(disks->size());
  auto done = Checked(conversion ? Api().raArrayConversion(id1_, disks->data(), n, *index)
                                 : Api().raArrayExpansion(id1_, disks->data(), n));
  if (done) {
    Fire(fw::kNotifyChanged);
    return;
  }
  // The event's text is fixed whatever the library answered; the log says what it did answer.
  LogFailure((conversion ? "Conversion of " : "Expansion of ") + Name(), done.error());
  const std::string text =
      conversion ? "Conversion failed - Incorrect Array Size" : "Expansion failed - Incorrect Array Size";
  // Every registered controller posts the event, so a client of any root sees it.
  const auto controllers = PollRegistry::Get().Controllers();
  for (CSerialController* c : controllers) c->PostLocalEvent(text);
}

std::optional<std::vector<int>> CSerialArray::ReadMembers() {
  int count = 0;
  int disks[RA_MAX_MEMBERS] = {};
  if (Api().raEnumerateDisksInArray(id1_, &count, disks) != 0) return std::nullopt;
  // The library's count is clamped to the fixed buffer, so a negative count gives an empty list.
  count = std::clamp(count, 0, static_cast<int>(RA_MAX_MEMBERS));
  return std::vector<int>(disks, disks + count);
}

void CSerialArray::MakeMembers(const std::vector<int>& disks) {
  members_ = disks;
  const int count = static_cast<int>(disks.size());
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    // An empty place is skipped, but its index still counts, so names keep their positions:
    // {0,255,3} gives disk1 and disk3.
    if (disks[i] == kNoDisk) continue;
    const std::string name = "disk" + std::to_string(i + 1);
    names.push_back(name);
    // A node already at this position is kept and given the new disk id. It is refreshed and
    // notifies, whether or not the id changed.
    if (auto* disk = static_cast<CSerialDisk*>(ChildByName(name))) {
      plat::com::ComPtr<CSerialDisk> keep(disk);
      disk->SetDiskId(disks[i]);
      disk->Refresh();
      disk->Fire(fw::kNotifyChanged);
      continue;
    }
    auto disk = plat::com::makeObject<CSerialDisk>();
    disk->Init(this, name, disks[i], 0, 0);
    AddChild(disk.get());
  }
  // Children at positions that are now empty or past the end of the list are removed.
  RemoveChildren(*this,
                 [&](const fw::CDrop& d) { return std::find(names.begin(), names.end(), d.name) == names.end(); });
}

void CSerialArray::Poll() {
  if (!IsDeviceReady()) return;
  auto now = ReadStatus();
  if (!now) return;
  // A member replaced while the status stays (a failed disk pulled, another put in its place)
  // is a change too.
  const auto disks = ReadMembers();
  // A failed member read with an unchanged status counts as no change.
  if (now == last_ && (!disks || *disks == members_)) return;
  // last_ is updated before the work, so the next Poll compares against this reading.
  last_ = now;
  plat::com::ComPtr<CSerialArray> keep(this);
  UpdateAll();
  // When the read succeeded, the members are remade on any change, including a change of status
  // alone.
  if (disks) MakeMembers(*disks);
  // Last, so that a client that reloads the array when told finds its members made already.
  Fire(fw::kNotifyChanged);
}

}  // namespace kelm::brask
