// kelm-bench-relay: the latency of a 4100 query of a volatile component property at the real
// agent, four ways in one run: straight to the agent, through a bare byte-forwarding relay
// (one thread, blocking reads and writes: the floor for any relay), through a bare relay that
// sends the agent the sequence pellwick sends for each forwarded request (the logon selection,
// one change of folder per path step, the query, each awaited in turn: the floor for a relay that
// shares one link among consoles), and through pellwick. Then a query that pellwick answers from
// its own copy of the tree, against the same query through the bare relay. Every pass has the
// same placement for the relays and pellwick: a pass with the client, the relay and the agent
// each pinned to a core of its own, and a pass with all on one core. pellwick's CPU time per
// 1,000 forwarded queries is reported, and its idle CPU time with 1,000 agents connected and no
// console. The "ratio:" line is pellwick's forwarded query over the bare relay's sequence; the
// line after it, the query from pellwick's copy over the bare relay; both of the pinned
// cross-core pass.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "agent/crypto/logon_token.h"
#include "message/bench/bench_placement.h"
#include "tests/system/agent/agent_process.h"
#include "tests/system/msgserver/many_agents.h"
#include "tests/system/msgserver/pellwick_process.h"

using namespace kelm;
using namespace kelm::systest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5000;
constexpr int kWarmUp = 300;

template <class F>
double MedianUs(F roundTrip) {
  for (int i = 0; i < kWarmUp; ++i) roundTrip();
  std::vector<double> us;
  us.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    const auto t0 = Clock::now();
    if (!roundTrip()) {
      std::fprintf(stderr, "a request failed\n");
      std::exit(1);
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::nth_element(us.begin(), us.begin() + kRounds / 2, us.end());
  return us[kRounds / 2];
}

// Two paths measured in alternation, round by round, so that a load that comes and goes on the
// machine falls on both alike: the two medians.
template <class F, class G>
std::pair<double, double> MedianPairUs(F first, G second) {
  for (int i = 0; i < kWarmUp; ++i) first(), second();
  std::vector<double> a, b;
  a.reserve(kRounds);
  b.reserve(kRounds);
  auto timed = [](auto& f, std::vector<double>& into) {
    const auto t0 = Clock::now();
    if (!f()) {
      std::fprintf(stderr, "a request failed\n");
      std::exit(1);
    }
    into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  };
  for (int i = 0; i < kRounds; ++i) {
    timed(first, a);
    timed(second, b);
  }
  std::nth_element(a.begin(), a.begin() + kRounds / 2, a.end());
  std::nth_element(b.begin(), b.begin() + kRounds / 2, b.end());
  return {a[kRounds / 2], b[kRounds / 2]};
}

plat::UniqueFd Listen(std::uint16_t& port) {
  plat::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 1) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return plat::UniqueFd();
  port = ntohs(a.sin_port);
  return fd;
}

