/*
 * Builds and maintains the node tree that shows one shared CMaroveltDriver. CTirrowRoot::Build
 * makes a controller node per controller and an array node per array. Each controller makes up to
 * two channel containers, which add master and slave disk nodes, and one enclosure group, which
 * adds a swap box per channel that reports an enclosure. Controllers and arrays register with the
 * CIdePoll singleton while they exist. The poll drives PollTick, which refreshes the controller,
 * checks enclosure sensors and queues raw event records that ReadEventLog later decodes one per
 * call. Driver failures are logged instead of returned, and setting methods change the node's
 * cached values only once the value has been stored.
 */
#include "components/ide/ide_nodes.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "components/framework/component_module.h"
#include "components/framework/version_info.h"
#include "components/ide/driver_event.h"
#include "components/ide/ide_poll.h"
#include "components/ide/ide_texts.h"

namespace tirrow {

using kelm::fw::kDropReadOnly;
using kelm::fw::kDropReadOnlyVolatile;
using kelm::fw::kDropReadWrite;
using kelm::fw::kNodeBase;
using kelm::fw::kNodeContainer;
using kelm::fw::kNotifyChanged;

namespace {

// Joins a prefix and a number: ("disk", 3) gives "disk3".
std::string Numbered(const char* prefix, int n) { return prefix + std::to_string(n); }

// A decimal argument as the C library reads it: leading digits, 0 for none.
int ArgInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// Finds the child of `parent` that is `child`, or makes it with `make` and adds it under `name`;
// an existing child is refreshed and told of the change.
template <class Node, class Make>
Node* FindOrMake(CRiverNode* parent, Node* existing, const std::string& name, Make make) {
  // An existing child is refreshed and notified but not added again, so repeated builds keep one
  // node per name.
  if (existing) {
    existing->Refresh();
    existing->Fire(kNotifyChanged);
    return existing;
  }
  auto made = make();
  // Returns nullptr when make yields nothing or the parent refuses the child. Callers that ignore
  // the result simply end up without that child.
  if (!made || !parent->AddChild(made.get(), name)) return nullptr;
  return made.get();
}

// A driver request that the node makes once, for a user's request or while it is built.
template <class T>
T ValueOrLog(plat::Result<T> result, T fallback, const std::string& what) {
  // Unlike the log-once variant, this logs on every failure. It is meant for requests made once
  // per user action or build.
  if (result) return std::move(*result);
  LogError(WithReason(what + " - driver request failed", result.error()));
  return fallback;
}

// A request the driver refused, or that failed; true when it was carried out.
bool LogIfFailed(const plat::Result<void>& result, const std::string& what) {
  if (result) return true;
  // kTaskRefused is reported as a refusal, and any other error as a failed request.
  LogError(WithReason(what + (result.code() == kTaskRefused ? " - refused by the driver" : " - driver request failed"),
                      result.error()));
  return false;
}

// A setting's decimal argument within [low, high]; nothing (logged) for any other text.
std::optional<int> SettingArg(const std::string& what, const std::string& text, int low, int high) {
  int v = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes no leading whitespace or '+'. Together with end == last, this means " 5",
  // "+5" and "5x" are all refused. Example: "101" with range 0 to 100 is logged and gives nothing.
  auto [end, ec] = std::from_chars(first, last, v);
  if (ec == std::errc() && end == last && v >= low && v <= high) return v;
  // Only the first 40 characters of the argument are quoted in the log.
  LogError(what + " - refused (\"" + text.substr(0, 40) + "\" is not a value from " + std::to_string(low) + " to " +
           std::to_string(high) + ")");
  return std::nullopt;
}

// A rebuild or synchronise: a refusal is logged at once (false), the driver's refusal or failure
// of the request once it has answered.
bool StartLogged(const std::string& what, const std::function<plat::Result<void>(CMaroveltDriver::TaskDone)>& start) {
  // The callback captures what by value because it runs when the driver answers, after this
  // function has returned.
  auto started = start([what](const plat::Result<void>& outcome) { LogIfFailed(outcome, what); });
  if (!started) LogError(WithReason(what + " - refused", started.error()));
  // true means only that the request was accepted. The outcome is logged later by the callback.
  return static_cast<bool>(started);
}

// The enclosure requests of a channel that failed, logged as the poll repeats them.
void NoteEnclosureFailures(int channel, const EnclosureSensors& e) {
  // The same text is the key for ClearFailure and LogFailureOnce, so the two calls refer to the
  // same logged failure.
  const std::string what = "Read enclosure of channel " + std::to_string(channel + 1) + " - driver request failed";
  if (e.failures.empty()) return ClearFailure(what);
  std::string reasons;
  // All failure messages of the read are joined with "; ", under the code of the first one.
  for (const auto& f : e.failures) reasons += (reasons.empty() ? "" : "; ") + f.message;
  LogFailureOnce(what, plat::Error{e.failures.front().code, reasons});
}

}  // namespace

std::shared_ptr<CMaroveltDriver> SharedDriver() {
  // A weak pointer, so every node shares one driver while any of them holds it. Once the last
  // holder lets go, the next call makes a new driver and reads its tables again.
  static std::weak_ptr<CMaroveltDriver> shared;
  if (auto d = shared.lock()) return d;
  auto d = std::make_shared<CMaroveltDriver>(plat::EventLoop::current());
  // A failed read is logged, but the driver is still shared and returned. Callers then check
  // DriverNotFound themselves.
  if (auto read = d->ReadDriverState(); !read) {
    LogError(WithReason(d->DriverNotFound() ? "Driver not found" : "Read driver tables - driver request failed",
                        read.error()));
  }
  shared = d;
  return d;
}

// --- disk --------------------------------------------------------------------------------------------

CIdeDisk::CIdeDisk(std::shared_ptr<CMaroveltDriver> driver) : CRiverNode(kNodeBase, kTypeDisk), driver_(std::move(driver)) {}

int CIdeDisk::UpdateValues() {
  // A placeholder model is set only when no model attribute exists yet. A successful Identify
  // below replaces it.
  if (!FindDrop("model")) SetAttr("model", kDropReadOnly, "Dumb Marovelt!");
  // Looks up the disk's index in the driver tables by controller, channel and device. Status and
  // Rebuild are set only when that index has a record.
  const int index = driver_->FindDisk(Controller(), Channel(), Device());
  const auto record = driver_->Disk(index);
  if (record) {
    // The disk's array runs a task when the activity entry of the array holding it shows one.
    bool running = false;
    // Scans every array slot, because the disk record does not say which array holds it. Activity
    // types 1 to 3 count as a running task.
    for (std::size_t slot = 0; slot < kArraySlots; ++slot) {
      auto a = driver_->Array(static_cast<int>(slot));
      if (!a) continue;
      for (const auto& m : a->members) {
        if (m.diskIndex != index) continue;
        const auto type = driver_->Activity(static_cast<int>(slot)).type;
        running = running || (type >= 1 && type <= 3);
      }
    }
    SetAttrInt("Status", kDropReadOnlyVolatile, static_cast<std::int32_t>(DiskStatusValue(record->status)));
    SetAttrInt("Rebuild", kDropReadOnlyVolatile, DiskRebuildValue(record->status, running));
  }
  const auto id = driver_->Identify(Controller(), Channel(), Device());
  if (id) {
    SetAttr("model", kDropReadOnly, id->model);
    // Asked on every refresh, so a failing disk is logged once until it answers again.
    const std::string what = "Read S.M.A.R.T. status of controller " + std::to_string(Controller() + 1) + " Channel " +
                             std::to_string(Channel() + 1) + (Device() ? " Slave" : " Master") +
                             " - driver request failed";
    SetAttr("smart", kDropReadOnly,
            SmartText(ValueOrLogOnce(driver_->GetDiskSmart(Controller(), Channel(), Device()), 255, what)));
    SetAttrInt("Cyls", kDropReadOnly, id->ShownCylinders());
    SetAttrInt("Heads", kDropReadOnly, id->heads);
    SetAttrInt("Sectors", kDropReadOnly, id->sectors);
    SetAttr("Size", kDropReadOnly, SizeText(id->SizeBytes()));
    if (record) {
      // The timing mode is shown only for a disk that also has a record in the driver tables.
      if (auto mode = TimingModeText(id->word49, id->word53, id->word63, id->word88)) {
        SetAttr("Timing_Mode", kDropReadOnly, *mode);
      }
    }
  }
  SetAttrInt("Channel", kDropReadOnly, Channel());
  return 1;
}

// --- channel -----------------------------------------------------------------------------------------

CIdeChannel::CIdeChannel(std::shared_ptr<CMaroveltDriver> driver, int controller)
    : CRiverContainer(kNodeContainer, kTypeChannel), driver_(std::move(driver)), controller_(controller) {}

int CIdeChannel::UpdateValues() {
  if (const std::uint8_t* r = driver_->ControllerRecord(controller_)) {
    // Only the parity of the channel number is used here: Number() = 1 reads the words at r+28 and
    // r+36, and 0 reads those at r+24 and r+32.
    const int ch = Number() & 1;
    SetAttrF("IOaddress1", kDropReadOnly, "0x%4X", Get32(r + 24 + 4 * ch));
    SetAttrF("IOaddress2", kDropReadOnly, "0x%4X", Get32(r + 32 + 4 * ch));
  }
  return 1;
}

CRiverNode* CIdeChannel::MakeChild(int device, int channel, void*) {
  // An existing disk child is matched by its device number (Id3), not by its name.
  for (std::size_t pos = FirstChildPosition(); CRiverNode* c = NextChild(pos);) {
    if (c->Id3() == device) {
      // A disk that changed (failed, replaced, under its rebuild) says so, as its array's members
      // do: whoever shows it reads it again.
      auto values = [c] {
        // Snapshot of the non-child attributes as name=value lines. Comparing the snapshots before
        // and after UpdateValues fires a notification only when something visible changed.
        std::string v;
        for (const auto& e : c->Entries())
          if (!e->IsChild()) v += e->name + "=" + e->value + "\n";
        return v;
      };
      const std::string before = values();
      c->UpdateValues();
      if (values() != before) c->Fire(kNotifyChanged);
      return c;
    }
  }
  auto disk = plat::com::makeObject<CIdeDisk>(driver_);
  // Device 0 is named "master" and any other device "slave", matching DeviceWord in the event
  // texts.
  disk->Init(this, device == 0 ? "master" : "slave", controller_, channel, device);
  if (!AddChild(disk.get())) return nullptr;
  return disk.get();
}

void CIdeChannel::ScanDevices(std::vector<CRiverNode*>& seen) {
  // Without a driver, no disk children are made.
  if (driver_->DriverNotFound()) return;
  const int ch = Number();
  // Counts the present devices but loops by position. The loop below moves d to 1 when the current
  // device gives no identity or model.
  const int count = (driver_->DevicePresent(controller_, ch, 0) ? 1 : 0) + (driver_->DevicePresent(controller_, ch, 1) ? 1 : 0);
  for (int d = 0; d < count; ++d) {
    auto id = driver_->Identify(controller_, ch, d);
    // A channel with only a slave drive shows "slave".
    if (!id || id->model.empty()) d = 1;
    if (CRiverNode* c = MakeChild(d, ch, nullptr)) seen.push_back(c);
  }
}

// --- enclosure ---------------------------------------------------------------------------------------

CIdeSwapBox::CIdeSwapBox(std::shared_ptr<CMaroveltDriver> driver)
    : CRiverNode(kNodeBase, kTypeSwapBox), driver_(std::move(driver)) {}

int CIdeSwapBox::UpdateValues() {
  // The swap box's global channel is its Id1, set by the enclosure group's MakeChild.
  const int channel = Id1();
  const EnclosureSensors e = driver_->ReadEnclosure(channel);
  // Every sensor read also updates the failure log for its channel.
  NoteEnclosureFailures(channel, e);
  SetAttrInt("Channel", kDropReadOnly, channel);
  SetAttrInt("ID", kDropReadOnly, 0);
  SetAttrInt("Status", kDropReadOnlyVolatile, 0);
  SetAttrInt("Temperature", kDropReadOnlyVolatile, e.temperature);
  SetAttrInt("FanRPM", kDropReadOnlyVolatile, e.fan);
  SetAttrInt("Power5VStatus", kDropReadOnlyVolatile, e.power5);
  SetAttrInt("Power12VStatus", kDropReadOnlyVolatile, e.power12);
  SetAttrInt("EnclosureType", kDropReadOnly, e.type);
  return 1;
}

CIdeEnclosureGroup::CIdeEnclosureGroup(std::shared_ptr<CMaroveltDriver> driver, int controller)
    : CRiverContainer(kTypeEnclosureGroup, kTypeEnclosureGroup), driver_(std::move(driver)), controller_(controller) {}

int CIdeEnclosureGroup::UpdateValues() {
  SetAttrInt("HardwareType", kDropReadOnly, 1);
  return 1;
}

int CIdeEnclosureGroup::DeclareMethods() {
  AddMethod("SilentBuzzer", 80);
  AddMethod("TurnOnBuzzer", 80);
  return 1;
}

int CIdeEnclosureGroup::InvokeHandler(const std::string& name, const std::string&) {
  // The two declared buzzer methods answer 0, and any other name answers E_FAIL.
  return name == "SilentBuzzer" || name == "TurnOnBuzzer" ? 0 : static_cast<int>(plat::E_FAIL);
}

CRiverNode* CIdeEnclosureGroup::MakeChild(int channel, int type, void*) {
  // Enclosure types 1 and 17 get named boxes. Any other type makes no child.
  const char* prefix = type == 1 ? "brindle" : type == 17 ? "corvane" : nullptr;
  if (!prefix) return nullptr;
  // Named by the global channel counted from 1: channel 2 of type 1 gives "brindle3".
  const std::string name = Numbered(prefix, channel + 1);
  for (std::size_t pos = FirstChildPosition(); CRiverNode* c = NextChild(pos);) {
    if (c->Name() == name) {
      // An existing box is refreshed without a change notification, unlike disks.
      c->UpdateValues();
      return c;
    }
  }
  auto box = plat::com::makeObject<CIdeSwapBox>(driver_);
  box->Init(this, name, channel, type, 0);
  if (!AddChild(box.get())) return nullptr;
  return box.get();
}

void CIdeEnclosureGroup::ScanDevices(std::vector<CRiverNode*>& seen) {
  // made_ counts only the boxes of this scan.
  made_ = 0;
  // A controller owns global channels 2c and 2c+1: controller 1 scans channels 2 and 3.
  for (int channel = 2 * controller_; channel <= 2 * controller_ + 1; ++channel) {
    const std::string what =
        "Read enclosure type of channel " + std::to_string(channel + 1) + " - driver request failed";
    const int type = ValueOrLogOnce(driver_->EnclosureRequest(0, channel, 0), -1, what);
    // Type 0 means no enclosure, and -1 is the fallback for a failed request. Both are skipped.
    if (type == 0 || type == -1) continue;
    if (CRiverNode* c = MakeChild(channel, type, nullptr)) {
      seen.push_back(c);
      ++made_;
    }
  }
  UpdateValues();
  // The scan's count, plus one.
  SetAttrInt("NumEnclosures", kDropReadOnlyVolatile, 1 + made_);
}

// --- controller --------------------------------------------------------------------------------------

CIdeController::CIdeController(std::shared_ptr<CMaroveltDriver> driver, const plat::Clock& clock)
    : CRiverNode(kNodeBase, kTypeController), driver_(std::move(driver)), clock_(clock) {
  // Registered in the constructor and removed in the destructor, so the poll holds this controller
  // only while it exists.
  CIdePoll::Get().AddController(this);
}

CIdeController::~CIdeController() { CIdePoll::Get().RemoveController(this); }

void* CIdeController::queryMore(const plat::com::Guid& iid) {
  // The only extra interface this node exposes is the event log.
  return iid == kelm::fw::IEventLog::kIid ? static_cast<kelm::fw::IEventLog*>(this) : nullptr;
}

void CIdeController::ReadSettings() {
  // Refreshes the version status behind the message; why no driver passed goes beside it.
  if (auto opened = driver_->OpenDriver(); !opened)
    LogError(WithReason(driver_->DriverVersionMessage(), opened.error()));
  // The driver counts as current only when its version message is exactly "No Error". The PCI,
  // S.M.A.R.T. and maintenance values are read only in that case and otherwise keep their member
  // values.
  driverCurrent_ = driver_->DriverVersionMessage() == "No Error";
  if (driverCurrent_) {
    pciMaximum_ = ValueOrLog(driver_->GetPciMaximum(), -1, "Read PCI bus maximum");
    pciThreshold_ = ValueOrLog(driver_->GetPciThreshold(), -1, "Read PCI bus threshold");
    // Negative fallbacks from failed reads are raised to 0 before the percentage is worked out.
    pciPercent_ = PciPercent(std::max(pciThreshold_, 0), std::max(pciMaximum_, 0));
  }
  auto setting = [this](const char* name, int& into) {
    auto value = driver_->ReadAdapterSetting(name);
    // A failed read is logged. A setting that is absent (an empty inner value) leaves the member
    // as it was.
    if (!value) return LogError(WithReason(std::string("Read ") + name + " - registry error", value.error()));
    if (*value) into = **value;
  };
  setting("WRITEBACKCACHE", cachePolicy_);
  setting("DISABLEHOTSPARE", disableHotSpare_);
  if (driverCurrent_) {
    smart_ = ValueOrLog(driver_->GetSmartEnable(), 255, "Read S.M.A.R.T. enable");
    maintenanceRate_ = ValueOrLog(driver_->GetMaintenanceRate(), 4, "Read maintenance rate");
  }
  auto hw = driver_->GetHardwareId();
  if (hw) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s (%04x)", ModelText(hw->modelCode).c_str(), hw->pciDeviceId);
    hardware_ = buf;
  } else if (driverCurrent_) {  // otherwise no request opens, and why is logged above
    LogError(WithReason("Read hardware identification - driver request failed", hw.error()));
  }
  auto [version, time] = driver_->DriverFileVersion();
  // A version of "UNKNOWN" is not shown. The DV attribute is then omitted.
  if (version != "UNKNOWN") driverVersion_ = version;
}

