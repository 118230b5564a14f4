/*
 * Keeps one console's view of the tree: the server's root, and a folder per agent with that
 * agent's folders beneath it. Each folder holds a queue of that console's requests and works
 * through it one head at a time in Pump. Heads with codes from 0xA001 to 0xA006, the server codes
 * ServerCode gives, are answered from the local copy by LocalHandler. Other heads are forwarded to
 * the owning agent, and the folder stays busy until OnAgentReply gets the final reply of that
 * sequence or TickTree times it out. Steps the folder queues for itself carry kFolderOwn and never
 * reach the console, and a failing agent step ends every later queued request of the same id with
 * its result.
 */
#include "msgserver/virtual_folder.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "msgserver/agent_conn.h"
#include "msgserver/pellwick_doc.h"
#include "msgserver/user.h"
#include "platform/base/format.h"

namespace kelm::msgserver {

// Requests that have a local half get a server code. Logon and invoke get 0, so OnRequest queues
// them under their own code and they go straight to the agent.
std::int32_t ServerCode(std::int32_t consoleCode) {
  switch (consoleCode) {
    case kReqListRights:
      return kSrvListRights;
    case kReqChangeFolder:
      return kSrvChangeFolder;
    case kReqQuery:
      return kSrvQuery;
    case kReqSetProperty:
      return kSrvSetProperty;
    case kReqRefresh:
      return kSrvRefresh;
    default:
      return 0;
  }
}

// Reverses ServerCode by offset, for example 0xA001 gives kReqListRights. Console codes that can
// reach an agent pass through unchanged, and any other code gives 0, which PassToConsole drops.
std::int32_t ConsoleCode(std::int32_t code) {
  if (code >= 0xA001 && code <= 0xA006) return code - 0xA001 + kReqListRights;
  if (code == kReqLogon || code == kReqListRights || (code >= kReqQuery && code <= kReqRefresh)) return code;
  return 0;
}

CVirtualFolder::~CVirtualFolder() = default;

CUser* CVirtualFolder::User() const { return dynamic_cast<CUser*>(GetContextLink()); }

CAgent* CVirtualFolder::OwnerAgent() const { return dynamic_cast<CAgent*>(GetOwnerLink()); }

// Walks up to the first folder whose value is "2", or to the root's direct child, whichever comes
// first. The root itself and anything not under an agent give nullptr, which leaves the logon key
// at -1.
const CVirtualFolder* CVirtualFolder::AgentFolder() const {
  for (const CPea* p = this; p; p = p->GetParent()) {
    if (p->value() == "2") return dynamic_cast<const CVirtualFolder*>(p);
    // The root's child stands for an agent whatever its value says.
    if (p->GetParent() && !p->GetParent()->GetParent()) return dynamic_cast<const CVirtualFolder*>(p);
  }
  return nullptr;
}

void CVirtualFolder::SetLogonKey(std::int32_t key) {
  if (auto* f = const_cast<CVirtualFolder*>(AgentFolder())) f->logonKey_ = key;
}

std::int32_t CVirtualFolder::GetLogonKey() const {
  const CVirtualFolder* f = AgentFolder();
  return f ? f->logonKey_ : -1;
}

// The root gives "\\". Controller1 under Host1 gives "\\Host1\\Controller1", so the root's own
// name never appears.
void CVirtualFolder::GetPath(std::string& out) const {
  std::vector<const CPea*> chain;
  for (const CPea* p = this; p && p->GetParent(); p = p->GetParent()) chain.push_back(p);
  out = "\\";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin()) out += '\\';
    out += (*it)->name();
  }
}

