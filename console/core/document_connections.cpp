// The document's connections to message servers and agents, and the logon to an agent.
#include <algorithm>

#include "agent/crypto/base64.h"
#include "agent/crypto/logon_token.h"
#include "console/core/document.h"
#include "console/core/strings.h"
#include "platform/base/format.h"
#include "platform/registry/registry.h"

namespace kelm::console {

namespace {

// Registry path, under the local-machine hive, whose binary value "Location" ReadLocalToken splits
// into the two words of the logon prefix.
constexpr const char* kAgentKey = "SOFTWARE\\Velkari Technology, Inc.\\Message Agent";
// Longest logon text BuildCredentials hands back, prefix included; anything longer is refused
// whole.
constexpr std::size_t kMaxLogonText = 255;

}  // namespace

// ---- connections ----

void CDremmoralDoc::AddLocalAgent() {
  // The value "2" is the mark OnServerConnected accepts, besides CServerFolder, when it looks for
  // the root child a connection serves.
  auto* node = new CVirtualFolder();
  node->setName("LOCALAGENT");
  node->setType(std::string(kTypeFolder));
  node->setValue("2");
  PeaRef<CVirtualFolder> keep(node);
  node->Attach(root_, &link_, nullptr);
  node->SetLocalProperty("Description", "Local Com Agent");
  root_->AddChild(node);
  // The connect acts on the agent for this call only: afterwards the views' selections rule again.
  PeaRef<CPea> previous = commandNode_;
  commandNode_ = PeaRef<CPea>(node);
  ConnectServer();
  commandNode_ = previous;
  // Runs after the connect whether it succeeded or not.
  UpdateUserText();
}

// Opens a link for the current folder from its name, IPAddress and Description, and records the
// outcome in ServerStatus: 2 when Connect returns a negative value, 4 when it succeeds.
void CDremmoralDoc::ConnectServer() {
  CVirtualFolder* node = CurrentFolder();
  if (!node) return;
  PeaRef<CVirtualFolder> keep(node);
  auto* conn = new CPellwick(this, node->name(), node->GetProperty("IPAddress", "", true),
                             node->GetProperty("Description", "", true), clock_, &loop_);
  // This reference is the document's: on failure it is dropped at once, on success it stays in
  // connections_ until RemoveConnection releases it.
  conn->AddRef();
  if (conn->Connect() < 0) {
    conn->Release();
    node->SetLocalIntProperty("ServerStatus", 2);
    connectAllowed_ = false;
  } else {
    connections_.push_back(conn);
    node->SetOwner(conn);
    node->SetLocalIntProperty("ServerStatus", 4);
    // The entry starts closed with every flag cleared and is refreshed, so its contents are listed
    // again over the new link.
    node->setOpen(false);
    node->SetFlags(0, 0xFFFFFFFFu);
    node->Refresh();
  }
  root_->NotifyViews(kHintChildrenChanged, root_);
  root_->NotifyViews(kHintValuesChanged, root_);
}

// Detaches the folder from its link before removing the link, so the folder no longer points at a
// connection that RemoveConnection closes and releases; keepConn holds the connection until the
// call ends.
void CDremmoralDoc::DisconnectServer() {
  CVirtualFolder* node = CurrentFolder();
  if (!node) return;
  PeaRef<CVirtualFolder> keep(node);
  CPellwick* conn = node->GetConnection();
  PeaRef<CPellwick> keepConn(conn);
  node->SetOwner(nullptr);
  if (conn) RemoveConnection(conn);
  node->PruneUnseen();
  // The same ServerStatus a failed ConnectServer sets.
  node->SetLocalIntProperty("ServerStatus", 2);
  if (node->nodeType() == kNodeAgent) {
    // Its logon went with the link: Login is offered again and opens a new connection.
    node->SetLocalIntProperty("bHaveLogin", 0);
    node->SetLocalIntProperty("bValidProfile", 0);
    node->SetLocalProperty("handle", "0");
    node->setOpen(false);
    node->setListingPending(false);
    // Otherwise a later final logon reply for this agent would be taken by OnLogonReply as the end
    // of a logoff.
    logoffPending_.erase(node);
  }
  node->NotifyViews(kHintChildrenChanged, node);
  node->NotifyViews(kHintValuesChanged, node);
  UpdateUserText();
}

void CDremmoralDoc::DisconnectNode(CVirtualFolder* node) {
  // Never inside the connection's own callback: the link is closed once it has returned.
  PeaRef<CVirtualFolder> keep(node);
  Defer([this, keep] {
    PeaRef<CPea> previous = commandNode_;
    commandNode_ = PeaRef<CPea>(keep.get());
    DisconnectServer();
    commandNode_ = previous;
  });
}

void CDremmoralDoc::DeleteServer() {
  CVirtualFolder* node = CurrentFolder();
  if (!node) {
    ui_.Beep(kBeepHand);
    return;
  }
  PeaRef<CVirtualFolder> keep(node);
  if (ShowMessage(MessageBoxRequest{kStrConfirmDeleteServer, "", "", MsgButtons::OkCancel, MsgIcon::Question,
                                    false}) != kIdOk) {
    return;
  }
  // The confirmation box ran a nested loop: an entry that left the tree meanwhile is neither
  // disconnected nor removed.
  if (!IsInTree(node)) return;
  PeaRef<CPea> previous = commandNode_;
  commandNode_ = PeaRef<CPea>(node);
  // Disconnected first, so its connection is closed and released before the entry leaves the root.
  DisconnectServer();
  commandNode_ = previous;
  root_->RemoveChildNode(node);
  root_->NotifyViews(kHintChildrenChanged, root_);
}

void CDremmoralDoc::NewServer() {
  CVirtualFolder* node = CurrentFolder();
  // New servers are added only under the console root.
  if (!node || node->nodeType() != kNodeConsoleRoot) return;
  auto* added = dynamic_cast<CVirtualFolder*>(node->AddFolderFromEntry("New Server@o--@1"));
  if (!added) return;
  added->SetFlags(CVirtualFolder::kFlagNew, CVirtualFolder::kFlagNew);
  added->SetLocalProperty("IPAddress", "0");
  // Pre-increment: with serverCounter_ at 0 the first entry is described as RAIDSERVER1, the next
  // RAIDSERVER2.
  added->SetLocalProperty("Description", "RAIDSERVER" + std::to_string(++serverCounter_));
  root_->NotifyViews(kHintChildrenChanged, root_);
}

// Takes the first root child on this connection that is a CServerFolder or carries the value "2";
// with none, a new CServerFolder is made. Either way ServerStatus becomes 1.
void CDremmoralDoc::OnServerConnected(CPellwick* connection) {
  CVirtualFolder* node = nullptr;
  for (CPea* child : root_->SubFolders(false)) {
    auto* f = dynamic_cast<CVirtualFolder*>(child);
    if (!f || f->GetConnection() != connection) continue;
    if (dynamic_cast<CServerFolder*>(f) || f->value() == "2") {
      node = f;
      break;
    }
  }
  PeaRef<CVirtualFolder> keep;
  bool fresh = false;
  if (!node) {
    node = new CServerFolder();
    fresh = true;
  }
  keep = PeaRef<CVirtualFolder>(node);
  // Rename without losing the profile section the agent's logon was loaded from.
  TreeEntryParts parts;
  // The connection's entry is applied only when SplitTreeEntry accepts it; otherwise the node
  // keeps its current name.
  if (SplitTreeEntry(connection->ownEntry(), parts)) node->ParseOwnEntry(connection->ownEntry());
  if (fresh) {
    // Only a node made here is attached and added: a found one is already in the tree.
    node->Attach(root_, &link_, connection);
    root_->AddChild(node);
  }
  node->SetLocalIntProperty("ServerStatus", 1);
  root_->NotifyViews(kHintChildrenChanged, root_);
}

// Only the first root child on this connection is disconnected, and that through DisconnectNode's
// deferred call.
void CDremmoralDoc::OnFirstQueryTimedOut(CPellwick* connection) {
  for (CPea* child : root_->SubFolders(false)) {
    auto* f = dynamic_cast<CVirtualFolder*>(child);
    if (f && f->GetConnection() == connection) {
      DisconnectNode(f);
      return;
    }
  }
}

void CDremmoralDoc::OnConnectionClosed(CPellwick* connection) {
  // The entry the connection serves, a server entry or an agent (the local one has no entry of its
  // own): a closed link leaves nothing to show as live, so it is marked disconnected either way.
  for (CPea* child : root_->SubFolders(false)) {
    auto* f = dynamic_cast<CVirtualFolder*>(child);
    if (!f || f->GetConnection() != connection) continue;
    // Other node types on the same connection are passed over and the search goes on.
    if (f->nodeType() != kNodeServer && f->nodeType() != kNodeAgent) continue;
    DisconnectNode(f);
    return;
  }
}

// With a connection, removes just that one; with null, takes every connection. Each removed one is
// closed, its held references released and the document's own reference dropped.
void CDremmoralDoc::RemoveConnection(CPellwick* connection) {
  std::vector<CPellwick*> gone;
  if (connection) {
    auto it = std::find(connections_.begin(), connections_.end(), connection);
    // A connection the document no longer holds is left alone, so a second call cannot release its
    // reference twice.
    if (it == connections_.end()) return;
    connections_.erase(it);
    gone.push_back(connection);
  } else {
    gone.swap(connections_);
  }
  for (CPellwick* c : gone) {
    c->Close();
    c->ReleaseAllHeld();
    c->Release();
  }
}

// ---- logon ----

void CDremmoralDoc::ReadLocalToken(std::uint32_t& word1, std::uint32_t& word2) {
  // Both words stay 0 unless the key opens and Location holds exactly 8 bytes.
  word1 = word2 = 0;
  auto key = plat::reg::Key::open(plat::reg::Hive::LocalMachine, kAgentKey);
  if (!key) return;
  auto bytes = key->getBinary("Location");
  if (!bytes || bytes->size() != 8) return;
  const auto& b = *bytes;
  // Little-endian: bytes 01 02 03 04 give 0x04030201. The top byte is widened first, so the shift
  // into bit 31 stays unsigned.
  word1 = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  word2 = b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<std::uint32_t>(b[7]) << 24);
}

