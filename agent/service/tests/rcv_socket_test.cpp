/*
 * Tests CRcvSocket over a real loopback TCP link, driven by an epoll loop whose time comes from a
 * manual clock. Pair sets up a listener and a client, creates the Recorder when the connection is
 * accepted, and runs the loop until a condition holds. The tests then write raw encoded records
 * from the client side and read back what the server sent. The cases cover record framing across
 * segments, keep-alive answers, output batching, idle keep-alives and close, broken framing, the
 * output limit, the first-record deadline, and one request's replies leaving in a single send.
 */
#include "agent/service/rcv_socket.h"
#include "platform/testing/manual_clock.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <vector>

namespace kelm {
namespace {

// A socket whose messages and disconnects are recorded.
class Recorder : public CRcvSocket {
 public:
  using CRcvSocket::CRcvSocket;
  // Copies of every message handed to OnMessage, in arrival order; records the socket answers
  // itself never show up here.
  std::vector<CMessage> got;
  int disconnects = 0;

 protected:
  void OnMessage(CMessage& m) override { got.push_back(m); }
  void OnDisconnected() override { ++disconnects; }
};

struct Pair {
  plat::ManualClock clock;
  // Both the loop and each Recorder get the manual clock, so the idle tests move time only through
  // advanceSeconds and CheckIdle.
  std::unique_ptr<plat::EventLoop> loop = std::move(plat::makeEpollLoop(clock).value());
  std::unique_ptr<plat::TcpListener> listener;
  std::unique_ptr<plat::TcpStream> client;
  std::string clientIn;
  bool clientClosed = false;
  std::unique_ptr<Recorder> server;

