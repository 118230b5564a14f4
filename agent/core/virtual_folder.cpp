/*
 * Mirrors a component's tree of properties, methods and sub-folders as CVirtualFolder nodes, and
 * answers client requests against them. Attach links a folder into the document, subscribes a
 * FolderEventSink to the component's IRAIDEvent point and reads the children from the component's
 * dir listing. Entries of type 'o' become child folders, attached through the component's cd.
 * OnRequest routes each request by code and checks logon, rights and method masks. It then asks
 * the component to get, set or invoke, and keeps the stored values in step with what the component
 * accepted. OnTick walks the tree, draining new event-log records and running scheduled syncs.
 */
#include "agent/core/virtual_folder.h"

#include <charconv>

#include "agent/core/agent_names.h"
#include "agent/core/halvorn_doc.h"
#include "agent/core/settings_folder.h"
#include "agent/core/svr_socket.h"
#include "message/message_codec.h"
#include "platform/com/connection_point.h"
#include "platform/com/enum_string.h"
#include "platform/com/object.h"

namespace kelm::agent {

using plat::FAILED;
using plat::SUCCEEDED;

using plat::HRESULT;
using plat::com::ComPtr;

// Entries longer than this are not a component's (the reader's buffer held 1024 characters).
constexpr std::size_t kMaxEntryText = 4096;
// A component tree is never deeper than this; a deeper one is cut off instead of recursing on.
constexpr int kMaxDepth = 32;

// The folder's IRAIDEvent: a small object of its own, so that the component's hold on it never
// keeps a removed folder alive; the folder cuts it loose when it detaches.
class FolderEventSink final : public plat::com::Object<fw::IRAIDEvent> {
 public:
  explicit FolderEventSink(CVirtualFolder* folder) : folder_(folder) {}
  // After Cut, any notification the component still delivers is dropped instead of reaching the
  // folder.
  void Cut() { folder_ = nullptr; }
  HRESULT RAIDNotification(std::uint32_t code) override {
    if (folder_) folder_->OnRaidNotification(code);
    return plat::S_OK;
  }

 private:
  CVirtualFolder* folder_;
};

// Splits at the first '@' only, so "a@b@c" gives head "a" and tail "b@c". Text without '@' leaves
// both outputs untouched and returns false.
bool SplitAt(std::string_view text, std::string& head, std::string& tail) {
  auto at = text.find('@');
  if (at == std::string_view::npos) return false;
  head.assign(text.substr(0, at));
  tail.assign(text.substr(at + 1));
  return true;
}

// Skips spaces and tabs, then reads with from_chars, which stops at the first non-digit: " 12x"
// gives 12. "x", "+5" or an out-of-range number gives def.
std::int64_t DecimalOr(std::string_view text, std::int64_t def) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::int64_t v = 0;
  auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
  if (r.ec != std::errc()) return def;
  return v;
}

// A client's paging number: decimal with an optional sign ('+' too), clamped to +-2147483647, so
// that no value, however long, overflows what is done with it; 0 where unreadable.
std::int32_t ClampedDecimal(std::string_view text) {
  constexpr std::int64_t kMax = 2147483647;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t v = 0;
  // Each step clamps to kMax, so v*10+9 always fits in int64: "99999999999" yields 2147483647.
  // Reading stops at the first non-digit, and text with no digits yields 0.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = std::min(kMax, v * 10 + (text[i] - '0'));
  // Negating the clamped value cannot overflow. The result lies in -2147483647..2147483647.
  return static_cast<std::int32_t>(negative ? -v : v);
}

CVirtualFolder::CVirtualFolder() = default;

// Detach unsubscribes the sink, so the component no longer calls into this folder.
CVirtualFolder::~CVirtualFolder() { Detach(); }

CVirtualFolder* CVirtualFolder::ParentFolder() const { return dynamic_cast<CVirtualFolder*>(GetParent()); }

CVirtualFolder* CVirtualFolder::TopFolder() {
  CVirtualFolder* f = this;
  while (CVirtualFolder* p = f->ParentFolder()) f = p;
  return f;
}

CVirtualFolder* CVirtualFolder::FindFolder(std::string_view name) const {
  CPea* c = FindChild(name);
  return c && c->IsFolder() ? dynamic_cast<CVirtualFolder*>(c) : nullptr;
}