// Builds "<word1> <word2>@<token>" for the node's agent, asking for name and password when the
// agent has no valid profile and automatic logon is off or Login asked explicitly. Returns 0 with
// out set, or E_FAIL with out untouched.
int CDremmoralDoc::BuildCredentials(CVirtualFolder* node, std::string& out) {
  CVirtualFolder* agent = node ? node->FindAgent() : nullptr;
  if (!agent) return plat::E_FAIL;
  PeaRef<CVirtualFolder> keep(agent);
  std::uint32_t w1 = 0, w2 = 0;
  ReadLocalToken(w1, w2);
  // %x gives lowercase hex without padding: words 0x1a and 0 give "1a 0@".
  const std::string prefix = plat::format("%x %x@", w1, w2);
  auto refuse = [&] {
    ShowMessage(MessageBoxRequest{kStrLoginError, "", "Login to " + agent->name(), MsgButtons::Ok,
                                  MsgIcon::Exclamation, false});
    return plat::E_FAIL;
  };
  std::string token = agent->GetProperty("UserProfile", "", true);
  bool fromDialog = false;
  bool save = false;
  if (agent->GetIntProperty("bValidProfile", 0, true) == 0 && (!autoLogon_ || explicitLogin_)) {
    std::optional<LoginInput> input =
        ui_.RunLoginDialog(token.empty() ? std::string() : crypto::TokenUserName(token), agent->name());
    // The dialog ran a nested loop: an agent that left the tree meanwhile is not logged on.
    if (!IsInTree(agent)) return plat::E_FAIL;
    if (!input) {
      ui_.FocusOutline();
      return plat::E_FAIL;
    }
    // '@' ends the prefix here and the user name in NameOnlyToken, so a name or password
    // containing one is refused.
    if (input->userName.find('@') != std::string::npos || input->password.find('@') != std::string::npos) {
      return refuse();
    }
    token = crypto::BuildLogonToken(input->userName, input->password);
    // An empty token ends the logon without a message.
    if (token.empty()) return plat::E_FAIL;
    fromDialog = true;
    save = input->save;
  }
  // With the prefix "1a 0@" and a 40-character token the text is 45 characters, well under the
  // limit.
  std::string text = prefix + token;
  if (text.size() > kMaxLogonText) {
    // A cut token would never decode: refuse it rather than send it. Nothing is kept of it, so
    // Login stays available for another try.
    if (!fromDialog) agent->SetLocalProperty("bValidProfile", "0");
    return refuse();
  }
  // Only dialog input is stored: the token, the Save choice and a valid profile, with bHaveLogin
  // at 0 until OnLogonReply settles it.
  if (fromDialog) {
    agent->SetLocalProperty("UserProfile", token);
    agent->SetLocalProperty("bAutoSave", save ? "1" : "0");
    agent->SetLocalProperty("bValidProfile", "1");
    agent->SetLocalProperty("bHaveLogin", "0");
  }
  if (agent->GetIntProperty("bAutoSave", 0, true) != 1) {
    // Without "Save password" only the user name stays behind.
    const std::string name = crypto::TokenUserName(token);
    agent->SetLocalProperty("UserProfile", NameOnlyToken(name));
  }
  // text was built from the full token before UserProfile was cut down to the name, so the
  // credentials returned still carry all of it.
  out = std::move(text);
  return 0;
}