int CIdeController::InitController(CRiverNode* parent, const std::string& name, int index) {
  // Order matters: the settings are read before Init, and the children are built after Init so
  // that they have a parent with its name and index.
  id1_ = index;  // the settings read below need it before Init stores it
  ReadSettings();
  Init(parent, name, index, 0, 0);
  BuildChildren();
  return 1;
}

int CIdeController::UpdateValues() {
  SetAttr("Marovelt", kDropReadOnly, "yes");
  SetAttrInt("HasEvent", kDropReadOnly, 3);
  // The controller record holds the IRQ at offset 12, the RBA at 20 and the BMB at 8. Without a
  // record, these attributes are left as they were.
  if (const std::uint8_t* r = driver_->ControllerRecord(Index())) {
    SetAttrInt("IRQ", kDropReadOnly, static_cast<std::int32_t>(Get32(r + 12)));
    SetAttrF("RBA", kDropReadOnly, "0x%08X", Get32(r + 20));
    SetAttrF("BMB", kDropReadOnly, "0x%4X", Get32(r + 8));
  }
  // Empty strings mean the value was never read, and the attribute is then left out.
  if (!driverVersion_.empty()) SetAttr("DV", kDropReadOnly, driverVersion_);
  if (!hardware_.empty()) SetAttr("HardWare", kDropReadOnly, hardware_);
  SetAttrInt("GetSmart", kDropReadOnly, smart_);
  SetAttrInt("GetPCIBus", kDropReadOnly, pciPercent_);
  SetAttrInt("GetCachePolicy", kDropReadOnly, cachePolicy_);
  SetAttrInt("GetDisableHotSpare", kDropReadOnly, disableHotSpare_);
  SetAttrInt("GetMaintenanceRate", kDropReadOnly, maintenanceRate_);
  return 1;
}

