/*
 * Tests how notify behaves with a missing notification socket and with one that cannot be reached,
 * and which environment variables unitText copies into the unit in a private root and on the
 * machine. Both tests change process environment variables and set them back before checking the
 * results.
 */
#include "platform/service/service_control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/testing/temp_root.h"

namespace plat::service {
namespace {

TEST(Notify, NobodyToTellIsNoFailureAManagerThatCannotBeReachedIs) {
  plat::testing::TempRoot root;
  ::unsetenv("NOTIFY_SOCKET");
  // With NOTIFY_SOCKET unset, sd_notify returns zero, which notify treats as success.
  EXPECT_TRUE(notify("READY=1"));
  ::setenv("NOTIFY_SOCKET", (root.dir() / "gone.sock").c_str(), 1);
  // The socket path lies inside the fresh temporary root and names a file that does not exist, so
  // sending fails.
  auto told = notify("READY=1");
  ::unsetenv("NOTIFY_SOCKET");
  ASSERT_FALSE(told);
  // rfind from position 0 can only match at the start, so this checks that the message begins with
  // the prefix notify gives.
  EXPECT_EQ(told.message().rfind("telling the service manager: ", 0), 0u) << told.message();
}

// The variables that move a process into a private root or onto other ports: a unit written in a
// private root keeps them, a machine unit never takes them from whoever installed it.
TEST(UnitText, OnlyAPrivateRootsUnitCarriesTheRootPortsAndBroadcast) {
  struct Case {
    bool privateRoot;
    bool carried;
  } cases[] = {{true, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.privateRoot ? "private root" : "machine");
    std::optional<plat::testing::TempRoot> root;
    // Emplacing a TempRoot sets KELM_ROOT; the machine case instead unsets it and puts any earlier
    // value back afterwards.
    if (c.privateRoot) root.emplace();
    const char* oldRoot = std::getenv("KELM_ROOT");
    const std::string savedRoot = oldRoot ? oldRoot : "";
    if (!c.privateRoot) ::unsetenv("KELM_ROOT");
    ::setenv("KELM_PORT_BASE", "17100", 1);
    ::setenv("KELM_BROADCAST", "127.0.0.1", 1);
    // The fields are given in aggregate order (name, description, program), and sandbox keeps its
    // kDevices default.
    const std::string text = unitText({"KelmUnitTest", "Kelm unit test", "/usr/bin/halvorn"});
    ::unsetenv("KELM_PORT_BASE");
    ::unsetenv("KELM_BROADCAST");
    if (!c.privateRoot && oldRoot) ::setenv("KELM_ROOT", savedRoot.c_str(), 1);
    EXPECT_NE(text.find("ExecStart=/usr/bin/halvorn\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Documentation=man:halvorn(1)\n"), std::string::npos) << text;
    for (const char* line : {"Environment=KELM_PORT_BASE=17100\n", "Environment=KELM_BROADCAST=127.0.0.1\n"})
      EXPECT_EQ(text.find(line) != std::string::npos, c.carried) << line << text;
    // In the machine case KELM_ROOT must not appear anywhere in the text.
    EXPECT_EQ(text.find("KELM_ROOT=") != std::string::npos, c.carried) << text;
  }
}

}  // namespace
}  // namespace plat::service