// Base64 of the name followed by '@': "bob" becomes the encoding of "bob@", "Ym9iQA==".
std::string CDremmoralDoc::NameOnlyToken(const std::string& name) {
  const std::string text = name + "@";
  return crypto::base64Encode(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void CDremmoralDoc::OnLogonReply(CVirtualFolder* node, int status, const std::string& text) {
  CVirtualFolder* agent = node ? node->FindAgent() : nullptr;
  if (!agent) return;
  PeaRef<CVirtualFolder> keep(agent);
  PeaRef<CVirtualFolder> keepNode(node);
  // A partial reply's second blank-separated word becomes the handle, unless the first word is
  // "logoff" in any case or there is no blank: "ok 17 more" stores "17".
  if (status == kStatusPartial) {
    const std::size_t blank = text.find(' ');
    const std::string first = text.substr(0, blank);
    if (!EqualsNoCase(first, "logoff") && blank != std::string::npos) {
      std::string second = text.substr(blank + 1);
      const std::size_t end = second.find(' ');
      if (end != std::string::npos) second.resize(end);
      agent->SetLocalProperty("handle", second);
    }
    return;
  }
  // Replies neither partial nor final change nothing.
  if (status != kStatusFinal) return;
  // erase answers and clears a pending logoff at once; after a logoff both flags end at 0 whatever
  // the result code.
  const bool wasLogoff = logoffPending_.erase(agent) > 0;
  const int result = ParseResultCode(text);
  const bool state = wasLogoff ? false : result == kResultFunctional;
  agent->SetLocalIntProperty("bHaveLogin", state ? 1 : 0);
  agent->SetLocalIntProperty("bValidProfile", state ? 1 : 0);
  if (wasLogoff) {
    agent->PruneUnseen();
    node->NotifyViews(kHintChildrenChanged, node);
  } else if (state) {
    PeaRef<CVirtualFolder> again(agent);
    // A logon that succeeded reloads the agent one second later; again holds it until the timer
    // fires.
    reloadTimers_.push_back(loop_.singleShot(std::chrono::milliseconds(1000), [again] { again->Reload(); }));
  } else {
    autoLogon_ = false;  // a refused automatic logon is not tried again by itself
    ShowMessage(MessageBoxRequest{kStrLoginError, "", "Login to " + agent->name(), MsgButtons::Ok, MsgIcon::None,
                                  false});
    node->NotifyViews(kHintChildrenChanged, node);
  }
  ui_.FocusOutline();
  // Every flag cleared after any final reply.
  agent->SetFlags(0, 0xFFFFFFFFu);
  UpdateUserText();
}

// explicitLogin_ is true only around node->Logon(), the flag BuildCredentials reads to show the
// dialog even when automatic logon is on. Afterwards the user text is cleared and arrays and
// controllers are marked for reload.
void CDremmoralDoc::Login() {
  CVirtualFolder* node = CurrentFolder();
  if (!node) return;
  PeaRef<CVirtualFolder> keep(node);
  if (AgentWithoutLink(node)) {
    // The agent was not running, or its link closed: a new connection first.
    PeaRef<CPea> previous = commandNode_;
    commandNode_ = PeaRef<CPea>(node);
    ConnectServer();
    commandNode_ = previous;
    // Gives up when the connect failed or the entry left the tree during it.
    if (!node->GetConnection() || !IsInTree(node)) return;
  }
  if (CPellwick* conn = node->GetConnection()) conn->ChangeFolderTo(node);
  explicitLogin_ = true;
  node->Logon();
  explicitLogin_ = false;
  userText_.clear();
  ui_.SetUserText("");
  reloadArrays_ = reloadControllers_ = true;
}

void CDremmoralDoc::Logout() {
  CVirtualFolder* node = CurrentFolder();
  if (!node) return;
  PeaRef<CVirtualFolder> keep(node);
  CPellwick* conn = node->GetConnection();
  CVirtualFolder* agent = node->FindAgent();
  if (!conn || !agent) return;
  // Marked before the request goes out, so the final reply is handled in OnLogonReply as the end
  // of a logoff; the stored handle, or "0", names the session.
  logoffPending_.insert(agent);
  conn->LogoffNode(node, agent->GetProperty("handle", "0", true));
}

}  // namespace kelm::console