int CIdeController::DeclareMethods() {
  AddMethod("ReadEvent", kMethodRightsEveryone);
  AddMethod("ClearEvent", 64);
  AddMethod("SetCachePolicy", kMethodRightsSettings);
  AddMethod("SetSmart", kMethodRightsSettings);
  AddMethod("SetPCIBus", kMethodRightsSettings);
  AddMethod("SetDisableHotSpare", kMethodRightsSettings);
  AddMethod("SetMaintenanceRate", kMethodRightsSettings);
  return 1;
}

// Logs failureText with the reason and returns false, so callers update their cached value only on
// success.
bool CIdeController::StoreSetting(const char* name, int value, const char* failureText) {
  auto stored = driver_->WriteAdapterSetting(name, value);
  if (stored) return true;
  LogError(WithReason(failureText, stored.error()));
  return false;
}

int CIdeController::InvokeHandler(const std::string& name, const std::string& arg) {
  // Parsed the loose way, for the settings that have no range check: "abc" gives 0 and "3x" gives
  // 3.
  const int v = ArgInt(arg);
  bool stored = false;
  if (name == "SetCachePolicy") {
    if ((stored = StoreSetting("WRITEBACKCACHE", v, "Registry Error"))) cachePolicy_ = v;
  } else if (name == "SetSmart") {
    // A value the driver does not take changes neither the node nor the registry.
    const auto on = SettingArg("Set S.M.A.R.T.", arg, 0, 1);
    // A value outside 0 to 1 is refused before any driver request. After a successful set, the
    // driver's actual value is read back into smart_ before the registry is written.
    if (on && LogIfFailed(driver_->SetSmartEnable(*on), "Set S.M.A.R.T.")) {
      smart_ = ValueOrLog(driver_->GetSmartEnable(), 255, "Read S.M.A.R.T. enable");
      stored = StoreSetting("SMARTENABLE", *on, "Registry Error");
    }
  } else if (name == "SetPCIBus") {
    const int maximum = std::max(pciMaximum_, 0);
    const auto percent = SettingArg("Set PCI bus", arg, 0, 100);
    // The percentage is turned into a threshold count against the cached maximum, with a negative
    // maximum treated as 0. The cached values change only when both the driver and the registry
    // take the count.
    const int count = percent ? PciCount(*percent, maximum) : 0;
    if (percent && LogIfFailed(driver_->SetPciThreshold(count), "Set PCI bus") &&
        (stored = StoreSetting("COUNTTHRESHOLD", count, "Registry Error"))) {
      pciThreshold_ = count;
      pciPercent_ = PciPercent(count, maximum);
    }
  } else if (name == "SetDisableHotSpare") {
    if ((stored = StoreSetting("DISABLEHOTSPARE", v, "Registry Error"))) disableHotSpare_ = v;
  } else if (name == "SetMaintenanceRate") {
    const auto rate = SettingArg("Set maintenance rate", arg, 0, 255);
    // Same order as the PCI setting: range check, then driver, then registry, and the cache only
    // after all three succeed.
    if (rate && LogIfFailed(driver_->SetMaintenanceRate(*rate), "Set maintenance rate") &&
        (stored = StoreSetting("MAINTENANCELENGTH", *rate, "Set maintenance rate - registry error"))) {
      maintenanceRate_ = *rate;
    }
  } else {
    return 0;  // ReadEvent, ClearEvent and unknown names: the agent answers them
  }
  // Attributes are refreshed and a change is announced only when a value was stored.
  if (stored) {
    UpdateValues();
    Fire(kNotifyChanged);
  }
  return 0;
}

