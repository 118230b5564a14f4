/*
 * Keeps the console's tree of agent nodes. Each CVirtualFolder mirrors one node and holds its
 * properties and methods as CPea children. It sends listings, queries, property writes, method
 * calls and logons through the CPellwick reached by its owner link, and tells the document reached
 * by its context link of changes. Replies arrive in OnReply and OnNotification, which add or
 * update children from "name@type@value" entries and hint the views. pinned_ holds console-only
 * children kept across listings, listed_ holds those the listing in progress has brought, and
 * PruneUnseen drops every child in neither. CRootFolder and CServerFolder add fixed console-side
 * children and handle "rename" locally, CShortCut holds a counted reference to a target, and
 * PassiveScope keeps folders passive for its lifetime.
 */
#include "console/core/virtual_folder.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <utility>

#include "console/core/array_action.h"
#include "console/core/document.h"
#include "console/core/pellwick.h"
#include "console/core/strings.h"
#include "message/message.h"
#include "platform/base/format.h"
#include "platform/base/text.h"

namespace kelm::console {

namespace {

// Rights text given to the console's own methods on the root and server nodes.
const std::string kRightsAll = plat::formatWord32(0xF7FFFFFFu);

}  // namespace

// Lengths must match first. Bytes are then compared after tolower on unsigned char, so only
// single-byte case differences are folded.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Splits at the first two '@'. Name and type must be non-empty, and the value takes the rest,
// which may be empty or hold more '@'. For example "Speed@prw@10@x" gives name Speed, type prw and
// value "10@x", while "@prw@1" and "a@@1" fail.
bool SplitTreeEntry(std::string_view entry, TreeEntryParts& out) {
  const std::size_t first = entry.find('@');
  if (first == std::string_view::npos || first == 0) return false;
  const std::size_t second = entry.find('@', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  out.name.assign(entry.substr(0, first));
  out.type.assign(entry.substr(first + 1, second - first - 1));
  out.value.assign(entry.substr(second + 1));
  return true;
}

// Skips spaces and tabs, reads one optional sign and the leading digits, and ignores what follows.
// def is returned only when no digit comes first. Digits accumulate modulo 2^40 and the low 32
// bits are kept, so long numbers wrap: "4294967297" gives 1 and " 12abc" gives 12.
int LeadingInt(std::string_view text, int def) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return def;
  std::uint64_t v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = (v * 10 + static_cast<unsigned>(text[i] - '0')) & 0xFFFFFFFFFFull;  // stays bounded
  }
  auto low = static_cast<std::uint32_t>(v);
  if (negative) low = 0u - low;
  return static_cast<int>(low);
}

// Read once and cached for the process; it is empty if gethostname fails. The zeroed buffer with
// one byte held back keeps a truncated name null-terminated.
const std::string& ComputerName() {
  static const std::string name = [] {
    char buf[1024] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
    return std::string(buf);
  }();
  return name;
}

// Follows one shortcut to its target. Other nodes, and null, pass through unchanged.
CPea* ResolveShortCut(CPea* node) {
  if (!node) return nullptr;
  if (auto* sc = dynamic_cast<CShortCut*>(node)) return sc->target();
  return node;
}

int NodeTypeOf(const CPea* node) {
  if (auto* f = dynamic_cast<const CVirtualFolder*>(node)) return f->nodeType();
  if (dynamic_cast<const CShortCut*>(node)) return kNodeShortCut;
  return kNodeUnknown;
}

CVirtualFolder* AsFolder(CPea* node) { return dynamic_cast<CVirtualFolder*>(ResolveShortCut(node)); }

// Depth-first search below under; the first match wins. A child that is a shortcut resolves to a
// different node (cf != c) and is skipped, so the search stays within real children. No listing is
// requested.
CVirtualFolder* FindFolderOfType(CPea* under, int type) {
  auto* f = AsFolder(under);
  if (!f) return nullptr;
  for (CPea* c : f->SubFolders(false)) {
    auto* cf = AsFolder(c);
    if (!cf || cf != c) continue;
    if (cf->nodeType() == type) return cf;
    if (CVirtualFolder* deeper = FindFolderOfType(cf, type)) return deeper;
  }
  return nullptr;
}

// ---- CVirtualFolder ----

