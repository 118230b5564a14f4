// Fuzzes what the console's pages make of an agent's values and replies: the scripted agent serves
// a tree of an intelligent-I/O controller (its array, disk, enclosure and sensors), an IDE
// controller (its array, channel and disk) and its own settings, with values and method replies
// taken from the input; the profile's pane font and saved user token come from it too. Every page
// is shown on its node, refreshed and painted, the agent page asks its lists and schedule, and the
// event viewer reads its pages.
//
// Input: records of [slot byte][length, two bytes, low first][text]; the slot picks a value of
// kSlots (the last one wins), a length past the input's end takes the rest.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/core/document.h"
#include "console/core/null_ui_services.h"
#include "console/core/pages/agent/agent_page.h"
#include "console/core/pages/iop/array_page.h"
#include "console/core/pages/iop/controller_page.h"
#include "console/core/pages/iop/disk_page.h"
#include "console/core/pages/common/draw_list.h"
#include "console/core/pages/iop/enclosure_page.h"
#include "console/core/pages/iop/event_viewer.h"
#include "console/core/pages/ide/ide_pages.h"
#include "console/core/tests/fake_agent.h"
#include "platform/loop/event_loop.h"
#include "platform/registry/profile.h"
#include "platform/testing/manual_clock.h"
#include "platform/testing/temp_root.h"
#include "tests/fuzz/fuzz_seeds.h"

using namespace kelm;
using namespace kelm::console;