// Parses name@type@value, where the name and type must not be empty. The value is everything after
// the second '@' and may be empty or contain more '@'. For example, "Status@pr-@OK" gives Status,
// pr- and OK, and a type starting with 'o' makes a folder. A name already present is updated in
// place, so a repeated listing keeps the same node, which seen_ relies on.
CPea* CVirtualFolder::AddEntry(const std::string& text) {
  const std::size_t a = text.find('@');
  if (a == std::string::npos || a == 0) return nullptr;
  const std::size_t b = text.find('@', a + 1);
  if (b == std::string::npos || b == a + 1) return nullptr;
  const std::string name = text.substr(0, a);
  std::string type = text.substr(a + 1, b - a - 1);
  std::string value = text.substr(b + 1);
  // A folder whose name no single step can carry is not taken in: the steps to it would lead the
  // agent to another folder, and its console's requests with it.
  if (type[0] == 'o' && !IsStepName(name)) return nullptr;
  if (CPea* child = FindChild(name)) {
    child->setType(std::move(type));
    child->setValue(std::move(value));
    return child;
  }
  CPea* child = type[0] == 'o' ? new CVirtualFolder : new CPea;
  child->setName(name);
  child->setType(std::move(type));
  child->setValue(std::move(value));
  child->SetParent(this, GetContextLink(), GetOwnerLink());
  // If AddChild refuses the node, it is deleted here and the entry is not taken in.
  if (AddChild(child) != plat::S_OK) {
    delete child;
    return nullptr;
  }
  return child;
}

// When the folder belongs to a console, the request's text is charged against that console's byte
// budget. atHead puts an agent step in front of a local head that needs its answer before it can
// finish.
void CVirtualFolder::Queue(std::int32_t code, std::int32_t id, std::string text, std::uint32_t flags, bool atHead) {
  FolderRequest r;
  r.code = code;
  r.id = id;
  r.text = std::move(text);
  r.flags = flags;
  if (CUser* u = User()) r.bytes = BudgetShare(u->QueuedBytes(), r.text.size());
  if (atHead)
    queue_.push_front(std::move(r));
  else
    queue_.push_back(std::move(r));
}

// Close is ignored, and a logon at the root is refused with Access Denied. Only codes from logon
// to refresh are queued. Before the first use of a folder that has not been listed, a hidden
// listing goes ahead of the request, so that the local half has a copy to answer from. A refresh
// re-announces at the root; elsewhere it queues a refresh and a new listing at the agent, unless a
// listing is already under way.
void CVirtualFolder::OnRequest(const CMessage& m) {
  if (m.code == kReqClose) return;
  CUser* user = User();
  if (m.code == kReqLogon && IsRoot()) {
    if (user) user->SendMessage(CMessage(m.code, m.id, kStatusFinal, FormatResult(kResultAccessDenied)));
    return;
  }
  const std::int32_t own = ServerCode(m.code);
  const bool known = m.code >= kReqLogon && m.code <= kReqRefresh;
  if (!known) return;
  if (Refuse(m)) return;
  // A change to "\\" goes to the root whatever this folder holds, so it needs no listing.
  if (m.code != kReqLogon && !(m.code == kReqChangeFolder && m.text == "\\") && !listed_ && !listing_) {
    listing_ = true;
    Queue(kReqListRights, m.id, "", kFolderOwn);
  }
  if (m.code == kReqRefresh) {
    if (IsRoot()) {
      if (user) user->Doc().AnnounceServer();
    } else if (!listing_) {
      listing_ = true;
      Queue(kReqRefresh, m.id, "", kFolderOwn);
      Queue(kReqListRights, m.id, "", kFolderOwn);
    }
  }
  Queue(own ? own : m.code, m.id, m.text, 0);
  Pump();
}

bool CVirtualFolder::Refuse(const CMessage& m) {
  // A console that floods one folder, or queues more bytes than its share or the server's total
  // allows, is refused; the requests already queued go on.
  CUser* user = User();
  if (!user) return false;
  CPellwickDoc& doc = user->Doc();
  std::string why;
  // The per-folder count is checked before the bytes. Either way the console gets a final Error
  // reply under the request's own code and id.
  if (queue_.size() >= doc.Options().maxQueuedPerFolder) {
    why = plat::format("%zu requests are queued there", queue_.size());
  } else if (!user->QueuedBytes()->Fits(m.text.size())) {
    why = plat::format("its console has %zu bytes queued, the server %zu", user->QueuedBytes()->used(),
                       doc.QueuedBytes()->used());
  } else {
    return false;
  }
  doc.LogLimited(CPellwickDoc::kLogRequestRefused, "a console request to " + Path() + " refused: " + why);
  user->SendMessage(CMessage(m.code, m.id, kStatusFinal, FormatResult(kResultError)));
  return true;
}