CVirtualFolder::CVirtualFolder() = default;
CVirtualFolder::~CVirtualFolder() = default;

void CVirtualFolder::Attach(CPea* parent, CPeaLink* documentLink, CPeaLink* ownerLink) {
  SetParent(parent, documentLink, ownerLink);
  // A folder with no parent is the root and counts as listed from the start.
  if (!parent) open_ = true;
  // Pinned before the type is set (which prunes what is not seen) and again after (which unpins).
  PinFixedChildren();
  SetNodeType();
  PinFixedChildren();
}

// Null when there is no context link. Otherwise the link's target is taken as the document.
CDremmoralDoc* CVirtualFolder::GetDocument() const {
  void* out = nullptr;
  if (!GetContextLink()) return nullptr;
  GetContextLink()->GetLink(CPeaLink::kTargetKey, &out);
  return static_cast<CDremmoralDoc*>(out);
}

// Null when there is no owner link. Otherwise the link's target is taken as the connection.
CPellwick* CVirtualFolder::GetConnection() const {
  void* out = nullptr;
  if (!GetOwnerLink()) return nullptr;
  GetOwnerLink()->GetLink(CPeaLink::kTargetKey, &out);
  return static_cast<CPellwick*>(out);
}

// Sent only from a listed folder that has a connection, and only for a method child present in the
// tree. The reply comes to OnReply under kReqInvoke.
int CVirtualFolder::Invoke(const std::string& method, const std::string& arguments) {
  CPellwick* conn = GetConnection();
  if (!open_ || !conn || !FindMethod(method)) return plat::E_FAIL;
  conn->InvokeNodeMethod(this, method, arguments);
  return 0;
}

int CVirtualFolder::Reload() {
  // The root has no agent node behind it, so it only hints the views.
  if (!GetParent()) {
    NotifyViews(kHintChildrenChanged, this);
    return 0;
  }
  if (CDremmoralDoc* doc = GetDocument()) doc->ClearFreeDiskAvailable();
  CPellwick* conn = GetConnection();
  if (!conn) return plat::E_FAIL;
  conn->ReloadNode(this);
  return 0;
}

bool CVirtualFolder::IsLocalMachine() const {
  return name() == "LOCALAGENT" || (!ComputerName().empty() && EqualsNoCase(name(), ComputerName()));
}

bool CVirtualFolder::IsRefused() const {
  // The root and the agents below it are not reached by a step of their own name.
  const CPea* parent = GetParent();
  // True only for nodes two or more levels deep whose name IsStepName refuses.
  return parent && parent->GetParent() && !IsStepName(name());
}

int CVirtualFolder::Refresh() {
  // Calls made while views are updating (passive) send nothing.
  if (passive()) return 0;
  if (IsRefused()) return plat::E_FAIL;
  // A listed folder, or the root, already holds its children, so the views are only hinted.
  if (open_ || !GetParent()) {
    NotifyViews(kHintChildrenChanged, this);
    return 0;
  }
  CPea* valid = FindChild("bValidProfile");
  // An agent whose bValidProfile reads 0 is not listed.
  if (nodeType_ == kNodeAgent && valid && LeadingInt(valid->value(), 0) == 0) return plat::E_FAIL;
  CPellwick* conn = GetConnection();
  if (!conn) return plat::E_FAIL;
  if (listingPending_) {
    // These nodes are listed again when their listing went without an answer (a logoff drops
    // what it had queued). One still queued is not repeated: the pages and the outline refresh a
    // closed node on every read and every hint, and every listing asked for later would wait
    // behind the repeats.
    if ((nodeType_ == kNodeIopDisk || nodeType_ == kNodeEnclosure || nodeType_ == kNodeSensorGroup ||
         nodeType_ == kNodeIdeDisk || nodeType_ == kNodeSerialDisk) &&
        !conn->ListingQueued(this)) {
      conn->ListFolder(this);
    }
    return 0;
  }
  // An agent with no bValidProfile yet is changed to first, unless it is the local machine.
  if (nodeType_ == kNodeAgent && !valid) {
    if (!IsLocalMachine()) conn->ChangeFolderTo(this);
    return 0;
  }
  // Set before the request so a Refresh while waiting takes the pending branch above. It is
  // cleared by the final listing reply or a failed logon.
  listingPending_ = true;
  conn->ListFolder(this);
  return 0;
}

