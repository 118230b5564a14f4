#pragma once
// Waiting for another process in a multi-process test: checks a condition until it holds or a
// deadline on the steady clock has passed. The deadline bounds the wait in time, not in tries, so a
// loaded machine (a slow condition, late wake-ups) neither stretches the wait nor cuts it short.
#include <chrono>
#include <functional>
#include <thread>

namespace kelm::systest {

// True as soon as the condition holds; false when it still does not after `limit` (it is checked a
// last time at the deadline). The limit only keeps a broken build from hanging a run.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(every);
  }
  return condition();
}

}  // namespace kelm::systest
