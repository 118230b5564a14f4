/*
 * Keeps a tree of reference-counted nodes. Each child list holds one counted reference per child,
 * and listHolder_ keeps a node in at most one list and keeps the lists free of cycles. Removing a
 * child runs its OnDetach and then releases it, which may delete it. A node also holds a counted
 * owner link, which SetOwner passes down to the children that share the old owner. Long child
 * lists get a name index, built on first lookup, which any removal or child rename drops.
 */
#include "message/pea.h"

#include <algorithm>

#include "message/message_codec.h"

namespace kelm {

plat::HRESULT CPeaLink::SetLink(std::int32_t key, void* target) {
  if (key != kTargetKey) return plat::E_INVALIDARG;
  target_ = target;
  return plat::S_OK;
}

plat::HRESULT CPeaLink::GetLink(std::int32_t key, void** out) {
  // A null out is accepted and still gives S_OK.
  if (out) *out = key == kTargetKey ? target_ : static_cast<void*>(this);
  return plat::S_OK;
}

std::int32_t CPeaLink::AddRef() { return ++count_; }

std::int32_t CPeaLink::Release() {
  if (count_ <= 0) return 0;
  if (--count_ == 0) {
    // Nothing is touched after the delete; the 0 returned is a constant.
    delete this;
    return 0;
  }
  return count_;
}

// Children go first, releasing the list's references to them, and then this node's reference on
// its owner link is dropped.
CPea::~CPea() {
  RemoveChild(nullptr);
  SetOwner(nullptr);
}

void CPea::SetParent(CPea* parent, CPeaLink* contextLink, CPeaLink* ownerLink) {
  parent_ = parent;
  contextLink_ = contextLink;
  SetOwner(ownerLink);
}

void CPea::SetOwner(CPeaLink* ownerLink) {
  // Children are matched against the current owner before ownerLink_ changes; afterwards they
  // could no longer be told apart.
  for (CPea* child : children_) {
    if (child->ownerLink_ == ownerLink_) child->SetOwner(ownerLink);
  }
  // The new link is counted before the old one is released, so passing the link already held
  // cannot drop its count to zero and delete it in between.
  if (ownerLink) ownerLink->AddRef();
  CPeaLink* old = ownerLink_;
  ownerLink_ = ownerLink;
  if (old) old->Release();
}

plat::HRESULT CPea::QueryParentLink(std::int32_t key, void** out) const {
  if (!contextLink_) {
    if (out) *out = nullptr;
    return plat::S_OK;
  }
  return contextLink_->GetLink(key, out);
}

plat::HRESULT CPea::QueryOwnerLink(std::int32_t key, void** out) const {
  if (!ownerLink_) {
    if (out) *out = nullptr;
    return plat::S_OK;
  }
  return ownerLink_->GetLink(key, out);
}

bool CPea::InAncestry(const CPea* node) const {
  // Follows list membership rather than parent_, starting with this node itself, so adding a node
  // to itself or to a descendant is caught.
  for (const CPea* p = this; p; p = p->listHolder_) {
    if (p == node) return true;
  }
  return false;
}

namespace {
// Lists up to this long are searched in order; longer ones through the name index.
constexpr std::size_t kIndexFrom = 16;
}  // namespace

void CPea::setName(std::string v) {
  name_ = std::move(v);
  NameChanged();
}

void CPea::NameChanged() {
  // Only the holding list's index can contain this name, and a list without a built index has
  // nothing to drop.
  if (listHolder_ && listHolder_->byNameValid_) {
    listHolder_->byNameValid_ = false;
    listHolder_->byName_.clear();
  }
}

plat::HRESULT CPea::AddChild(CPea* child) {
  // A node held by two lists, or a cycle, would be released twice or never.
  if (!child || child->listHolder_ || InAncestry(child)) return plat::E_INVALIDARG;
  children_.push_back(child);
  if (byNameValid_) byName_.emplace(child->name_, child);  // an earlier namesake stays first
  child->listHolder_ = this;
  child->AddRef();
  return plat::S_OK;
}

void CPea::Detach(CPea* child) {
  // The child is marked free before OnDetach runs, and Release comes last because it may delete
  // the child.
  child->listHolder_ = nullptr;
  child->OnDetach();
  if (child->parent_ == this) child->parent_ = nullptr;
  child->Release();
}

plat::HRESULT CPea::RemoveChild(CPea* child) {
  if (!child) {
    RemoveChildrenIf([](const CPea*) { return true; });
    return plat::S_OK;
  }
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return plat::E_INVALIDARG;
  children_.erase(it);
  byNameValid_ = false;
  byName_.clear();
  Detach(child);
  return plat::S_OK;
}

void CPea::RemoveChildrenIf(const std::function<bool(const CPea*)>& pick) {
  std::vector<CPea*> gone;
  std::vector<CPea*> kept;
  kept.reserve(children_.size());
  for (CPea* c : children_) (pick(c) ? gone : kept).push_back(c);
  if (gone.empty()) return;
  children_.swap(kept);
  byNameValid_ = false;
  byName_.clear();
  // Detaching may run code that looks at this list: it already holds only what stays.
  for (CPea* c : gone) Detach(c);
}

CPea* CPea::GetNextChild(Position& pos) const {
  if (pos == 0 || pos > children_.size()) {
    pos = 0;
    return nullptr;
  }
  // With two children, pos 1 gives the first child and becomes 2; pos 2 gives the second and
  // becomes 0.
  CPea* child = children_[pos - 1];
  pos = pos < children_.size() ? pos + 1 : 0;
  return child;
}

CPea* CPea::FindChild(std::string_view name) const {
  if (children_.size() < kIndexFrom) {
    for (CPea* child : children_) {
      if (child->name_ == name) return child;
    }
    return nullptr;
  }
  // emplace keeps the first of several children with one name, which matches the linear search
  // used for short lists.
  if (!byNameValid_) {
    byName_.clear();
    byName_.reserve(children_.size());
    for (CPea* child : children_) byName_.emplace(child->name_, child);
    byNameValid_ = true;
  }
  // The key is copied to std::string because the map looks up only by its exact key type.
  auto it = byName_.find(std::string(name));
  return it == byName_.end() ? nullptr : it->second;
}

CPea* CPea::FindChildByKey(const CPeaLink* ownerLink, Position& pos) const {
  // The check starts at pos itself, and when nothing matches pos ends at 0.
  while (pos != 0) {
    CPea* child = GetNextChild(pos);
    if (child && child->ownerLink_ == ownerLink) return child;
  }
  return nullptr;
}

void CPea::CopyStrings(const CPea& other) {
  name_ = other.name_;
  NameChanged();
  type_ = other.type_;
  value_ = other.value_;
}

int CPea::GetFullName(std::string& out) const {
  out = TreeEntry(name_, type_, value_);
  return 1;
}

void CPea::Serialize(ArchiveWriter& ar) const {
  ar.WriteString(name_);
  ar.WriteString(type_);
  ar.WriteString(value_);
}

DecodeStatus CPea::Load(ArchiveReader& ar) {
  const std::size_t start = ar.position();
  // All three strings are read before any member changes, so a short or invalid archive leaves the
  // node as it was and the reader rewound.
  std::string n, t, v;
  DecodeStatus s = ar.ReadString(n);
  if (s == DecodeStatus::kOk) s = ar.ReadString(t);
  if (s == DecodeStatus::kOk) s = ar.ReadString(v);
  if (s != DecodeStatus::kOk) {
    ar.seek(start);
    return s;
  }
  name_ = std::move(n);
  NameChanged();
  type_ = std::move(t);
  value_ = std::move(v);
  return s;
}

}  // namespace kelm