// True only while the head has been forwarded under exactly this sequence and no final reply has
// ended it.
bool CVirtualFolder::AwaitsSequence(std::int32_t sequence) const {
  return busy_ && !queue_.empty() && queue_.front().agentId == sequence;
}

// Steps the folder queued for itself, and codes with no console form, are dropped. Otherwise the
// request's current state is sent, so both partial and final replies pass through here.
void CVirtualFolder::PassToConsole(const FolderRequest& r) {
  if (r.flags & kFolderOwn) return;
  const std::int32_t code = ConsoleCode(r.code);
  if (code == 0) return;
  if (CUser* u = User()) u->SendMessage(CMessage(code, r.id, r.state, r.text));
}

void CVirtualFolder::EndRequest(FolderRequest& r, std::int32_t result) {
  r.state = kStatusFinal;
  r.text = FormatResult(result);
}

// The guard stops re-entry when a reply sent here leads back into Pump. The reference keeps the
// folder alive until the loop ends. The batch spans the whole loop, so replies produced in one
// pass are sent together, which the Replies tests see as one segment.
void CVirtualFolder::Pump() {
  // Counted: a reply passed on may end the console, and with it this tree.
  if (pumping_) return;
  pumping_ = true;
  AddRef();
  {
    CUser::ReplyBatch batch(User());
    while (PumpStep()) {
    }
  }
  pumping_ = false;
  Release();
}

// Returns true when the queue moved and another step may follow. It returns false while busy, when
// the queue is empty, or when the head is waiting.
bool CVirtualFolder::PumpStep() {
  if (busy_ || queue_.empty()) return false;
  FolderRequest& head = queue_.front();
  // A finished head leaves the queue before it is passed on, so a reply that ends the console
  // finds the queue already consistent.
  if (head.state == kStatusFinal) {
    FolderRequest done = std::move(head);
    queue_.pop_front();
    PassToConsole(done);
    return true;
  }
  if (head.code >= 0xA001 && head.code <= 0xA006) return LocalHandler(head);
  if (head.state != kStatusRequest) return false;
  CAgent* agent = OwnerAgent();
  if (!agent) {
    // Nothing in the server's own folder goes to an agent.
    head.flags |= kFolderFailed;
    EndRequest(head, kResultAccessDenied);
    return true;
  }
  // The checks after the call allow for the queue having moved on during it, for example a failure
  // or reply that has already ended the head.
  busy_ = true;
  busyTicks_ = 0;
  const std::int32_t code = head.code;
  // The text goes on to the agent's queue: the folder needs it no more (a reply or a result
  // replaces it), and its bytes stay counted against the console until the request ends.
  std::string text = std::move(head.text);
  head.text.clear();
  std::int32_t sequence = 0;
  const plat::HRESULT hr = agent->ForwardRequest(code, std::move(text), this, &sequence);
  const bool failed = hr != plat::S_OK && hr != kPending;
  // The sequence is what OnAgentReply and TickTree compare against, so a late reply of an earlier
  // sequence is not taken for this one.
  if (!failed && busy_ && !queue_.empty() && queue_.front().code == code) queue_.front().agentId = sequence;
  // Any part of the sequence still queued at the agent is removed, so the agent does not run steps
  // whose request has failed.
  if (failed && sequence) agent->WithdrawUnsentOfId(sequence);
  // The head ends as Error, and EndAgentStep spreads that result to the later requests of its id,
  // as AgentLoss sees with "801@Error".
  if (failed && busy_ && !queue_.empty() && queue_.front().code == code &&
      queue_.front().state == kStatusRequest) {
    busy_ = false;
    FolderRequest& h = queue_.front();
    EndRequest(h, kResultError);
    EndAgentStep();
    return true;
  }
  return false;
}

