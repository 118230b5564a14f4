/*
 * Tests the node framework on a fresh tree per test: a controller Leaf with one disk child. They
 * drive get, set, invoke and cd on each kind of entry, and check listing lines, handle lookups,
 * the dir enumerator's positions and answers, module object counts, event firing and the Bus child
 * scan. Most expected values come from Leaf's UpdateValues and DeclareMethods in test_nodes.h,
 * which define Status, Label and Rebuild.
 */
#include <gtest/gtest.h>

#include <set>

#include "components/framework/tests/test_nodes.h"

using namespace kelm::fw;
using kelm::fw::testing::Bus;
using kelm::fw::testing::Leaf;
using plat::S_FALSE;
using plat::S_OK;
using plat::com::ComPtr;
using plat::com::IEnumString;
using plat::com::makeObject;

namespace {

using Lines = std::vector<std::string>;

// A controller with a property, a writable property, a method and one child.
struct Tree : ::testing::Test {
  ComPtr<Leaf> ctrl = makeObject<Leaf>(kSerialController);
  ComPtr<Leaf> disk = makeObject<Leaf>(kSerialDisk);
  void SetUp() override {
    // Init must come first: it runs UpdateValues and DeclareMethods, and AddChild refuses a child
    // that is not initialised.
    ctrl->Init(nullptr, "Controller", 0, 0, 0);
    disk->Init(ctrl.get(), "Disk0", 7, 0, 0);
    // No name is given, so the entry takes the child's own name, Disk0.
    ASSERT_EQ(ctrl->AddChild(disk.get()), 1);
  }
  // Collects every listing line two at a time. A short batch still answers S_OK, and only an empty
  // one answers S_FALSE, so the loop misses nothing.
  Lines List(CRiverNode& n) {
    ComPtr<IUnknown> u;
    EXPECT_EQ(n.dir(u.put()), S_OK);
    auto e = u.as<IEnumString>();
    Lines all, some;
    while (e->Next(2, some) == S_OK) all.insert(all.end(), some.begin(), some.end());
    return all;
  }
};

TEST_F(Tree, OperationsOnEachKindOfEntry) {
  const std::string childHandle = disk->HandleText();
  struct Case {
    const char* name;
    HRESULT get, set, invoke, cd;
    const char* value;  // what get gives (the buffer starts as "untouched")
  };
  // Status is read-only volatile, so set is refused. Label is writable. Rebuild shows its rights
  // mask 0x21 as 33. An absent name still gets S_OK from get, and the buffer keeps its old text.
  const Case cases[] = {
      {"Nothing", S_OK, S_FALSE, S_FALSE, S_FALSE, "untouched"},
      {"Disk0", S_OK, S_FALSE, S_FALSE, S_OK, childHandle.c_str()},
      {"Label", S_OK, S_OK, S_FALSE, S_FALSE, "default"},
      {"Status", S_OK, S_FALSE, S_FALSE, S_FALSE, "0"},
      {"Rebuild", S_OK, S_FALSE, S_OK, S_FALSE, "33"},
  };
  for (const Case& c : cases) {
    std::string value = "untouched";
    EXPECT_EQ(ctrl->get(c.name, &value), c.get) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    ComPtr<IUnknown> child;
    EXPECT_EQ(ctrl->cd(c.name, child.put()), c.cd) << c.name;
    EXPECT_EQ(child != nullptr, c.cd == S_OK) << c.name;
    // Only Rebuild reaches InvokeHandler; every other name answers S_FALSE before it.
    EXPECT_EQ(ctrl->invoke(c.name, "1@2"), c.invoke) << c.name;
    // set last: it changes what get would give
    EXPECT_EQ(ctrl->set(c.name, "v", 0xFFFFFFFF), c.set) << c.name;
  }
  // Leaf's handler returns -1, yet invoke gave S_OK, because the handler's answer is dropped.
  EXPECT_EQ(ctrl->calls, Lines{"Rebuild(1@2)"}) << "the failing handler still gave S_OK";
  EXPECT_EQ(ctrl->GetAttr("Label", ""), "v");
  // cd gives the child as IRiver with its own reference.
  ComPtr<IUnknown> u;
  ASSERT_EQ(ctrl->cd("Disk0", u.put()), S_OK);
  auto river = u.as<IRiver>();
  std::string name;
  // The child reached through cd reports, under "handle", the same text as its HandleText.
  river->get("handle", &name);
  EXPECT_EQ(name, childHandle);
}

TEST_F(Tree, ARefusedMethodAnswersSFalseAndTheNextCallStartsAfresh) {
  EXPECT_EQ(ctrl->invoke("Rebuild", "refuse"), S_FALSE);
  // The refusal flag covers only the call that set it.
  EXPECT_EQ(ctrl->invoke("Rebuild", "1"), S_OK);
  EXPECT_EQ(ctrl->calls, (Lines{"Rebuild(refuse)", "Rebuild(1)"}));
}

TEST_F(Tree, ListingLinesAndHandles) {
  // The handle entry comes first. Then come UpdateValues' entries in the order they were made,
  // then DeclareMethods' method, then the child.
  Lines want = {"handle@pr-@" + ctrl->HandleText(), "Status@prv@0", "Label@prw@default", "Rebuild@m--@33",
                "Disk0@o--@24"};
  EXPECT_EQ(List(*ctrl), want);
  // Handles carry a process-unique id, not an address, and resolve only inside the subtree.
  auto h = ParseHandle(disk->HandleText());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->id, disk->NodeId());
  EXPECT_EQ(h->type, kSerialDisk);
  EXPECT_NE(disk->NodeId(), ctrl->NodeId());
  EXPECT_EQ(ctrl->FindByHandle(disk->HandleText()), disk.get());
  // A matching id with a different type is not a match.
  EXPECT_EQ(ctrl->FindByHandle(disk->NodeId(), kSerialArray), nullptr) << "the type must match too";
  EXPECT_EQ(disk->FindByHandle(ctrl->HandleText()), nullptr) << "a parent is outside the subtree";
  auto stranger = makeObject<Leaf>();
  stranger->Init(nullptr, "S", 0, 0, 0);
  EXPECT_EQ(ctrl->FindByHandle(stranger->HandleText()), nullptr);
  // A well-formed handle whose id belongs to no node resolves to null.
  EXPECT_EQ(ctrl->FindByHandle("12345678;24"), nullptr);
}

