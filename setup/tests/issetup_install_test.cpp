// The installer from the built medium: every part into a private root, a second install over
// it, and installs that must change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/base/process.h"
#include "platform/kernel/named_objects.h"
#include "platform/testing/temp_root.h"
#include "setup/tests/tree_listing.h"

namespace kelm::setup {
namespace {

namespace fs = std::filesystem;
using testing::Listing;
using plat::process::Run;
using plat::process::RunOutput;

const char* kAll = "-PART=\"$Remote$Local$Server$Agent$I2O$MV$SC\"";

fs::path medium() {
  const char* m = std::getenv("KELM_TEST_MEDIUM");
  return m ? fs::path(m) / "medium" : fs::path();
}

RunOutput Install(const std::string& arg, const fs::path& from = medium()) {
  auto ran = Run({(from / "isSetup.exe").string(), arg}, {from, false, false, {}, true});
  EXPECT_TRUE(ran) << ran.message();
  return ran ? *ran : RunOutput{-1, ""};
}

std::string Reg(const fs::path& root, const std::string& key) {
  auto ran = Run({(root / "usr/bin/kelmreg").string(), "export", key});
  EXPECT_TRUE(ran && ran->exitCode == 0);
  return ran ? ran->output : std::string();
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class IssetupInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (medium().empty() || !fs::exists(medium() / "data2.cab")) GTEST_SKIP() << "no medium was built";
  }
  plat::testing::TempRoot root_;
};

TEST_F(IssetupInstall, EveryPartGoesUnderThePrivateRootAndASecondInstallGoesOverIt) {
  const fs::path root = root_.dir();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("install " + std::to_string(round));
    const RunOutput out = Install(kAll);
    ASSERT_EQ(out.exitCode, 0) << out.output;
    EXPECT_EQ(out.output,
              "$Remote: Remote Monitoring Utility installed (kelm-remote 1.0.0)\n"
              "$Local: Local Monitoring Utility installed (kelm-local 1.0.0)\n"
              "$Server: Message Server installed (kelm-server 1.0.0)\n"
              "$Agent: Message Agent installed (kelm-agent 1.0.0)\n"
              "$I2O: Palindrex Component installed (kelm-i2o 1.0.0)\n"
              "$MV: Marovelt Component installed (kelm-mv 1.0.0)\n"
              "$SC: Sorventic Component installed (kelm-sc 1.0.0)\n"
              "No administrator account yet: create the first one, as root, with: halvorn /i NAME PWD\n");
    for (const char* f : {"usr/bin/halvorn", "usr/bin/pellwick", "usr/bin/kelmregsvr", "usr/bin/kelmreg",
                          "usr/lib/kelm/libkelmplat.so", "usr/lib/kelm/libglimmora.so", "usr/lib/kelm/libbrask.so",
                          "usr/lib/kelm/libtirrow.so", "usr/lib/kelm/libvantrel.so",
                          "usr/share/doc/kelm-agent/copyright", "usr/share/kelm/Rebuild.avi",
                          "usr/share/man/man1/halvorn.1.gz", "usr/share/man/man1/kelm.1.gz"})
      EXPECT_TRUE(fs::is_regular_file(root / f)) << f;

    // The components are registered where they were installed.
    const std::string classes = Reg(root, "HKCR\\CLSID");
    for (const char* lib : {"libbrask.so", "libtirrow.so", "libvantrel.so"})
      EXPECT_NE(classes.find((root / "usr/lib/kelm" / lib).string()), std::string::npos) << lib << "\n" << classes;
    const std::string list = Reg(root, "HKLM\\SOFTWARE\\Velkari Technology, Inc.\\Message Agent\\IO_CLSID");
    for (const char* type : {"SC_RAID", "MV_RAID", "VANTREL_RAID"})
      EXPECT_NE(list.find(type), std::string::npos) << type << "\n" << list;

    // The agent's local server object is registered by its package's configure script too.
    EXPECT_NE(classes.find((root / "usr/bin/halvorn").string()), std::string::npos) << classes;
    // The packages carry the machine's units, which take nothing from the installer's environment.
    for (const char* unit : {"ZODUzAve", "REDErUve"}) {
      const std::string text = ReadAll(root / "lib/systemd/system" / (std::string(unit) + ".service"));
      const char* program = std::string(unit) == "ZODUzAve" ? "/usr/bin/halvorn" : "/usr/bin/pellwick";
      EXPECT_NE(text.find(std::string("ExecStart=") + program + "\n"), std::string::npos) << text;
      EXPECT_EQ(text.find("Environment="), std::string::npos) << text;
    }
    // A private root is not the machine: nothing is enabled in the machine's or the root's systemd.
    EXPECT_FALSE(fs::exists(root / "etc/systemd/system/multi-user.target.wants"));
    // Nothing of the staging is left behind.
    for (const auto& e : fs::directory_iterator(root / "var/lib/kelm"))
      EXPECT_EQ(e.path().filename().string().rfind("kelm-setup-", 0), std::string::npos) << e.path();
  }
  // Once the first account is made, the installer no longer asks for it.
  auto init = plat::process::Run({(root / "usr/bin/halvorn").string(), "-i", "admin", "secret", "-s"});
  ASSERT_TRUE(init);
  EXPECT_EQ(init->exitCode, 0) << init->output;
  const RunOutput again = Install("-PART=\"$Agent\"");
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(again.output, "$Agent: Message Agent installed (kelm-agent 1.0.0)\n");
  // The installed programs run from the root.
  auto version =
      plat::process::Run({(root / "usr/bin/kelmversion").string(), "show", (root / "usr/bin/halvorn").string()});
  ASSERT_TRUE(version);
  EXPECT_EQ(version->exitCode, 0) << version->output;
}