// Every case returns true, so Pump keeps stepping. Most cases take two passes: the first queues
// any agent step at the head, and the second runs once that step has ended.
bool CVirtualFolder::LocalHandler(FolderRequest& head) {
  CUser* user = User();
  switch (head.code) {
    case kSrvListRights:
      // kFolderFailed means an agent step of this id failed, and EndAgentStep has already put its
      // result in the text.
      if (head.flags & kFolderFailed) {
        head.state = kStatusFinal;
        return true;
      }
      head.state = kStatusPartial;
      for (Position pos = GetFirstChildPosition(); pos;) {
        CPea* child = GetNextChild(pos);
        std::string entry;
        child->GetFullName(entry);
        if (user) user->SendMessage(CMessage(kReqListRights, head.id, kStatusPartial, entry));
      }
      EndRequest(head, kResultFunctional);
      return true;
    // "\\" selects the root and ".." selects the parent if there is one, so at the root it ends
    // Not found. Otherwise the name must be a child folder in the copy.
    case kSrvChangeFolder: {
      if (head.flags & kFolderFailed) {
        head.state = kStatusFinal;
        return true;
      }
      std::int32_t result = kResultNotFound;
      if (head.text == "\\") {
        if (user) user->SetCurrentFolder(nullptr);
        result = kResultFunctional;
      } else if (head.text == "..") {
        if (auto* parent = dynamic_cast<CVirtualFolder*>(GetParent())) {
          if (user) user->SetCurrentFolder(parent);
          result = kResultFunctional;
        }
      } else if (auto* child = dynamic_cast<CVirtualFolder*>(FindChild(head.text)); child && child->IsFolder()) {
        if (user) user->SetCurrentFolder(child);
        result = kResultFunctional;
      }
      EndRequest(head, result);
      return true;
    }
    case kSrvQuery: {
      if (head.flags & kFolderFailed) {
        head.state = kStatusFinal;
        return true;
      }
      // On the first pass the target is checked. A missing target ends as Error and an unreadable
      // one as Access Denied. A volatile one queues an agent query at the head and leaves this
      // request partial. The second pass sends the entry from the copy. For example "." at the
      // root gives ".@srvhost@o--@1".
      const bool self = head.text == ".";
      CPea* target = self ? this : FindChild(head.text);
      if (head.state == kStatusRequest) {
        head.state = kStatusPartial;
        if (!target) {
          head.flags |= kFolderFailed;
          EndRequest(head, kResultError);
        } else if (!self && !target->IsReadableProperty()) {
          head.flags |= kFolderFailed;
          EndRequest(head, kResultAccessDenied);
        } else if (!self && target->IsVolatileProperty() && OwnerAgent()) {
          // A value that changes by itself is read from the agent first.
          Queue(kReqQuery, head.id, head.text, kFolderOwn, true);
        }
        return true;
      }
      // The agent query can have removed the child between the two passes.
      if (!target) {
        EndRequest(head, kResultNotFound);
        return true;
      }
      std::string entry;
      target->GetFullName(entry);
      if (self) entry = ".@" + entry;
      if (user) user->SendMessage(CMessage(kReqQuery, head.id, kStatusPartial, entry));
      EndRequest(head, kResultFunctional);
      return true;
    }
    // The set is forwarded as its own agent step at the head. On the second pass Functional is
    // reported unless that step failed, in which case the agent's result text is already in place.
    case kSrvSetProperty:
      if (head.state == kStatusRequest) {
        if (!OwnerAgent()) {
          // The server's own folder has nothing to set.
          head.flags |= kFolderFailed;
          EndRequest(head, kResultAccessDenied);
          return true;
        }
        head.state = kStatusPartial;
        const std::int32_t id = head.id;
        const std::string text = head.text;
        Queue(kReqSetProperty, id, text, kFolderOwn, true);
        return true;
      }
      head.state = kStatusFinal;
      if (!(head.flags & kFolderFailed)) EndRequest(head, kResultFunctional);
      return true;
    // The agent refresh and re-listing were queued ahead of this request by OnRequest under the
    // same id, so a failure in either is already in the text.
    case kSrvRefresh:
      head.state = kStatusFinal;
      if (!(head.flags & kFolderFailed)) EndRequest(head, kResultFunctional);
      return true;
    default:
      EndRequest(head, kResultInvalidArgument);
      return true;
  }
}