TEST_F(Tree, MethodMasksAreWrittenAsSignedDecimal) {
  // Masks print as signed 32-bit values. For example, 0xF7FFFFFF is -1 - 0x08000000 = -134217729,
  // and 0x0800003C is 134217728 + 60 = 134217788.
  ctrl->AddMethod("Initialise", 0xF7FFFFFF);
  ctrl->AddMethod("Local", 0x0800003C);
  ctrl->AddMethod("Everyone", 0xFFFFFFFF);
  EXPECT_EQ(ctrl->FindDrop("Initialise")->ListingLine(), "Initialise@m--@-134217729");
  EXPECT_EQ(ctrl->FindDrop("Local")->ListingLine(), "Local@m--@134217788");
  EXPECT_EQ(ctrl->FindDrop("Everyone")->ListingLine(), "Everyone@m--@-1");
}

TEST_F(Tree, DepthFirstSearchesInListOrder) {
  // ctrl -> [Disk0 -> [Deep(id 9)], Other(id 9)]: the deep one comes first.
  auto deep = makeObject<Leaf>(kSerialArray), other = makeObject<Leaf>(kSerialArray);
  deep->Init(disk.get(), "Deep", 9, 0, 0);
  other->Init(ctrl.get(), "Other", 9, 0, 0);
  disk->AddChild(deep.get());
  ctrl->AddChild(other.get());
  EXPECT_EQ(ctrl->FindById(9, kSerialArray), deep.get());
  // Without recursion only Other is a direct child, even though the depth-first search would reach
  // Deep first.
  EXPECT_EQ(ctrl->FindChildById(9, kNodeBase), other.get()) << "direct children only";
  EXPECT_EQ(ctrl->FindChildById(9, kNodeBase, true), deep.get());
  EXPECT_EQ(ctrl->FindByHandle(other->HandleText()), other.get());
  // A loop in the child lists ends the search instead of the stack.
  deep->AddChild(ctrl.get());
  EXPECT_EQ(ctrl->FindById(12345, 1), nullptr);
  // Releases Deep's reference to ctrl, which breaks the cycle so the tree can be freed.
  deep->RemoveAll();
}

TEST_F(Tree, EnumeratorEdgeCases) {
  ComPtr<IUnknown> u;
  ASSERT_EQ(ctrl->dir(u.put()), S_OK);
  auto e = u.as<IEnumString>();
  Lines got;
  EXPECT_EQ(e->Next(0, got), S_FALSE) << "nothing asked, nothing copied";
  // Skips handle, Status and Label.
  EXPECT_EQ(e->Skip(3), S_OK);  // on "Rebuild"
  ComPtr<IEnumString> clone;
  ASSERT_EQ(e->Clone(clone.put()), S_OK);
  EXPECT_EQ(e->Next(10, got), S_OK) << "fewer than asked is still S_OK";
  EXPECT_EQ(got, (Lines{"Rebuild@m--@33", "Disk0@o--@24"}));
  EXPECT_EQ(e->Next(1, got), S_FALSE);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(clone->Next(1, got), S_OK);
  EXPECT_EQ(got, Lines{"Rebuild@m--@33"}) << "the clone starts where the original stood";
  // The clone now stands on Disk0, so skipping five runs past the end.
  EXPECT_EQ(clone->Skip(5), S_FALSE);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Next(1, got), S_OK);
  EXPECT_EQ(got[0].rfind("handle@", 0), 0u);

  // A node with no entries.
  auto empty = makeObject<Leaf>();
  ASSERT_EQ(empty->dir(u.put()), S_OK);
  e = u.as<IEnumString>();
  // On an empty list, even Reset answers S_FALSE.
  EXPECT_EQ(e->Reset(), S_FALSE);
  EXPECT_EQ(e->Next(1, got), S_FALSE);
  EXPECT_EQ(e->Skip(1), S_FALSE);
}

