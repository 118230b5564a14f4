#pragma once
// An agent end of the local channel that a test scripts: it serves a small tree in the current
// private root (the class registered and its socket listening, as the real agent does), answers
// what it is asked or holds it, and sends on command what a hostile agent would: floods of
// notifications, huge folders, broken records, a cut link. It counts what it receives.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "message/message.h"
#include "message/message_codec.h"
#include "platform/com/local_listener.h"
#include "platform/loop/event_loop.h"

namespace kelm::systest {

// The CPU time this process has used so far, in seconds (for the figures the tests print).
double CpuSeconds();

class HostileAgent {
 public:
  // Registers the local-server class in the current root and listens on the loop.
  explicit HostileAgent(plat::EventLoop& loop);
  ~HostileAgent();
  HostileAgent(const HostileAgent&) = delete;
  HostileAgent& operator=(const HostileAgent&) = delete;

  bool listening() const { return listener_ != nullptr; }
  bool connected() const { return client_ != nullptr; }

  // The tree, by folder path ("\" is the root, "\Big" a child): the entries ("name@type@value") a
  // listing of it gives. A folder not listed here lists empty. The root's own entry is HOST7@o--@2.
  std::map<std::string, std::vector<std::string>> folders;
  // A request this returns true for is never answered (a slow agent).
  std::function<bool(const CMessage&)> hold;
  // A folder whose listing never ends: partial replies naming new children go on, a batch each
  // pass of the loop while the console takes them, until the link goes or `endlessCap` were sent.
  std::string endless;
  std::size_t endlessCap = 1000000;
  std::size_t endlessSent() const { return endlessSent_; }

  // Sends the same notification the given number of times, in one write.
  void Notify(std::int32_t code, const std::string& text, int times = 1);
  // Writes raw bytes to the console (a broken record).
  void SendRaw(const std::string& bytes);
  // Closes the console's end of the link.
  void Cut();
  // Stops listening and drops the client, as an agent that ends does.
  void Stop();
  // Listens again (an agent started again).
  bool Restart();

  std::size_t received() const { return received_; }
  std::size_t receivedOf(std::int32_t code) const {
    auto it = byCode_.find(code);
    return it == byCode_.end() ? 0 : it->second;
  }
  const std::vector<CMessage>& last() const { return last_; }  // the most recent records, at most 64
  // The change-folder steps received with this text.
  std::size_t stepsTo(const std::string& text) const {
    auto it = steps_.find(text);
    return it == steps_.end() ? 0 : it->second;
  }

 private:
  void Accept(std::unique_ptr<plat::TcpStream> stream);
  void Received(std::string_view bytes);
  void Answer(const CMessage& m, std::string& out);
  void Write(const std::string& bytes);
  void StreamEndless(std::int32_t id, const plat::TcpStream* to);

  plat::EventLoop& loop_;
  std::unique_ptr<plat::com::LocalListener> listener_;
  std::unique_ptr<plat::TcpStream> client_;
  MessageDecoder decoder_;
  std::string current_ = "\\";
  std::size_t received_ = 0;
  std::map<std::int32_t, std::size_t> byCode_;
  std::vector<CMessage> last_;
  std::map<std::string, std::size_t> steps_;
  std::size_t endlessSent_ = 0;
  // What posted tasks check before they touch this agent.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kelm::systest