// When the head's result text is not Functional, every later request with the same id takes that
// text and is marked failed, and those not yet started are ended. Since hidden steps share the
// console's id, a failed hidden listing makes the console's listing end with the agent's result.
void CVirtualFolder::EndAgentStep() {
  if (queue_.empty()) {
    busy_ = false;
    return;
  }
  const FolderRequest& head = queue_.front();
  if (ParseResultCode(head.text) != kResultFunctional) {
    for (std::size_t i = 1; i < queue_.size(); ++i) {
      FolderRequest& r = queue_[i];
      if (r.id != head.id) continue;
      r.flags |= kFolderFailed;
      r.text = head.text;
      if (r.state == kStatusRequest) r.state = kStatusFinal;
    }
  }
  busy_ = false;
}

// Only the busy head's own code and sequence are accepted; anything else returns E_INVALIDARG.
// Partial replies update the copy or pass to the console, and a final reply ends the agent step
// before Pump moves the queue on.
plat::HRESULT CVirtualFolder::OnAgentReply(std::int32_t code, const RequestView& view) {
  if (queue_.empty()) return plat::S_OK;
  FolderRequest& head = queue_.front();
  // A reply of another sequence (one that timed out here) is not this request's.
  if (head.code != code || !busy_ || view.id != head.agentId) return plat::E_INVALIDARG;
  AddRef();
  CUser::ReplyBatch batch(User());
  head.state = view.state;
  head.text = view.text;
  const bool final = view.state == kStatusFinal;
  plat::HRESULT result = plat::S_OK;
  switch (code) {
    case kReqLogon:
      if (!final) {
        const std::string& t = view.text;
        // A partial reply of the form "logon <hex>" sets the key on the agent folder. For example
        // "logon 1a2b" stores 0x1a2b, which later selections send as "user 1a2b".
        if (t.size() > 6 && ::strncasecmp(t.c_str(), "logon ", 6) == 0) {
          char* end = nullptr;
          const unsigned long key = std::strtoul(t.c_str() + 6, &end, 16);
          // At least one hex digit is required, and the value must fit in 32 bits.
          if (end != t.c_str() + 6 && key <= 0xFFFFFFFFul) SetLogonKey(static_cast<std::int32_t>(key));
        }
        PassToConsole(head);
      } else {
        EndAgentStep();
      }
      break;
    case kReqListRights:
      if (!final) {
        // seen_ collects every child named during this listing, whether it is new or updated.
        if (CPea* child = AddEntry(view.text)) {
          if (std::find(seen_.begin(), seen_.end(), child) == seen_.end()) seen_.push_back(child);
        }
      } else {
        listing_ = false;
        const bool ok = ParseResultCode(view.text) == kResultFunctional;
        if (ok) {
          listed_ = true;
          // A child the agent no longer names is gone.
          std::vector<CPea*> gone;
          for (Position pos = GetFirstChildPosition(); pos;) {
            CPea* c = GetNextChild(pos);
            if (std::find(seen_.begin(), seen_.end(), c) == seen_.end()) gone.push_back(c);
          }
          // The removal happens only after a Functional final reply. A failed listing leaves the
          // copy as it was.
          for (CPea* c : gone) RemoveChild(c);
        }
        seen_.clear();
        EndAgentStep();
      }
      break;
    case kReqQuery:
      if (!final) {
        // A ".@name@type@value" reply describes the folder itself rather than a child.
        if (view.text.rfind(".@", 0) == 0) {
          const std::string rest = view.text.substr(2);
          const std::size_t a = rest.find('@');
          const std::size_t b = a == std::string::npos ? a : rest.find('@', a + 1);
          // The agent folder keeps the name it is known by in every path.
          if (b != std::string::npos && a > 0) {
            // An agent folder keeps the name it is known by in paths, and other folders take a new
            // name only if one step can carry it.
            if (AgentFolder() != this && IsStepName(rest.substr(0, a))) setName(rest.substr(0, a));
            setType(rest.substr(a + 1, b - a - 1));
            setValue(rest.substr(b + 1));
          }
        } else {
          AddEntry(view.text);
        }
      } else {
        EndAgentStep();
      }
      break;
    case kReqInvoke:
      if (!final)
        PassToConsole(head);
      else
        EndAgentStep();
      break;
    case kReqChangeFolder:
    case kReqSetProperty:
    case kReqRefresh:
      if (final) EndAgentStep();
      break;
    default:
      result = plat::E_INVALIDARG;
      break;
  }
  Pump();
  Release();
  return result;
}

