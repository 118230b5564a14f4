// pellwick and the real halvorn under hostile clients: a console that floods the server and never
// reads its replies while another keeps probing; announcements of one agent from many loopback
// addresses; and an agent that sends notifications while the server opens its connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "message/message_codec.h"
#include "platform/base/paths.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/socket.h"
#include "tests/system/agent/agent_process.h"
#include "tests/system/msgserver/pellwick_process.h"
#include "tests/system/eventually.h"

namespace kelm::systest {
namespace {

using Clock = std::chrono::steady_clock;

class HostileTest : public ::testing::Test {
 protected:
  HostileTest() : root_({AgentRoot::lib("libkelmtestcomponent.so")}) {
    EXPECT_EQ(AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-i", "admin", "secret", "-s"}), 0);
  }
  // The agent folders of the console's root once there are at least `count` (bounded wait).
  std::vector<std::string> WaitForAgents(AgentClient& c, std::size_t count,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::vector<std::string> folders;
    eventually([&] { return (folders = Folders(c.List())).size() >= count; }, limit, std::chrono::milliseconds(25));
    return folders;
  }
  AgentRoot root_;
};

TEST_F(HostileTest, AConsoleThatFloodsAndNeverReadsDoesNotKeepTheServerFromAnother) {
  AgentProcess agent(root_, {"-win98"});
  ASSERT_TRUE(agent.ready());
  PellwickProcess server(root_);
  ASSERT_TRUE(server.ready());
  auto prober = server.Console();
  ASSERT_TRUE(prober);
  ASSERT_EQ(WaitForAgents(*prober, 1).size(), 1u);

  // The flooder pipelines root listings for a bounded time and reads nothing; when the server
  // drops it, it comes back.
  std::atomic<bool> stop{false};
  std::atomic<long> sentBytes{0};
  std::thread flooder([&] {
    std::string batch;
    for (int i = 0; i < 2000; ++i) AppendMessage(batch, CMessage(kReqListRights, i + 1, kStatusRequest, ""));
    const auto end = Clock::now() + std::chrono::seconds(4);
    while (!stop && Clock::now() < end) {
      auto c = server.Console();
      if (!c) continue;
      timeval tv{0, 100000};
      ::setsockopt(c->fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      while (!stop && Clock::now() < end) {
        const ssize_t n = ::send(c->fd(), batch.data(), batch.size(), MSG_NOSIGNAL);
        if (n > 0) sentBytes += n;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<double> ms;
  for (int i = 0; i < 40; ++i) {
    const auto t0 = Clock::now();
    const auto entries = prober->List();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ASSERT_EQ(Folders(entries).size(), 1u) << "probe " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  flooder.join();
  std::sort(ms.begin(), ms.end());
  std::printf("prober during a flood of %ld bytes: median %.1f ms, slowest %.1f ms\n", sentBytes.load(),
              ms[ms.size() / 2], ms.back());
  ::testing::Test::RecordProperty("probe_max_ms", std::to_string(ms.back()));
  EXPECT_GT(sentBytes.load(), 1L << 20) << "the flood was no flood";
  // Every probe is answered within 100 ms.
  EXPECT_LT(ms.back(), 100.0);
}

TEST_F(HostileTest, OneAgentAnnouncedFromManyAddressesIsConnectedAndListedOnce) {
  AgentProcess agent(root_, {"-win98"});
  ASSERT_TRUE(agent.ready());
  PellwickProcess server(root_);
  ASSERT_TRUE(server.ready());
  auto console = server.Console();
  ASSERT_TRUE(console);
  const auto first = WaitForAgents(*console, 1);
  ASSERT_EQ(first.size(), 1u);

  auto loop = std::move(plat::makeEpollLoop().value());
  const std::string text = "VELKARI_RAID#" + first[0] + "#Hello World!";
  for (int n = 0; n < 40; ++n) {
    auto s = plat::UdpSocket::bind(*loop, "127.0.3." + std::to_string(1 + n), 0);
    ASSERT_TRUE(s) << s.message();
    ASSERT_TRUE((*s)->sendTo("127.0.0.1", root_.port(plat::paths::kAgentAnnouncePort), text));
  }
  // Every forged address is tried and its opening closed; the listing never grows.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(Folders(console->List()), first);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // The agent still serves the server's one connection.
  ASSERT_EQ(console->Result(kReqChangeFolder, first[0]), 800);
  ASSERT_EQ(console->Logon("admin", "secret"), 800);
  EXPECT_FALSE(console->List().empty());
}

TEST_F(HostileTest, AnAgentThatSendsNotificationsWhileTheServerOpensItsConnectionIsListed) {
  AgentProcess agent(root_, {"-win98"});
  ASSERT_TRUE(agent.ready());
  // Clients of the agent make events without pause: each one is a notification to every client
  // of the agent, the server's new connection included.
  std::atomic<bool> stop{false};
  std::vector<std::thread> makers;
  for (int k = 0; k < 2; ++k) {
    makers.emplace_back([&] {
      auto c = agent.Tcp();
      if (!c || c->Logon("admin", "secret") != 800) return;
      if (c->Result(kReqChangeFolder, "TEST_RAID") != 800 || c->Result(kReqChangeFolder, "Controller0") != 800) return;
      const auto end = Clock::now() + std::chrono::seconds(20);
      while (!stop && Clock::now() < end) c->Request(kReqInvoke, "MakeEvent@flood", 2000);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  PellwickProcess server(root_);
  ASSERT_TRUE(server.ready());
  auto console = server.Console();
  ASSERT_TRUE(console);
  // The server's own host is the agent: it is listed without waiting for its next announcement.
  const auto folders = WaitForAgents(*console, 1, std::chrono::seconds(5));
  stop = true;
  for (auto& t : makers) t.join();
  EXPECT_EQ(folders.size(), 1u);
}

}  // namespace
}  // namespace kelm::systest