void CIdeController::BuildChildren() {
  const std::uint8_t* r = driver_->ControllerRecord(Index());
  // The channel count is read at offset 48 and clamped to 0 to 2. With no record, no channels are
  // made.
  const int channels = r ? std::clamp(static_cast<int>(Get32(r + 48)), 0, 2) : 0;
  for (int ch = 0; ch < 2; ++ch) {
    const std::string name = Numbered("ch", ch + 1);
    auto* existing = static_cast<CIdeChannel*>(ChildByName(name));
    // Channels beyond the reported count are removed, so a channel that disappears leaves no stale
    // node.
    if (ch >= channels) {
      if (existing) RemoveEntry(FindDrop(name));
      continue;
    }
    FindOrMake(this, existing, name, [&] {
      auto c = plat::com::makeObject<CIdeChannel>(driver_, Index());
      c->InitContainer(this, name, ch, nullptr);
      return c;
    });
  }
  // A single enclosure group per controller, made whatever the channel count.
  const std::string group = "Enclosure1";
  FindOrMake(this, static_cast<CIdeEnclosureGroup*>(ChildByName(group)), group, [&] {
    auto g = plat::com::makeObject<CIdeEnclosureGroup>(driver_, Index());
    g->InitContainer(this, group, Index(), nullptr);
    return g;
  });
}

