/*
 * Simulates the agent side of the record protocol for tests, over an in-memory tree of FakeNode
 * objects. Factory gives each CMessageApi owner a Channel. Every record a channel sends goes to
 * Receive, which logs it in received, looks up that owner's current folder and logon state in
 * clients_, and queues answers in pending_ instead of sending them. Nothing reaches an owner until
 * the test calls Deliver or DeliverOne, which pop pending_ in order and call OnMessage, so answers
 * that cause new requests queue up behind. Tests script the agent through its public fields: the
 * tree under root, refusal flags, per-name result maps, event logs and scripted method answers.
 */
#pragma once
// A scripted agent for the console's tests: serves a declarative folder tree on the local
// channel's record protocol, records every record it receives, and answers only when the test
// delivers, so every exchange is seen in order.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "message/message.h"
#include "message/message_api.h"

namespace kelm::console::testing {

// One node of the scripted tree. The first character of type decides how the agent treats it: 'o'
// can be entered as a folder and 'm' can be invoked as a method. Folders made by Folder keep their
// node type number, as text, in value; properties keep their value there. Each node owns its
// children and points back to its parent, which is null only for a root.
struct FakeNode {
  std::string name;
  std::string type = "o--";
  std::string value;
  std::vector<std::unique_ptr<FakeNode>> children;
  FakeNode* parent = nullptr;

  // Appends a child and returns a raw pointer to it, which stays valid until that child is removed
  // or its parent is destroyed.
  FakeNode* Add(std::string n, std::string t, std::string v) {
    auto c = std::make_unique<FakeNode>();
    c->name = std::move(n);
    c->type = std::move(t);
    c->value = std::move(v);
    c->parent = this;
    children.push_back(std::move(c));
    return children.back().get();
  }
  FakeNode* Folder(std::string n, int nodeType) { return Add(std::move(n), "o--", std::to_string(nodeType)); }
  // Linear search by exact name; the first match wins if names repeat, and the result is null if
  // none match.
  FakeNode* Child(const std::string& n) const {
    for (const auto& c : children) {
      if (c->name == n) return c.get();
    }
    return nullptr;
  }
  // Removes only the first child with this name, destroying it and its subtree, so pointers into
  // that subtree dangle afterwards; returns false if no child matched.
  bool Remove(const std::string& n) {
    for (auto it = children.begin(); it != children.end(); ++it) {
      if ((*it)->name == n) {
        children.erase(it);
        return true;
      }
    }
    return false;
  }
  // The listing form of a node: a folder made by Folder("Array1", 6) gives "Array1@o--@6".
  std::string Entry() const { return name + "@" + type + "@" + value; }
  // Walks up to the root but stops before it, so the root's own name never appears: Disk0 under
  // Channel0 under MV0 gives \MV0\Channel0\Disk0, and the root itself gives a single backslash.
  std::string FullPath() const {
    if (!parent) return "\\";
    std::string p;
    for (const FakeNode* n = this; n->parent; n = n->parent) p = "\\" + n->name + p;
    return p;
  }
};

class FakeAgent {
 public:
  // The root's name and value only show in its own Entry, as answered to a query of "."; FullPath
  // never uses them.
  FakeAgent() {
    root.name = "HOST7";
    root.value = "2";
  }

  // The channel factory a document or connection uses.
  ChannelFactory Factory() {
    // Each new channel registers its owner in clients_, starting at the root and not logged on;
    // with refuseConnect no channel is made. The lambda keeps this, so the agent must outlive
    // every channel it makes.
    return [this](CMessageApi& owner) -> std::unique_ptr<MessageChannel> {
      if (refuseConnect) return nullptr;
      return std::make_unique<Channel>(this, &owner);
    };
  }