// A family component alone brings the agent with it, registered: the agent loads it when it starts.
TEST_F(IssetupInstall, AComponentAloneBringsTheRegisteredAgent) {
  const fs::path root = root_.dir();
  const RunOutput out = Install("-PART=\"$MV\"");
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_EQ(out.output,
            "$MV: Marovelt Component installed (kelm-mv 1.0.0)\n"
            "No administrator account yet: create the first one, as root, with: halvorn /i NAME PWD\n");
  EXPECT_TRUE(fs::is_regular_file(root / "usr/bin/halvorn"));
  EXPECT_NE(Reg(root, "HKCR\\CLSID").find((root / "usr/bin/halvorn").string()), std::string::npos);
  EXPECT_NE(Reg(root, "HKLM\\SOFTWARE\\Velkari Technology, Inc.\\Message Agent\\IO_CLSID").find("MV_RAID"),
            std::string::npos);
  // A running agent would keep its components: the install waits for it to be stopped.
  auto agent = plat::kernel::NamedMutex::create("ZODUzAve-Mutex");
  ASSERT_TRUE(agent);
  EXPECT_EQ(Install("-PART=\"$SC\"").exitCode, 1);
  EXPECT_FALSE(fs::exists(root / "usr/lib/kelm/libbrask.so"));
}

TEST_F(IssetupInstall, ARefusedInstallChangesNothing) {
  const fs::path root = root_.dir();
  ASSERT_EQ(Install("-PART=\"$Agent$SC\"").exitCode, 0);
  const auto before = fs::last_write_time(root / "usr/bin/halvorn");

  // Argument errors name the word and install nothing.
  for (const char* arg : {"-PART=\"$Agent$Agent\"", "-PART=\"$Agent$Nope\"", "-PART=\"\""}) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(Install(arg).exitCode, 2);
  }
  // A damaged payload: the earlier installation stays as it was.
  const fs::path broken = root / "broken";
  fs::create_directories(broken);
  fs::copy_file(medium() / "isSetup.exe", broken / "isSetup.exe");
  {
    std::ifstream in(medium() / "data2.cab", std::ios::binary);
    std::string data(std::istreambuf_iterator<char>(in), {});
    std::ofstream(broken / "DATA2.CAB", std::ios::binary) << data.substr(0, data.size() / 2);
  }
  EXPECT_EQ(Install(kAll, broken).exitCode, 1);
  EXPECT_FALSE(fs::exists(root / "usr/bin/pellwick"));
  // A running agent keeps its files and its unit.
  {
    auto agent = plat::kernel::NamedMutex::create("ZODUzAve-Mutex");
    ASSERT_TRUE(agent);
    EXPECT_EQ(Install(kAll).exitCode, 1);
  }
  EXPECT_FALSE(fs::exists(root / "usr/bin/pellwick"));
  EXPECT_EQ(fs::last_write_time(root / "usr/bin/halvorn"), before);
}