// The folder's own value read as a decimal. OnTick uses it to pick which scheduled sync to invoke.
std::int32_t CVirtualFolder::NodeType() const { return static_cast<std::int32_t>(DecimalOr(value(), 0)); }

// Links the folder into its parent and the document even without a component. Only with a
// component does it replace the subscription, subscribe and read the children. doc_ must be set
// first, because child folders are attached with *doc_.
void CVirtualFolder::Attach(CVirtualFolder* parent, CHalvornDoc& doc, fw::IRiver* component) {
  doc_ = &doc;
  if (parent) parent->AddChild(this);
  SetParent(parent, nullptr, doc.OwnerLink());
  if (!component) return;
  // Runs while component_ still holds the component that owns the old cookie.
  Detach();
  component_ = ComPtr<fw::IRiver>(component);
  Advise();
  ReadChildren();
}

void CVirtualFolder::Advise() {
  // A component with no connection point container, or no IRAIDEvent point, simply gets no
  // notifications.
  auto container = component_.as<plat::com::IConnectionPointContainer>();
  if (!container) return;
  ComPtr<plat::com::IConnectionPoint> point;
  if (FAILED(container->FindConnectionPoint(fw::IRAIDEvent::kIid, point.put())) || !point) return;
  sink_ = plat::com::makeObject<FolderEventSink>(this);
  // On a failed Advise the sink is cut and dropped and the cookie cleared, so Detach will not
  // unadvise a cookie it never got.
  if (FAILED(point->Advise(sink_.get(), &cookie_))) {
    cookie_ = 0;
    sink_->Cut();
    sink_ = nullptr;
  }
}

void CVirtualFolder::Detach() {
  // Cut comes first, so the sink holds no folder pointer even if the component keeps the sink.
  if (sink_) sink_->Cut();
  // Unadvise needs the connection point found again. If it cannot be found, the cookie is simply
  // forgotten.
  if (cookie_ && component_) {
    if (auto container = component_.as<plat::com::IConnectionPointContainer>()) {
      ComPtr<plat::com::IConnectionPoint> point;
      if (SUCCEEDED(container->FindConnectionPoint(fw::IRAIDEvent::kIid, point.put())) && point)
        point->Unadvise(cookie_);
    }
  }
  cookie_ = 0;
  sink_ = nullptr;
}

void CVirtualFolder::OnRaidNotification(std::uint32_t code) {
  // The node's data changed: what this folder holds of it is read again first, so that a listing
  // answers what the component holds now, not what it held when last refreshed.
  if (code == kNotifyFolderChanged) ReadChildren();
  // Every code is passed on to the clients, whether or not it caused a re-read.
  Notify(static_cast<std::int32_t>(code));
}

std::string CVirtualFolder::FullPath() const {
  // The root has no parent and is "\\". Below it, each node that has a parent adds "\\name" in
  // front, so the root's name never appears: Sub under FAKE_RAID gives "\\FAKE_RAID\\Sub".
  if (!GetParent()) return "\\";
  std::string path;
  for (const CPea* n = this; n->GetParent(); n = n->GetParent()) path = "\\" + n->name() + path;
  return path;
}

void CVirtualFolder::SetTextProperty(const std::string& name, const std::string& text) {
  if (CPea* c = FindChild(name)) {
    // An existing child of any type keeps its type; only a changed value is written.
    if (c->value() != text) c->setValue(text);
    return;
  }
  // A new child is a writable property ("prw"). It is added to this folder, then given its parent
  // and owner link.
  auto* p = new CPea;
  p->setName(name);
  p->setType("prw");
  p->setValue(text);
  AddChild(p);
  p->SetParent(this, nullptr, GetOwnerLink());
}

void CVirtualFolder::SetIntProperty(const std::string& name, std::int64_t n) { SetTextProperty(name, std::to_string(n)); }

void CVirtualFolder::AddMethodEntry(const std::string& name, std::int32_t rights) {
  // Parsed like a component entry, so an existing child with that name is retyped as a method.
  ParseEntry(name + "@m--@" + std::to_string(rights));
}

