// An agent's bytes to the message server: the opening exchange, replies to the requests consoles
// have forwarded, notifications and their rewriting, time-outs and late replies. Whatever the
// agent sends, the server stays up, a console only ever gets well-formed records that are either
// notifications or answers under its own identifiers, and closing leaves nothing queued.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "message/message_codec.h"
#include "msgserver/agent_conn.h"
#include "msgserver/pellwick_doc.h"
#include "platform/base/unique_fd.h"
#include "platform/loop/event_loop.h"
#include "platform/testing/manual_clock.h"
#include "tests/fuzz/fuzz_seeds.h"

using namespace kelm;
using namespace kelm::msgserver;

namespace {

constexpr std::int64_t kWall = 1000000000;
// The first agent of a document seeds its identifiers here; the opening takes the next one.
constexpr std::int32_t kOpeningId = static_cast<std::int32_t>(kWall + 100003 + 1);

// The agent's and the console's ends are plain sockets of the harness. Each is closed by the
// harness only after the server has closed its own end, and with a reset: the server's socket is
// then gone at once instead of waiting out TIME_WAIT, so that inputs without number never run the
// host out of ports.
void closeWithReset(plat::UniqueFd& fd) {
  if (!fd) return;
  const linger now{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  fd.reset();
}

struct Peer {
  plat::ManualClock clock{kWall};
  std::unique_ptr<plat::EventLoop> loop;
  int listenFd = -1;
  std::uint16_t port = 0;
};

Peer& peer() {
  static Peer* p = [] {
    auto* q = new Peer;
    auto loop = plat::makeEpollLoop(q->clock);
    if (!loop) std::abort();
    q->loop = std::move(*loop);
    q->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (q->listenFd < 0 || ::bind(q->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(q->listenFd, 16) != 0 || ::getsockname(q->listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    q->port = ntohs(a.sin_port);
    return q;
  }();
  return *p;
}

// One side of the harness: bytes for the server wait in `out` until its socket takes them; what
// the server sends is gathered in `in` (or dropped).
struct End {
  plat::UniqueFd fd;
  std::string out;
  std::string* in = nullptr;
  void pump() {
    if (!fd) return;
    while (!out.empty()) {
      const ssize_t n = ::send(fd.get(), out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      out.erase(0, static_cast<std::size_t>(n));
    }
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      if (in) in->append(buf, static_cast<std::size_t>(n));
    }
  }
};

// Turns of the server's loop, each followed by the harness's ends moving their bytes.
void turn(Peer& p, End& agent, End& console, int turns, int waitMs = 0) {
  for (int i = 0; i < turns; ++i) {
    agent.pump();
    console.pump();
    p.loop->runOnce(waitMs);
  }
  agent.pump();
  console.pump();
}

// What the console asks, one request after each piece the agent sends.
struct Ask {
  std::int32_t code;
  const char* text;
};
constexpr Ask kScript[] = {
    {kReqListRights, ""},       {kReqChangeFolder, "H"},  {kReqListRights, ""},   {kReqLogon, "logon 1 2@x"},
    {kReqQuery, "."},           {kReqChangeFolder, "C"},  {kReqQuery, "T"},       {kReqSetProperty, "N@1"},
    {kReqInvoke, "M@1"},        {kReqRefresh, ""},        {kReqChangeFolder, ".."}, {kReqQuery, "S"},
    {kReqChangeFolder, "\\"},   {kReqListRights, ""},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Peer& p = peer();
  p.clock.setWall(kWall);
  std::string toConsole;
  std::set<std::int32_t> asked;
  End agent, console;
  console.in = &toConsole;
  {
    DocOptions o;
    o.loop = p.loop.get();
    o.clock = &p.clock;
    o.hostName = "srv";
    o.hostAddress = "127.0.0.1";
    o.agentPort = p.port;
    o.consolePort = 0;
    o.beaconPort = 0;
    o.listenHost = "127.0.0.1";
    o.serverAnnouncePort = 9;
    o.broadcastAddress = "127.0.0.1";
    CPellwickDoc doc(std::move(o));
    doc.Start();
    // The server connects to its own agent at the start; the connect is on loopback, so a few
    // thousand turns of at most a millisecond each are more than a loaded host ever needs.
    for (int i = 0; i < 5000 && !agent.fd; ++i) {
      p.loop->runOnce(1);
      agent.fd.reset(::accept4(p.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    }
    if (!agent.fd) std::abort();
    console.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(doc.ConsolePort());
    if (!console.fd || ::connect(console.fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    for (int i = 0; i < 5000 && doc.Users().empty(); ++i) turn(p, agent, console, 1, 1);
    if (doc.Users().empty()) std::abort();

    // The first byte sets the size of the pieces the agent's bytes arrive in.
    const std::size_t chunk = 1 + data[0] % 256;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t step = 0;
    for (std::size_t at = 0; at < in.size(); at += chunk, ++step) {
      agent.out.append(in.substr(at, chunk));
      turn(p, agent, console, 4);
      if (step < std::size(kScript)) {
        const std::int32_t id = 1 + static_cast<std::int32_t>(step);
        asked.insert(id);
        console.out += EncodeMessage(CMessage(kScript[step].code, id, kStatusRequest, kScript[step].text));
      }
      turn(p, agent, console, 4);
      if (step % 8 == 7) {
        p.clock.advanceSeconds(25);
        doc.OnTimerTick();
      }
    }
    turn(p, agent, console, 20);
    doc.Close();
    turn(p, agent, console, 10);
    if (doc.QueuedBytes()->used() != 0) std::abort();
  }
  turn(p, agent, console, 4);
  closeWithReset(agent.fd);
  closeWithReset(console.fd);

  MessageDecoder d;
  d.Feed(toConsole);
  CMessage m;
  DecodeStatus s;
  while ((s = d.Next(m)) == DecodeStatus::kOk) {
    if (m.status != kStatusNotify && !asked.count(m.id)) std::abort();
  }
  if (s == DecodeStatus::kInvalid) std::abort();
  return 0;
}

// Seeds: an agent that opens, then answers the forwarded sequences as a real one would, with a
// notification among them; and one that answers the opening late and out of order.
void KelmFuzzSeeds(std::vector<std::string>& seeds) {
  auto rep = [](std::string& s, std::int32_t code, std::int32_t id, std::int32_t status, const std::string& text) {
    AppendMessage(s, CMessage(code, id, status, text));
  };
  const std::int32_t o = kOpeningId;
  std::string a(1, '\x3F');
  rep(a, kReqChangeFolder, o, kStatusFinal, "800@Functional");
  rep(a, 8195, 77, kStatusNotify, "\\");
  rep(a, kReqQuery, o, kStatusPartial, ".@H@o--@2");
  rep(a, kReqQuery, o, kStatusFinal, "800@Functional");
  rep(a, kReqQuery, o, kStatusFinal, "803@Not found");
  // The first forwarded sequence: the selection, the step to the root, the listing.
  const std::int32_t f = o + 1;
  rep(a, kReqLogon, f, kStatusFinal, "800@Functional");
  rep(a, kReqChangeFolder, f, kStatusFinal, "800@Functional");
  rep(a, kReqListRights, f, kStatusPartial, "C@o--@5");
  rep(a, kReqListRights, f, kStatusPartial, "S@pr-@OK");
  rep(a, kReqListRights, f, kStatusFinal, "800@Functional");
  rep(a, kReqLogon, f + 1, kStatusPartial, "logon 1a2b");
  rep(a, kReqLogon, f + 1, kStatusFinal, "800@Functional");
  rep(a, 8195, 78, kStatusNotify, "\\C@");
  rep(a, kNotifyNotLoggedOn, 79, kStatusNotify, "\\@");
  rep(a, kReqClose, 0, kStatusNotify, "");
  seeds.push_back(a);
  std::string b(1, '\x05');
  rep(b, kReqQuery, o, kStatusPartial, ".@H@o--@2");
  rep(b, kReqChangeFolder, o, kStatusFinal, "800@Functional");
  rep(b, kReqQuery, o, kStatusPartial, ".@H@o--@2");
  rep(b, kReqQuery, o, kStatusFinal, "800@Functional");
  rep(b, kReqQuery, o, kStatusPartial, "IPAddress@pr-@10.0.0.1");
  rep(b, kReqQuery, o, kStatusFinal, "800@Functional");
  rep(b, kReqKeepAlive, 3, kStatusRequest, "hello");
  rep(b, kReqLogon, f, kStatusFinal, "802@Access Denied");
  rep(b, kReqInvoke, f + 5, kStatusPartial, "800@Functional@M@1@");
  seeds.push_back(b);
}
