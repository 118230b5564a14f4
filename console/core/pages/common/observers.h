#pragma once
// The listeners of a presenter. Observe gives a token that keeps the listener registered while it
// lives: destroying (or resetting) the token unregisters it, so a callback never reaches a form that
// has gone. A token may outlive its set. Notifying is safe when a listener unregisters itself or
// another, registers a new one (heard from the next notification on), or destroys the set.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kelm::console {

namespace detail {
struct ObserverTable;
}

class [[nodiscard]] ObserverToken {
 public:
  ObserverToken() = default;
  ObserverToken(ObserverToken&& other) noexcept;
  ObserverToken& operator=(ObserverToken&& other) noexcept;
  ObserverToken(const ObserverToken&) = delete;
  ObserverToken& operator=(const ObserverToken&) = delete;
  ~ObserverToken() { reset(); }

  // Unregisters the listener; harmless when it already was, or when its set has gone.
  void reset();
  // Whether the listener is still registered with a set that lives.
  bool active() const;

 private:
  friend class ObserverSet;
  ObserverToken(std::weak_ptr<detail::ObserverTable> table, std::uint64_t id) : table_(std::move(table)), id_(id) {}
  std::weak_ptr<detail::ObserverTable> table_;
  std::uint64_t id_ = 0;
};

class ObserverSet {
 public:
  ObserverSet();
  ~ObserverSet();
  ObserverSet(const ObserverSet&) = delete;
  ObserverSet& operator=(const ObserverSet&) = delete;

  ObserverToken Add(std::function<void()> callback);
  // Calls every listener registered now, in the order they registered.
  void Notify();
  bool empty() const;

 private:
  std::shared_ptr<detail::ObserverTable> table_;
};

}  // namespace kelm::console