// On a listed folder, asks the agent for one entry. On an unlisted folder other than an agent,
// lists the whole folder through Refresh instead. Without a connection only the root answers
// success.
int CVirtualFolder::Query(const std::string& text) {
  if (passive()) return 0;
  CPellwick* conn = GetConnection();
  if (!conn) return GetParent() ? plat::E_FAIL : 0;
  if (open_) {
    conn->QueryNode(this, text);
    return 0;
  }
  if (nodeType_ != kNodeAgent) return Refresh();
  return 0;
}

int CVirtualFolder::SetRemoteProperty(const std::string& name, const std::string& value) {
  // Before the folder is listed a change stays local and 0 is answered.
  if (!open_) return 0;
  CPellwick* conn = GetConnection();
  if (!conn) return GetParent() ? plat::E_FAIL : 0;
  conn->SetNodeProperty(this, name, value);
  return 0;
}

bool CVirtualFolder::IsSeen(const CPea* child) const {
  return pinned_.count(child) != 0 || listed_.count(child) != 0;
}

bool CVirtualFolder::IsSeenInListing(const CPea* child) const {
  return listed_.count(child) != 0;
}

// A found child has its type and value copied and answers 0. A volatile property not brought by
// the current listing is also queried again. A missing child answers E_FAIL, and on an unlisted
// folder it is asked for unless noQuery is set.
int CVirtualFolder::GetChildValue(std::string_view name, std::string* type, std::string* value, bool noQuery) {
  if (CPea* child = FindChild(name)) {
    // A console mark pinned on a property the agent owns does not stop it from being read again.
    if (child->IsVolatileProperty() && !IsSeenInListing(child)) Query(std::string(name));
    if (type) *type = child->type();
    if (value) *value = child->value();
    return 0;
  }
  if (!open_ && !noQuery) Query(std::string(name));
  return plat::E_FAIL;
}

std::string CVirtualFolder::GetProperty(std::string_view name, std::string_view def, bool noQuery) {
  std::string value;
  if (GetChildValue(name, nullptr, &value, noQuery) == 0) return value;
  return std::string(def);
}

int CVirtualFolder::GetIntProperty(std::string_view name, int def, bool noQuery) {
  // The default goes in as text, so both a missing property and a non-numeric one yield def.
  return LeadingInt(GetProperty(name, std::to_string(def), noQuery), def);
}

int CVirtualFolder::SetProperty(std::string_view name, std::string_view value) {
  CPea* child = FindChild(name);
  // A new name is only added locally and not sent. Every path answers 1.
  if (!child) {
    AddChildEntry(name, "prw", value);
    return 1;
  }
  // An unchanged value sends nothing.
  if (child->value() == value) return 1;
  child->setValue(std::string(value));
  // Only a console-only (pinned) value stays here; one the listing in progress has already brought
  // is the agent's and goes out like any other.
  const bool consoleOnly = IsSeen(child) && !IsSeenInListing(child);
  if (!consoleOnly) SetRemoteProperty(std::string(name), std::string(value));
  return 1;
}

int CVirtualFolder::SetIntProperty(std::string_view name, int number) { return SetProperty(name, std::to_string(number)); }

void CVirtualFolder::SetLocalProperty(std::string_view name, std::string_view value) {
  CPea* child = FindChild(name);
  if (child) {
    child->setValue(std::string(value));
  } else {
    child = AddChildEntry(name, "prw", value);
  }
  // A console-only value outlives the agent's listings.
  if (child) PinChild(child);
}

void CVirtualFolder::SetLocalIntProperty(std::string_view name, int number) {
  SetLocalProperty(name, std::to_string(number));
}

CPea* CVirtualFolder::AddChildEntry(std::string_view name, std::string_view type, std::string_view value) {
  // Types starting with 'o' are folders and are refused here; folders come only through
  // AddOrUpdateChild. On success the tree holds the new CPea; if AddChild fails it is deleted and
  // null returned.
  if (!type.empty() && type[0] == 'o') return nullptr;
  auto* child = new CPea();
  child->setName(std::string(name));
  child->setType(std::string(type));
  child->setValue(std::string(value));
  child->SetParent(this, GetContextLink(), GetOwnerLink());
  if (AddChild(child) != plat::S_OK) {
    delete child;
    return nullptr;
  }
  return child;
}

