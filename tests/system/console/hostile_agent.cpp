/*
 * Plays the agent end of the local channel for system tests. The constructor registers the class
 * and listens, and each accepted stream replaces the previous client. Incoming bytes pass through
 * the decoder into Answer, which appends replies to one buffer that is written once per read.
 * Answer keeps a current folder path, moved by change-folder requests, and serves listings and
 * queries from `folders`. Listing the `endless` folder instead starts a chain of posted
 * StreamEndless passes. Those tasks check `alive_` through a weak pointer, so they do nothing once
 * the agent is destroyed.
 */
#include "tests/system/console/hostile_agent.h"

#include <sys/resource.h>

#include <cstdio>

#include "message/com_socket.h"
#include "platform/com/activation.h"

namespace kelm::systest {

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Adds user and system time, with the microseconds scaled by 1e6: 2 s plus 500000 µs gives 2.5.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

namespace {

std::string Parent(const std::string& path) {
  const std::size_t at = path.rfind('\\');
  // "\A\B" gives "\A". Both "\A" (backslash at 0) and a path with no backslash give the root "\".
  return at == 0 || at == std::string::npos ? "\\" : path.substr(0, at);
}

std::string NameOf(const std::string& path) {
  const std::size_t at = path.rfind('\\');
  // The text after the last backslash: "\A\B" gives "B".
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string Child(const std::string& path, const std::string& name) {
  // Avoids a doubled separator at the root: Child("\", "Big") is "\Big".
  return path == "\\" ? "\\" + name : path + "\\" + name;
}

}  // namespace

HostileAgent::HostileAgent(plat::EventLoop& loop) : loop_(loop) {
  if (plat::com::registerLocalServer(kClsidComSocket, "ComSocket Class", kComSocketName, "/usr/sbin/halvorn") !=
      plat::S_OK) {
    // If registration fails the agent never listens, so listening() stays false.
    return;
  }
  (void)Restart();
}

HostileAgent::~HostileAgent() { Stop(); }

bool HostileAgent::Restart() {
  // A second call keeps the existing listener.
  if (listener_) return true;
  auto listening = plat::com::LocalListener::listen(loop_, kComSocketName, std::nullopt);
  if (!listening) return false;
  listener_ = std::move(*listening);
  listener_->onAccept([this](std::unique_ptr<plat::TcpStream> s) { Accept(std::move(s)); });
  return true;
}

void HostileAgent::Stop() {
  listener_.reset();
  if (client_) {
    client_->close();
    client_.reset();
  }
}

void HostileAgent::Accept(std::unique_ptr<plat::TcpStream> stream) {
  // Only one client at a time: a newer connection closes the older one.
  if (client_) client_->close();
  client_ = std::move(stream);
  // A flood of replies must not be refused by the agent's own output bound.
  client_->setOutputLimit(256u << 20);
  // A new client starts at the root with no partial record left from the previous one.
  decoder_ = MessageDecoder();
  current_ = "\\";
  client_->onData([this](std::string_view bytes) { Received(bytes); });
  plat::TcpStream* accepted = client_.get();
  client_->onClosed([this, accepted](const std::string&) {
    // Not from inside the stream's own callback; and only if no newer client took its place.
    loop_.post([this, accepted] {
      if (client_.get() == accepted) client_.reset();
    });
  });
}

void HostileAgent::Received(std::string_view bytes) {
  decoder_.Feed(bytes);
  CMessage m;
  std::string out;
  // An incomplete record stays in the decoder until a later Feed completes it.
  while (decoder_.Next(m) == DecodeStatus::kOk) {
    ++received_;
    ++byCode_[m.code];
    // Keeps `last_` at 64 records by dropping the oldest.
    if (last_.size() >= 64) last_.erase(last_.begin());
    last_.push_back(m);
    // Held requests are still counted and recorded, but get no reply.
    if (hold && hold(m)) continue;
    Answer(m, out);
  }
  if (!out.empty()) Write(out);
}

void HostileAgent::Answer(const CMessage& m, std::string& out) {
  auto reply = [&](std::int32_t status, const std::string& text) {
    AppendMessage(out, CMessage(m.code, m.id, status, text));
  };
  auto final = [&](std::int32_t result) { reply(kStatusFinal, FormatResult(result)); };
  switch (m.code) {
    case kReqChangeFolder:
      // Counted by the raw text, before the path changes.
      ++steps_[m.text];
      if (m.text == "\\") {
        current_ = "\\";
      } else if (m.text == "..") {
        current_ = Parent(current_);
      } else {
        current_ = Child(current_, m.text);
      }
      return final(kResultFunctional);
    case kReqListRights: {
      // This listing never gets a final reply. Streaming runs from posted tasks, outside this
      // read.
      if (!endless.empty() && current_ == endless) {
        plat::TcpStream* to = client_.get();
        loop_.post([this, alive = std::weak_ptr<bool>(alive_), id = m.id, to] {
          if (alive.lock()) StreamEndless(id, to);
        });
        return;
      }
      auto it = folders.find(current_);
      if (it != folders.end()) {
        for (const std::string& e : it->second) reply(kStatusPartial, e);
      }
      return final(kResultFunctional);
    }
    case kReqQuery: {
      if (m.text == ".") {
        // The root answers "." with a fixed entry. Any other folder looks for its own entry in its
        // parent's listing, and the last match wins. With no match only the final reply goes out.
        std::string entry = "HOST7@o--@2";
        if (current_ != "\\") {
          entry.clear();
          const std::string name = NameOf(current_);
          // `operator[]` inserts an empty listing for a folder not yet in the map.
          for (const std::string& e : folders[Parent(current_)]) {
            if (e.rfind(name + "@", 0) == 0) entry = e;
          }
        }
        if (!entry.empty()) reply(kStatusPartial, ".@" + entry);
        return final(kResultFunctional);
      }
      for (const std::string& e : folders[current_]) {
        // Matching "name@" keeps "Big" from matching an entry "Bigger@...".
        if (e.rfind(m.text + "@", 0) == 0) {
          reply(kStatusPartial, e);
          return final(kResultFunctional);
        }
      }
      return final(kResultNotFound);
    }
    case kReqInvoke:
      reply(kStatusPartial, FormatResult(kResultFunctional) + "@" + m.text);
      return final(kResultFunctional);
    case kReqSetProperty:
    case kReqRefresh:
      return final(kResultFunctional);
    case kReqLogon:
      reply(kStatusPartial, "logon 4660");
      return final(kResultFunctional);
    default:
      return;  // the channel's own records and keep-alives
  }
}

void HostileAgent::StreamEndless(std::int32_t id, const plat::TcpStream* to) {
  // The chain ends silently once the client changed or closed, or the cap is reached.
  if (!client_ || client_.get() != to || !client_->isOpen() || endlessSent_ >= endlessCap) return;
  // Only as fast as the console reads: what waits unsent stays small.
  if (client_->pendingOutput() < (256u << 10)) {
    std::string out;
    char name[48];
    for (int i = 0; i < 1000 && endlessSent_ < endlessCap; ++i) {
      // Counter 0 gives "E000000000@o--@6".
      std::snprintf(name, sizeof name, "E%09zu@o--@6", endlessSent_++);
      AppendMessage(out, CMessage(kReqListRights, id, kStatusPartial, name));
    }
    Write(out);
  }
  loop_.post([this, alive = std::weak_ptr<bool>(alive_), id, to] {
    if (alive.lock()) StreamEndless(id, to);
  });
}

void HostileAgent::Write(const std::string& bytes) {
  // Bytes are dropped when there is no open client.
  if (client_ && client_->isOpen()) (void)client_->write(bytes);
}

void HostileAgent::Notify(std::int32_t code, const std::string& text, int times) {
  std::string out;
  // Each copy carries id 0 and the notify status.
  for (int i = 0; i < times; ++i) AppendMessage(out, CMessage(code, 0, kStatusNotify, text));
  Write(out);
}

void HostileAgent::SendRaw(const std::string& bytes) { Write(bytes); }

void HostileAgent::Cut() {
  if (client_) {
    client_->close();
    client_.reset();
  }
}

}  // namespace kelm::systest