  Pair() {
    // Port 0 lets the system pick a free port, which the client reads back through
    // listener->port().
    listener = std::move(plat::TcpListener::listen(*loop, "127.0.0.1", 0).value());
    listener->onAccept([this](std::unique_ptr<plat::TcpStream> s) {
      // The server side exists only after the accept runs, so the constructor pumps until it is
      // there before any test uses p.server.
      server = std::make_unique<Recorder>(*loop, clock);
      server->AttachArchives(std::move(s));
    });
    client = std::move(plat::TcpStream::connect(*loop, "127.0.0.1", listener->port(), std::chrono::seconds(5)).value());
    client->onData([this](std::string_view b) { clientIn.append(b); });
    client->onClosed([this](const std::string&) { clientClosed = true; });
    pumpUntil([this] { return server != nullptr && client->isConnected(); });
  }
  template <class F>
  bool pumpUntil(F done) {
    // At most 2000 loop turns; the final done() result is returned so that callers can ASSERT on
    // it instead of hanging.
    for (int i = 0; i < 2000 && !done(); ++i) loop->runOnce(10);
    return done();
  }
  // Decodes everything the client has received so far; a trailing partial record makes Next stop
  // returning kOk and ends the loop.
  std::vector<CMessage> clientRecords() {
    std::vector<CMessage> out;
    MessageDecoder d;
    d.Feed(clientIn);
    CMessage m;
    while (d.Next(m) == DecodeStatus::kOk) out.push_back(m);
    return out;
  }
};

TEST(RcvSocket, RecordsInOneSegmentAreAllHandledInOrderAndKeepAlivesAnsweredHere) {
  Pair p;
  std::string bytes;
  AppendMessage(bytes, CMessage(4100, 1, 1, "a"));
  // The request with code 4105 and status 1 is answered by the socket itself with status 3 and the
  // same id and text, and is never handed to OnMessage.
  AppendMessage(bytes, CMessage(4105, 77, 1, "hello buddy!"));
  AppendMessage(bytes, CMessage(4105, 78, 3, "hello buddy!"));  // an answer: dropped
  AppendMessage(bytes, CMessage(4100, 2, 1, "b"));
  // Only the first 10 bytes of this record go out now, so the socket has to keep them buffered
  // until the rest arrives.
  std::string half = EncodeMessage(CMessage(4100, 3, 1, "ccc"));
  bytes += half.substr(0, 10);
  ASSERT_TRUE(p.client->write(bytes).ok());
  // Two messages ("a" and "b") plus one answer; the status-3 record with id 78 gets no reply.
  ASSERT_TRUE(p.pumpUntil([&] { return p.server->got.size() == 2 && !p.clientIn.empty(); }));
  EXPECT_EQ(p.server->got[0].text, "a");
  EXPECT_EQ(p.server->got[1].text, "b");
  EXPECT_EQ(p.clientRecords(), (std::vector<CMessage>{CMessage(4105, 77, 3, "hello buddy!")}));
  // The other part of the split record completes it, and it is delivered as the third message.
  ASSERT_TRUE(p.client->write(half.substr(10)).ok());
  ASSERT_TRUE(p.pumpUntil([&] { return p.server->got.size() == 3; }));
  EXPECT_EQ(p.server->got[2].text, "ccc");
}

TEST(RcvSocket, RepliesSentInABatchLeaveTogetherWhenTheOutermostBatchEnds) {
  Pair p;
  {
    // Batches nest: output made under the inner batch is still held until the outer one ends.
    CRcvSocket::OutputBatch outer(*p.server);
    {
      CRcvSocket::OutputBatch inner(*p.server);
      ASSERT_TRUE(p.server->SendMessage(CMessage(4100, 5, 2, "a@pr-@1")));
    }
    ASSERT_TRUE(p.server->SendMessage(CMessage(4100, 5, 3, "800@Functional")));
    // A few loop turns while the outer batch is still open show that nothing reached the client
    // yet.
    for (int i = 0; i < 3; ++i) p.loop->runOnce(5);
    EXPECT_TRUE(p.clientIn.empty());
  }
  // Leaving the outer scope releases both records together.
  ASSERT_TRUE(p.pumpUntil([&] { return p.clientRecords().size() == 2; }));
  EXPECT_EQ(p.clientRecords()[1], CMessage(4100, 5, 3, "800@Functional"));
  // A socket without a link takes a batch too.
  Recorder unlinked(*p.loop, p.clock);
  CRcvSocket::OutputBatch none(unlinked);
  EXPECT_TRUE(unlinked.SendMessage(CMessage(4100, 6, 3, "800@Functional")));
}

TEST(RcvSocket, SilentPeerGetsFiveKeepAlivesAndIsClosedAtTwelveMinutes) {
  Pair p;
  // Idle times: at 120 s nothing happens, at 121 s the first keep-alive goes out, and a second
  // check at the same time sends nothing more.
  p.clock.advanceSeconds(120);
  p.server->CheckIdle();  // 120 s: not yet
  p.clock.advanceSeconds(1);
  p.server->CheckIdle();
  p.server->CheckIdle();  // the same step: nothing more
  // Steps at 241, 361, 481 and 601 s bring the count to five keep-alives.
  for (int step = 2; step <= 5; ++step) {
    p.clock.advanceSeconds(120);
    p.server->CheckIdle();
  }
  ASSERT_TRUE(p.pumpUntil([&] { return p.clientRecords().size() == 5; }));
  for (const CMessage& m : p.clientRecords()) {
    EXPECT_EQ(m.code, kReqKeepAlive);
    EXPECT_EQ(m.status, kStatusNotify);
  }
  // At 721 s the sixth idle step closes the link instead: a close record with id 0 and empty text,
  // then exactly one OnDisconnected.
  p.clock.advanceSeconds(120);
  p.server->CheckIdle();
  EXPECT_EQ(p.server->disconnects, 1);
  EXPECT_FALSE(p.server->IsConnected());
  ASSERT_TRUE(p.pumpUntil([&] { return p.clientClosed; }));
  EXPECT_EQ(p.clientRecords().back(), CMessage(kReqClose, 0, kStatusNotify, ""));
}

TEST(RcvSocket, BrokenFramingAndPeerCloseEndTheLink) {
  {
    Pair p;
    ASSERT_TRUE(p.client->write(std::string(12, '\0') + "\xFF\xFF\xFF\xFF\xFF\xFF\x7F").ok());  // a 2 GB text
    // The oversized length ends the link without a message ever reaching OnMessage.
    ASSERT_TRUE(p.pumpUntil([&] { return p.server->disconnects == 1; }));
    EXPECT_TRUE(p.server->got.empty());
  }
  {
    Pair p;
    ASSERT_TRUE(p.client->write(EncodeMessage(CMessage(4104, 0, 1, ""))).ok());
    ASSERT_TRUE(p.pumpUntil([&] { return p.server->disconnects == 1; }));
    EXPECT_EQ(p.server->got.size(), 1u);  // the close is handed on before the link ends
  }
  {
    Pair p;
    // An orderly close by the peer also ends in exactly one OnDisconnected.
    p.client->close();
    ASSERT_TRUE(p.pumpUntil([&] { return p.server->disconnects == 1; }));
  }
}

TEST(RcvSocket, APeerThatDoesNotReadIsDropped) {
  Pair p;
  // Each text is 60000 bytes against a 64 KiB limit; the loop never runs during the sends, so the
  // client reads nothing and the queued output grows until SendMessage refuses.
  p.server->SetOutputLimit(64 * 1024);
  const std::string big(60000, 'x');
  bool refused = false;
  for (int i = 0; i < 1000 && !refused; ++i) refused = !p.server->SendMessage(CMessage(4100, i, 2, big));
  ASSERT_TRUE(refused);
  // The test looks for the disconnect only after a loop turn has run.
  p.loop->runOnce(0);
  EXPECT_EQ(p.server->disconnects, 1);
  EXPECT_FALSE(p.server->IsConnected());
}

// A peer that completes no record within its first seconds is closed; one that has sent a whole
// record (a keep-alive answer included) stays.
TEST(RcvSocket, APeerThatCompletesNoRecordInTimeIsClosed) {
  // A complete record; its first 7 bytes serve as the incomplete case.
  const std::string record = EncodeMessage(CMessage(4105, 1, 3, "hello buddy!"));
  struct Case {
    const char* label;
    std::string sent;
    int disconnects;
  } cases[] = {
      {"silent", "", 1},
      {"half a record", record.substr(0, 7), 1},
      {"a whole record", record, 0},
  };
  for (const Case& c : cases) {
    Pair p;
    // With a 30 s limit, no case is closed at 29 s; at 30 s only the cases without a complete
    // record are closed.
    p.server->SetFirstRecordLimit(30);
    if (!c.sent.empty()) {
      ASSERT_TRUE(p.client->write(c.sent).ok());
      // Loop turns let the server read what was sent before the clock moves.
      for (int i = 0; i < 20; ++i) p.loop->runOnce(2);
    }
    p.clock.advanceSeconds(29);
    p.server->CheckIdle();
    EXPECT_EQ(p.server->disconnects, 0) << c.label;
    p.clock.advanceSeconds(1);
    p.server->CheckIdle();
    EXPECT_EQ(p.server->disconnects, c.disconnects) << c.label;
  }
}

// Answers each request with a partial reply and its final, looking between the two at what the
// peer could already read.
class Replier : public CRcvSocket {
 public:
  using CRcvSocket::CRcvSocket;
  int peer = -1;
  bool readableBetween = false;

