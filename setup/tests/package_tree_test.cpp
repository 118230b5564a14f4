// A package's files on their way into a private root: names, links and sizes checked while
// unpacking, and nothing placed through a link that is already in the root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/base/unique_fd.h"
#include "platform/testing/temp_root.h"
#include "setup/installer/package_tree.h"
#include "setup/tests/tar_builder.h"
#include "setup/tests/tree_listing.h"

namespace kelm::setup {
namespace {

namespace fs = std::filesystem;
using testing::TarEnd;
using testing::TarEntry;
using testing::TarHeader;
using testing::TarMemberBytes;
using testing::Listing;

// An archive in memory, readable from its start.
plat::UniqueFd Stream(const std::string& bytes) {
  // memfd_create gives an anonymous file held in memory, so each archive needs no path on disk;
  // MFD_CLOEXEC keeps the descriptor out of any process started later.
  plat::UniqueFd fd(::memfd_create("tar", MFD_CLOEXEC));
  EXPECT_TRUE(fd);
  // The whole write is checked: a short write would leave a cut archive, and the stager would then
  // report a different error than the one the case means to provoke.
  EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::lseek(fd.get(), 0, SEEK_SET);
  // The offset was rewound to 0 just above; without that, the stager would start reading at the
  // end and find no header at all.
  return fd;
}

// Each tree opens with a "./" directory member (type '5', mode 0755) and closes with the end
// blocks; cases that need a tree without end blocks call TarMemberBytes directly or cut this
// string.
std::string Tree(const std::vector<TarEntry>& entries) {
  std::string out = TarMemberBytes({"./", "", '5', "", 0755});
  for (const auto& e : entries) out += TarMemberBytes(e);
  return out + TarEnd();
}

std::string ReadAll(const fs::path& p) {
  // Binary mode, so file contents compare byte for byte, with nothing translated.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every test gets a fresh TempRoot; outside_ lies beside target_, not inside it, so anything that
// climbs even one level out of the root shows up there.
class PackageTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is `target`; the staging lies in it, as the installer's does.
    target_ = root_.dir() / "target";
    staging_ = target_ / "kelm-setup-test";
    outside_ = root_.dir() / "outside";
    for (const auto& d : {staging_, target_, outside_}) fs::create_directories(d);
  }
  // A fresh in-memory descriptor per call, closed when fd leaves scope after Unpack returns; the
  // package name is the prefix of the stager's error messages, as in "kelm-b: ...".
  plat::Result<void> Unpack(TreeStager& stager, const std::string& bytes, const std::string& package = "kelm-x") {
    auto fd = Stream(bytes);
    return stager.Unpack(fd.get(), package);
  }
  plat::testing::TempRoot root_;
  fs::path staging_, target_, outside_;
};

TEST_F(PackageTree, HostileOrDamagedTreesAreRefusedAndWriteNothingOutside) {
  // 100,000 bare headers with no data, five times the 20000-entry limit that the expected message
  // names.
  const std::string many = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += TarHeader({"./f" + std::to_string(i)});
    return s + TarEnd();
  }();
  struct Case {
    const char* what;
    std::string tree;
    // A substring of the expected message. For truncated data: the "./" header and the "./usr/a"
    // header take 512 bytes each, so cutting at 1800 leaves 776 of the member's 2000 data bytes,
    // and the reader must say it ends inside the member.
    const char* error;
  } cases[] = {
      {"a ../ name", Tree({{"./usr/", "", '5'}, {"../outside/evil", "x"}}), "'..'"},
      {"a ../ inside the name", Tree({{"./usr/../../outside/evil", "x"}}), "'..'"},
      {"an absolute name", Tree({{"/outside/evil", "x"}}), "absolute"},
      {"an absolute link", Tree({{"./usr/lib/kelm", "", '2', (root_.dir() / "outside").string()}}),
       "points out of the package's tree"},
      {"a link up and out", Tree({{"./usr/share", "", '2', "../../outside"}}), "points out of the package's tree"},
      {"a file through a link of its own", Tree({{"./usr/", "", '5'}, {"./usr/lib", "", '2', "share"},
                                                 {"./usr/share/", "", '5'}, {"./usr/lib/evil", "x"}}),
       "is a link or no directory"},
      {"a hard link", Tree({{"./usr/a", "x"}, {"./usr/b", "", '1', "./usr/a"}}), "neither a file"},
      {"a device", Tree({{"./dev/null", "", '3'}}), "neither a file"},
      {"a 10 GB size field", Tree({{"./usr/big", "", '0', "", 0644, "112402762000"}}), "unpack to more than"},
      {"truncated data", Tree({{"./usr/a", std::string(2000, 'a')}}).substr(0, 1800), "ends inside"},
      {"no end blocks", TarMemberBytes({"./usr/a", "a"}), "ends without its end blocks"},
      {"a damaged header", Tree({{"./usr/a", "a", '0', "", 0644, "", true}}), "damaged header"},
      {"100,000 entries", many, "more than 20000 entries"},
      {"a ../ in a pax path", Tree({{"./PaxHeaders/a", testing::PaxRecord("path", "../outside/evil"), 'x'},
                                   {"./usr/a", "x"}}),
       "'..'"},
      {"damaged pax attributes", Tree({{"./PaxHeaders/a", "99 path=x\n", 'x'}, {"./usr/a", "x"}}),
       "damaged attributes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An emptied staging directory and a new stager for every case, so what one refused tree left
    // behind cannot change the next case.
    fs::remove_all(staging_);
    fs::create_directories(staging_);
    auto stager = TreeStager::Open(staging_);
    ASSERT_TRUE(stager);
    auto got = Unpack(*stager, c.tree);
    ASSERT_FALSE(got);
    EXPECT_NE(got.message().find(c.error), std::string::npos) << got.message();
    // Whatever the archive holds, nothing may appear in outside_, the root's sibling.
    EXPECT_TRUE(fs::is_empty(outside_));
  }
}

// Links that stay inside by their own text, and lead out through other links: of the same
// package, or already in the root, where the packages place files or the programs write.
TEST_F(PackageTree, ALinkChainThatLeadsOutOfTheRootPlacesNothing) {
  using Links = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Links inRoot;  // left by an earlier install
    std::string tree;
    std::string error;
    // True when the message starts with "kelm-common: ", that is when the refused link belongs to
    // the package; false when the link that leads out was already in the root.
    bool namesPackage;
  } cases[] = {
      {"two links of one package", {},
       Tree({{"./a/b/c/d/s1", "", '2', "../../../.."},
             {"./var/lib/kelm/machine.db", "", '2', "../../../a/b/c/d/s1/../outside-hive.db"}}),
       "the link " + (target_ / "var/lib/kelm/machine.db").string() +
           " (to ../../../a/b/c/d/s1/../outside-hive.db) does not stay in the root: it climbs above the root",
       true},
      {"the package's link through a link in the root", {{"a/b/c/d/s1", "../../../.."}},
       Tree({{"./var/lib/kelm/machine.db", "", '2', "../../../a/b/c/d/s1/../outside-hive.db"}}),
       "does not stay in the root: it climbs above the root", true},
      {"a link in the root through the package's link",
       {{"var/lib/kelm/machine.db", "../../../a/b/c/d/s1/../outside-hive.db"}},
       Tree({{"./a/b/c/d/s1", "", '2', "../../../.."}}),
       (target_ / "var/lib/kelm/machine.db").string() +
           " is a link (to ../../../a/b/c/d/s1/../outside-hive.db) that does not stay in the root",
       false},
      {"a folder the programs write in, through the package's link", {{"var/lib", "../usr/up/.."}},
       Tree({{"./usr/up", "", '2', ".."}}), (target_ / "var/lib/kelm").string() + " does not stay in the root",
       false},
      {"an absolute link met on the way", {{"usr/share/up", "/"}},
       Tree({{"./usr/lib/kelm/libx.so", "", '2', "../../share/up/etc/passwd"}}),
       "does not stay in the root: the link usr/share/up leads to /", true},
      {"a loop of links", {}, Tree({{"./usr/a", "", '2', "b"}, {"./usr/b", "", '2', "a"}}), "more than 40 links",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing target_ also removes staging_, which lies inside it; the next line makes it again
    // before any link is set up.
    fs::remove_all(target_);
    fs::create_directories(staging_);
    for (const auto& [path, link] : c.inRoot) {
      fs::create_directories((target_ / path).parent_path());
      fs::create_symlink(link, target_ / path);
    }
    // A snapshot taken before placing; after the refusal the same listing must show no change.
    const auto before = Listing(root_.dir(), staging_);
    auto stager = TreeStager::Open(staging_);
    ASSERT_TRUE(stager);
    // Unpacking succeeds even for these trees: the links are refused only when placing, where the
    // links already in the root can be followed.
    ASSERT_TRUE(Unpack(*stager, c.tree, "kelm-common"));
    // The folders named here are checked too, though the package places nothing in them: in the
    // case with var/lib -> ../usr/up/.., var/lib/kelm leads out only once the package adds usr/up
    // -> .., and the placing is refused.
    auto placed = stager->PlaceInto(target_, {"var/lib/kelm", "var/log/kelm"});
    ASSERT_FALSE(placed);
    EXPECT_NE(placed.message().find(c.error), std::string::npos) << placed.message();
    // Worked chain for the first case: from var/lib/kelm, "../../.." reaches the root, then
    // a/b/c/d/s1 leads four levels up to the root again, and the final ".." climbs above it, so
    // machine.db is refused though its own text looks as if it stays inside.
    EXPECT_EQ(placed.message().rfind("kelm-common: ", 0) == 0, c.namesPackage) << placed.message();
    // Nothing placed, in the root or anywhere beside it.
    EXPECT_EQ(testing::Changes(before, Listing(root_.dir(), staging_)), std::vector<std::string>{});
  }
}

TEST_F(PackageTree, TheUnpackedTotalIsBoundedAcrossMembersAndPackages) {
  // A total of 1000 bytes for all packages, as the expected message shows: 600 bytes from kelm-a
  // fit, and kelm-b's 600 more make 1200, so the stager keeps the count across Unpack calls.
  auto stager = TreeStager::Open(staging_, UnpackLimits{1000, 100});
  ASSERT_TRUE(stager);
  ASSERT_TRUE(Unpack(*stager, Tree({{"./a", std::string(600, 'a')}}), "kelm-a"));
  auto second = Unpack(*stager, Tree({{"./b", std::string(600, 'b')}}), "kelm-b");
  ASSERT_FALSE(second);
  // The error names the package that went over the limit, not the one that used most of it.
  EXPECT_EQ(second.message(), "kelm-b: the packages unpack to more than 1000 bytes");
}

TEST_F(PackageTree, FilesLinksAndDirectoriesArePlacedWithPermissionBitsOnly) {
  auto stager = TreeStager::Open(staging_);
  ASSERT_TRUE(stager);
  ASSERT_TRUE(Unpack(*stager, Tree({{"./usr/", "", '5', "", 0755},
                                    {"./usr/bin/", "", '5', "", 0755},
                                    {"./usr/bin/halvorn", "ELF", '0', "", 04755},
                                    {"./usr/lib/kelm/", "", '5', "", 0755},
                                    {"./usr/lib/kelm/libx.so.1", "lib", '0', "", 0644},
                                    {"./usr/lib/kelm/libx.so", "", '2', "libx.so.1"},
                                    {"./usr/share/doc/kelm-x/copyright", "c", '0', "", 0644}})));
  // A name longer than a header holds, from pax attributes.
  const std::string deep = "./usr/share/kelm/" + std::string(120, 'd') + "/file";
  // The pax path record overrides the header's name "./usr/share/kelm/cut", so the data lands at
  // deep and nothing appears at cut; a fractional mtime record is accepted.
  ASSERT_TRUE(Unpack(*stager, Tree({{"./PaxHeaders/f", testing::PaxRecord("mtime", "1.5") + testing::PaxRecord("path", deep), 'x'},
                                    {"./usr/share/kelm/cut", "deep"}}), "kelm-z"));
  // A second package adds to the same directories.
  ASSERT_TRUE(Unpack(*stager, Tree({{"./usr/bin/pellwick", "ELF2", '0', "", 0755}}), "kelm-y"));
  ASSERT_TRUE(stager->PlaceInto(target_));
  EXPECT_EQ(ReadAll(target_ / "usr/bin/halvorn"), "ELF");
  // The member was given mode 04755; placed, it has 0755, because only the permission bits are
  // kept and the set-user-ID bit is dropped.
  EXPECT_EQ(fs::status(target_ / "usr/bin/halvorn").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(target_ / "usr/lib/kelm/libx.so.1").permissions(), fs::perms(0644));
  // A relative link keeps its own text; it is not resolved to a path.
  EXPECT_EQ(fs::read_symlink(target_ / "usr/lib/kelm/libx.so"), "libx.so.1");
  EXPECT_EQ(ReadAll(target_ / "usr/bin/pellwick"), "ELF2");
  EXPECT_EQ(ReadAll(target_ / "usr/share/doc/kelm-x/copyright"), "c");
  EXPECT_EQ(ReadAll(target_ / deep), "deep");
  EXPECT_FALSE(fs::exists(target_ / "usr/share/kelm/cut"));
}

TEST_F(PackageTree, NothingIsPlacedThroughALinkAlreadyInTheRoot) {
  // A link at a program's own name: the program replaces the link, the file behind it stays.
  fs::create_directories(target_ / "usr/bin");
  std::ofstream(outside_ / "victim") << "keep";
  fs::create_symlink(outside_ / "victim", target_ / "usr/bin/halvorn");
  auto stager = TreeStager::Open(staging_);
  ASSERT_TRUE(stager);
  ASSERT_TRUE(Unpack(*stager, Tree({{"./usr/bin/halvorn", "ELF", '0', "", 0755}})));
  // Placing replaces the link at the program's name instead of writing through it, as the three
  // checks below show.
  ASSERT_TRUE(stager->PlaceInto(target_));
  EXPECT_FALSE(fs::is_symlink(target_ / "usr/bin/halvorn"));
  EXPECT_EQ(ReadAll(target_ / "usr/bin/halvorn"), "ELF");
  EXPECT_EQ(ReadAll(outside_ / "victim"), "keep");

  // A link where the libraries go, to a folder in the root: nothing goes through it.
  fs::create_directories(target_ / "usr/lib/elsewhere");
  // This link stays in the root, yet it is still refused: no file is placed through any link that
  // is already in the root.
  fs::create_directory_symlink("elsewhere", target_ / "usr/lib/kelm");
  fs::remove_all(staging_);
  fs::create_directories(staging_);
  auto libs = TreeStager::Open(staging_);
  ASSERT_TRUE(libs);
  ASSERT_TRUE(Unpack(*libs, Tree({{"./usr/lib/kelm/libbrask.so", "lib"}}), "kelm-sc"));
  auto placed = libs->PlaceInto(target_);
  ASSERT_FALSE(placed);
  // The package, the file and the link that stopped it, by their whole paths.
  EXPECT_EQ(placed.message(), "kelm-sc: placing " + (target_ / "usr/lib/kelm/libbrask.so").string() + ": " +
                                  (target_ / "usr/lib/kelm").string() +
                                  " is a link or no directory; nothing is placed through it");
  EXPECT_TRUE(fs::is_empty(target_ / "usr/lib/elsewhere"));
  // The victim file is still the only entry beside the root.
  EXPECT_EQ(Listing(outside_), std::vector<std::string>{"victim"});
}

// Depends handling in the first case: version limits are dropped, the continuation line is joined,
// each name on either side of "|" is listed, and the ":any" qualifier is stripped; in the third
// case Pre-Depends names come before Depends names and "[amd64]" is dropped.
TEST(PackageFields, TheControlParagraphIsReadAndChecked) {
  struct Case {
    const char* control;
    const char* name;  // null: refused
    const char* version;
    std::vector<std::string> depends;
    const char* error;
  } cases[] = {
      {"Package: kelm-agent\nVersion: 1.0.0\nArchitecture: amd64\nDepends: kelm-common (= 1.0.0), libc6 (>= 2.34),\n "
       "libsystemd0 | systemd:any\nDescription: the agent\n more text\n",
       "kelm-agent", "1.0.0", {"kelm-common", "libc6", "libsystemd0", "systemd"}, nullptr},
      {"Package: kelm-common\nVersion: 1:2.0~rc1-3\n", "kelm-common", "1:2.0~rc1-3", {}, nullptr},
      {"Package: kelm-sc\nVersion: 1.0\nPre-Depends: dpkg\nDepends: kelm-agent [amd64]\n", "kelm-sc", "1.0",
       {"dpkg", "kelm-agent"}, nullptr},
      {"Version: 1.0\n", nullptr, nullptr, {}, "no well-formed Package"},
      {"Package: ../evil\nVersion: 1.0\n", nullptr, nullptr, {}, "no well-formed Package"},
      {"Package: Kelm\nVersion: 1.0\n", nullptr, nullptr, {}, "no well-formed Package"},
      {"Package: kelm-a\nVersion: 1.0 ; rm -rf\n", nullptr, nullptr, {}, "no well-formed Version"},
      {"Package: kelm-a\n", nullptr, nullptr, {}, "no well-formed Version"},
      {"Package: kelm-a\nPackage: kelm-b\nVersion: 1\n", nullptr, nullptr, {}, "given twice"},
      {"Package: kelm-a\nVersion: 1\nDepends: kelm-b, (>= 1)\n", nullptr, nullptr, {}, "names no package"},
      {"Package kelm-a\n", nullptr, nullptr, {}, "without a field name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    auto f = ParsePackageFields(c.control);
    // A null name marks a case that must be refused with a message that contains error.
    if (!c.name) {
      ASSERT_FALSE(f);
      EXPECT_NE(f.message().find(c.error), std::string::npos) << f.message();
      continue;
    }
    ASSERT_TRUE(f) << f.message();
    EXPECT_EQ(f->name, c.name);
    EXPECT_EQ(f->version, c.version);
    EXPECT_EQ(f->depends, c.depends);
  }
  // A dependency name of 5000 characters is refused; the message is not checked.
  EXPECT_FALSE(ParsePackageFields("Package: kelm-a\nVersion: 1\nDepends: " + std::string(5000, 'a') + "\n"));
}

}  // namespace
}  // namespace kelm::setup