CPea* CVirtualFolder::AddIntChild(std::string_view name, std::string_view type, int number) {
  return AddChildEntry(name, type, std::to_string(number));
}

CPea* CVirtualFolder::AddMethod(std::string_view name, std::int32_t rights) {
  return AddChildEntry(name, kTypeMethod, std::to_string(rights));
}

// Moves the child from listed_ to pinned_, so no child is in both sets.
void CVirtualFolder::PinChild(CPea* child) {
  if (!child) return;
  listed_.erase(child);
  pinned_.insert(child);
}

void CVirtualFolder::MarkSeen(CPea* child) {
  // A pinned child stays pinned rather than counting as listed.
  if (child && pinned_.count(child) == 0) listed_.insert(child);
}

// An existing child of that name keeps its object and takes the new type and value, and a folder
// recomputes its node type. Otherwise a type starting with 'o' makes a CVirtualFolder with both
// links so it can reach the connection. Any other type makes a plain CPea with no owner link.
CPea* CVirtualFolder::AddOrUpdateChild(std::string_view entry) {
  TreeEntryParts parts;
  if (!SplitTreeEntry(entry, parts)) return nullptr;
  if (CPea* existing = FindChild(parts.name)) {
    existing->setType(std::move(parts.type));
    existing->setValue(std::move(parts.value));
    if (auto* folder = dynamic_cast<CVirtualFolder*>(existing)) folder->SetNodeType();
    return existing;
  }
  // The type is never empty here, since SplitTreeEntry refuses an empty type.
  if (parts.type[0] == 'o') {
    auto* folder = new CVirtualFolder();
    folder->setName(std::move(parts.name));
    folder->setType(std::move(parts.type));
    folder->setValue(std::move(parts.value));
    if (AddChild(folder) != plat::S_OK) {
      delete folder;
      return nullptr;
    }
    // Attached only once the tree has accepted it; a refused folder is deleted unattached.
    folder->Attach(this, GetContextLink(), GetOwnerLink());
    return folder;
  }
  auto* child = new CPea();
  child->setName(std::move(parts.name));
  child->setType(std::move(parts.type));
  child->setValue(std::move(parts.value));
  child->SetParent(this, GetContextLink(), nullptr);
  if (AddChild(child) != plat::S_OK) {
    delete child;
    return nullptr;
  }
  return child;
}

CPea* CVirtualFolder::AddFolderFromEntry(std::string_view entry) {
  CPea* child = AddOrUpdateChild(entry);
  if (auto* folder = dynamic_cast<CVirtualFolder*>(child)) {
    // The folder made here has its owner cleared and is marked listed, so Refresh only hints the
    // views.
    folder->SetOwner(nullptr);
    folder->open_ = true;
  }
  return child;
}

// Takes the node's own entry (OnReply strips its ".@") and renames and retypes this folder.
bool CVirtualFolder::ParseOwnEntry(std::string_view entry) {
  TreeEntryParts parts;
  if (!SplitTreeEntry(entry, parts)) return false;
  // A folder below an agent keeps a name that a step can reach it by.
  if (GetParent() && GetParent()->GetParent() && !IsStepName(parts.name)) return false;
  setName(std::move(parts.name));
  setType(std::move(parts.type));
  setValue(std::move(parts.value));
  SetNodeType();
  return true;
}

void CVirtualFolder::SetNodeType() {
  // The node type is the leading number of the value, or kNodeUnknown without one.
  const int t = LeadingInt(value(), kNodeUnknown);
  if (t == nodeType_) return;
  nodeType_ = t;
  // What was pinned for the old type is kept this once, then unpinned.
  listed_.insert(pinned_.begin(), pinned_.end());
  pinned_.clear();
  // The old pins, now in listed_, survive this prune, but PruneUnseen then clears listed_. The
  // next prune drops them unless they are pinned again, which is why Attach pins after setting the
  // type.
  PruneUnseen();
  if (CDremmoralDoc* doc = GetDocument()) doc->OnNodeTypeSet(this);
}