// The console hears it is not logged on at this folder's path. Every queued request sharing the
// head's id then ends with Abort. If the head had already ended, it is hidden from the console,
// and its own result goes to the rest of its id instead.
void CVirtualFolder::AbortHeadId() {
  if (CUser* u = User()) u->SendCode(kNotifyNotLoggedOn, Path());
  if (!queue_.empty()) {
    const std::int32_t id = queue_.front().id;
    bool first = true;
    std::string text = FormatResult(kResultAbort);
    for (FolderRequest& r : queue_) {
      if (r.id != id) continue;
      if (first) {
        first = false;
        if (r.state == kStatusFinal) {
          r.flags |= kFolderOwn;
          text = r.text;
          continue;
        }
      }
      // A listing ended this way did not complete, so the next request may queue one again.
      if (r.code == kReqListRights && !listed_) listing_ = false;
      r.state = kStatusFinal;
      r.text = text;
    }
  }
  busy_ = false;
  Pump();
}

// Ends every queued request as Abort and passes them to the console through Pump, then does the
// same in every child folder.
void CVirtualFolder::CloseTree() {
  for (FolderRequest& r : queue_) EndRequest(r, kResultAbort);
  busy_ = false;
  listing_ = false;
  Pump();
  for (Position pos = GetFirstChildPosition(); pos;)
    if (auto* f = dynamic_cast<CVirtualFolder*>(GetNextChild(pos))) f->CloseTree();
}

void CVirtualFolder::TickTree() {
  if (busy_ && !queue_.empty()) {
    FolderRequest& head = queue_.front();
    // Waiting behind other consoles' requests on the agent's one connection does not count.
    if (!head.atAgent) {
      const CAgent* agent = OwnerAgent();
      // The clock starts only once the agent has sent this head's sequence as its latest. The tick
      // that first sees this also counts, so with a limit of 3 the third tick times it out.
      head.atAgent = agent && head.agentId != 0 && agent->lastSentId() == head.agentId;
    }
    const CUser* user = User();
    const int limit = user ? user->Doc().Options().folderTimeoutTicks : kBusyTimeoutTicks;
    if (head.atAgent && ++busyTicks_ >= limit) {
      // The agent never answered for this head: the console hears so, and the queue moves on.
      // What of its sequence is still unsent is withdrawn; what is at the agent answers into
      // nothing, since its identifier is no longer awaited here.
      const std::int32_t sequence = head.agentId;
      EndRequest(head, kResultTimeOut);
      // Cleared so that a reply still on its way is rejected by OnAgentReply as not awaited.
      head.agentId = 0;
      if (head.code == kReqListRights) listing_ = false;
      EndAgentStep();
      // The sequence was saved before the head ended, since its agentId has already been cleared.
      if (CAgent* agent = OwnerAgent(); agent && sequence) agent->WithdrawUnsentOfId(sequence);
      Pump();
    }
  }
  // Children are ticked whether or not this folder is busy, since each has its own queue.
  for (Position pos = GetFirstChildPosition(); pos;)
    if (auto* f = dynamic_cast<CVirtualFolder*>(GetNextChild(pos))) f->TickTree();
}

}  // namespace kelm::msgserver