  // Answers everything received so far (and what those answers cause), in order.
  void Deliver() {
    // The guard caps one call at 99999 deliveries, so answers that keep queuing further answers
    // cannot loop forever.
    int guard = 0;
    while (!pending_.empty() && ++guard < 100000) {
      // The record is popped before OnMessage, so records queued by the owner's reaction land
      // behind the rest and are delivered within the same loop.
      Pending p = std::move(pending_.front());
      pending_.pop_front();
      if (recordDelivered) delivered.push_back(p.message);
      if (p.owner) p.owner->OnMessage(p.message);
    }
  }

  // Answers only the first record due; false when none was.
  bool DeliverOne() {
    // Unlike Deliver, records queued by this delivery wait for the next call.
    if (pending_.empty()) return false;
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    if (recordDelivered) delivered.push_back(p.message);
    if (p.owner) p.owner->OnMessage(p.message);
    return true;
  }

  // Sends a notification to every client.
  void Notify(std::int32_t code, const std::string& text) {
    // Notifications carry id 0 and are only queued; they reach owners at the next delivery, behind
    // anything already pending.
    for (auto& [owner, state] : clients_) pending_.push_back({owner, CMessage(code, 0, kStatusNotify, text)});
  }

  std::vector<CMessage> received;  // every record, in order
  bool recordDelivered = false;
  std::vector<CMessage> delivered;  // every answer and notification handed out, while recording
  FakeNode root;
  // When set, a new channel gets a not-logged-on notification. Every request other than logon or a
  // change to the root is then answered only with that notification, which names the current
  // folder.
  bool requireLogon = false;
  bool refuseConnect = false;
  bool refuseLogon = false;
  bool silent = false;  // receives but never answers
  std::vector<std::string> invoked;  // "path|method@args"
  std::map<std::string, std::int32_t> setResults;  // a property write refused with this result, by name
  std::map<std::string, std::int32_t> invokeResults;  // a method call refused with this result, by name

  // A folder's stored event records ("code@time@severity@title@text"), as ReadEvent pages them.
  // A folder without a log answers ReadEvent with nothing but the echo and the final reply.
  struct EventLog {
    std::vector<std::string> records;
    // A ReadEvent that names a different non-zero cookie gets no records.
    std::uint32_t cookie = 994730000;
  };
  std::map<std::string, EventLog> eventLogs;  // by the folder's full path

  // The users folder (value 12) with the given accounts and rights; each account is a folder
  // (value 13) listing "name", "right" and its three methods, as the agent's does.
  FakeNode* AddUsers(FakeNode* parent, const std::vector<std::pair<std::string, int>>& accounts) {
    FakeNode* users = parent->Folder("Users", 12);
    users->Add("CreateUser", "m--", "2");
    users->Add("DeleteUser", "m--", "2");
    for (const auto& [name, rights] : accounts) AddAccount(users, name, rights);
    return users;
  }
  std::map<std::string, std::string> passwords;  // by account name, as set through the methods

  // Scripted answers by method name: partial replies sent before the echo, and the result.
  struct MethodAnswer {
    std::vector<std::string> partials;
    // Defaults to kResultFunctional, the result the agent gives a method that works; a test
    // changes it to make the call come back refused.
    std::int32_t result = kResultFunctional;
  };
  std::map<std::string, MethodAnswer> answers;

  // The records received since the mark, without the channel's own open record.
  std::vector<CMessage> Since(std::size_t mark) const {
    std::vector<CMessage> out;
    for (std::size_t i = mark; i < received.size(); ++i) {
      if (received[i].code != kReqComOpen) out.push_back(received[i]);
    }
    return out;
  }

 private:
  // Per-owner state: the folder that relative names resolve against, and whether logon succeeded.
  struct ClientState {
    FakeNode* current = nullptr;
    bool loggedOn = false;
  };
  struct Pending {
    CMessageApi* owner;
    CMessage message;
  };

