// Fuzzes the console's small readers of outside text, one per input: the first byte picks the
// reader, the rest is the value, as long as the record that carries it may be. Where a reader has
// a writer, what it reads back from the writer's text must be what it read.
//   0 an event viewer's ReadEvent reply and its event record
//   1 a verify schedule's text
//   2 a notice list
//   3 a recipient list and each recipient's address
//   4 a server's address
//   5 the saved window placement ("WindowPos")
//   6 the saved outline path ("ActiveLeaf")
//   7 the local agent's token words (the registry's "Location")
//   8 a property in the node framework's letter form (GetBinaryProperty)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/document.h"
#include "console/core/pages/console/account_pages.h"
#include "console/core/pages/agent/agent_page.h"
#include "console/core/pages/iop/event_viewer.h"
#include "console/core/verify_schedule.h"
#include "console/core/virtual_folder.h"
#include "console/core/windows/frame_rules.h"
#include "console/core/windows/pane_rules.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_root.h"
#include "tests/fuzz/fuzz_seeds.h"

using namespace kelm;
using namespace kelm::console;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

plat::testing::TempRoot& Root() {
  static plat::testing::TempRoot root;
  return root;
}

constexpr const char* kAgentKey = "SOFTWARE\\Velkari Technology, Inc.\\Message Agent";

void EventReply(std::string_view v) {
  const pages::EventReply r = pages::ParseEventReply(v);
  if (r.kind == pages::EventReply::Record) check(r.row.description.size() <= v.size());
  (void)pages::MakeEventRow(v);
}

void Schedule(std::string_view v) {
  CVerifySchedule s;
  s.Parse(v);
  const std::string once = s.Format();
  CVerifySchedule again;
  check(again.Parse(once) == 1);
  check(again.Format() == once);
}

void NoticeList(std::string_view v) {
  std::array<bool, pages::kNoticeEvents.size()> marks{};
  if (!pages::ParseNoticeList(v, marks)) return;
  std::array<bool, pages::kNoticeEvents.size()> back{};
  check(pages::ParseNoticeList(pages::NoticeListText(marks), back));
  check(back == marks);
}

void Recipients(std::string_view v) {
  for (const std::string& r : pages::SplitRecipients(v)) {
    check(!r.empty() && r.size() <= v.size());
    (void)pages::MailAddressValid(r);
  }
  (void)pages::MailAddressValid(v);
}

void Address(std::string_view v) {
  const auto a = pages::ParseAddress(v);
  if (!a) return;
  check(pages::ParseAddress(pages::FormatAddress(*a)) == a);
}

void WindowPos(std::string_view v) {
  const auto p = ParseWindowPos(v);
  if (!p) return;
  check(p->normal.width() > 0 && p->normal.height() > 0);
  const auto back = ParseWindowPos(FormatWindowPos(*p));
  check(back && back->normal == p->normal && back->showCommand == p->showCommand);
}

void ActiveLeaf(std::string_view v) {
  const std::vector<std::string> below = ActiveLeafBelowRoot(v);
  check(below.size() <= kMaxActiveLeafDepth);
  for (const std::string& c : below) check(c.size() <= v.size());
}

void Location(std::string_view v) {
  Root();
  auto key = plat::reg::Key::create(plat::reg::Hive::LocalMachine, kAgentKey);
  check(key.ok());
  check(key->setBinary("Location", std::vector<std::uint8_t>(v.begin(), v.end())).ok());
  std::uint32_t w1 = 1, w2 = 1;
  CDremmoralDoc::ReadLocalToken(w1, w2);
  if (v.size() != 8) check(w1 == 0 && w2 == 0);
}

void Letters(std::string_view v) {
  CRootFolder node("n");
  node.SetLocalProperty("Serial", v);
  std::vector<std::uint8_t> bytes;
  const bool got = node.GetBinaryProperty("Serial", bytes);
  check(got == !node.GetProperty("Serial", "").empty());
  check(bytes.size() <= v.size() / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view v(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
    case 0: EventReply(v); break;
    case 1: Schedule(v); break;
    case 2: NoticeList(v); break;
    case 3: Recipients(v); break;
    case 4: Address(v); break;
    case 5: WindowPos(v); break;
    case 6: ActiveLeaf(v); break;
    case 7: Location(v); break;
    default: Letters(v); break;
  }
  return 0;
}

// Seeds: what the agent, the profile and the registry hold when all is well, and the edges of each.
void KelmFuzzSeeds(std::vector<std::string>& seeds) {
  auto add = [&seeds](int reader, const std::string& value) { seeds.push_back(std::string(1, char(reader)) + value); };
  for (const char* t : {"ReadEvent@0@512@994730139@1@Disk@Disk 2 failed@on channel 1", "ReadEvent@255@256@57@994730000",
                        "ReadEvent@7@1@2", "ReadEvent@0@", "ReadEvent@255@99999999999999999999@1@1"}) {
    add(0, t);
  }
  for (const char* t : {"0", "1@1@2@30", "1@2@6@23@59", "1@3@31@0@0", "1@4@65535", "1@5@24", "0@2@7@0@0", "1@9"}) add(1, t);
  for (const char* t : {"0", "2@256@257", "1@530", "22@256@257@258@512@513@523@514@515@516@524@521@522@517@518@519@520@525@526@527@528@529@530",
                        "23@256", "2@256"}) {
    add(2, t);
  }
  add(3, "Ops <ops@example.com>,\"Smith, J\" <j@example.org>,,<a@b.c>\n<x@y.z>");
  add(3, std::string(320, 'a') + "@" + std::string(300, 'b') + ".c");
  for (const char* t : {"10.0.0.1", "255.255.255.255", "256.1.1.1", "1.2.3", "01.2.3.4", "1.2.3.4.5"}) add(4, t);
  for (const char* t : {"0 1 -1 -1 -1 -1 10 20 810 620", "2 2 -1 -1 -1 -1 0 0 5 5", "0 3 1 1 1 1 10 10 1 1",
                        "0 1 -1 -1 -1 -1 -2147483648 0 2147483647 1"}) {
    add(5, t);
  }
  add(6, "/MyConsole/HOST7/Controller0/Array1");
  add(6, std::string(4096, '/'));
  add(7, std::string("\x01\x00\x00\x00\xff\xff\xff\xff", 8));
  add(7, "short");
  add(8, "BADAPPPP");
  add(8, "ABC");
  // A long value, so that the fuzzer's inputs may grow past any one field's usual size.
  add(8, std::string(1u << 16, 'P'));
}
