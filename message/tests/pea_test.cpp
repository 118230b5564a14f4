/*
 * Exercises CPeaLink's reference count and keyed links, and CPea's child tree, through their
 * public calls. Probe subclasses CPea to log each detach and each destruction into a vector the
 * test owns, so the order in which a release tears down a subtree can be compared entry by entry.
 * Owner is a CPeaLink kept on the stack whose own count keeps node releases from ever deleting it.
 * The tests cover the child list's counts and refusals, iteration with a position, lookup by name
 * and by owner, how SetOwner spreads, the type-string tests, and the full-name and archive round
 * trip.
 */
#include "message/pea.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/message_codec.h"

using namespace kelm;

namespace {

// A node that records its detach and its destruction, so the tests see the count rules at work.
class Probe : public CPea {
 public:
  Probe(std::string name, std::vector<std::string>* log) : log_(log) { setName(std::move(name)); }
  // The derived destructor body runs before CPea's own, so "delete X" is logged before any detach
  // of X's children, as the teardown expectation in ChildListCountsAndRefusals shows.
  ~Probe() override { log_->push_back("delete " + name()); }

 protected:
  // Records whether the parent pointer is still set while the hook runs;
  // ChildListCountsAndRefusals expects it set during RemoveChild's call here and cleared
  // afterwards.
  void OnDetach() override { log_->push_back("detach " + name() + (GetParent() ? " (parent set)" : "")); }

 private:
  // Not owned: the vector must outlive the probe, which is why the tests declare the log before
  // the nodes that write to it.
  std::vector<std::string>* log_;
};

// An owner object whose link we can count, as a connection would be. It lives on the test's
// stack, so it holds one count of its own and is never deleted by a release.
class Owner : public CPeaLink {
 public:
  // Makes its target link point at itself and takes one count for the stack object, so node counts
  // come on top of it: an owner with four holders reads 1 + 4, and no release can bring it to
  // zero.
  Owner() {
    SetLink(kTargetKey, this);
    AddRef();
  }
};

}  // namespace