namespace {

// Answers each dialog at once, with no person involved: Yes to a yes/no box, OK to any other box,
// and the same login, with its third field false, to every login dialog.
class FuzzUi : public NullUiServices {
 public:
  int MessageBox(const MessageBoxRequest& r) override { return r.buttons == MsgButtons::YesNo ? kIdYes : kIdOk; }
  std::optional<LoginInput> RunLoginDialog(const std::string&, const std::string&) override {
    return LoginInput{"admin", "secret", false};
  }
};

// Where a slot's text goes: a value of a node of the tree ("" the agent itself), the partial
// replies of a method, or the profile.
enum class Kind { Value, Partial, Profile };
// One row of the input's slot table; where and name are read according to kind, and name is null
// for Partial and Profile rows.
struct Slot {
  Kind kind;
  const char* where;  // the node's path below the agent, the method, or the profile's entry
  const char* name;   // the value's name
};
// An input's slot byte indexes this table modulo its size, so adding, removing or reordering rows
// changes what every saved input means; KelmFuzzSeeds looks rows up by where and name, so its
// seeds follow such changes.
constexpr Slot kSlots[] = {
    // The intelligent-I/O controller and its array.
    {Kind::Value, "IOP1", "IsQx6"}, {Kind::Value, "IOP1", "ModuleList"}, {Kind::Value, "IOP1", "Quorlin"},
    {Kind::Value, "IOP1", "CacheSize"}, {Kind::Value, "IOP1", "HWVersion"}, {Kind::Value, "IOP1", "ProcessorType"},
    {Kind::Value, "IOP1", "GetRebuildPriority"}, {Kind::Value, "IOP1", "RWCacheSize"},
    {Kind::Value, "IOP1\\Array0", "name"}, {Kind::Value, "IOP1\\Array0", "RAID_Mode"},
    {Kind::Value, "IOP1\\Array0", "Block Size"}, {Kind::Value, "IOP1\\Array0", "Size"},
    {Kind::Value, "IOP1\\Array0", "Status"}, {Kind::Value, "IOP1\\Array0", "percent"},
    {Kind::Value, "IOP1\\Array0", "GetWriteBackCache"},
    {Kind::Value, "IOP1\\Channel0\\Disk0", "model"}, {Kind::Value, "IOP1\\Channel0\\Disk0", "Status"},
    {Kind::Value, "IOP1\\Channel0\\Disk0", "Timing_Mode"},
    // The enclosure and its sensors.
    {Kind::Value, "IOP1\\Enclosure", "HardwareType"}, {Kind::Value, "IOP1\\Enclosure", "NumEnclosures"},
    {Kind::Value, "IOP1\\Enclosure", "BuzzStatus"}, {Kind::Value, "IOP1\\Enclosure\\Sensor0", "Channel"},
    {Kind::Value, "IOP1\\Enclosure\\Sensor0", "Temperature"}, {Kind::Value, "IOP1\\Enclosure\\Sensor0", "FanRPM"},
    {Kind::Value, "IOP1\\Enclosure\\Sensor0", "EnclosureType"},
    {Kind::Value, "IOP1\\Enclosure\\Sensor0", "Power5VStatus"}, {Kind::Value, "IOP1\\Enclosure\\Temp0", "Temperature"},
    {Kind::Value, "IOP1\\Enclosure\\Volt0", "Voltage"}, {Kind::Value, "IOP1\\Enclosure\\Fan0", "Status"},
    // The IDE controller, its array and disk.
    {Kind::Value, "MV0", "GetPCIBus"}, {Kind::Value, "MV0", "IRQ"}, {Kind::Value, "MV0", "HardWare"},
    {Kind::Value, "MV0", "GetMaintenanceRate"}, {Kind::Value, "MV0\\Array1", "RAID_Mode"},
    {Kind::Value, "MV0\\Array1", "Size"}, {Kind::Value, "MV0\\Array1", "Block Size"},
    {Kind::Value, "MV0\\Array1", "Status"}, {Kind::Value, "MV0\\Array1", "percent"},
    {Kind::Value, "MV0\\Array1", "GetCachePolicy"}, {Kind::Value, "MV0\\Channel0\\Disk0", "model"},
    {Kind::Value, "MV0\\Channel0\\Disk0", "Cyls"}, {Kind::Value, "MV0\\Channel0\\Disk0", "Heads"},
    {Kind::Value, "MV0\\Channel0\\Disk0", "Sectors"}, {Kind::Value, "MV0\\Channel0\\Disk0", "smart"},
    {Kind::Value, "MV0\\Channel0\\Disk0", "Timing_Mode"}, {Kind::Value, "MV0\\Channel0\\Disk0", "Status"},
    // The agent's settings and the replies of its methods.
    {Kind::Value, "", "ReceiptorList"}, {Kind::Value, "", "GetEmailInterval"}, {Kind::Value, "", "SmtpServer"},
    {Kind::Value, "", "EmailId"},
    {Kind::Partial, "GetEmailNoticeList", nullptr}, {Kind::Partial, "GetReportNoticeList", nullptr},
    {Kind::Partial, "GetVerifySchedule", nullptr}, {Kind::Partial, "ReadEvent", nullptr},
    {Kind::Partial, "SetSmart", nullptr},
    // The profile.
    {Kind::Profile, "PaneFont", nullptr}, {Kind::Profile, "UserProfile", nullptr},
};
// The slot byte is at most 255, so with more than 256 rows the ones past index 255 could never be
// picked; there are 57 now.
constexpr std::size_t kSlotCount = std::size(kSlots);

// Created on the first call and kept for the life of the process, so every run shares one
// temporary root; the entry point calls it before it builds anything else.
plat::testing::TempRoot& Root() {
  static plat::testing::TempRoot root;
  return root;
}

// Walks a backslash-separated path one child at a time; an empty path gives root itself and a
// missing step gives null. Example: for IOP1\Array0 (11 chars), the first '\\' is at 4, giving
// IOP1 and from=5; then find returns npos, so the segment runs to 11, giving Array0, and from=12
// ends the loop.
testing::FakeNode* At(testing::FakeNode& root, const std::string& path) {
  testing::FakeNode* n = &root;
  std::size_t from = 0;
  while (n && from < path.size()) {
    const std::size_t to = std::min(path.find('\\', from), path.size());
    n = n->Child(path.substr(from, to - from));
    from = to + 1;
  }
  return n;
}

// Overwrites the value of an existing child named name, or else adds it with flags "prv". Every
// Value path in kSlots names a folder that Tree builds, or the agent root for an empty path, so a
// failed lookup aborts, and the fuzzer reports that as a crash rather than dropping the record.
void Set(testing::FakeNode& root, const std::string& path, const std::string& name, const std::string& value) {
  testing::FakeNode* n = At(root, path);
  if (!n) std::abort();
  if (testing::FakeNode* c = n->Child(name)) {
    c->value = value;
  } else {
    n->Add(name, "prv", value);
  }
}

// Removes any Controller0 and builds the two controller subtrees that the Value slots write into,
// together with the methods the pages invoke. Partial slots queue replies under a method's name in
// agent.answers.
void Tree(testing::FakeAgent& agent) {
  auto& r = agent.root;
  r.Remove("Controller0");
  testing::FakeNode* iop = r.Folder("IOP1", kNodeIopController);
  iop->Add("SetCachePolicy", "m--", "60");
  iop->Folder("Channel0", kNodeChannel)->Folder("Disk0", kNodeIopDisk)->Add("handle", "pr-", "11;6");
  testing::FakeNode* a = iop->Folder("Array0", kNodeIopArray);
  for (const char* m : {"SetAutoSeqRandDet", "SetWriteBackCache", "SetCachePolicy", "ResetCacheStats", "rename"}) {
    a->Add(m, "m--", "60");
  }
  testing::FakeNode* e = iop->Folder("Enclosure", kNodeEnclosure);
  e->Add("SilentBuzzer", "m--", "80");
  e->Add("TurnOnBuzzer", "m--", "80");
  e->Folder("Sensor0", kNodeSensorGroup);
  e->Folder("Temp0", kNodeTemperature);
  e->Folder("Volt0", kNodeVoltage);
  e->Folder("Fan0", kNodeFan);
  testing::FakeNode* mv = r.Folder("MV0", kNodeIdeController);
  mv->Add("SetSmart", "m--", "60");
  mv->Add("ReadEvent", "m--", "60");
  mv->Folder("Array1", kNodeIdeArray);
  mv->Folder("Channel0", kNodeIdeChannel)->Folder("Disk0", kNodeIdeDisk);
  // Methods on the agent root itself. The Partial slots give replies for the three Get lists and
  // for ReadEvent, which is also added to MV0 for the event viewer.
  for (const char* m : {"GetEmailNoticeList", "GetReportNoticeList", "GetVerifySchedule", "SetEmailNoticeList",
                        "SetReportNoticeList", "SetVerifySchedule", "ReadEvent", "AddReceiptor"}) {
    r.Add(m, "m--", "60");
  }
  // Adds the user whose name FuzzUi's login dialog returns.
  agent.AddUsers(&r, {{"admin", 6}});
}

// Takes one page through show, delivery, the optional action, refresh, delivery again, and paint
// at 480 by 360. A null node, which open gives when a step of the path is missing, skips the page
// entirely.
template <class Page>
void Show(CDremmoralDoc& doc, CVirtualFolder* node, const std::function<void()>& pump,
          const std::function<void(Page&)>& act = nullptr) {
  if (!node) return;
  // The page is built anew on each call and destroyed when Show returns, so no state carries from
  // one page to the next.
  Page page(doc);
  page.ShowNode(node);
  pump();
  if (act) act(page);
  page.RefreshPage();
  pump();
  (void)page.Draw(480, 360);
}

}  // namespace