CPea* CVirtualFolder::FindMethod(std::string_view name, std::uint32_t* rights) const {
  CPea* child = FindChild(name);
  if (!child || !child->IsMethod()) {
    if (rights) *rights = 0;
    return nullptr;
  }
  // Rights are the value parsed as a 32-bit word, or 0 if it does not parse.
  if (rights) *rights = plat::parseWord32(child->value()).value_or(0);
  return child;
}

// Each backslash-separated step names one child. "\a\b" finds child a, then a's child b. Only
// CVirtualFolder children match, so a property or shortcut ends the search with null.
CVirtualFolder* CVirtualFolder::FindByPath(std::string_view path) const {
  if (path.empty() || path[0] != '\\') return nullptr;
  path.remove_prefix(1);
  const std::size_t end = path.find('\\');
  const std::string_view first = path.substr(0, end);
  auto* child = dynamic_cast<CVirtualFolder*>(FindChild(first));
  if (!child) return nullptr;
  if (end == std::string_view::npos) return child;
  return child->FindByPath(path.substr(end));
}

std::string CVirtualFolder::GetPath() const { return GetPathBelow(-2); }

// Walks up until an ancestor folder of nodeType, which is left out, and joins the names with
// backslashes. For root R, agent A and folder F, the -2 of GetPath gives "\R\A\F", while asking
// below A's type gives "\F". -1 is taken as 0.
std::string CVirtualFolder::GetPathBelow(int nodeType) const {
  if (nodeType == -1) nodeType = 0;
  std::vector<const CPea*> chain;
  for (const CPea* p = GetParent(); p; p = p->GetParent()) {
    if (auto* f = dynamic_cast<const CVirtualFolder*>(p); f && f->nodeType_ == nodeType) break;
    chain.push_back(p);
  }
  std::string out = "\\";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += (*it)->name();
    out += '\\';
  }
  out += name();
  return out;
}

CVirtualFolder* CVirtualFolder::FindAgent() {
  // Starts at this node, so an agent finds itself.
  for (CPea* p = this; p; p = p->GetParent()) {
    if (auto* f = dynamic_cast<CVirtualFolder*>(p); f && f->nodeType_ == kNodeAgent) return f;
  }
  return nullptr;
}

bool CVirtualFolder::HasSubFolders() const {
  if (IsRefused()) return false;
  // Until listed its children are unknown, so it answers true.
  if (!open_) return true;
  Position pos = GetFirstChildPosition();
  while (CPea* child = GetNextChild(pos)) {
    if (dynamic_cast<CVirtualFolder*>(child)) return true;
    if (auto* sc = dynamic_cast<CShortCut*>(child); sc && dynamic_cast<CVirtualFolder*>(sc->target())) return true;
  }
  return false;
}

std::vector<CPea*> CVirtualFolder::SubFolders(bool refresh) {
  // Only an unlisted folder is refreshed, and the result is what the tree holds now.
  if (refresh && !open_) Refresh();
  std::vector<CPea*> out;
  Position pos = GetFirstChildPosition();
  while (CPea* child = GetNextChild(pos)) {
    if (dynamic_cast<CVirtualFolder*>(child) || dynamic_cast<CShortCut*>(child)) out.push_back(child);
  }
  return out;
}

bool CVirtualFolder::IsDescendantOf(const CPea* node) const {
  // Null counts as an ancestor of every node.
  if (!node) return true;
  for (const CPea* p = GetParent(); p; p = p->GetParent()) {
    if (p == node) return true;
  }
  return false;
}

void CVirtualFolder::NotifyViews(int hint, CPea* node) {
  CDremmoralDoc* doc = GetDocument();
  if (!doc) return;
  // Holds this node so a view that drops it cannot free it mid-update. It also sets passive so
  // reads made by the views send nothing; the earlier flags come back afterwards.
  PeaRef<CVirtualFolder> keep(this);
  const std::uint32_t old = SetFlags(kFlagPassive, kFlagPassive);
  doc->UpdateAllViews(hint, node);
  flags_ = old;
}

std::uint32_t CVirtualFolder::SetFlags(std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t old = flags_;
  // Only the bits in mask change. The old flags are returned so callers can restore them.
  flags_ = (flags_ & ~mask) | (value & mask);
  return old;
}