void CIdeController::RefreshController() {
  // refreshes_ only counts calls here.
  ++refreshes_;
  BuildChildren();
  Fire(kNotifyChanged);
}

void CIdeController::EnclosureCheck() {
  bool changed = false;
  auto update = [&](int& stored, int value, const char* attribute) {
    // Only changed values are written, and only they mark the check as changed.
    if (value == stored) return;
    stored = value;
    SetAttrInt(attribute, kDropReadOnlyVolatile, value);
    changed = true;
  };
  // Reads the enclosures of both of this controller's channels into the same sensors_, so a later
  // channel's changed value replaces an earlier one.
  for (int channel = 2 * Index(); channel <= 2 * Index() + 1; ++channel) {
    const EnclosureSensors e = driver_->ReadEnclosure(channel);
    NoteEnclosureFailures(channel, e);
    if (e.type != 1 && e.type != 17) continue;  // no enclosure (0, -1) or a kind without sensors
    // -2 marks a sensor with no reading. Its stored value and attribute are then left alone.
    if (e.fan != -2) update(sensors_.fan, e.fan, "FanRPM");
    if (e.temperature != -2) update(sensors_.temperature, e.temperature, "Temperature");
    if (e.power5 != -2) update(sensors_.power5, e.power5, "Power5VStatus");
    if (e.power12 != -2) update(sensors_.power12, e.power12, "Power12VStatus");
  }
  if (changed) {
    enclosureChecks_ = 1;
    Fire(kNotifyChanged);
  } else if (enclosureChecks_++ % 180 == 0) {
    enclosureChecks_ = 1;
    Fire(kNotifyChanged);
  }
}