TEST(PeaLink, TargetKeyAndCounting) {
  Owner o;
  void* out = nullptr;
  // A null link is refused.
  EXPECT_EQ(o.SetLink(1, nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(o.GetLink(CPeaLink::kTargetKey, &out), plat::S_OK);
  EXPECT_EQ(out, &o);
  // A key with no link set still answers, giving the object itself as a CPeaLink.
  EXPECT_EQ(o.GetLink(7, &out), plat::S_OK);
  EXPECT_EQ(out, static_cast<CPeaLink*>(&o));
  // Counting starts from the constructor's 1.
  EXPECT_EQ(o.AddRef(), 2);
  EXPECT_EQ(o.AddRef(), 3);
  EXPECT_EQ(o.Release(), 2);
  EXPECT_EQ(o.RefCount(), 2);
}

TEST(PeaLink, LastReleaseDeletesAndAnUnmatchedOneIsIgnored) {
  std::vector<std::string> log;
  // A fresh node holds no count; the two AddRefs bring it to 2, and deletion happens only at the
  // step to 0.
  auto* n = new Probe("n", &log);
  n->AddRef();
  n->AddRef();
  EXPECT_EQ(n->Release(), 1);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(n->Release(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"delete n"}));
  Probe never("never", &log);
  EXPECT_EQ(never.Release(), 0) << "an unmatched release must not delete or go below zero";
  EXPECT_EQ(never.RefCount(), 0);
}

TEST(Pea, ChildListCountsAndRefusals) {
  std::vector<std::string> log;
  auto* root = new Probe("root", &log);
  root->AddRef();
  auto* a = new Probe("a", &log);
  auto* b = new Probe("b", &log);
  EXPECT_EQ(root->AddChild(a), plat::S_OK);
  // The list holds the only count on a, so releasing the parent is what deletes it.
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(root->AddChild(a), plat::E_INVALIDARG);
  EXPECT_EQ(root->GetChildCount(), 1u);
  // root is already a's parent, so this would close a loop.
  EXPECT_EQ(a->AddChild(root), plat::E_INVALIDARG) << "a cycle";
  EXPECT_EQ(a->AddChild(a), plat::E_INVALIDARG);
  EXPECT_EQ(root->AddChild(nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(root->AddChild(b), plat::S_OK);
  Probe other("other", &log);
  EXPECT_EQ(other.AddChild(b), plat::E_INVALIDARG) << "a node sits in at most one list";

  Probe stranger("stranger", &log);
  // Refused without touching the list or calling any hook, so nothing is logged.
  EXPECT_EQ(root->RemoveChild(&stranger), plat::E_INVALIDARG);
  EXPECT_EQ(root->GetChildCount(), 2u);
  EXPECT_TRUE(log.empty());

  // A holder outside the tree keeps a removed child alive, with its parent pointer cleared.
  b->SetParent(root, nullptr, nullptr);
  // b now has two counts, the list's and this one, so RemoveChild drops it to 1 and it survives;
  // the parent pointer set just above is visible inside OnDetach and gone after.
  b->AddRef();
  EXPECT_EQ(root->RemoveChild(b), plat::S_OK);
  EXPECT_EQ(b->GetParent(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"detach b (parent set)"}));
  // The holder's release is now the last one, so b is deleted here.
  EXPECT_EQ(b->Release(), 0);
  log.clear();

  // Releasing the root destroys it and everything only its list counts, children first to last.
  auto* c = new Probe("c", &log);
  // c, like a, is counted only by root's list.
  root->AddChild(c);
  // root's count goes from 1 to 0: its destructor logs first, then each child is detached and,
  // holding no other count, deleted, in list order a then c.
  root->Release();
  EXPECT_EQ(log, (std::vector<std::string>{"delete root", "detach a", "delete a", "detach c", "delete c"}));
  log.clear();
}

TEST(Pea, IterationFindAndFindByKey) {
  // The owners are declared before root so they are destroyed after it, while the children root's
  // destructor releases still hold counts on o1 and o2.
  Owner o1, o2;
  CPea root;
  std::vector<CPea*> kids;
  for (const char* n : {"Array1", "array1", "Disk2", "Array1"}) {
    auto* k = new CPea;
    k->setName(n);
    root.AddChild(k);
    kids.push_back(k);
  }
  kids[1]->SetOwner(&o1);
  kids[3]->SetOwner(&o1);
  kids[2]->SetOwner(&o2);

  std::vector<CPea*> seen;
  // GetNextChild returns the child at p and moves p on; p becomes 0 after the last child, which
  // ends the loop.
  for (CPea::Position p = root.GetFirstChildPosition(); p;) seen.push_back(root.GetNextChild(p));
  EXPECT_EQ(seen, kids);
  EXPECT_EQ(root.FindChild("Array1"), kids[0]) << "the first of two with the name";
  EXPECT_EQ(root.FindChild("ARRAY1"), nullptr) << "names compare case-sensitively";

  CPea::Position p = root.GetFirstChildPosition();
  // The scan starts at p and leaves p past each match, so repeated calls give kids[1], then
  // kids[3], then nullptr with p at 0.
  EXPECT_EQ(root.FindChildByKey(&o1, p), kids[1]);
  EXPECT_EQ(root.FindChildByKey(&o1, p), kids[3]);
  EXPECT_EQ(root.FindChildByKey(&o1, p), nullptr);
  EXPECT_EQ(p, 0u);
  CPea empty;
  // A node with no children gives 0 at once.
  EXPECT_EQ(empty.GetFirstChildPosition(), 0u);
}

// A long child list is searched through its name index: the index follows appends, removals and
// renames, and still gives the first of two children of one name.
TEST(Pea, FindInALongListFollowsAppendsRemovalsAndRenames) {
  // Declared before root so that root's destructor, which deletes the remaining probes, still has
  // a log to write to.
  std::vector<std::string> log;
  CPea root;
  std::vector<Probe*> kids;
  for (int i = 0; i < 40; ++i) {
    kids.push_back(new Probe("n" + std::to_string(i), &log));
    ASSERT_EQ(root.AddChild(kids.back()), plat::S_OK);
  }
  EXPECT_EQ(root.FindChild("n17"), kids[17]);
  auto* twin = new Probe("n17", &log);
  root.AddChild(twin);
  EXPECT_EQ(root.FindChild("n17"), kids[17]) << "the first of two with the name";
  EXPECT_EQ(root.FindChild("n40"), nullptr);
  root.RemoveChild(kids[17]);
  // With kids[17] gone, the first "n17" left is twin, which was appended after all forty.
  EXPECT_EQ(root.FindChild("n17"), twin) << "the namesake after the removed one";
  // Renaming a child in the list must update the index: the old name no longer finds it.
  kids[3]->setName("renamed");
  EXPECT_EQ(root.FindChild("n3"), nullptr);
  EXPECT_EQ(root.FindChild("renamed"), kids[3]);
  auto* late = new Probe("late", &log);
  root.AddChild(late);
  EXPECT_EQ(root.FindChild("late"), late);
  // Removing by a rule detaches in order and keeps the rest in theirs.
  log.clear();
  // The log follows list order, n5, n9, late, not the order the predicate names them; each detach
  // is followed by that child's deletion because only the list counted it.
  root.RemoveChildrenIf([](const CPea* c) { return c->name() == "n5" || c->name() == "late" || c->name() == "n9"; });
  EXPECT_EQ(log, (std::vector<std::string>{"detach n5", "delete n5", "detach n9", "delete n9",
                                           "detach late", "delete late"}));
  EXPECT_EQ(root.FindChild("late"), nullptr);
  EXPECT_EQ(root.FindChild("n6"), kids[6]);
  // 40 + twin + late = 42, minus kids[17] removed earlier and the three removed here, leaves 38.
  EXPECT_EQ(root.GetChildCount(), 38u);
  std::vector<CPea*> order;
  for (CPea::Position p = root.GetFirstChildPosition(); p;) order.push_back(root.GetNextChild(p));
  EXPECT_EQ(order[4], kids[4]);
  // n5 is gone, so kids[6] moves to index 5; kids[17]'s removal lies further on and does not shift
  // it.
  EXPECT_EQ(order[5], kids[6]);
  // late was appended after twin but has been removed, so twin is last.
  EXPECT_EQ(order.back(), twin);
}

TEST(Pea, SetOwnerMovesTheSubtreeThatSharesTheOwner) {
  Owner oldOwner, newOwner, foreign;
  CPea root;
  root.SetOwner(&oldOwner);
  auto* shared = new CPea;
  auto* grandchild = new CPea;
  auto* other = new CPea;
  auto* underOther = new CPea;
  root.AddChild(shared);
  shared->AddChild(grandchild);
  root.AddChild(other);
  other->AddChild(underOther);
  shared->SetOwner(&oldOwner);
  grandchild->SetOwner(&oldOwner);
  other->SetOwner(&foreign);
  underOther->SetOwner(&oldOwner);
  // Its own count plus root, shared, grandchild and underOther.
  EXPECT_EQ(oldOwner.RefCount(), 1 + 4);

  // The new owner spreads down from root through each child that had root's old owner, and stops
  // at a child with another owner: other keeps foreign, and underOther, below it, is not reached
  // even though it had oldOwner.
  root.SetOwner(&newOwner);
  EXPECT_EQ(root.GetOwnerLink(), &newOwner);
  EXPECT_EQ(shared->GetOwnerLink(), &newOwner);
  EXPECT_EQ(grandchild->GetOwnerLink(), &newOwner);
  EXPECT_EQ(other->GetOwnerLink(), &foreign) << "a child with another owner keeps it";
  EXPECT_EQ(underOther->GetOwnerLink(), &oldOwner) << "and so does its subtree";
  // Only underOther still counts oldOwner; newOwner gains root, shared and grandchild.
  EXPECT_EQ(oldOwner.RefCount(), 1 + 1);
  EXPECT_EQ(newOwner.RefCount(), 1 + 3);

  void* conn = nullptr;
  // grandchild's owner is newOwner, whose target link is itself.
  EXPECT_EQ(grandchild->QueryOwnerLink(CPeaLink::kTargetKey, &conn), plat::S_OK);
  EXPECT_EQ(conn, &newOwner);
  CPea lone;
  // Preset so the check shows that, for a node without an owner, the call writes null while still
  // returning S_OK.
  conn = &lone;
  EXPECT_EQ(lone.QueryOwnerLink(CPeaLink::kTargetKey, &conn), plat::S_OK);
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(lone.QueryParentLink(CPeaLink::kTargetKey, &conn), plat::S_OK);
  EXPECT_EQ(conn, nullptr);

  // After these two calls every owner is expected back at its own single count, so no node may
  // still hold a count on any of them.
  root.RemoveChild(nullptr);
  root.SetOwner(nullptr);
  EXPECT_EQ(oldOwner.RefCount(), 1);
  EXPECT_EQ(newOwner.RefCount(), 1);
  EXPECT_EQ(foreign.RefCount(), 1);
}

TEST(Pea, SetParentStoresParentAndContext) {
  Owner ctx, owner;
  CPea parent, child;
  // Stores parent and ctx, and takes owner as the owner: owner's count goes from 1 to 2.
  child.SetParent(&parent, &ctx, &owner);
  EXPECT_EQ(child.GetParent(), &parent);
  void* out = nullptr;
  // The parent-link query answers with the context passed to SetParent, not with the parent.
  child.QueryParentLink(CPeaLink::kTargetKey, &out);
  EXPECT_EQ(out, &ctx);
  EXPECT_EQ(owner.RefCount(), 2);
  // Dropping the owner gives back the count taken by SetParent.
  child.SetOwner(nullptr);
  EXPECT_EQ(owner.RefCount(), 1);
}

TEST(Pea, TypeTests) {
  struct Case {
    const char* type;
    bool folder, property, method, readable, isVolatile;
  };
  // The first letter picks folder, property or method; for a property only, a second letter r
  // makes it readable and a third v volatile. A method ignores both, as "mrv" shows, and a string
  // too short to have a letter counts it as absent.
  const std::vector<Case> cases = {
      {"o--", true, false, false, false, false}, {"prw", false, true, false, true, false},
      {"pr-", false, true, false, true, false},  {"prv", false, true, false, true, true},
      {"p-v", false, true, false, false, true},  {"m--", false, false, true, false, false},
      {"", false, false, false, false, false},   {"p", false, true, false, false, false},
      {"mrv", false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CPea n;
    n.setType(c.type);
    EXPECT_EQ(n.IsFolder(), c.folder);
    EXPECT_EQ(n.IsProperty(), c.property);
    EXPECT_EQ(n.IsMethod(), c.method);
    EXPECT_EQ(n.IsReadableProperty(), c.readable);
    EXPECT_EQ(n.IsVolatileProperty(), c.isVolatile);
  }
}

TEST(Pea, FullNameCopyAndSerialize) {
  CPea n;
  n.setName("Array1");
  n.setType("o--");
  n.setValue("22");
  std::string full;
  // The full name joins name, type and value with '@'; the call returns 1 here.
  EXPECT_EQ(n.GetFullName(full), 1);
  EXPECT_EQ(full, "Array1@o--@22");

  std::string wire;
  ArchiveWriter w(wire);
  n.Serialize(w);
  // Each string goes out with a one-byte length before it: 6, 3 and 2 for these three.
  EXPECT_EQ(wire, std::string("\x06"
                              "Array1"
                              "\x03"
                              "o--"
                              "\x02"
                              "22"));
  CPea back;
  ArchiveReader r(wire);
  ASSERT_EQ(back.Load(r), DecodeStatus::kOk);
  std::string backName;
  back.GetFullName(backName);
  EXPECT_EQ(backName, full);

  ArchiveReader cut(std::string_view(wire).substr(0, wire.size() - 1));
  CPea partial;
  // One byte short: Load reports kNeedMore, rewinds the reader to where it started and leaves the
  // node's name unset.
  EXPECT_EQ(partial.Load(cut), DecodeStatus::kNeedMore);
  EXPECT_EQ(cut.position(), 0u);
  EXPECT_EQ(partial.name(), "");

  CPea copy;
  copy.CopyStrings(n);
  EXPECT_EQ(copy.name(), "Array1");
  EXPECT_EQ(copy.value(), "22");
}
