#include "platform/base/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace plat::process {
namespace {

// A program started for root with an environment of its own sees that one alone: nothing of the
// caller's leaks through (no PATH, no private root, no ports).
TEST(Run, AGivenEnvironmentReplacesTheCallersWhole) {
  ::setenv("KELM_PROCESS_TEST", "inherited", 1);
  struct Case {
    std::optional<std::vector<std::string>> environment;
    bool inherited;
    const char* own;
  } cases[] = {
      {std::nullopt, true, nullptr},
      {std::vector<std::string>{"ONLY=this"}, false, "ONLY=this\n"},
      {std::vector<std::string>{}, false, ""},
  };
  for (const Case& c : cases) {
    SpawnOptions options;
    options.environment = c.environment;
    auto ran = plat::process::Run({"/usr/bin/env"}, options);
    ASSERT_TRUE(ran) << ran.message();
    EXPECT_EQ(ran->exitCode, 0);
    EXPECT_EQ(ran->output.find("KELM_PROCESS_TEST=inherited\n") != std::string::npos, c.inherited) << ran->output;
    if (c.own) {
      EXPECT_EQ(ran->output, c.own);
    }
  }
  ::unsetenv("KELM_PROCESS_TEST");
}

}  // namespace
}  // namespace plat::process