void CIdeController::PollTick(bool changed, int currentPercent, const std::vector<EventRecordBytes>& events) {
  // The enclosure check runs whenever counter_ is a multiple of kEnclosureTicks. counter_ advances
  // only on ticks that do not refresh.
  if (counter_ % CIdePoll::kEnclosureTicks == 0) EnclosureCheck();
  // A change, or an activity percentage of 1 or 2, refreshes at once. Otherwise the controller
  // refreshes when counter_ reaches kControllerRefreshTicks, and counter_ is then reset to 1.
  if (changed || currentPercent == 1 || currentPercent == 2) {
    RefreshController();
  } else if (counter_++ == CIdePoll::kControllerRefreshTicks) {
    counter_ = 1;
    RefreshController();
  }
  if (!events.empty()) HandEvents(events);
}

void CIdeController::HandEvents(const std::vector<EventRecordBytes>& events) {
  for (const auto& e : events) {
    // Bounded queue: at kMaxQueuedEvents, the oldest record is dropped to make room for the new
    // one.
    if (events_.size() >= kMaxQueuedEvents) events_.pop_front();
    events_.push_back(e);
  }
}

plat::HRESULT CIdeController::GetNewCount(std::uint32_t* newCount) {
  // The count includes records whose codes carry no event, which ReadEventLog later consumes
  // without output.
  if (newCount) *newCount = static_cast<std::uint32_t>(events_.size());
  return plat::S_OK;
}

plat::HRESULT CIdeController::ReadEventLog(std::string* buf, std::uint32_t*) {
  // An empty queue or a null buffer consumes nothing.
  if (events_.empty() || !buf) return plat::S_OK;
  const EventRecordBytes record = events_.front();
  // The record is taken off the queue before decoding, so a code that carries no event is consumed
  // while buf stays unchanged.
  events_.pop_front();
  auto decoded = DecodeDriverEvent(record, *driver_, ProcessLanguage());
  if (!decoded) return plat::S_OK;  // a code that carries no event
  // Stamped with the wall clock at the time it is read, not the time it was queued.
  kelm::fw::EventRecord r{decoded->eventCode, clock_.wallSeconds(), decoded->severity, decoded->title, decoded->text};
  *buf = r.format();
  return plat::S_OK;
}

// --- array -------------------------------------------------------------------------------------------

CIdeArray::CIdeArray(std::shared_ptr<CMaroveltDriver> driver)
    : CRiverNode(kNodeBase, kTypeArray), driver_(std::move(driver)) {
  // Registered with the poll for as long as the array node exists, as controllers are.
  CIdePoll::Get().AddArray(this);
}

CIdeArray::~CIdeArray() { CIdePoll::Get().RemoveArray(this); }

int CIdeArray::UpdateValues() {
  const auto a = driver_->Array(Slot());
  // A slot missing from the tables leaves every attribute and level_ as they were.
  if (!a) return 1;
  // DeclareMethods decides on the task methods from level_, and only this method sets it.
  level_ = RaidLevel(a->typeCode, a->memberCount);
  const ActivityEntry act = driver_->Activity(Slot());
  const bool running = act.type >= 1 && act.type <= 3;
  SetAttr("RAID_Mode", kDropReadWrite, RaidLevelText(level_));
  SetAttrInt("Cyls", kDropReadWrite, a->cylinders);
  SetAttrInt("Heads", kDropReadWrite, a->heads);
  SetAttrInt("Sectors", kDropReadWrite, a->sectors);
  SetAttr("name", kDropReadWrite, "Ary" + std::to_string(Id2() + 1));
  // Sectors are halved to kilobytes (512-byte sectors): 128 sectors give "64 (kb)".
  SetAttrF("Block Size", kDropReadWrite, "%d (kb)", a->blockSectors / 2);
  SetAttr("Size", kDropReadOnly, SizeText(a->SizeBytes()));
  SetAttrInt("Status", kDropReadOnlyVolatile, static_cast<std::int32_t>(ArrayStatusValue(a->flags, act.type)));
  SetAttrInt("ThrottleStatus", kDropReadOnlyVolatile, running ? 1 : 0);
  if (running) {
    // A running task shows its percentage capped at 100. Any other activity shows -1. No activity
    // sets 0 only when no percent attribute exists yet, so the last value stays.
    SetAttrInt("percent", kDropReadOnlyVolatile, std::min<int>(act.percent, 100));
  } else if (act.type != kActivityNone) {
    SetAttrInt("percent", kDropReadOnlyVolatile, -1);
  } else if (!FindDrop("percent")) {
    SetAttrInt("percent", kDropReadOnlyVolatile, 0);
  }
  return 1;
}

