#pragma once
// Many agents on loopback addresses (127.0.x.y), served by one light fake agent on a thread: the
// opening exchange, the "user" selection, change folder, a listing with one volatile property, and
// its query.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "message/message_codec.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/socket.h"
#include "tests/system/msgserver/pellwick_process.h"

namespace kelm::systest {

inline std::string AgentAddress(int n) { return "127.0." + std::to_string(10 + n / 200) + "." + std::to_string(1 + n % 200); }

// Every agent address on one loop.
class ManyAgents {
 public:
  ManyAgents(std::uint16_t port, int count) : port_(port), count_(count) {
    thread_ = std::thread([this] { Run(); });
    while (!ready_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ManyAgents() {
    loop_->quit();
    thread_.join();
  }
  bool ok() const { return ok_.load(); }

 private:
  struct Conn {
    std::unique_ptr<plat::TcpStream> stream;
    MessageDecoder decoder;
    std::string host;
  };
  void Run() {
    loop_ = std::move(plat::makeEpollLoop().value());
    bool all = true;
    for (int n = 0; n < count_; ++n) {
      auto l = plat::TcpListener::listen(*loop_, AgentAddress(n), port_);
      if (!l) {
        all = false;
        break;
      }
      const std::string host = "host" + std::to_string(n);
      (*l)->onAccept([this, host](std::unique_ptr<plat::TcpStream> s) {
        auto c = std::make_unique<Conn>();
        c->stream = std::move(s);
        c->host = host;
        Conn* raw = c.get();
        raw->stream->onData([raw](std::string_view b) {
          raw->decoder.Feed(b);
          CMessage m;
          std::string out;
          while (raw->decoder.Next(m) == DecodeStatus::kOk) {
            if (m.status != kStatusRequest) continue;
            if (m.code == kReqLogon && m.text.rfind("logon ", 0) == 0)
              AppendMessage(out, CMessage(m.code, m.id, kStatusPartial, "logon 1"));
            else if (m.code == kReqQuery && m.text == ".")
              AppendMessage(out, CMessage(m.code, m.id, kStatusPartial, ".@" + raw->host + "@o--@2"));
            else if (m.code == kReqQuery || m.code == kReqListRights)
              AppendMessage(out, CMessage(m.code, m.id, kStatusPartial, "Status@prv@OK"));
            AppendMessage(out, CMessage(m.code, m.id, kStatusFinal, "800@Functional"));
          }
          (void)raw->stream->write(out);
        });
        raw->stream->onClosed([](const std::string&) {});
        conns_.push_back(std::move(c));
      });
      listeners_.push_back(std::move(*l));
    }
    ok_ = all;
    ready_ = true;
    (void)loop_->run();
    conns_.clear();
    listeners_.clear();
  }

  std::uint16_t port_;
  int count_;
  std::unique_ptr<plat::EventLoop> loop_;
  std::vector<std::unique_ptr<plat::TcpListener>> listeners_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::thread thread_;
  std::atomic<bool> ready_{false}, ok_{false};
};

// Announces each of the first `count` agent addresses to the server, again for as long as the
// console's root does not list them all, as agents repeat theirs (bounded): the agents listed.
inline std::size_t AnnounceUntilListed(std::uint16_t announcePort, int count, AgentClient& console) {
  auto loop = std::move(plat::makeEpollLoop().value());
  std::vector<std::unique_ptr<plat::UdpSocket>> senders;
  for (int n = 0; n < count; ++n) senders.push_back(std::move(plat::UdpSocket::bind(*loop, AgentAddress(n), 0).value()));
  std::size_t seen = 0;
  for (int round = 0; round < 150 && seen < static_cast<std::size_t>(count); ++round) {
    for (int n = 0; n < count; ++n)
      (void)senders[n]->sendTo("127.0.0.1", announcePort, "VELKARI_RAID#host" + std::to_string(n) + "#Hello World!");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    seen = Folders(console.List()).size();
  }
  return seen;
}

}  // namespace kelm::systest
