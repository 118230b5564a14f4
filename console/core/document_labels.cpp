// The document's labels and images of the nodes: the text and the icon each view shows for a node.
#include <algorithm>

#include "console/core/document.h"
#include "console/core/strings.h"
#include "platform/base/format.h"

namespace kelm::console {

namespace {

// Maps a RAID system node's name to the label shown for it; any other name shows "Unknown".
std::string FamilyLabel(const std::string& name) {
  if (name == "VANTREL_RAID") return "PALINDREX";
  if (name == "MVQX_RAID") return "MAROVELT_QX";
  if (name == "MV_RAID") return "MAROVELT";
  if (name == "SC_RAID") return "SORVENTIC";
  return "Unknown";
}

// The state of a disk that cannot serve as it stands, in the words its page uses, or nothing for a
// working or free disk: a failed member, or one whose data waits for or is under its rebuild, is
// told apart from the members that hold the data wherever disks are listed (the rebuild wizard's
// list among them). Read as the listing gave it, without a query.
std::string DiskStateWord(CVirtualFolder* disk) {
  const auto status = static_cast<std::uint32_t>(disk->GetIntProperty("Status", 0, true));
  if (disk->nodeType() == kNodeIopDisk) {
    // For IOP disks the mask keeps the top bit and the low byte: 0x80000201 masks to 0x80000001
    // and, with task byte 0x200, reads as rebuilding; 0x80000101 gives the warning word;
    // 0x80000002 the error word.
    switch (status & 0x800000FFu) {
      case 0x80000001u:
        return std::string(LoadString((status & 0xFF00u) == 0x200u ? kStrRebuilding : kStrLevelWarning));
      case 0x80000002u:
        return std::string(LoadString(kStrLevelError));
      default:
        return {};
    }
  }
  // Other disks go by Rebuild first; after that the whole status must equal one of the two values,
  // so a status carrying a task byte gives no word.
  switch (disk->GetIntProperty("Rebuild", 0, true)) {
    case 1:
      return std::string(LoadString(kStrRebuilding));
    case 2:
      return "Needs Rebuilding";
    default:
      break;
  }
  if (status == 0x80000001u) return std::string(LoadString(kStrOffline));
  if (status == 0x80000002u) return std::string(LoadString(kStrLevelError));
  return {};
}

}  // namespace

// ---- labels and images ----

NodeLabel CDremmoralDoc::BuildNodeLabel(CPea* node) const {
  // Labels what a short cut points to, starting from its name and then the type's own text; a null
  // node labels the root.
  NodeLabel info;
  if (!node) node = root_;
  PeaRef<CPea> keep(node);
  CPea* resolved = ResolveShortCut(node);
  auto* folder = dynamic_cast<CVirtualFolder*>(resolved);
  // A short cut that resolves to nothing gives an empty label.
  if (!resolved) return info;
  info.node = resolved;
  info.text = resolved->name();
  if (!folder) return info;
  const int type = folder->nodeType();
  info.nodeType = type;
  // A refused folder shows only its name with " (refused)": no type text and no status.
  if (folder->IsRefused()) {
    info.text += " (refused)";
    if (resolved->RefCount() <= 1) info.node = nullptr;
    return info;
  }
  // Agents and servers fall back to the node's name when their name or Description property is
  // empty.
  switch (type) {
    case kNodeRaidSystem:
      info.text = FamilyLabel(folder->name());
      break;
    case kNodeAgent: {
      const std::string n = folder->GetProperty("name", "");
      if (!n.empty()) info.text = n;
      break;
    }
    case kNodeServer: {
      const std::string d = folder->GetProperty("Description", "");
      if (!d.empty()) info.text = d;
      break;
    }
    default:
      break;
  }
  if (IsArrayType(type)) {
    std::string name = folder->GetProperty("name", "");
    if (name.empty()) {
      name = "Array";
    } else if (type == kNodeIopArray && name.find("Ary") != std::string::npos && name.size() > 3) {
      name = std::string("Array") + name[3];
    }
    info.text = name;
    const int status = folder->GetIntProperty("Status", 0);
    // The task byte picks a progress word: status 0x80000201 with percent 37 reads "<name>
    // <rebuilding word> 37%"; a percent outside 0 to 100 shows 0.
    const int task = status & 0xFF00;
    int taskWord = 0;
    switch (task) {
      case 0x100:
        taskWord = kStrSynchronizing;
        break;
      case 0x200:
        taskWord = kStrRebuilding;
        break;
      case 0x300:
        taskWord = kStrExpanding;
        break;
      case 0x400:
        taskWord = kStrConverting;
        break;
      case 0x500:
        taskWord = kStrInitializing;
        break;
      default:
        break;
    }
    if (taskWord != 0) {
      int percent = folder->GetIntProperty("percent", 0);
      if (percent > 100 || percent < 0) percent = 0;
      info.text = plat::format("%s %s %i%%", info.text.c_str(), std::string(LoadString(taskWord)).c_str(), percent);
    } else {
      // Without a task only these two exact values add a bracketed word; any other status shows
      // the name alone.
      int word = kStrFunctional;
      if (static_cast<std::uint32_t>(status) == 0x80000001u) word = kStrCritical;
      if (static_cast<std::uint32_t>(status) == 0x80000002u) word = kStrOffline;
      if (word != kStrFunctional) info.text += " (" + std::string(LoadString(word)) + ")";
    }
  } else if (IsDiskType(type)) {
    auto* parent = dynamic_cast<CVirtualFolder*>(folder->GetParent());
    // A disk reached through a short cut shows its path below the RAID system, its own name in
    // brackets, and no state word.
    if (node != resolved && dynamic_cast<CShortCut*>(node)) {
      info.text = folder->GetPathBelow(kNodeRaidSystem) + " (" + folder->name() + ")";
    } else if (parent && IsArrayType(parent->nodeType())) {
      const int channel = folder->GetIntProperty("Channel", -1, true);
      const std::string model = folder->GetProperty("model", "");
      // Until the disk's values arrive its channel is unknown: it shows its own name rather than
      // a made-up "ch0".
      if (channel >= 0) info.text = plat::format("ch%d", channel + 1) + "\\" + (model.empty() ? folder->name() : model);
    } else {
      const std::string model = folder->GetProperty("model", "");
      // A free disk shows its name with the model in brackets, or the name alone until the model
      // is known.
      if (!model.empty()) info.text = folder->name() + " (" + model + ")";
    }
    if (node == resolved) {
      if (const std::string state = DiskStateWord(folder); !state.empty()) info.text += " (" + state + ")";
    }
  } else if (type == kNodeChannel || type == kNodeIdeChannel) {
    folder->GetProperty("ChannelType", "");
  } else if (type == kNodeEnclosure) {
    folder->GetProperty("BuzzStatus", "");
  } else if (type == kNodeUser) {
    folder->GetProperty("Dummy", "");
  } else if (type == kNodeSensorGroup) {
    folder->GetProperty("Channel", "");
  }
  if (resolved->RefCount() <= 1) info.node = nullptr;  // only the build held it
  return info;
}

// Picks an image index by node type and status; a non-folder gets 17, an unlisted type 0.
int CDremmoralDoc::GetNodeImage(CPea* node) const {
  auto* folder = AsFolder(node);
  if (!folder) return 17;
  const int type = folder->nodeType();
  auto status = [&] { return static_cast<std::uint32_t>(folder->GetIntProperty("Status", 0)); };
  switch (type) {
    case kNodeServer:
      // Servers and agents switch image when ServerStatus is 2, the value DisconnectServer and a
      // failed ConnectServer set.
      return folder->GetIntProperty("ServerStatus", 0, true) == 2 ? 19 : 1;
    case kNodeAgent:
      return folder->GetIntProperty("ServerStatus", 0, true) == 2 ? 25 : 2;
    case kNodeIopArray:
    case kNodeIdeArray:
    case kNodeSerialArray: {
      const std::uint32_t s = status();
      const std::uint32_t task = s & 0xFF00;
      // With task byte 0x100 to 0x300 the other bits decide: 0x80000201 gives 21, 0x80000202 gives
      // 20. Without such a task, any of the top bit or low two bits gives 20, so 0x00000400 gives
      // 3.
      if (task >= 0x100 && task <= 0x300) {
        const std::uint32_t base = s & ~0xFF00u;
        if (base == 0x80000002u) return 20;
        if (base == 0x80000001u) return 21;
        return 3;
      }
      return (s & 0x80000003u) ? 20 : 3;
    }
    case kNodeIopController:
    case kNodeIdeController:
    case kNodeSerialController:
      return 4;
    case kNodeChannel:
    case kNodeIdeChannel:
      return 5;
    case kNodeIopDisk:
    case kNodeIdeDisk:
    case kNodeSerialDisk: {
      const std::uint32_t s = status();
      // Task byte 0x100 or 0x300 gives a free-disk image; 0x200 gives 28 only when the masked
      // status is 0x80000001.
      switch (s & 0xFF00) {
        case 0x100:
          return kImageFreeDisk;
        case 0x300:
          return kImageFreeDiskAlt;
        case 0x200:
          return (s & 0x800000FFu) == 0x80000001u ? 28 : 6;
        default:
          return 6;
      }
    }
    case kNodeEnclosure:
    case kNodeSerialEnclosure:
      return folder->GetIntProperty("HardwareType", 0) == 1 ? 27 : 9;
    case kNodeSensorGroup:
      return 27;
    case kNodePower:
    case kNodeFan:
    case kNodeTemperature: {
      // The base is 10 plus the type's distance from kNodePower; a nonzero status adds 12, so a
      // power node with status 3 gives 22.
      const int base = 10 + (type - kNodePower);
      return base + (status() != 0 ? 12 : 0);
    }
    case kNodeVoltage:
      return 13;
    case kNodeUserAccounts:
      return 14;
    case kNodeUser:
      return 15;
    case kNodeRaidSystem:
      // A RAID system whose Type contains "SOFT" gets 26, others 16.
      return folder->GetProperty("Type", "", true).find("SOFT") != std::string::npos ? 26 : 16;
    default:
      return 0;
  }
}

// Only agents: loads the logon profile from the section "MessageServer" plus the node's path,
// remembers the section per node and pins the five logon properties. With bAutoSave 1 the stored
// bValidProfile is set to "0", and autoLogon_ follows bAutoSave of the last agent loaded.
void CDremmoralDoc::OnNodeTypeSet(CVirtualFolder* node) {
  if (!node || node->nodeType() != kNodeAgent) return;
  const std::string section = "MessageServer" + node->GetPath();
  profileSections_[node] = section;
  const std::string token = profile_.getString(section, "UserProfile", "");
  const std::string valid = profile_.getString(section, "bValidProfile", "0");
  const std::string autoSave = profile_.getString(section, "bAutoSave", "0");
  node->SetLocalProperty("UserProfile", token);
  node->SetLocalProperty("bValidProfile", LeadingInt(autoSave, 0) == 1 ? "0" : valid);
  node->SetLocalProperty("bAutoSave", autoSave);
  node->SetLocalProperty("bHaveLogin", "0");
  node->SetLocalProperty("handle", "0");
  for (const char* p : {"handle", "bHaveLogin", "bAutoSave", "bValidProfile", "UserProfile"}) {
    node->PinChild(node->FindChild(p));
  }
  autoLogon_ = LeadingInt(autoSave, 0) == 1;
}

// Drops the node's entries from the marks, profile sections, pending logoffs and watched arrays.
void CDremmoralDoc::ForgetNode(const CPea* node) {
  marks_.Forget(node);
  profileSections_.erase(node);
  logoffPending_.erase(node);
  DropWatched(node);
}

}  // namespace kelm::console