int CIdeArray::DeclareMethods() {
  // Levels 0 and 3 get no rebuild or synchronise methods, and drops left over from an earlier
  // level are removed.
  const bool taskable = level_ != 0 && level_ != 3;
  for (const char* m : {"RebuildArray", "SyncArray"}) {
    if (taskable) {
      AddMethod(m, kMethodRightsArrayTask);
    } else if (const kelm::fw::CDrop* d = FindDrop(m)) {
      RemoveEntry(d);
    }
  }
  AddMethod("ForceIT", kMethodRightsEveryone);
  AddMethod("GUI_Status", kMethodRightsEveryone);
  return 1;
}

void CIdeArray::RefreshArray() {
  // Holds a reference to this node for the whole refresh, across the notifications and the
  // removals below.
  plat::com::ComPtr<CIdeArray> keep(this);
  UpdateValues();
  Fire(kNotifyChanged);
  const auto a = driver_->Array(Slot());
  std::vector<std::string> names;
  if (a) {
    for (std::size_t m = 0; m < a->members.size(); ++m) {
      const auto disk = driver_->Disk(a->members[m].diskIndex);
      if (!disk) continue;
      // Named by the member's place in the array, not by its place among the online members: a
      // member that goes offline then takes no other member's name with it, so a name never
      // comes to stand for another disk.
      const std::string name = Numbered("disk", a->members[m].entry + 1);
      // The global channel splits into controller and channel: 5 gives controller 2, channel 1.
      const int controller = disk->globalChannel / 2, channel = disk->globalChannel % 2;
      auto* existing = static_cast<CIdeDisk*>(ChildByName(name));
      // A child whose location no longer matches the member's disk is dropped and made again, so
      // the node never keeps showing the previous disk.
      if (existing && (existing->Controller() != controller || existing->Channel() != channel ||
                       existing->Device() != disk->device)) {
        RemoveEntry(FindDrop(name));  // another disk took this member's place
        existing = nullptr;
      }
      FindOrMake(this, existing, name, [&] {
        auto d = plat::com::makeObject<CIdeDisk>(driver_);
        d->Init(this, name, controller, channel, disk->device);
        return d;
      });
      names.push_back(name);
    }
  }
  // Drops every child not named in this pass, for example a member missing from the tables. i
  // stays put after a removal, because the next entry then sits at index i.
  const auto& list = Entries();
  for (std::size_t i = 0; i < list.size();) {
    const kelm::fw::CDrop& d = *list[i];
    if (d.IsChild() && std::find(names.begin(), names.end(), d.name) == names.end()) {
      RemoveEntry(&d);
      continue;
    }
    ++i;
  }
}

bool CIdeArray::Rebuild(const std::vector<std::string>& args) {
  // The first argument selects the action: 512 starts a rebuild, 2048 stops one, and anything else
  // does nothing and returns false.
  const int code = args.empty() ? 0 : ArgInt(args[0]);
  const auto a = driver_->Array(Slot());
  if (!a) return false;
  if (code == 512) {
    const std::string what = "Rebuild " + Name();
    // The second argument is a node handle. It must resolve to a disk child of this same array.
    CRiverNode* target = args.size() < 2 ? nullptr : FindByHandle(args[1]);
    auto* disk = target && target->Parent() == this && target->NodeType() == kTypeDisk ? static_cast<CIdeDisk*>(target)
                                                                                      : nullptr;
    if (!disk) {
      LogError(what + " - refused (\"" + (args.size() < 2 ? "" : args[1].substr(0, 40)) +
               "\" names no disk of the array)");
      return false;
    }
    // The online member on the disk's channel and device.
    const ArrayMember* member = nullptr;
    for (const auto& m : a->members) {
      const auto r = driver_->Disk(m.diskIndex);
      // Matches the target disk by global channel and device against the array's members. The last
      // match wins.
      if (r && r->globalChannel == disk->Controller() * 2 + disk->Channel() && r->device == disk->Device()) member = &m;
    }
    if (!member) {
      LogError(what + " - refused (" + disk->Name() + " is no working member of the array)");
      return false;
    }
    // A mirror is rebuilt from the other disk of the member's pair: one that is offline, or whose
    // own data still waits for its rebuild, holds no copy to rebuild from, and the card would
    // overwrite the last good copy.
    if (a->typeCode == 1) {
      bool copy = false;
      for (const auto& m : a->members) {
        // In a mirror, entries pair as entry XOR 1: entry 2 pairs with 3, and 5 with 4.
        if (m.entry != (member->entry ^ 1)) continue;
        const auto r = driver_->Disk(m.diskIndex);
        copy = r && !r->BeingRebuilt();
      }
      if (!copy) {
        LogError(what + " - refused (no other member of " + disk->Name() + "'s pair holds the data)");
        return false;
      }
    }
    const int entry = member->entry;
    return StartLogged(what, [&](CMaroveltDriver::TaskDone done) {
      return driver_->StartRebuild(Slot(), entry, 0, std::move(done));
    });
  }
  if (code == 2048) {
    // Stops the first present member being rebuilt. With none, the member count is passed as the
    // entry.
    int target = a->memberCount;
    for (const auto& m : a->present) {
      const auto r = driver_->Disk(m.diskIndex);
      if (r && r->BeingRebuilt()) {
        target = m.entry;
        break;
      }
    }
    return StartLogged("Stop rebuild " + Name(), [&](CMaroveltDriver::TaskDone done) {
      return driver_->StartRebuild(Slot(), target, kTaskAbort, std::move(done));
    });
  }
  return false;  // a code that names no action
}