std::int64_t CVirtualFolder::GetIntProperty(const std::string& name, std::int64_t def) const {
  const CPea* c = FindChild(name);
  return c ? DecimalOr(c->value(), def) : def;
}

void CVirtualFolder::ParseEntry(std::string_view text) {
  // Ignores entries that are longer than kMaxEntryText, lack two '@', or have an empty name or
  // type. "Label@prw@old" gives name Label, type prw and value old; anything after the second '@'
  // stays in the value.
  if (text.size() > kMaxEntryText) return;
  auto a = text.find('@');
  if (a == std::string_view::npos) return;
  auto b = text.find('@', a + 1);
  if (b == std::string_view::npos) return;
  std::string name(text.substr(0, a)), type(text.substr(a + 1, b - a - 1)), value(text.substr(b + 1));
  if (name.empty() || type.empty()) return;
  // A name already present is updated in place, even when the new type starts with 'o'. Re-reading
  // a listing therefore never duplicates children.
  if (CPea* existing = FindChild(name)) {
    existing->setType(type);
    existing->setValue(value);
    return;
  }
  if (type[0] == 'o') {
    auto* f = new CVirtualFolder;
    f->setName(name);
    f->setType(type);
    f->setValue(value);
    ComPtr<fw::IRiver> child;
    int depth = 0;
    // depth counts this folder and every ancestor. At kMaxDepth the new folder is attached without
    // a component, so cd is not called and the recursion through Attach and ReadChildren stops.
    for (const CPea* n = this; n; n = n->GetParent()) ++depth;
    if (component_ && depth < kMaxDepth) {
      ComPtr<plat::com::IUnknown> obj;
      // Only an exact S_OK with an object that answers IRiver gives the child a component.
      // Otherwise the child holds only its parsed value.
      if (component_->cd(name, obj.put()) == plat::S_OK && obj) child = obj.as<fw::IRiver>();
    }
    // With a component, Attach reads the new folder's own children in turn.
    f->Attach(this, *doc_, child.get());
    return;
  }
  auto* p = new CPea;
  p->setName(name);
  p->setType(type);
  p->setValue(value);
  AddChild(p);
  p->SetParent(this, nullptr, GetOwnerLink());
}

void CVirtualFolder::ReadChildren() {
  if (!component_) return;
  ComPtr<plat::com::IUnknown> obj;
  HRESULT h = component_->dir(obj.put());
  // S_FALSE and other success codes return before anything is removed, so the existing children
  // stay.
  if (FAILED(h) || h != plat::S_OK || !obj) return;
  auto en = obj.as<plat::com::IEnumString>();
  if (!en) return;
  en->Reset();
  std::vector<std::string> seen;
  std::vector<std::string> line;
  // Bounded: a component that never ends its listing cannot hold the worker.
  for (int i = 0; i < 100000 && en->Next(1, line) == plat::S_OK && !line.empty(); ++i) {
    const std::string& entry = line.front();
    // Oversized entries are not recorded in seen, so an existing child of that name is removed
    // below.
    if (entry.size() > kMaxEntryText) continue;
    ParseEntry(entry);
    auto at = entry.find('@');
    // Names are recorded even when ParseEntry ignored the entry, for example one with an empty
    // type, so an existing child of that name stays.
    if (at != std::string::npos && at > 0) seen.push_back(entry.substr(0, at));
  }
  // Children are collected first and removed afterwards, so removal does not disturb the position
  // walk. Any child missing from this listing goes, including ones added with SetTextProperty.
  std::vector<CPea*> gone;
  for (CPea::Position pos = GetFirstChildPosition(); pos;) {
    CPea* c = GetNextChild(pos);
    bool found = false;
    for (const auto& s : seen) found = found || s == c->name();
    if (!found) gone.push_back(c);
  }
  for (CPea* c : gone) RemoveChild(c);
}

void CVirtualFolder::Notify(std::int32_t code, CSvrSocket* c) {
  if (doc_) doc_->NotifyClients(code, FullPath() + "@", c);
}