plat::UniqueFd ConnectTo(std::uint16_t port) {
  plat::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return plat::UniqueFd();
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Copies whatever is readable on one side to the other, blocking, until either side closes.
void BareRelay(plat::UniqueFd listener, std::uint16_t agentPort, std::atomic<pid_t>* tid) {
  *tid = ::gettid();
  plat::UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  plat::UniqueFd agent = ConnectTo(agentPort);
  if (!client.valid() || !agent.valid()) return;
  int one = 1;
  ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char buf[65536];
  pollfd p[2] = {{client.get(), POLLIN, 0}, {agent.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(p, 2, -1) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::send(p[1 - i].fd, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
        if (w <= 0) return;
        off += w;
      }
    }
  }
}

// Takes each record of its one client and carries it out on its own link to the agent as the
// message server's sequence: the client's logon selected by key, the path to the controller step
// by step, then the record itself, whose replies go back to the client under the client's id.
void SequencingRelay(plat::UniqueFd listener, std::uint16_t agentPort, std::atomic<pid_t>* tid) {
  *tid = ::gettid();
  plat::UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  auto agent = AgentClient::Tcp(agentPort);
  if (!client.valid() || !agent) return;
  int one = 1;
  ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const auto logon = agent->Request(kReqLogon, crypto::LogonText(0, 0, crypto::BuildLogonToken("admin", "secret")));
  if (logon.size() != 2 || logon[0].text.rfind("logon ", 0) != 0) return;
  const std::string select = "user " + logon[0].text.substr(6);
  MessageDecoder in;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(client.get(), buf, sizeof buf, 0);
    if (n <= 0) return;
    in.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    CMessage m;
    while (in.Next(m) == DecodeStatus::kOk) {
      std::string out;
      bool ok = agent->Result(kReqLogon, select) == 800;
      for (const char* step : {"\\", "TEST_RAID", "Controller0"}) ok = ok && agent->Result(kReqChangeFolder, step) == 800;
      if (ok) {
        for (CMessage r : agent->Request(m.code, m.text)) {
          r.id = m.id;
          AppendMessage(out, r);
        }
      } else {
        AppendMessage(out, CMessage(m.code, m.id, kStatusFinal, "801@Error"));
      }
      if (::send(client.get(), out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return;
    }
  }
}

// Logs on and walks to the controller that holds the volatile property.
bool Prepare(AgentClient& c, const std::vector<std::string>& steps) {
  for (const auto& s : steps)
    if (s == "logon" ? c.Logon("admin", "secret") != 800 : c.Result(kReqChangeFolder, s) != 800) return false;
  return true;
}

// pellwick's idle CPU time with this many agents connected and no console, in CPU seconds per
// second; negative when it cannot be measured here.
double IdleWithAgents(int agents) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_max < static_cast<rlim_t>(agents) + 256) return -1;
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  AgentRoot root({});
  ManyAgents many(root.port(plat::paths::kAgentPort), agents);
  if (!many.ok()) return -1;
  PellwickProcess server(root);
  if (!server.ready()) return -1;
  {
    auto console = server.Console();
    if (!console ||
        AnnounceUntilListed(root.port(plat::paths::kAgentAnnouncePort), agents, *console) !=
            static_cast<std::size_t>(agents))
      return -1;
  }
  // The console gone, a moment for its leaving; then the server alone with its agents.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double c0 = bench::CpuSeconds(server.pid());
  const auto t0 = Clock::now();
  // Ten seconds: the kernel counts CPU time in hundredths of a second.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  return (bench::CpuSeconds(server.pid()) - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  double ratio = 0, copyRatio = 0;
  const std::vector<int> allowed = bench::AllowedCpus();
  {
    AgentRoot root({AgentRoot::lib("libkelmtestcomponent.so")});
    if (AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-i", "admin", "secret", "-s"}) != 0) return 1;
    PellwickProcess server(root);
    AgentProcess agent(root, {"-win98"});
    if (!agent.ready() || !server.ready()) return std::fprintf(stderr, "halvorn or pellwick did not start\n"), 1;

    const std::uint16_t agentPort = root.port(plat::paths::kAgentPort);
    std::atomic<pid_t> relayTid{0}, sequencingTid{0};
    std::uint16_t relayPort = 0;
    plat::UniqueFd listener = Listen(relayPort);
    if (!listener.valid()) return 1;
    std::thread relay(BareRelay, std::move(listener), agentPort, &relayTid);
    std::uint16_t sequencingPort = 0;
    plat::UniqueFd sequencingListener = Listen(sequencingPort);
    if (!sequencingListener.valid()) return 1;
    std::thread sequencing(SequencingRelay, std::move(sequencingListener), agentPort, &sequencingTid);
    // A failure below leaves the relays blocked on their links: they are let go, so that the
    // return still ends the agent and the server.
    struct LetGo {
      std::thread& a;
      std::thread& b;
      ~LetGo() {
        if (a.joinable()) a.detach();
        if (b.joinable()) b.detach();
      }
    } letGo{relay, sequencing};
    auto sequenced = AgentClient::Tcp(sequencingPort);
    if (!sequenced) return std::fprintf(stderr, "cannot connect\n"), 1;

    auto direct = agent.Tcp();
    auto relayed = AgentClient::Tcp(relayPort);
    auto console = server.Console();
    if (!direct || !relayed || !console) return std::fprintf(stderr, "cannot connect\n"), 1;
    // The console waits until the server has the agent's folder.
    std::string host;
    for (int i = 0; i < 400 && host.empty(); ++i) {
      for (const auto& e : console->List())
        if (e.find("@o--@") != std::string::npos) host = e.substr(0, e.find('@'));
      if (host.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (host.empty()) return std::fprintf(stderr, "pellwick did not find the agent\n"), 1;
    const std::vector<std::string> walk = {"logon", "TEST_RAID", "Controller0"};
    if (!Prepare(*direct, walk) || !Prepare(*relayed, walk) ||
        !Prepare(*console, {host, "logon", "TEST_RAID", "Controller0"}))
      return std::fprintf(stderr, "logon or change folder failed\n"), 1;
    while (!relayTid.load() || !sequencingTid.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    auto query = [](AgentClient& c, const char* name) {
      return [&c, name] {
        auto got = c.Request(kReqQuery, name);
        return got.size() == 2 && got[0].text.rfind(std::string(name) + "@", 0) == 0 && got[1].text == "800@Functional";
      };
    };
    auto place = [&](const bench::Placement& pass, bool sequencingToo) {
      const bool ok = bench::PinTask(0, pass.client) && bench::PinTask(relayTid, pass.server) &&
                      (!sequencingToo || bench::PinTask(sequencingTid, pass.server)) &&
                      bench::PinProcess(server.pid(), pass.server) &&
                      bench::PinProcess(agent.pid(), pass.third);
      bench::PrintPlacement(pass);
      if (!ok) std::printf("(the placement could not be set: figures as the scheduler left them)\n");
    };
    const auto passes = bench::Passes();
    for (const bench::Placement& pass : passes) {
      place(pass, true);
      const double d = MedianUs(query(*direct, "EventCount"));
      const double b = MedianUs(query(*relayed, "EventCount"));
      // The two the ratio compares are measured in alternation; the CPU time each relay spends.
      const double p0 = bench::CpuSeconds(server.pid()), s0 = bench::CpuSeconds(::getpid(), sequencingTid);
      const auto [s, p] = MedianPairUs(query(*sequenced, "EventCount"), query(*console, "EventCount"));
      const double perThousand = 1000.0 / (kRounds + kWarmUp);
      const double pCpu = (bench::CpuSeconds(server.pid()) - p0) * perThousand;
      const double sCpu = (bench::CpuSeconds(::getpid(), sequencingTid) - s0) * perThousand;
      std::printf("%-44s %14s\n", "path of a 4100 query", "median (us)");
      std::printf("%-44s %14.1f\n", "straight to the agent", d);
      std::printf("%-44s %14.1f\n", "bare blocking byte relay", b);
      std::printf("%-44s %14.1f\n", "bare relay sending pellwick's 5 records", s);
      std::printf("%-44s %14.1f\n", "pellwick", p);
      std::printf("CPU per 1,000 forwarded queries: pellwick %.1f ms, the bare sequencing relay %.1f ms\n",
                  pCpu * 1000, sCpu * 1000);
      ratio = p / s;
      std::printf("%s: pellwick %.2f x the bare relay's sequence\n", pass.name, ratio);
    }
    sequenced.reset();
    sequencing.join();

    // A property that does not change by itself: pellwick answers it from its copy.
    const auto relayedUp = relayed->Request(kReqChangeFolder, "..");
    const auto consoleUp = console->Request(kReqChangeFolder, "..");
    if (relayedUp.empty() || relayedUp.back().text.rfind("800@", 0) != 0 || consoleUp.empty() ||
        consoleUp.back().text.rfind("800@", 0) != 0) {
      std::fprintf(stderr, "change folder failed: through the bare relay %s, through pellwick %s\n",
                   relayedUp.empty() ? "no answer" : relayedUp.back().text.c_str(),
                   consoleUp.empty() ? "no answer" : consoleUp.back().text.c_str());
      for (const CMessage& n : console->notifications())
        std::fprintf(stderr, "pellwick's notification %d: %s\n", n.code, n.text.c_str());
      return 1;
    }
    for (const bench::Placement& pass : passes) {
      place(pass, false);
      const auto [bc, pc] = MedianPairUs(query(*relayed, "Model"), query(*console, "Model"));
      std::printf("%-44s %14.1f\n", "bare relay, a fixed property", bc);
      std::printf("%-44s %14.1f\n", "pellwick from its copy, a fixed property", pc);
      copyRatio = pc / bc;
      std::printf("%s: pellwick from its copy %.2f x the bare relay\n", pass.name, copyRatio);
    }
    relayed.reset();
    relay.join();
    // Pinned no more: the idle server below is the scheduler's.
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int c : allowed) CPU_SET(c, &all);
    (void)::sched_setaffinity(0, sizeof all, &all);
  }
  const double idle = IdleWithAgents(1000);
  if (idle < 0)
    std::printf("pellwick idle with 1,000 agents and no console: not measured (descriptors or addresses short)\n");
  else
    std::printf("pellwick idle with 1,000 agents and no console: %.2f ms CPU per second\n", idle * 1000);
  // The pinned cross-core pass, last of each.
  std::printf("ratio: %.2f\n", ratio);
  std::printf("ratio from its copy: %.2f\n", copyRatio);
  return 0;
}