void CVirtualFolder::AddListener(ReplyListener* listener) {
  // Null and duplicates are ignored; the newest listener is called first.
  if (!listener || std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
  listeners_.insert(listeners_.begin(), listener);
}

void CVirtualFolder::RemoveListener(ReplyListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void CVirtualFolder::RemoveChildNode(CPea* child) {
  // Forgotten in both sets before removal, so no pointer to a removed child stays behind.
  pinned_.erase(child);
  listed_.erase(child);
  RemoveChild(child);
}

void CVirtualFolder::PruneUnseen() {
  RemoveChildrenIf([this](const CPea* child) { return !IsSeen(child); });
  listed_.clear();
}

void CVirtualFolder::OnDetach() {
  if (CDremmoralDoc* doc = GetDocument()) doc->ForgetNode(this);
}

void CVirtualFolder::OnRequestError(int code) {
  // Only timeouts act here; other results are left to the callers.
  if (code != kResultTimeOut) return;
  CDremmoralDoc* doc = GetDocument();
  PeaRef<CVirtualFolder> keep(this);
  if (CPea* parent = GetParent()) {
    // A server entry's or an agent's own request that times out means the agent is gone: it is
    // disconnected, and its entry stays (marked disconnected) so that no second connection is
    // opened for it. Any other node that times out is removed and the connection kept.
    if (nodeType_ == kNodeServer || nodeType_ == kNodeAgent) {
      if (doc) doc->DisconnectNode(this);
    } else {
      if (auto* folder = dynamic_cast<CVirtualFolder*>(parent)) {
        PeaRef<CVirtualFolder> keepParent(folder);
        folder->RemoveChildNode(this);
        folder->NotifyViews(kHintChildrenChanged, folder);
      }
    }
  }
  // Shown in every timeout case, the root's included.
  if (doc) doc->ShowMessage(MessageBoxRequest{0, "TimeOut", "", MsgButtons::Ok, MsgIcon::None, false});
}

int CVirtualFolder::OnReply(int code, int status, const std::string& text) {
  // Held for the whole reply, since disconnection or removal inside the handlers can drop the
  // tree's own reference.
  PeaRef<CVirtualFolder> keep(this);
  const int result = ParseResultCode(text);
  switch (code) {
    case kReqLogon:
      if (CDremmoralDoc* doc = GetDocument()) doc->OnLogonReply(this, status, text);
      return 0;
    case kReqListRights:
      if (status == kStatusPartial) {
        // Each partial row adds or updates one child and counts it as brought by this listing.
        MarkSeen(AddOrUpdateChild(text));
      } else if (status == kStatusFinal) {
        listingPending_ = false;
        if (result == kResultFunctional) {
          // A serial controller with keepChildren_ keeps even the children this listing did not
          // bring.
          if (!(keepChildren_ && nodeType_ == kNodeSerialController)) PruneUnseen();
          listed_.clear();
          open_ = true;
          NotifyViews(kHintChildrenChanged, this);
          NotifyViews(kHintValuesChanged, this);
        } else {
          // A failed listing keeps what the tree had.
          listed_.clear();
          OnRequestError(result);
        }
      }
      return 0;
    case kReqQuery:
      if (status == kStatusPartial) {
        // Partial answers for a disk node flagged new are dropped.
        if (IsDiskType(nodeType_) && (flags_ & kFlagNew)) return 0;
        // Text starting with ".@" is this node's own entry; anything else is a child entry.
        if (text.rfind(".@", 0) == 0) {
          if (ParseOwnEntry(std::string_view(text).substr(2))) NotifyViews(kHintValuesChanged, this);
        } else if (CPea* child = AddOrUpdateChild(text)) {
          NotifyViews(kHintChildArrived, child);
        }
      } else if (status == kStatusFinal && result != kResultFunctional) {
        OnRequestError(result);
      }
      return 0;
    case kReqSetProperty:
      if (status == kStatusFinal && result != kResultFunctional) {
        // A copy is walked, and each listener is checked against the live list, so one removed by
        // an earlier callback is not called.
        const std::vector<ReplyListener*> listeners = listeners_;
        for (ReplyListener* l : listeners) {
          if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) l->OnSetRefused(result);
        }
        OnRequestError(result);
        if (GetParent() || GetConnection()) Reload();
      }
      return 0;
    case kReqInvoke: {
      // Each partial reply overwrites the refusal text. The final reply takes and clears it, so
      // the next call starts empty.
      if (status == kStatusPartial) refusal_ = ArrayActionRefusal(text).value_or("");
      const std::vector<ReplyListener*> listeners = listeners_;
      for (ReplyListener* l : listeners) {
        if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) l->OnInvokeReply(status, text);
      }
      if (status == kStatusFinal) {
        const std::string refusal = std::exchange(refusal_, {});
        if (result == kResultFunctional) {
          NotifyViews(kHintValuesChanged, this);
        } else {
          OnRequestError(result);
          // A refused array action is told, never passed over in silence.
          if (CDremmoralDoc* doc = GetDocument(); doc && !refusal.empty() && result != kResultTimeOut) {
            doc->ShowMessage(MessageBoxRequest{0, refusal, "", MsgButtons::Ok, MsgIcon::Exclamation, false});
          }
          if (GetParent()) Reload();
        }
      }
      return 0;
    }
    default:
      return plat::E_NOTIMPL;
  }
}