std::uint32_t CVirtualFolder::EffectiveMask(const CPea& method, CSvrSocket& c) const {
  // The method's value is its mask. With kLocalOnlyBit set, a caller whose logon is not local gets
  // 0.
  const auto mask = static_cast<std::uint32_t>(DecimalOr(method.value(), 0));
  if ((mask & kLocalOnlyBit) && !c.CurrentLogonIsLocal()) return 0;
  return mask;
}

std::uint32_t CVirtualFolder::GetRights(CSvrSocket& c) {
  // No valid logon or no document means no rights, so every method is refused.
  if (!c.HasValidLogon() || !doc_) return 0;
  return doc_->Accounts().GetHandleRights(c.CurrentHandle());
}

void CVirtualFolder::Reply(CMessage& m, CSvrSocket& c, std::int32_t result) { c.ReplyStatus(m, result); }

void CVirtualFolder::OnRequest(CMessage& m, CSvrSocket& c) {
  // Before logon, only logon itself and a change to "\\" go through. Anything else gets a
  // not-logged-on notice and no reply.
  if (!c.HasValidLogon() && m.code != kReqLogon && !(m.code == kReqChangeFolder && m.text == "\\")) {
    c.Notify(kNotifyNotLoggedOn, FullPath() + "@");
    return;
  }
  switch (m.code) {
    case kReqLogon:
      return OnLogon(m, c);
    case kReqListRights:
      return OnList(m, c);
    case kReqChangeFolder:
      return OnChangeFolder(m, c);
    case kReqQuery:
      return OnQuery(m, c);
    case kReqSetProperty:
      return OnSetProperty(m, c);
    case kReqInvoke:
      return OnInvoke(m, c);
    case kReqRefresh:
      return OnRefresh(m, c);
    // Unknown codes get no reply at all.
    default:
      return;
  }
}

void CVirtualFolder::OnLogon(CMessage& m, CSvrSocket& c) { c.HandleLogon(m); }

// Sends one partial per visible child and reports whether all of them fitted. A method is listed
// with its mask ANDed with the caller's rights, and skipped when that is 0.
bool CVirtualFolder::ListChildren(CMessage& m, CSvrSocket& c) {
  const std::uint32_t rights = GetRights(c);
  bool all = true;
  CMessage out(m.code, m.id, kStatusPartial, std::string());
  for (CPea::Position pos = GetFirstChildPosition(); pos;) {
    CPea* child = GetNextChild(pos);
    if (child->IsMethod()) {
      const std::uint32_t allowed = EffectiveMask(*child, c) & rights;
      if (!allowed) continue;
      out.text = TreeEntry(child->name(), child->type(), std::to_string(static_cast<std::int32_t>(allowed)));
    } else {
      child->GetFullName(out.text);
    }
    // An entry no record can carry would cost the client its link; the rest is still listed.
    if (!TextFits(out.text)) {
      all = false;
      continue;
    }
    c.Send(out);
  }
  return all;
}

void CVirtualFolder::OnList(CMessage& m, CSvrSocket& c) {
  // An entry too long to send makes the final result an error, even though the rest was listed.
  Reply(m, c, ListChildren(m, c) ? kResultFunctional : kResultError);
}

void CVirtualFolder::OnChangeFolder(CMessage& m, CSvrSocket& c) {
  CVirtualFolder* target = nullptr;
  if (m.text == "\\")
    target = c.Doc().Root();  // from anywhere, a folder that left the tree included
  else if (m.text == "..")
    target = ParentFolder();
  else
    target = FindFolder(m.text);
  if (!target) return Reply(m, c, kResultNotFound);
  c.SetCurrentFolder(target);
  Reply(m, c, kResultFunctional);
}

void CVirtualFolder::OnQuery(CMessage& m, CSvrSocket& c) {
  CMessage out(m.code, m.id, kStatusPartial, std::string());
  std::int32_t result = kResultFunctional;
  // "." answers with this folder's own entry behind ".@".
  if (m.text == ".") {
    std::string entry;
    GetFullName(entry);
    out.text = ".@" + entry;
  } else {
    CPea* child = FindChild(m.text);
    if (!child) return Reply(m, c, kResultNotFound);
    // A queried method is not refused. It answers with the caller's effective mask, which may be
    // 0.
    if (child->IsMethod()) {
      const std::uint32_t allowed = EffectiveMask(*child, c) & GetRights(c);
      out.text = TreeEntry(child->name(), child->type(), std::to_string(static_cast<std::int32_t>(allowed)));
    } else {
      // Without a component the stored value is the answer: nothing to read it from.
      if (component_) {
        std::string text;
        result = GetValue(child->name(), text);
        // Only a successful read replaces the stored value. On failure the old value is still
        // sent, followed by the error result.
        if (result == kResultFunctional) child->setValue(text);
      }
      child->GetFullName(out.text);
    }
  }
  c.Send(out);
  Reply(m, c, result);
}