int CIdeArray::InvokeHandler(const std::string& name, const std::string& arg) {
  // Arguments arrive joined by '@', for example "512@" followed by a disk handle.
  const auto args = kelm::fw::SplitArgs(arg, '@');
  bool done = true;
  if (name == "RebuildArray") {
    done = Rebuild(args);
  } else if (name == "SyncArray") {
    const int code = args.empty() ? 0 : ArgInt(args[0]);
    done = false;
    if (code == 512 || code == 2048) {
      // 512 starts a synchronisation and 2048 stops it. Any other code is refused.
      const std::uint32_t argument = code == 512 ? 0 : kTaskAbort;
      done = StartLogged((code == 512 ? "Synchronise " : "Stop synchronise ") + Name(),
                         [&](CMaroveltDriver::TaskDone d) { return driver_->StartSynchronise(Slot(), argument, std::move(d)); });
    }
  } else if (name == "GUI_Status") {
    // GUI_Status, like ForceIT and unknown names, leaves done true, so no refusal is recorded.
    RefreshArray();
  }
  // What was not started is answered as a failure, so that the caller is not told it was done.
  if (!done) RefuseInvoke();
  return static_cast<int>(plat::E_FAIL);
}

// --- root --------------------------------------------------------------------------------------------

CTirrowRoot::CTirrowRoot() : CRiverNode(kNodeBase, kTypeRoot) {}

// The root is registered in Build, not in the constructor, so a root that was never built is only
// removed from the poll here.
CTirrowRoot::~CTirrowRoot() { CIdePoll::Get().RemoveRoot(this); }

void CTirrowRoot::Build() {
  // Init comes before any lookup so that the root already has its name when the driver's failures
  // are logged.
  Init(nullptr, "tirrow", 0, 0, 0);
  driver_ = SharedDriver();
  CIdePoll::Get().AddRoot(this);
  // Without a driver the root shows only its Type and gets no children.
  if (driver_->DriverNotFound()) {
    SetAttr("Type", kDropReadOnly, "Driver not found");
    return;
  }
  auto hw = driver_->GetHardwareId();
  // These model codes end the build with no children.
  if (hw && (hw->modelCode == 5 || hw->modelCode == 7)) {
    SetAttr("Type", kDropReadOnly, "Hardware not supported");
    return;
  }
  // Unidentified hardware is not refused: its controllers are shown as the driver gives them.
  if (!hw) LogError(WithReason("Read hardware identification - driver request failed", hw.error()));
  // Controllers are named from 1 (MVP1, MVP2 and so on), and InitController reads settings and
  // builds channels before the node is added.
  for (int c = 0; c < driver_->ControllerCount(); ++c) {
    auto node = plat::com::makeObject<CIdeController>(driver_, plat::systemClock());
    node->InitController(this, Numbered("MVP", c + 1), c);
    AddChild(node.get());
  }
  for (int i = 0; i < driver_->ArrayCount(); ++i) {
    auto node = plat::com::makeObject<CIdeArray>(driver_);
    // Id1 is the driver's slot for the array, which the node reads through Slot(). Id2 is the
    // array's position, which gives its shown name.
    node->Init(this, Numbered("Ary", i + 1), driver_->ArraySlot(i), i, 0);
    node->RefreshArray();  // its member disks
    AddChild(node.get());
  }
  kelm::fw::CVersionInfo info;
  // FileVersion comes from this module's own version resource and is left out when the resource
  // cannot be read.
  if (auto self = kelm::fw::ThisModulePath(); self && info.Open(*self)) {
    if (auto v = info.String("FileVersion", 0)) SetAttr("FileVersion", kDropReadOnly, *v);
  }
  SetAttr("Type", kDropReadOnly, "VELKARI MaroveltRAID");
}

}  // namespace tirrow
