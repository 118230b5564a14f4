// kelm-bench-agent: 4100 queries of a component property through halvorn, over TCP and over the
// local channel, each against its own floor: a bare ping-pong of the same record with a second
// process, over loopback TCP and over a Unix socket pair (the agent is another process too, so
// both pay the same wake-ups). The four paths are measured in alternation, round by round, with
// the same placement: a pass with the client and the peer pinned to cores of their own, and a
// pass with both on one core. Each path gives its median, 99th and 99.9th percentiles and maximum.
// The last two lines, read by scripts, are the pinned cross-core pass: "tcp ratio:" (TCP query
// over its TCP floor) and "ratio:" (local channel over its floor).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "message/bench/bench_placement.h"
#include "tests/system/agent/agent_process.h"

using namespace kelm;
using namespace kelm::systest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 20000;
constexpr int kWarmUp = 500;

struct Figures {
  double p50, p99, p999, max;  // microseconds
};

double Percentile(const std::vector<double>& sorted, double q) {
  const auto i = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1));
  return sorted[i];
}

// Round trips of each path in alternation, round by round, so that a load that comes and goes on
// the machine falls on all alike.
std::vector<Figures> MeasureAlternating(const std::vector<std::function<bool()>>& paths) {
  for (int i = 0; i < kWarmUp; ++i)
    for (const auto& p : paths) p();
  std::vector<std::vector<double>> us(paths.size());
  for (auto& v : us) v.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const auto t0 = Clock::now();
      if (!paths[k]()) {
        std::fprintf(stderr, "a request failed\n");
        std::exit(1);
      }
      us[k].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  std::vector<Figures> out;
  for (auto& v : us) {
    std::sort(v.begin(), v.end());
    out.push_back({Percentile(v, 0.5), Percentile(v, 0.99), Percentile(v, 0.999), v.back()});
  }
  return out;
}

// A second process that sends every record back as a final reply, one send each.
pid_t StartEcho(plat::UniqueFd theirs, plat::UniqueFd& mine) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  mine.reset();
  MessageDecoder d;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(theirs.get(), buf, sizeof buf, 0);
    if (n <= 0) ::_exit(0);
    d.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    CMessage m;
    while (d.Next(m) == DecodeStatus::kOk) {
      m.status = kStatusFinal;
      const std::string out = EncodeMessage(m);
      if (::send(theirs.get(), out.data(), out.size(), MSG_NOSIGNAL) <= 0) ::_exit(0);
    }
  }
}

// A connected loopback TCP pair, both ends without Nagle's delay, as the agent's and the client's.
bool TcpPair(plat::UniqueFd& a, plat::UniqueFd& b) {
  plat::UniqueFd l(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(l.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l.get(), 1) != 0 ||
      ::getsockname(l.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  a = plat::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(a.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  b = plat::UniqueFd(::accept4(l.get(), nullptr, nullptr, SOCK_CLOEXEC));
  const int one = 1;
  ::setsockopt(a.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(b.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return b.valid();
}

// The floor's round trip: the record out, its echo back.
struct Floor {
  plat::UniqueFd fd;
  pid_t pid = -1;
  std::string record = EncodeMessage(CMessage(kReqQuery, 1, kStatusRequest, "Model"));
  MessageDecoder replies;
  bool RoundTrip() {
    if (::send(fd.get(), record.data(), record.size(), MSG_NOSIGNAL) <= 0) return false;
    CMessage m;
    char buf[65536];
    while (replies.Next(m) != DecodeStatus::kOk) {
      const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
      if (n <= 0) return false;
      replies.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    return true;
  }
  ~Floor() {
    if (pid <= 0) return;
    ::shutdown(fd.get(), SHUT_RDWR);
    ::waitpid(pid, nullptr, 0);
  }
};

}  // namespace

int main() {
  AgentRoot root({AgentRoot::lib("libkelmtestcomponent.so")});
  if (AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-i", "admin", "secret", "-s"}) != 0) return 1;
  AgentProcess agent(root, {"-win98"});
  if (!agent.ready()) return std::fprintf(stderr, "halvorn did not start\n"), 1;

  auto tcp = agent.Tcp();
  auto local = agent.Local();
  if (!tcp || !local) return std::fprintf(stderr, "cannot connect\n"), 1;
  local->Send(CMessage(kReqComOpen, 0, 0, ""));
  local->WaitNotification(kNotifyNotLoggedOn);
  auto token = ReadLocalToken();
  if (tcp->Logon("admin", "secret") != 800 || !token ||
      local->Logon("admin", "secret", token->first, token->second) != 800 ||
      tcp->Result(kReqChangeFolder, "TEST_RAID") != 800 || local->Result(kReqChangeFolder, "TEST_RAID") != 800)
    return std::fprintf(stderr, "logon failed\n"), 1;

  auto query = [](AgentClient& c) {
    return [&c] {
      auto got = c.Request(kReqQuery, "Model");
      return got.size() == 2 && got[1].status == kStatusFinal;
    };
  };

  Floor unixFloor, tcpFloor;
  {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
    unixFloor.fd = plat::UniqueFd(pair[0]);
    unixFloor.pid = StartEcho(plat::UniqueFd(pair[1]), unixFloor.fd);
    plat::UniqueFd theirs;
    if (!TcpPair(tcpFloor.fd, theirs)) return std::fprintf(stderr, "no loopback pair\n"), 1;
    tcpFloor.pid = StartEcho(std::move(theirs), tcpFloor.fd);
    if (unixFloor.pid < 0 || tcpFloor.pid < 0) return 1;
  }

  const std::vector<std::function<bool()>> paths = {[&] { return unixFloor.RoundTrip(); }, query(*local),
                                                    [&] { return tcpFloor.RoundTrip(); }, query(*tcp)};
  const char* names[] = {"floor: Unix ping-pong", "agent over the local channel", "floor: TCP ping-pong",
                         "agent over TCP"};
  double localRatio = 0, tcpRatio = 0;
  for (const bench::Placement& pass : bench::Passes()) {
    const bool pinned = bench::PinTask(0, pass.client) && bench::PinProcess(agent.pid(), pass.server) &&
                        bench::PinProcess(unixFloor.pid, pass.server) && bench::PinProcess(tcpFloor.pid, pass.server);
    bench::PrintPlacement(pass);
    if (!pinned) std::printf("(the placement could not be set: figures as the scheduler left them)\n");
    const std::vector<Figures> f = MeasureAlternating(paths);
    std::printf("%-30s %10s %10s %10s %10s\n", "path", "p50 (us)", "p99 (us)", "p99.9 (us)", "max (us)");
    for (std::size_t k = 0; k < f.size(); ++k)
      std::printf("%-30s %10.1f %10.1f %10.1f %10.1f\n", names[k], f[k].p50, f[k].p99, f[k].p999, f[k].max);
    localRatio = f[1].p50 / f[0].p50;
    tcpRatio = f[3].p50 / f[2].p50;
    std::printf("%s: local %.2f x its floor, TCP %.2f x its floor (medians)\n", pass.name, localRatio, tcpRatio);
  }
  // The cross-core pass is the last one.
  std::printf("tcp ratio: %.2f\n", tcpRatio);
  std::printf("ratio: %.2f\n", localRatio);
  return 0;
}
