// Scale: 1,000 agents on loopback addresses (127.0.x.y), served by one light fake agent on a
// thread of this test, and 100 consoles, each logged on at one agent, on one pellwick. Every agent appears in a console's root
// listing and a request to each is relayed. The server's resident memory and CPU time per second,
// idle and under the relay load, are reported (test properties and standard output).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/system/msgserver/many_agents.h"
#include "tests/system/msgserver/pellwick_process.h"

namespace kelm::systest {
namespace {

constexpr int kAgents = 1000;
constexpr int kConsoles = 100;

long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// User plus system CPU time of the process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST(Scale, AThousandAgentsAndAHundredConsolesOnOneServer) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_max < 4096)
    GTEST_SKIP() << "the descriptor limit (" << files.rlim_max << ") is too low for 1,000 agents and 100 consoles";
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  AgentRoot root({});
  ManyAgents agents(root.port(plat::paths::kAgentPort), kAgents);
  ASSERT_TRUE(agents.ok()) << "cannot listen on the loopback addresses";
  PellwickProcess server(root);
  ASSERT_TRUE(server.ready());

  auto console = server.Console();
  ASSERT_TRUE(console);
  const std::size_t seen = AnnounceUntilListed(root.port(plat::paths::kAgentAnnouncePort), kAgents, *console);
  ASSERT_EQ(seen, static_cast<std::size_t>(kAgents));

  std::vector<std::unique_ptr<AgentClient>> consoles;
  for (int k = 0; k < kConsoles; ++k) {
    consoles.push_back(server.Console());
    ASSERT_TRUE(consoles.back());
    // Logged on at an agent, as a console is before it works there: consoles without any logon
    // may hold only half of the server's places.
    AgentClient& c = *consoles.back();
    ASSERT_EQ(c.Result(kReqChangeFolder, "host" + std::to_string(k)), 800) << k;
    ASSERT_EQ(c.Logon("admin", "secret"), 800) << k;
    ASSERT_EQ(c.Result(kReqChangeFolder, "\\"), 800) << k;
  }
  EXPECT_EQ(Folders(consoles.back()->List()).size(), static_cast<std::size_t>(kAgents));

  const double idle0 = CpuSeconds(server.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idlePerSecond = CpuSeconds(server.pid()) - idle0;
  const long idleKb = ResidentKb(server.pid());

  // A request relayed to every agent, spread over the consoles, each console on its own thread.
  const double load0 = CpuSeconds(server.pid());
  const auto t0 = std::chrono::steady_clock::now();
  std::atomic<int> relayed{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < kConsoles; ++k) {
    workers.emplace_back([&, k] {
      AgentClient& c = *consoles[k];
      for (int n = k; n < kAgents; n += kConsoles) {
        if (c.Result(kReqChangeFolder, "host" + std::to_string(n)) != 800) continue;
        auto got = c.Request(kReqQuery, "Status");
        if (got.size() == 2 && got[0].text == "Status@prv@OK" && got[1].text == "800@Functional") ++relayed;
        c.Result(kReqChangeFolder, "\\");
      }
    });
  }
  for (auto& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double loadPerSecond = (CpuSeconds(server.pid()) - load0) / seconds;
  const long loadKb = ResidentKb(server.pid());
  EXPECT_EQ(relayed.load(), kAgents);

  std::printf("pellwick with %d agents and %d consoles: idle %ld kB resident, %.3f CPU s/s; "
              "relaying %d requests in %.2f s: %ld kB resident, %.3f CPU s/s\n",
              kAgents, kConsoles, idleKb, idlePerSecond, kAgents, seconds, loadKb, loadPerSecond);
  ::testing::Test::RecordProperty("idle_rss_kb", std::to_string(idleKb));
  ::testing::Test::RecordProperty("load_rss_kb", std::to_string(loadKb));
}

}  // namespace
}  // namespace kelm::systest