TEST_F(Tree, EnumeratorsAndNodesKeepTheModuleBusy) {
  long base = Module().objects();
  ComPtr<IUnknown> u;
  ASSERT_EQ(disk->dir(u.put()), S_OK);
  // The enumerator counts as one more module object.
  EXPECT_EQ(Module().objects(), base + 1);
  CRiverNode* weak = disk.get();
  disk.reset();
  // Both the test's and ctrl's references to the disk are gone; the enumerator's node reference is
  // the last one.
  ctrl->RemoveAll();  // the enumerator alone keeps the disk alive
  EXPECT_EQ(Module().objects(), base + 1);
  Lines got;
  EXPECT_EQ(u.as<IEnumString>()->Next(1, got), S_OK);
  EXPECT_EQ(got[0], "handle@pr-@" + weak->HandleText());
  u.reset();
  // Freeing the enumerator releases the disk, so both leave the count, one below where it started.
  EXPECT_EQ(Module().objects(), base - 1) << "enumerator and disk are gone";
}

// Logs "name:code". It answers E_FAIL to show that Fire ignores what a sink returns.
struct Recorder final : plat::com::Object<IRAIDEvent> {
  Recorder(std::string n, std::string* l) : name(std::move(n)), log(l) {}
  HRESULT RAIDNotification(std::uint32_t code) override {
    *log += name + ":" + std::to_string(code) + " ";
    return plat::E_FAIL;  // answers are ignored
  }
  std::string name;
  std::string* log;
};

TEST_F(Tree, FireReachesTheSinksOfThatNodeInAdviseOrder) {
  std::string log;
  ComPtr<plat::com::IConnectionPoint> cp;
  ASSERT_EQ(ctrl->FindConnectionPoint(IRAIDEvent::kIid, cp.put()), S_OK);
  EXPECT_EQ(ctrl->FindConnectionPoint(IRiver::kIid, ComPtr<plat::com::IConnectionPoint>().put()),
            plat::CONNECT_E_NOCONNECTION);
  std::uint32_t c1 = 0, c2 = 0, c3 = 0;
  // The temporary sinks are released as soon as Advise returns. They are still called later, so
  // the connection point holds its own references.
  cp->Advise(makeObject<Recorder>("b", &log).get(), &c1);
  cp->Advise(makeObject<Recorder>("a", &log).get(), &c2);
  cp->Advise(makeObject<Recorder>("c", &log).get(), &c3);
  ctrl->Fire(kNotifyChanged);
  disk->Fire(kNotifyChanged);  // no sink on the disk
  // The order b, a, c follows the advise order, not the names.
  EXPECT_EQ(log, "b:8194 a:8194 c:8194 ");
  EXPECT_EQ(cp->Unadvise(c2), S_OK);
  // A cookie works only once.
  EXPECT_EQ(cp->Unadvise(c2), plat::CONNECT_E_NOCONNECTION);
  log.clear();
  ctrl->Fire(kNotifyChanged);
  EXPECT_EQ(log, "b:8194 c:8194 ");
}

TEST(Container, ChildScanFindsMakesAndRemoves) {
  auto bus = makeObject<Bus>();
  bus->present = {1, 2};
  int link = 0;
  // InitContainer runs the first scan, which makes Disk1 and Disk2 through MakeChild.
  bus->InitContainer(nullptr, "Channel0", 0, &link);
  EXPECT_EQ(bus->DeviceLink(), &link);
  EXPECT_EQ(bus->made, 2);
  ASSERT_TRUE(bus->ChildByName("Disk2"));
  EXPECT_EQ(bus->ChildByName("Disk2")->DeviceLink(), &link) << "children take the container's link";
  // Keeps Disk1 alive after its removal so its parent pointer can be checked.
  ComPtr<CRiverNode> keep(bus->ChildByName("Disk1"));
  bus->present = {2, 3};
  bus->refresh();
  // MakeChild found Disk2 through FindChildById, so only one new child was counted.
  EXPECT_EQ(bus->made, 3) << "Disk2 was found again, only Disk3 is new";
  EXPECT_FALSE(bus->ChildByName("Disk1"));
  EXPECT_TRUE(bus->ChildByName("Disk3"));
  EXPECT_EQ(keep->Parent(), nullptr) << "a removed child no longer points at its old parent";
  // With no device present, the scan removes every child.
  bus->present = {};
  bus->refresh();
  std::size_t pos = bus->FirstChildPosition();
  EXPECT_EQ(bus->NextChild(pos), nullptr);
}

}  // namespace
