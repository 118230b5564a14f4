#pragma once
// An agent's document that runs on a worker's loop and a manual clock, moved on by a test.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "agent/core/halvorn_doc.h"
#include "platform/testing/manual_clock.h"

namespace kelm::systest {

// How long one second of the document may take on its worker before the test gives up on it: only
// a worker that hangs, or whose loop no longer runs, reaches it.
inline constexpr std::chrono::milliseconds kStepLimit{std::chrono::seconds(60)};

// Seconds of the document's life, one at a time: the clock moves, then the worker runs the timers
// that came due (the components' polls) and the document's tick; each second waits for the last.
// A second that does not end within the limit is a failure of the test, and no later one is run.
inline void StepDocument(plat::ManualClock& clock, plat::EventLoop& loop, agent::CHalvornDoc& doc, int seconds,
                         std::chrono::milliseconds limit = kStepLimit) {
  for (int i = 0; i < seconds; ++i) {
    clock.advanceSeconds(1);
    // Shared with the task, which may still run (or never) after this gave up waiting.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    loop.post([&doc, done] {
      doc.OnTick();
      done->set_value();
    });
    if (ended.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the agent's worker did not finish a second of its life within " << limit.count() << " ms";
      return;
    }
  }
}

}  // namespace kelm::systest