void CVirtualFolder::OnSetProperty(CMessage& m, CSvrSocket& c) {
  std::string name, value;
  if (!SplitAt(m.text, name, value)) return Reply(m, c, kResultNotFound);
  CPea* child = FindChild(name);
  if (!child) return Reply(m, c, kResultNotFound);
  // Only properties whose type has 'w' as its third character can be set. "prw" can, while "pr-"
  // gets access denied before the component is asked.
  if (!child->IsProperty() || child->type().size() < 3 || child->type()[2] != 'w')
    return Reply(m, c, kResultAccessDenied);
  const std::int32_t r = SetValue(name, value, GetRights(c));
  // The stored value changes only on an accepted set.
  if (r == kResultFunctional) child->setValue(value);
  Reply(m, c, r);
}

void CVirtualFolder::OnInvoke(CMessage& m, CSvrSocket& c) {
  std::string name, args;
  std::int32_t result;
  // The reply repeats the request behind the result's text; one that could not be sent is refused
  // before anything runs.
  constexpr std::size_t kResultTextRoom = 64;
  // Oversized text is refused at once, with a reply and no partial.
  if (m.text.size() > kMaxTextBytes - kResultTextRoom) return Reply(m, c, kResultInvalidArgument);
  // Text without '@', or with an empty name, is invalid: both "RebuildArray" and "@RebuildArray"
  // fail here.
  if (!SplitAt(m.text, name, args) || name.empty()) {
    result = kResultInvalidArgument;
  } else {
    CPea* child = FindChild(name);
    if (!child || !child->IsMethod()) {
      result = kResultNotFound;
    } else if ((EffectiveMask(*child, c) & GetRights(c)) == 0) {
      result = kResultAccessDenied;  // the method does not run
    } else {
      const std::int32_t pre = PreInvoke(m, name, args, c);
      // The component's method runs only when PreInvoke returns kResultNotFound. PreInvoke returns
      // that after handling ReadEvent or ClearEvent too, so those still reach the component.
      result = pre == kResultNotFound ? InvokeMethod(m, name, args, c) : kResultAccessDenied;
    }
  }
  // Every request past the size check gets one partial with the result's text, '@' and the
  // original request text, then the final reply.
  CMessage partial(m.code, m.id, kStatusPartial, FormatResult(result) + "@" + m.text);
  c.Send(partial);
  Reply(m, c, result);
}

void CVirtualFolder::OnRefresh(CMessage& m, CSvrSocket& c) {
  if (component_) {
    // refresh's result is not checked; ReadChildren decides by itself whether a new listing is
    // used.
    component_->refresh();
    ReadChildren();
  }
  Reply(m, c, kResultFunctional);
}

std::int32_t CVirtualFolder::GetValue(const std::string& name, std::string& text) {
  // Without a component, the answer is the stored value, or an empty string for a missing child.
  if (!component_) {
    const CPea* child = FindChild(name);
    text = child ? child->value() : std::string();
    return kResultFunctional;
  }
  std::string value;
  HRESULT h = component_->get(name, &value);
  // Only a failure code is an error; S_FALSE counts as a successful read.
  if (FAILED(h)) return kResultError;
  text = std::move(value);
  return kResultFunctional;
}

std::int32_t CVirtualFolder::SetValue(const std::string& name, const std::string& value, std::uint32_t rights) {
  // Without a component every set is accepted, and only the stored value changes.
  if (!component_) return kResultFunctional;
  HRESULT h = component_->set(name, value, rights);
  if (h == plat::S_OK) return kResultFunctional;
  return SUCCEEDED(h) ? kResultAccessDenied : kResultError;  // S_FALSE: the component would not store it
}

