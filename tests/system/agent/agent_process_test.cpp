// The system tests' own library: what it starts is bounded, and runs side by side never share ports.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/loop/event_loop.h"
#include "tests/system/agent/agent_process.h"
#include "tests/system/agent/stepped_doc.h"

namespace kelm::systest {
namespace {

// Two roots alive at once (here in one process, as in two runs that start together) take bases
// apart, although each finds the other's ports free: nothing is bound until an agent starts.
TEST(AgentRootPorts, RootsAliveAtOnceNeverShareABase) {
  AgentRoot first({});
  AgentRoot second({});
  const int a = first.port(710), b = second.port(710);
  EXPECT_GE(std::abs(a - b), 4) << a << " and " << b << " overlap";
}

// A program that does not end is stopped at the limit; a daemon that a program leaves behind,
// holding its output open, does not keep the caller waiting for the daemon's end.
TEST(AgentRootRun, WaitsAreBoundedAndEndWithTheProgram) {
  EXPECT_EQ(AgentRoot::Run({"/bin/sleep", "30"}, std::chrono::milliseconds(100)), 128 + SIGKILL);
  EXPECT_EQ(AgentRoot::Run({"/nonexistent/program"}), 127);

  std::string out;
  ASSERT_EQ(AgentRoot::Output({"/bin/sh", "-c", "echo started; sleep 30 & echo $!"}, out), 0);
  ASSERT_EQ(out.rfind("started\n", 0), 0u) << out;
  const pid_t daemon = static_cast<pid_t>(std::stol(out.substr(8)));
  ASSERT_GT(daemon, 1);
  EXPECT_EQ(::kill(daemon, 0), 0) << "the output was read to the daemon's end";
  ::kill(daemon, SIGKILL);
}

// A worker whose loop does not run (it hangs, or has ended) fails the step instead of holding the
// test until the run's time-out.
TEST(SteppedDocument, AStepTheWorkerNeverRunsFailsInsteadOfHanging) {
  AgentRoot root({});
  plat::ManualClock clock{1800000000};
  auto loop = plat::makeEpollLoop(clock);
  ASSERT_TRUE(loop) << loop.message();
  agent::DocOptions o;
  o.loop = loop->get();
  o.clock = &clock;
  o.localChannel = false;
  o.tcpPort = 0;
  o.serverAnnouncePort = 0;
  agent::CHalvornDoc doc(o);
  EXPECT_NONFATAL_FAILURE(StepDocument(clock, **loop, doc, 3, std::chrono::milliseconds(50)),
                          "did not finish a second");
}

}  // namespace
}  // namespace kelm::systest
