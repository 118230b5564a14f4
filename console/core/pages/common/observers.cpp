/*
 * The set's listeners live in a table held by a shared_ptr, and each token holds only a weak_ptr
 * to that table and its listener's id. A token that outlives its set therefore finds no table and
 * removes nothing. Notify first copies the current ids, then looks each one up again before
 * calling it. A listener removed during a notification is skipped, and one added during it waits
 * for the next notification. The destructor clears the alive flag so that a running Notify stops.
 */
#include "console/core/pages/common/observers.h"

#include <algorithm>

namespace kelm::console {

namespace detail {
struct ObserverTable {
  struct Entry {
    std::uint64_t id;
    // Shared so that a listener unregistered while it runs stays alive until it returns.
    std::shared_ptr<const std::function<void()>> callback;
  };
  std::vector<Entry> entries;
  // Ids start at 1, so the id 0 of an empty or moved-from token matches no entry.
  std::uint64_t nextId = 1;
  // Cleared only by the set's destructor; the table itself may live on while a notification or a
  // token's lock holds it.
  bool alive = true;

  void Remove(std::uint64_t id) {
    std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
  }
};
}  // namespace detail

// The moved-from token keeps id 0 and an empty table pointer, so its destructor unregisters
// nothing.
ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : table_(std::move(other.table_)), id_(std::exchange(other.id_, 0)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
  if (this != &other) {
    // The listener this token held is unregistered before it takes the other's.
    reset();
    table_ = std::move(other.table_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void ObserverToken::reset() {
  if (auto table = table_.lock()) table->Remove(id_);
  table_.reset();
  id_ = 0;
}

bool ObserverToken::active() const {
  auto table = table_.lock();
  // Once the set is destroyed its entries are cleared, but the flag also answers while a running
  // Notify keeps the table alive.
  if (!table || !table->alive) return false;
  return std::any_of(table->entries.begin(), table->entries.end(),
                     [this](const detail::ObserverTable::Entry& e) { return e.id == id_; });
}

ObserverSet::ObserverSet() : table_(std::make_shared<detail::ObserverTable>()) {}

ObserverSet::~ObserverSet() {
  // A notification in progress holds the table: it sees the set gone and stops.
  table_->alive = false;
  table_->entries.clear();
}

ObserverToken ObserverSet::Add(std::function<void()> callback) {
  const std::uint64_t id = table_->nextId++;
  table_->entries.push_back({id, std::make_shared<const std::function<void()>>(std::move(callback))});
  return ObserverToken(table_, id);
}

void ObserverSet::Notify() {
  // The local copy keeps the table alive if a listener destroys the set during the loop.
  const std::shared_ptr<detail::ObserverTable> table = table_;
  std::vector<std::uint64_t> ids;
  ids.reserve(table->entries.size());
  for (const auto& e : table->entries) ids.push_back(e.id);
  for (const std::uint64_t id : ids) {
    if (!table->alive) return;
    auto it = std::find_if(table->entries.begin(), table->entries.end(),
                           [id](const detail::ObserverTable::Entry& e) { return e.id == id; });
    // Skips a listener that an earlier callback unregistered.
    if (it == table->entries.end()) continue;
    // The copy keeps the function alive even if the callback removes its own entry while it runs.
    const std::shared_ptr<const std::function<void()>> callback = it->callback;
    if (*callback) (*callback)();
  }
}

bool ObserverSet::empty() const { return table_->entries.empty(); }

}  // namespace kelm::console