  class Channel final : public MessageChannel {
   public:
    Channel(FakeAgent* agent, CMessageApi* owner) : agent_(agent), owner_(owner) {
      agent_->clients_[owner_] = ClientState{&agent_->root, false};
    }
    // Also drops the owner's queued answers, so a later Deliver never calls OnMessage on an owner
    // whose channel is gone.
    ~Channel() override {
      agent_->clients_.erase(owner_);
      std::erase_if(agent_->pending_, [&](const Pending& p) { return p.owner == owner_; });
    }
    // Always reports success; the record is only queued for an answer and is never answered inside
    // the send.
    bool SendMessage(const CMessage& m) override {
      agent_->Receive(owner_, m);
      return true;
    }

   private:
    FakeAgent* agent_;
    CMessageApi* owner_;
  };

  // Answers carry the request's code and id so the owner can match them to the request.
  void Reply(CMessageApi* owner, const CMessage& req, std::int32_t status, std::string text) {
    pending_.push_back({owner, CMessage(req.code, req.id, status, std::move(text))});
  }
  // Every handled request ends with one final record whose text is the formatted result.
  void Final(CMessageApi* owner, const CMessage& req, std::int32_t result) {
    Reply(owner, req, kStatusFinal, FormatResult(result));
  }

  void Receive(CMessageApi* owner, const CMessage& m) {
    // Logged before any check, so records from an unregistered owner, in silent mode or refused
    // before logon still show in received.
    received.push_back(m);
    auto it = clients_.find(owner);
    if (it == clients_.end()) return;
    ClientState& st = it->second;
    if (m.code == kReqComOpen) {
      if (requireLogon) pending_.push_back({owner, CMessage(kNotifyNotLoggedOn, 0, kStatusNotify, "\\@")});
      return;
    }
    // Close and keep-alive records are never answered, and nothing is answered while silent.
    if (silent || m.code == kReqComClose || m.code == kReqKeepAlive) return;
    // Before logon only logon itself and a change to the root get through; anything else gets the
    // notification and no final reply.
    if (requireLogon && !st.loggedOn && m.code != kReqLogon && !(m.code == kReqChangeFolder && m.text == "\\")) {
      pending_.push_back({owner, CMessage(kNotifyNotLoggedOn, 0, kStatusNotify, st.current->FullPath() + "@")});
      return;
    }
    switch (m.code) {
      case kReqChangeFolder: {
        FakeNode* next = nullptr;
        // Only folder-type children can be entered. ".." at the root finds no parent and is
        // answered not-found, which leaves the current folder unchanged.
        if (m.text == "\\") {
          next = &root;
        } else if (m.text == "..") {
          next = st.current->parent;
        } else if (FakeNode* c = st.current->Child(m.text); c && c->type[0] == 'o') {
          next = c;
        }
        if (!next) return Final(owner, m, kResultNotFound);
        st.current = next;
        return Final(owner, m, kResultFunctional);
      }
      case kReqListRights:
        // One partial per child in stored order, then the final.
        for (const auto& c : st.current->children) Reply(owner, m, kStatusPartial, c->Entry());
        return Final(owner, m, kResultFunctional);
      case kReqQuery: {
        // "." describes the current folder itself, with its entry prefixed by ".@".
        if (m.text == ".") {
          Reply(owner, m, kStatusPartial, ".@" + st.current->Entry());
          return Final(owner, m, kResultFunctional);
        }
        FakeNode* c = st.current->Child(m.text);
        if (!c) return Final(owner, m, kResultNotFound);
        Reply(owner, m, kStatusPartial, c->Entry());
        return Final(owner, m, kResultFunctional);
      }
      case kReqSetProperty: {
        // The text is "name@value". The value is everything after the first '@', so it may itself
        // contain '@'; a text without '@' is answered not-found.
        const std::size_t at = m.text.find('@');
        FakeNode* c = at == std::string::npos ? nullptr : st.current->Child(m.text.substr(0, at));
        if (!c) return Final(owner, m, kResultNotFound);
        // A scripted refusal leaves the stored value unchanged.
        if (auto refused = setResults.find(c->name); refused != setResults.end()) {
          return Final(owner, m, refused->second);
        }
        c->value = m.text.substr(at + 1);
        return Final(owner, m, kResultFunctional);
      }
      case kReqInvoke: {
        // Logged with the folder path before any check, so calls on missing names are recorded
        // too.
        invoked.push_back(st.current->FullPath() + "|" + m.text);
        const std::size_t at = m.text.find('@');
        FakeNode* c = at == std::string::npos ? nullptr : st.current->Child(m.text.substr(0, at));
        // Only an existing method-type child counts as found. A refusal from invokeResults applies
        // only then, and Method runs only when nothing refused the call.
        std::int32_t r = c && c->type[0] == 'm' ? kResultFunctional : kResultNotFound;
        if (auto refused = invokeResults.find(m.text.substr(0, at)); r == kResultFunctional && refused != invokeResults.end()) {
          r = refused->second;
        }
        if (r == kResultFunctional) r = Method(owner, m, st.current, m.text.substr(0, at), m.text.substr(at + 1));
        // The echo partial (result plus the original text) follows any partials Method queued and
        // comes before the final.
        Reply(owner, m, kStatusPartial, FormatResult(r) + "@" + m.text);
        return Final(owner, m, r);
      }
      case kReqRefresh:
        return Final(owner, m, kResultFunctional);
      case kReqLogon:
        // rfind at position 0 is a prefix test: any text starting with "logoff" logs off, even
        // when refuseLogon is set.
        if (m.text.rfind("logoff", 0) == 0) {
          st.loggedOn = false;
          Reply(owner, m, kStatusPartial, "logoff 0");
          return Final(owner, m, kResultFunctional);
        }
        // A refused logon leaves the logon state as it was.
        if (refuseLogon) return Final(owner, m, kResultAccessDenied);
        st.loggedOn = true;
        Reply(owner, m, kStatusPartial, "logon 4660");
        return Final(owner, m, kResultFunctional);
      default:
        return;
    }
  }