int CVirtualFolder::OnNotification(int code, const std::string& text) {
  PeaRef<CVirtualFolder> keep(this);
  CDremmoralDoc* doc = GetDocument();
  switch (code) {
    case kNotifyNotLoggedOn:
      if (IsLocalMachine() && doc && doc->autoLogon()) Logon();
      return 0;
    case kNotifyFolderGone:
    case kNotifyFolderChanged: {
      // A gone folder reloads its parent, and a changed one reloads itself. Passive is cleared
      // only around the Reload and then set again.
      CVirtualFolder* target = code == kNotifyFolderGone ? dynamic_cast<CVirtualFolder*>(GetParent()) : this;
      if (!target) return 0;
      PeaRef<CVirtualFolder> keepTarget(target);
      target->SetFlags(0, kFlagPassive);
      target->Reload();
      target->SetFlags(kFlagPassive, kFlagPassive);
      return 0;
    }
    case kNotifyEvent: {
      // code@time@severity@title@text; the text may hold further '@'.
      std::vector<std::string> fields;
      std::size_t at = 0;
      // Exactly four '@' are split off, and fewer ends the notification unshown. For example
      // "7@t@2@Disk@bad @ sector" shows "bad @ sector" titled "Disk" with the exclamation icon.
      for (int i = 0; i < 4; ++i) {
        const std::size_t next = text.find('@', at);
        if (next == std::string::npos) return 0;
        fields.push_back(text.substr(at, next - at));
        at = next + 1;
      }
      fields.push_back(text.substr(at));
      MsgIcon icon = MsgIcon::Question;
      switch (LeadingInt(fields[2], 0)) {
        case 1:
          icon = MsgIcon::Stop;
          break;
        case 2:
          icon = MsgIcon::Exclamation;
          break;
        case 3:
          icon = MsgIcon::Information;
          break;
        default:
          break;
      }
      if (doc) doc->ShowMessage(MessageBoxRequest{0, fields[4], fields[3], MsgButtons::Ok, icon, true});
      return 0;
    }
    default:
      return plat::E_NOTIMPL;
  }
}

int CVirtualFolder::Logon() {
  CVirtualFolder* agent = FindAgent();
  CPellwick* conn = GetConnection();
  CDremmoralDoc* doc = GetDocument();
  if (!agent || !conn || !doc) return plat::E_FAIL;
  // The Login dialog runs a nested loop in which this node can be pruned and its connection closed:
  // both are held, and the logon goes out only on the connection the node still has.
  PeaRef<CVirtualFolder> keep(this);
  PeaRef<CPellwick> keepConn(conn);
  std::string credentials;
  // Any nonzero answer ends the logon and clears listingPending_, so a later Refresh can list
  // again.
  const int r = doc->BuildCredentials(this, credentials);
  if (r != 0) {
    listingPending_ = false;
    return r;
  }
  const auto& open = doc->connections();
  // The node must still be in the tree, on the same connection, and that connection must still be
  // open in the document.
  if (!doc->IsInTree(this) || GetConnection() != conn || std::find(open.begin(), open.end(), conn) == open.end()) {
    listingPending_ = false;
    return plat::E_FAIL;
  }
  conn->LogonNode(this, credentials);
  return 0;
}