std::int32_t CVirtualFolder::InvokeMethod(CMessage&, const std::string& name, const std::string& args, CSvrSocket&) {
  if (!component_) return kResultError;
  return component_->invoke(name, args) == plat::S_OK ? kResultFunctional : kResultError;
}

std::int32_t CVirtualFolder::PreInvoke(CMessage& m, const std::string& name, const std::string& args,
                                       CSvrSocket& c) {
  // Events are handled only in folders whose HasEvent property is nonzero.
  if (GetIntProperty("HasEvent", 0) == 0 || !doc_) return kResultNotFound;
  if (name == "ReadEvent") {
    std::string posText, rest, countText, cookieText;
    if (!SplitAt(args, posText, rest)) return kResultNotFound;
    // Args are position@count@cookie: "10@5@3" reads 10, 5 and 3, while "10@5" gives cookie 0.
    // Text without any '@' reads nothing.
    if (!SplitAt(rest, countText, cookieText)) countText = rest, cookieText.clear();
    std::int32_t position = ClampedDecimal(posText);
    const std::int32_t count = ClampedDecimal(countText);
    std::int32_t cookie = ClampedDecimal(cookieText);
    // count < 0 is passed as a flag to OpenEventCursor, and the count's magnitude is the limit; a
    // count of 0 means no limit.
    auto cursor = doc_->Events().OpenEventCursor(*this, position, cookie, count < 0);
    if (!cursor) return kResultNotFound;
    const std::int64_t limit = count < 0 ? -std::int64_t{count} : count;
    CMessage out(m.code, m.id, kStatusPartial, std::string());
    std::string record;
    // Each record goes out as name@0@record. A last partial carries the position and cookie that
    // CloseEventCursor left.
    for (std::int64_t n = 0; (limit == 0 || n < limit) && cursor->ReadNextEvent(record); ++n) {
      out.text = name + "@0@" + record;
      c.Send(out);
    }
    cursor->CloseEventCursor(position, cookie);
    out.text = name + "@255@256@" + std::to_string(position) + "@" + std::to_string(cookie);
    c.Send(out);
  } else if (name == "ClearEvent") {
    doc_->Events().ClearEventLog(*this);
  }
  return kResultNotFound;
}

void CVirtualFolder::OnTick() {
  const std::int64_t h = GetIntProperty("HasEvent", 0);
  // Set from HasEvent on every tick, even when HasEvent is 0, and passed along with each
  // dispatched event.
  familyWord_ = h == 3 ? "yes" : h == 4 ? "Maybe" : "no";
  if (h != 0 && component_ && doc_) {
    if (auto log = component_.as<fw::IEventLog>()) {
      std::uint32_t n = 0;
      log->GetNewCount(&n);
      // A component that claims more records than it can have is read in bounded steps.
      n = std::min<std::uint32_t>(n, 10000);
      for (std::uint32_t i = 0; i < n; ++i) {
        std::string record;
        // Each call reads one record. A failure ends the loop, and empty records are skipped.
        std::uint32_t size = 1;
        if (FAILED(log->ReadEventLog(&record, &size))) break;
        if (!record.empty()) doc_->Events().DispatchEvent(record, *this, familyWord_);
      }
    }
  }
  // When the schedule is due, each folder checks its own node type. The invoke results are not
  // checked.
  if (component_ && doc_ && doc_->Events().ScheduleIsDue()) {
    const std::int32_t t = NodeType();
    if (t == 3 || t == 18) component_->invoke("SyncArray", "512");
    if (t == 23) component_->invoke("ScheduleSync", "512");
  }
  // Child folders are gathered before any tick. Each is held by AddRef during its own OnTick, so
  // it stays alive even if it leaves the tree meanwhile.
  std::vector<CVirtualFolder*> folders;
  for (CPea::Position pos = GetFirstChildPosition(); pos;) {
    CPea* child = GetNextChild(pos);
    if (child->IsFolder())
      if (auto* f = dynamic_cast<CVirtualFolder*>(child)) folders.push_back(f);
  }
  for (CVirtualFolder* f : folders) {
    f->AddRef();
    f->OnTick();
    f->Release();
  }
}

}  // namespace kelm::agent