// Each input gets a fresh clock, loop, agent and profile; the records are applied before the
// document exists, so every value and reply is in place when the document first asks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Root();
  plat::ManualClock clock;
  auto loop = plat::makeEpollLoop(clock).value();
  FuzzUi ui;
  testing::FakeAgent agent;
  Tree(agent);
  // Defaults: a valid local-agent profile, an empty user token and SysFont 1. A Profile record
  // later in the input overwrites these.
  plat::reg::Profile profile("Velkari Technology Inc.", "Kelm");
  (void)profile.writeString("MessageServer\\MyConsole\\LOCALAGENT", "bValidProfile", "1");
  (void)profile.writeString("MessageServer\\MyConsole\\LOCALAGENT", "UserProfile", "");
  (void)profile.writeInt("Format", "SysFont", 1);
  std::size_t i = 0;
  // A record needs three header bytes, so one or two leftover bytes at the end are ignored.
  while (i + 3 <= size) {
    const Slot& s = kSlots[data[i] % kSlotCount];
    // The length is read low byte first. Example: bytes 2C 01 give 300, and if only 100 bytes
    // follow the header, the text takes those 100.
    const std::size_t len = std::min<std::size_t>(data[i + 1] | (data[i + 2] << 8), size - i - 3);
    const std::string text(reinterpret_cast<const char*>(data + i + 3), len);
    i += 3 + len;
    switch (s.kind) {
      case Kind::Value: Set(agent.root, s.where, s.name, text); break;
      // Partial records for the same method pile up in input order, whereas for a Value record the
      // last one for a name wins.
      case Kind::Partial: agent.answers[s.where].partials.push_back(text); break;
      // A PaneFont record sets SysFont to 0 and stores the text as raw bytes. A UserProfile record
      // stores the text as the token and sets bAutoSave.
      case Kind::Profile:
        if (std::string_view(s.where) == "PaneFont") {
          (void)profile.writeInt("Format", "SysFont", 0);
          (void)profile.writeBinary("Format", "PaneFont", std::vector<std::uint8_t>(text.begin(), text.end()));
        } else {
          (void)profile.writeString("MessageServer\\MyConsole\\LOCALAGENT", "UserProfile", text);
          (void)profile.writeString("MessageServer\\MyConsole\\LOCALAGENT", "bAutoSave", "1");
        }
        break;
    }
  }
  {
    DocumentOptions opts;
    opts.channelFactory = agent.Factory();
    // The document lives in this block, so it is destroyed before the final loop round, while the
    // loop and the agent still exist.
    CDremmoralDoc doc(ui, *loop, clock, opts);
    doc.OnInitialUpdate();
    // Twenty rounds of handing the agent's queued messages over and running the loop once. Work
    // that takes more rounds than that is left pending until the next pump.
    auto pump = [&] {
      for (int k = 0; k < 20; ++k) {
        agent.Deliver();
        loop->runOnce(0);
      }
    };
    pump();
    // If the agent's folder does not show up under this name, only Close runs.
    auto* host = dynamic_cast<CVirtualFolder*>(doc.root()->FindChild("HOST7"));
    // Lists each folder of the path below the agent, so that its values are mirrored.
    auto open = [&](const std::string& path) -> CVirtualFolder* {
      CVirtualFolder* node = host;
      if (node && path.empty()) {
        node->Refresh();
        pump();
      }
      std::size_t from = 0;
      while (node && from < path.size()) {
        const std::size_t to = std::min(path.find('\\', from), path.size());
        node = dynamic_cast<CVirtualFolder*>(node->FindChild(path.substr(from, to - from)));
        if (!node) return nullptr;
        node->Refresh();
        pump();
        from = to + 1;
      }
      return node;
    };
    if (host) {
      // The command node is set only for the login command and cleared right after it, so later
      // commands do not run against the host.
      if (doc.IsCommandEnabled(kCmdLogin)) {
        doc.SetCommandNode(host);
        doc.OnCommand(kCmdLogin);
        doc.SetCommandNode(nullptr);
        pump();
      }
      // Selects a recipient named "x", then applies both notice lists and the schedule, so their
      // replies and the recipient list are parsed together.
      Show<pages::AgentSettingsPage>(doc, open(""), pump, [](pages::AgentSettingsPage& p) {
        p.SelectRecipient("x");
        p.ApplyNoticeLists();
        p.ApplySchedule();
      });
      Show<pages::ControllerPage>(doc, open("IOP1"), pump);
      Show<pages::ArrayPage>(doc, open("IOP1\\Array0"), pump);
      Show<pages::DiskPage>(doc, open("IOP1\\Channel0\\Disk0"), pump);
      Show<pages::EnclosurePage>(doc, open("IOP1\\Enclosure"), pump);
      // Each sensor folder is shown through EnclosurePage as well, each with its own node type.
      for (const char* sensor : {"Sensor0", "Temp0", "Volt0", "Fan0"}) {
        Show<pages::EnclosurePage>(doc, open(std::string("IOP1\\Enclosure\\") + sensor), pump);
      }
      Show<pages::IdeControllerPage>(doc, open("MV0"), pump);
      Show<pages::IdeArrayPage>(doc, open("MV0\\Array1"), pump);
      Show<pages::IdeDiskPage>(doc, open("MV0\\Channel0\\Disk0"), pump);
      // Reads the event pages of MV0 three ways, pumping after each, so every ReadEvent reply that
      // was queued can be consumed.
      if (CVirtualFolder* mv = open("MV0")) {
        pages::EventViewer viewer(doc, mv);
        viewer.Start();
        pump();
        viewer.NextTen();
        pump();
        viewer.GetAll();
        pump();
      }
      // Five seconds pass on the manual clock before Poll, so work that waits on time gets its
      // chance to run.
      clock.advanceMs(5000);
      doc.Poll();
      pump();
    }
    doc.Close();
  }
  // One more round after the document is gone, to run whatever it left queued on the loop.
  loop->runOnce(0);
  return 0;
}