 protected:
  // Both replies are sent from inside OnMessage; between them the peer's socket is peeked without
  // blocking to see whether any byte has already left.
  void OnMessage(CMessage& m) override {
    SendMessage(CMessage(m.code, m.id, kStatusPartial, "Model@pr-@X"));
    char c;
    readableBetween = ::recv(peer, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    SendMessage(CMessage(m.code, m.id, kStatusFinal, "800@Functional"));
  }
};

TEST(RcvSocket, TheRepliesOneRequestMakesLeaveInOneSend) {
  plat::ManualClock clock;
  auto loop = std::move(plat::makeEpollLoop(clock).value());
  auto listener = std::move(plat::TcpListener::listen(*loop, "127.0.0.1", 0).value());
  std::unique_ptr<Replier> server;
  listener->onAccept([&](std::unique_ptr<plat::TcpStream> s) {
    server = std::make_unique<Replier>(*loop, clock);
    server->AttachArchives(std::move(s));
  });
  // A raw socket is used as the peer so the test can peek at it and read it directly.
  plat::UniqueFd peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(listener->port());
  ASSERT_EQ(::connect(peer.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  for (int i = 0; i < 2000 && !server; ++i) loop->runOnce(10);
  ASSERT_TRUE(server);
  server->peer = peer.get();
  const std::string request = EncodeMessage(CMessage(kReqQuery, 9, kStatusRequest, "Model"));
  ASSERT_EQ(::send(peer.get(), request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  pollfd pfd{peer.get(), POLLIN, 0};
  // Runs the loop until the peer has something to read.
  for (int i = 0; i < 2000 && ::poll(&pfd, 1, 0) == 0; ++i) loop->runOnce(10);
  EXPECT_FALSE(server->readableBetween) << "the partial reply left before its final";
  // Both records in what one read finds.
  char buf[4096];
  // One recv has to find both records, which shows that they left together.
  const ssize_t n = ::recv(peer.get(), buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  MessageDecoder d;
  d.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  std::vector<CMessage> got;
  for (CMessage m; d.Next(m) == DecodeStatus::kOk;) got.push_back(m);
  EXPECT_EQ(got, (std::vector<CMessage>{CMessage(kReqQuery, 9, kStatusPartial, "Model@pr-@X"),
                                       CMessage(kReqQuery, 9, kStatusFinal, "800@Functional")}));
}

}  // namespace
}  // namespace kelm