  static constexpr int kAdminRight = 2;

  // Account folders take value "13", which Administrators and the account methods use to tell
  // accounts apart from the users folder's own method children.
  FakeNode* AddAccount(FakeNode* users, const std::string& name, int rights) {
    FakeNode* u = users->Add(name, "or-", "13");
    u->Add("name", "pr-", name);
    u->Add("right", "pr-", std::to_string(rights));
    u->Add("rename", "m--", "3");
    u->Add("password", "m--", "3");
    u->Add("changeright", "m--", "2");
    return u;
  }
  // A missing or non-numeric right counts as 0, that is, no rights.
  static int RightsOf(const FakeNode* user) {
    const FakeNode* r = user->Child("right");
    return r ? std::atoi(r->value.c_str()) : 0;
  }
  static int Administrators(const FakeNode* users) {
    int n = 0;
    // Only account folders (value "13") count; the bool adds 1 when the admin bit is set.
    for (const auto& c : users->children) n += c->value == "13" && (RightsOf(c.get()) & kAdminRight) != 0;
    return n;
  }
  // Queued for every client, like Notify, with the folder's path followed by '@'.
  void NotifyFolder(std::int32_t code, const FakeNode* folder) { Notify(code, folder->FullPath() + "@"); }

  // The methods the agent answers itself; others answer 800. Extra replies go out before the echo.
  std::int32_t Method(CMessageApi* owner, const CMessage& m, FakeNode* folder, const std::string& name,
                      const std::string& args) {
    // A scripted answer takes precedence over everything, including the built-in methods below;
    // its partials go out before the echo.
    if (auto it = answers.find(name); it != answers.end()) {
      for (const std::string& p : it->second.partials) Reply(owner, m, kStatusPartial, p);
      return it->second.result;
    }
    if (name == "ReadEvent") {
      auto log = eventLogs.find(folder->FullPath());
      unsigned long long pos = 0, count = 0, cookie = 0;
      // Arguments are "pos@count@cookie". Fields that sscanf cannot read stay 0, and a count of 0
      // means no limit.
      std::sscanf(args.c_str(), "%llu@%llu@%llu", &pos, &count, &cookie);
      // No log, or a page of a log cleared since: nothing at all.
      if (log == eventLogs.end() || (cookie != 0 && cookie != log->second.cookie)) return kResultFunctional;
      std::size_t i = static_cast<std::size_t>(pos);
      // Example: with five records, pos 2 and count 2, records 2 and 3 are sent and i ends at 4.
      // The trailing record then reports 4 as the next position, followed by the cookie.
      for (std::size_t sent = 0; i < log->second.records.size() && (count == 0 || sent < count); ++i, ++sent) {
        Reply(owner, m, kStatusPartial, "ReadEvent@0@" + log->second.records[i]);
      }
      Reply(owner, m, kStatusPartial, "ReadEvent@255@256@" + std::to_string(i) + "@" + std::to_string(log->second.cookie));
      return kResultFunctional;
    }
    if (name == "ClearEvent") {
      // Clearing removes the whole log, so later reads of this folder return only the echo and the
      // final.
      eventLogs.erase(folder->FullPath());
      return kResultFunctional;
    }
    // Arguments are "user@password@rights". An empty name or fewer than two '@' gives 805, and an
    // existing child of that name gives 801; rights are read after the second '@'.
    if (folder->value == "12" && name == "CreateUser") {
      const std::size_t a = args.find('@');
      const std::size_t b = a == std::string::npos ? a : args.find('@', a + 1);
      if (a == 0 || a == std::string::npos || b == std::string::npos) return 805;
      const std::string user = args.substr(0, a);
      if (folder->Child(user)) return 801;
      AddAccount(folder, user, std::atoi(args.c_str() + b + 1));
      passwords[user] = args.substr(a + 1, b - a - 1);
      NotifyFolder(kNotifyFolderChanged, folder);
      return kResultFunctional;
    }
    if (folder->value == "12" && name == "DeleteUser") {
      FakeNode* user = folder->Child(args);
      // The user is removed unless it is the last administrator; either way, and for an unknown
      // name, the call succeeds. The path is taken before Remove destroys the node.
      if (user && (Administrators(folder) > 1 || (RightsOf(user) & kAdminRight) == 0)) {
        const std::string path = user->FullPath();
        folder->Remove(args);
        Notify(kNotifyFolderGone, path + "@");
      }
      return kResultFunctional;
    }
    if (folder->value == "13" && name == "rename") {
      FakeNode* users = folder->parent;
      // The password moves to the new key, and operator[] gives an empty password to an account
      // that never had one. The users folder is notified because its listing changed.
      if (args.empty() || users->Child(args)) return 801;
      passwords[args] = passwords[folder->name];
      passwords.erase(folder->name);
      folder->name = args;
      if (FakeNode* n = folder->Child("name")) n->value = args;
      NotifyFolder(kNotifyFolderChanged, users);
      return kResultFunctional;
    }
    if (folder->value == "13" && name == "password") {
      // Stored under the account's current name, so a later rename carries it along.
      passwords[folder->name] = args;
      NotifyFolder(kNotifyFolderChanged, folder);
      return kResultFunctional;
    }
    if (folder->value == "13" && name == "changeright") {
      const int rights = std::atoi(args.c_str());
      // The new rights apply when they keep the admin bit or the folder holds at least two
      // administrators. Otherwise they are ignored, yet the notification and the success result
      // still go out.
      if ((rights & kAdminRight) != 0 || Administrators(folder->parent) >= 2) {
        folder->Child("right")->value = std::to_string(rights);
      }
      NotifyFolder(kNotifyFolderChanged, folder);
      return kResultFunctional;
    }
    return kResultFunctional;
  }

  // Keyed by owner pointer: each entry lives from its channel's construction to that channel's
  // destruction.
  std::map<CMessageApi*, ClientState> clients_;
  // One FIFO of answers and notifications for all owners, consumed only by Deliver and DeliverOne.
  std::deque<Pending> pending_;
};

}  // namespace kelm::console::testing