// Seeds: the values and replies a healthy agent gives, one with odd and long ones, and a saved
// token with a pane font.
void KelmFuzzSeeds(std::vector<std::string>& seeds) {
  // Finds a row's index by where and name, where a null name matches only a null name. A missing
  // row aborts, so a renamed table entry breaks seed generation at once; the index fits in a char
  // since there are 57 rows.
  auto slot = [](const char* where, const char* name) {
    for (std::size_t k = 0; k < kSlotCount; ++k) {
      if (std::string_view(kSlots[k].where) == where &&
          ((!name && !kSlots[k].name) || (name && kSlots[k].name && std::string_view(kSlots[k].name) == name))) {
        return static_cast<char>(k);
      }
    }
    std::abort();
  };
  // Writes one record in the input's form. Example: 60000 characters give the length bytes 60 then
  // EA.
  auto rec = [](std::string& out, char s, const std::string& text) {
    out += s;
    out += static_cast<char>(text.size() & 0xFF);
    out += static_cast<char>(text.size() >> 8);
    out += text;
  };
  // Values and replies in their usual form, for both controllers, the sensors and the agent's
  // lists.
  std::string good;
  rec(good, slot("IOP1", "IsQx6"), "1");
  rec(good, slot("IOP1", "CacheSize"), "64");
  rec(good, slot("IOP1", "HWVersion"), "B2");
  rec(good, slot("IOP1\\Array0", "name"), "Data");
  rec(good, slot("IOP1\\Array0", "RAID_Mode"), "RAID5(PARITY-DISTRIBUTED)");
  rec(good, slot("IOP1\\Array0", "Size"), "4294967295");
  rec(good, slot("IOP1\\Array0", "Status"), "256");
  rec(good, slot("IOP1\\Array0", "percent"), "37");
  rec(good, slot("IOP1\\Enclosure", "NumEnclosures"), "2");
  rec(good, slot("IOP1\\Enclosure\\Sensor0", "Channel"), "1");
  rec(good, slot("IOP1\\Enclosure\\Sensor0", "Temperature"), "41");
  rec(good, slot("IOP1\\Enclosure\\Sensor0", "FanRPM"), "4200");
  rec(good, slot("MV0\\Array1", "RAID_Mode"), "RAID1");
  rec(good, slot("MV0\\Array1", "Size"), "76319");
  rec(good, slot("MV0\\Channel0\\Disk0", "model"), "ST-1");
  rec(good, slot("MV0\\Channel0\\Disk0", "Cyls"), "16383");
  rec(good, slot("", "ReceiptorList"), "Ops <ops@example.com>,\"Smith, J\" <j@example.org>");
  rec(good, slot("GetEmailNoticeList", nullptr), "GetEmailNoticeList@0@2@256@257");
  rec(good, slot("GetReportNoticeList", nullptr), "GetReportNoticeList@0@1@530");
  rec(good, slot("GetVerifySchedule", nullptr), "GetVerifySchedule@0@1@2@0@22@0");
  // Two ReadEvent replies are queued in this order, one for each read the viewer makes.
  rec(good, slot("ReadEvent", nullptr), "ReadEvent@0@512@994730139@1@Disk@Disk 2 failed");
  rec(good, slot("ReadEvent", nullptr), "ReadEvent@255@256@1@994730000");
  seeds.push_back(good);
  // Malformed and extreme values: numbers out of range, negative statuses, and texts thousands of
  // bytes long.
  std::string odd;
  rec(odd, slot("IOP1", "ModuleList"), "BADAPPPPAAAAAAAAAAAAAAAAAB");
  rec(odd, slot("IOP1", "Quorlin"), "ABC");
  rec(odd, slot("IOP1\\Array0", "Size"), "-99999999999999999999");
  rec(odd, slot("IOP1\\Array0", "percent"), "101");
  rec(odd, slot("IOP1\\Channel0\\Disk0", "Timing_Mode"), "-2147483643");
  rec(odd, slot("IOP1\\Enclosure\\Sensor0", "Power5VStatus"), "-1");
  rec(odd, slot("MV0\\Array1", "Status"), "-2147483647");
  rec(odd, slot("MV0\\Channel0\\Disk0", "smart"), std::string(4000, 'S'));
  // 60000 commas come close to the largest length two bytes can carry.
  rec(odd, slot("", "ReceiptorList"), std::string(60000, ','));
  rec(odd, slot("GetEmailNoticeList", nullptr), "GetEmailNoticeList@0@23@256");
  rec(odd, slot("GetVerifySchedule", nullptr), "GetVerifySchedule@0@1@9@@");
  rec(odd, slot("ReadEvent", nullptr), "ReadEvent@255@256@99999999999@1");
  seeds.push_back(odd);
  // Sets a pane font and a saved token, and gives the SetSmart method a reply.
  std::string token;
  rec(token, slot("PaneFont", nullptr), std::string(60, '\x01'));
  rec(token, slot("UserProfile", nullptr), "admin@secret");
  rec(token, slot("SetSmart", nullptr), "SetSmart@0@1");
  seeds.push_back(token);
}
