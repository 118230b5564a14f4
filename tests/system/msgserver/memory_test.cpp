// pellwick's memory under one console that sends large records: behind a call that waits, the
// server holds no more than the console's share of queued request text plus a small constant;
// through many agents in turn, no agent's connection keeps a copy of what passed; and all of it
// is given back when the console goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "message/message.h"
#include "message/message_codec.h"
#include "tests/system/agent/agent_process.h"
#include "tests/system/msgserver/many_agents.h"
#include "tests/system/msgserver/pellwick_process.h"
#include "tests/system/eventually.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELM_ASAN 1
#endif
#endif

namespace kelm::systest {
namespace {

using Clock = std::chrono::steady_clock;

// The server's caps as configured by default (DocOptions): bytes of request text queued for one
// console, and for all of them.
constexpr long kConsoleCapKb = 8L << 10;
constexpr long kServerCapKb = 256L << 10;
#ifdef KELM_ASAN
// The sanitizer keeps freed blocks in a quarantine (256 MiB by default) to catch late uses. A
// record refused costs no allocation, so the quarantine sees nothing of the refused ones; it
// holds the smaller buffers the input outgrew on the way to its first large record, and what the
// console had queued once the console goes: at most its share.
constexpr long kSlackKb = 8L << 10;
constexpr long kKeptAfterKb = kConsoleCapKb + kSlackKb;
#else
// What the server may hold besides the console's queue: the record being read, the one decoded
// from it, the replies going out, the allocator's slack.
constexpr long kSlackKb = 6L << 10;
constexpr long kKeptAfterKb = kSlackKb;
#endif

long StatusKb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

// Once the console has gone, the server's resident memory comes back to the baseline within
// what may stay (read again while it is still on its way, for a bounded time).
void ExpectReturnsToBase(pid_t pid, long baseKb) {
  long afterKb = 0;
  eventually([&] { return (afterKb = StatusKb(pid, "VmRSS")) - baseKb <= kKeptAfterKb; }, std::chrono::seconds(5),
             std::chrono::milliseconds(25));
  std::printf("pellwick: %ld kB once the console is gone\n", afterKb);
  EXPECT_LE(afterKb - baseKb, kKeptAfterKb);
}

// The agent stopped and started again, whatever the test's end.
struct Stopped {
  explicit Stopped(pid_t p) : pid(p) { ::kill(pid, SIGSTOP); }
  ~Stopped() { ::kill(pid, SIGCONT); }
  pid_t pid;
};

TEST(ServerMemory, OneConsolesLargeRecordsBehindAWaitingCallStayWithinItsShare) {
  AgentRoot root({AgentRoot::lib("libkelmtestcomponent.so")});
  ASSERT_EQ(AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-i", "admin", "secret", "-s"}), 0);
  AgentProcess agent(root, {"-win98"});
  ASSERT_TRUE(agent.ready());
  PellwickProcess server(root);
  ASSERT_TRUE(server.ready());
  auto console = server.Console();
  ASSERT_TRUE(console);
  std::vector<std::string> folders;
  eventually([&] { return !(folders = Folders(console->List())).empty(); }, std::chrono::seconds(10),
             std::chrono::milliseconds(25));
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_EQ(console->Result(kReqChangeFolder, folders[0]), 800);
  ASSERT_EQ(console->Logon("admin", "secret"), 800);
  ASSERT_TRUE(console->Cd("TEST_RAID"));
  // Warm: one call through the agent, so the server's own working set is in the baseline.
  ASSERT_FALSE(console->Request(kReqInvoke, "Missing@warm").empty());

  const long baseKb = StatusKb(server.pid(), "VmRSS");
  ASSERT_GT(baseKb, 0);
  {
    Stopped stopped(agent.pid());
    // The call that waits: the agent no longer answers, so what follows queues behind it.
    ASSERT_TRUE(console->Send(CMessage(kReqInvoke, 1, kStatusRequest, "Missing@wait")));
    constexpr int kRecords = 400;
    const std::string text = "Missing@" + std::string(kMaxTextBytes - 16, 'r');
    std::thread sender([&] {
      for (int i = 0; i < kRecords; ++i)
        if (!console->Send(CMessage(kReqInvoke, 2 + i, kStatusRequest, text))) return;
    });
    // Every record beyond the console's share is refused at once; the rest wait with the call.
    const long queued = (kConsoleCapKb << 10) / static_cast<long>(text.size());
    const long refusalsDue = kRecords - queued;
    long refused = 0;
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (refused < refusalsDue && Clock::now() < end) {
      const auto m = console->Next(2000);
      if (m && m->status == kStatusFinal && ParseResultCode(m->text) == kResultError) ++refused;
    }
    sender.join();
    EXPECT_EQ(refused, refusalsDue);
    const long rssKb = StatusKb(server.pid(), "VmRSS");
    const long peakKb = StatusKb(server.pid(), "VmHWM");
    std::printf("pellwick: base %ld kB, after %d records of %zu bytes %ld kB, peak %ld kB\n", baseKb, kRecords,
                text.size(), rssKb, peakKb);
    EXPECT_LE(peakKb - baseKb, kConsoleCapKb + kSlackKb) << "the server's cap is " << kServerCapKb << " kB";
    console.reset();
  }
  // The console went with its queue: the memory returns.
  ExpectReturnsToBase(server.pid(), baseKb);
}

TEST(ServerMemory, LargeRequestsForwardedToManyAgentsInTurnLeaveNothingBehind) {
  constexpr int kAgents = 24;
#ifdef KELM_ASAN
  // What is measured here is what stays held, not what passes: the sanitizer's quarantine of freed
  // blocks (which would fill with the copies each request makes and frees) is kept small for the
  // server, so that what remains is what the server itself holds.
  struct QuarantineSmall {
    QuarantineSmall() {
      const char* prior = std::getenv("ASAN_OPTIONS");
      if (prior) saved = prior;
      had = prior != nullptr;
      ::setenv("ASAN_OPTIONS", (saved + (had ? ":" : "") + "quarantine_size_mb=1").c_str(), 1);
    }
    ~QuarantineSmall() { had ? (void)::setenv("ASAN_OPTIONS", saved.c_str(), 1) : (void)::unsetenv("ASAN_OPTIONS"); }
    std::string saved;
    bool had = false;
  } quarantine;
#endif
  AgentRoot root({});
  ManyAgents agents(root.port(plat::paths::kAgentPort), kAgents);
  ASSERT_TRUE(agents.ok()) << "cannot listen on the loopback addresses";
  PellwickProcess server(root);
  ASSERT_TRUE(server.ready());
  auto console = server.Console();
  ASSERT_TRUE(console);
  ASSERT_EQ(AnnounceUntilListed(root.port(plat::paths::kAgentAnnouncePort), kAgents, *console),
            static_cast<std::size_t>(kAgents));
  const std::string text = "Rebuild@" + std::string(kMaxTextBytes - 16, 'r');
  // Warm: one such request, so that the baseline holds what any one of them leaves.
  ASSERT_EQ(console->Result(kReqChangeFolder, "host0"), 800);
  ASSERT_EQ(console->Result(kReqInvoke, text), 800);
  ASSERT_EQ(console->Result(kReqChangeFolder, "\\"), 800);
  const long baseKb = StatusKb(server.pid(), "VmRSS");
  ASSERT_GT(baseKb, 0);

  for (int n = 1; n < kAgents; ++n) {
    ASSERT_EQ(console->Result(kReqChangeFolder, "host" + std::to_string(n)), 800) << n;
    ASSERT_EQ(console->Result(kReqInvoke, text), 800) << n;
    ASSERT_EQ(console->Result(kReqChangeFolder, "\\"), 800) << n;
  }
  const long rssKb = StatusKb(server.pid(), "VmRSS");
  std::printf("pellwick: base %ld kB, after a request of %zu bytes to each of %d agents %ld kB\n", baseKb,
              text.size(), kAgents, rssKb);
  // One request at a time was in flight: what each left would add up here.
  EXPECT_LE(rssKb - baseKb, kKeptAfterKb);
  console.reset();
  ExpectReturnsToBase(server.pid(), baseKb);
}

}  // namespace
}  // namespace kelm::systest