// Each character pair makes one byte, counted from 'A', the first as the low nibble: "BA" gives 1
// and "AB" gives 16. An odd last character is ignored, and an empty or missing property answers
// false.
bool CVirtualFolder::GetBinaryProperty(std::string_view name, std::vector<std::uint8_t>& out) {
  out.clear();
  const std::string text = GetProperty(name, "");
  if (text.empty()) return false;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int lo = static_cast<unsigned char>(text[i]) - 'A';
    const int hi = static_cast<unsigned char>(text[i + 1]) - 'A';
    out.push_back(static_cast<std::uint8_t>((lo + 16 * hi) & 0xFF));
  }
  return true;
}

// ---- CRootFolder ----

CRootFolder::CRootFolder(std::string rootName) {
  setName(std::move(rootName));
  setType(std::string(kTypeFolder));
  // The value is read as the node type when the folder is attached.
  setValue("0");
  AddChildEntry("rename", kTypeMethod, kRightsAll);
  AddChildEntry("NewServer", kTypeMethod, kRightsAll);
  setOpen(true);
}

// Keeps the root's two console methods across listings and type changes.
void CRootFolder::PinFixedChildren() {
  PinChild(FindChild("NewServer"));
  PinChild(FindChild("rename"));
}

int CRootFolder::Invoke(const std::string& method, const std::string& arguments) {
  if (method == "rename") {
    // Renamed locally; nothing is sent to an agent.
    setName(arguments);
    NotifyViews(kHintValuesChanged, this);
    return 0;
  }
  return CVirtualFolder::Invoke(method, arguments);
}

// ---- CServerFolder ----

CServerFolder::CServerFolder() {
  setType(std::string(kTypeFolder));
  setValue("1");
  // These three stay console-side: SetRemoteProperty below never sends them.
  for (const char* p : {"IPAddress", "Description", "ServerStatus"}) AddChildEntry(p, "prw", "");
  AddChildEntry("rename", kTypeMethod, kRightsAll);
}

void CServerFolder::PinFixedChildren() {
  for (const char* p : {"rename", "ServerStatus", "Description", "IPAddress"}) {
    if (CPea* child = FindChild(p)) PinChild(child);
  }
}

int CServerFolder::Invoke(const std::string& method, const std::string& arguments) {
  if (method == "rename") {
    // A server's rename changes its Description, which stays pinned and local.
    SetLocalProperty("Description", arguments);
    NotifyViews(kHintChildrenChanged, this);
    NotifyViews(kHintValuesChanged, this);
    return 0;
  }
  return CVirtualFolder::Invoke(method, arguments);
}

int CServerFolder::SetRemoteProperty(const std::string& name, const std::string& value) {
  if (name == "IPAddress" || name == "Description" || name == "ServerStatus") return 0;
  return CVirtualFolder::SetRemoteProperty(name, value);
}

// ---- CShortCut ----

CShortCut::~CShortCut() {
  // Releases the reference Init took.
  if (target_) target_->Release();
}

void CShortCut::Init(CPea* parent, CPea* target) {
  SetParent(parent, nullptr, nullptr);
  setName("short cut");
  setType(std::string(kTypeFolder));
  setValue("126");
  // The new target is referenced before the old one is released, so re-pointing at the same target
  // never frees it in between.
  if (target) target->AddRef();
  if (target_) target_->Release();
  target_ = target;
}

PassiveScope::PassiveScope(CVirtualFolder* folder) {
  // The folder and its parent folder are marked passive, each keeping its earlier flags.
  Hold(folder);
  if (folder) Hold(dynamic_cast<CVirtualFolder*>(folder->GetParent()));
}

PassiveScope::~PassiveScope() {
  // Restored in reverse order of holding, so the first-saved flags are applied last.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) it->first->SetFlags(it->second, CVirtualFolder::kFlagPassive);
}

void PassiveScope::Hold(CVirtualFolder* f) {
  if (!f) return;
  held_.emplace_back(f, f->SetFlags(CVirtualFolder::kFlagPassive, CVirtualFolder::kFlagPassive));
}

}  // namespace kelm::console