// What the packages declare of themselves: kelm-local carries no program (so it fits any
// architecture), kelm-common makes the group kelm with adduser.
TEST_F(IssetupInstall, ThePackagesDeclareTheirArchitectureAndWhatTheirScriptsUse) {
  struct Case {
    const char* package;
    const char* field;
    const char* holds;
  } cases[] = {
      {"kelm-local", "Architecture", "all"},
      {"kelm-common", "Depends", "adduser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    fs::path deb;
    for (const auto& e : fs::directory_iterator(medium().parent_path() / "packages"))
      if (e.path().filename().string().rfind(std::string(c.package) + "_", 0) == 0) deb = e.path();
    ASSERT_FALSE(deb.empty());
    auto field = plat::process::Run({"dpkg-deb", "--field", deb.string(), c.field}, {{}, false, true});
    ASSERT_TRUE(field && field->exitCode == 0);
    EXPECT_NE(field->output.find(c.holds), std::string::npos) << field->output;
  }
}

// Hostile media (a kelm-common of their own beside the genuine kelm-agent), and the genuine medium
// over a root an earlier install left hostile: the installer refuses, and nothing appears
// anywhere in the folder that holds the root.
TEST_F(IssetupInstall, NothingLandsOutsideTheRootWhateverTheMediumOrTheRootHolds) {
  using Links = std::vector<std::pair<std::string, std::string>>;
  const fs::path parent = root_.dir();
  const fs::path root = parent / "root";
  const Links chain = {{"a/b/c/d/s1", "../../../.."},
                       {"var/lib/kelm/machine.db", "../../../a/b/c/d/s1/../outside-hive.db"}};
  struct Case {
    const char* what;
    bool hostileCommon;  // false: the genuine medium
    Links commonLinks;   // put into the genuine kelm-common, in place of what is there
    const char* postinst;  // a line added to the genuine kelm-common's postinst
    Links inRoot;          // left in the root by an earlier install
    const char* error;
  } cases[] = {
      {"a link out of the root", true, {{"usr/lib/kelm", (parent / "outside").string()}}, nullptr, {},
       "points out of the package's tree"},
      {"two links that lead out together", true, chain, nullptr, {}, "does not stay in the root"},
      {"a postinst that writes outside", true, {}, "touch \"$DPKG_ROOT/../ran-as-$(id -u)\"\n", {},
       "kelm-common: its postinst differs from the one this installer's kelm-common carries"},
      {"the genuine packages over a root that holds the two links", false, {}, nullptr, chain,
       "does not stay in the root"},
      {"the genuine packages over a root whose state folder leads out", false, {}, nullptr,
       {{"var", "../outside"}}, "does not stay in the root"},
  };
  const auto genuine = [](const char* package) {
    for (const auto& e : fs::directory_iterator(medium().parent_path() / "packages"))
      if (e.path().filename().string().rfind(std::string(package) + "_", 0) == 0) return e.path();
    return fs::path();
  };
  const auto tool = [](const std::vector<std::string>& argv, const fs::path& in = {}) {
    auto ran = plat::process::Run(argv, {in, false, true, {}, true});
    ASSERT_TRUE(ran);
    ASSERT_EQ(ran->exitCode, 0) << ran->output;
  };
  ::setenv("KELM_ROOT", root.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(parent)) fs::remove_all(e.path());
    fs::create_directories(root);
    fs::create_directories(parent / "outside");
    for (const auto& [path, link] : c.inRoot) {
      fs::create_directories((root / path).parent_path());
      fs::create_symlink(link, root / path);
    }
    fs::path from = medium();
    if (c.hostileCommon) {
      // The genuine kelm-common, changed, beside the genuine kelm-agent.
      const fs::path work = parent / "hostile";
      const fs::path tree = work / "tree";
      const fs::path packages = work / "packages";
      fs::create_directories(packages);
      tool({"dpkg-deb", "--raw-extract", genuine("kelm-common").string(), tree.string()});
      if (c.postinst) {
        std::ifstream in(tree / "DEBIAN/postinst");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        text.replace(text.find("set -e\n"), 7, std::string("set -e\n") + c.postinst);
        std::ofstream(tree / "DEBIAN/postinst", std::ios::trunc) << text;
      }
      for (const auto& [path, link] : c.commonLinks) {
        fs::remove_all(tree / path);
        fs::create_directories((tree / path).parent_path());
        fs::create_symlink(link, tree / path);
      }
      tool({"dpkg-deb", "--root-owner-group", "--build", tree.string(),
            (packages / "kelm-common_1.0.0_amd64.deb").string()});
      fs::copy_file(genuine("kelm-agent"), packages / genuine("kelm-agent").filename());
      from = work / "medium";
      fs::create_directories(from);
      std::vector<std::string> tar{"cmake", "-E", "tar", "cf", (from / "data2.cab").string(), "--format=paxr"};
      for (const auto& e : fs::directory_iterator(packages)) tar.push_back(e.path().filename().string());
      tool(tar, packages);
      fs::copy_file(medium() / "isSetup.exe", from / "isSetup.exe");
    }
    const auto before = Listing(parent, root);

    const RunOutput out = Install("-PART=\"$Agent\"", from);
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_NE(out.output.find(c.error), std::string::npos) << out.output;
    EXPECT_EQ(testing::Changes(before, Listing(parent, root)), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(root / "usr/bin/halvorn"));
    EXPECT_FALSE(fs::exists(root / "var/lib/kelm/halvorn.PWD"));
  }
}

}  // namespace
}  // namespace kelm::setup
