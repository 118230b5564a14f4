/*
 * Keeps command entries in a map held by shared_ptr, so each Registration keeps only a weak_ptr to
 * it. A Registration erases its own ids on reset or destruction, and does nothing once the table
 * has gone. Register adds only entries with new ids. Run copies the action before calling it.
 */
#include "console/core/command_table.h"

#include <utility>

namespace kelm::console {

CommandTable::Registration& CommandTable::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    table_ = std::move(other.table_);
    ids_ = std::move(other.ids_);
    // Clearing other's ids keeps its destructor from erasing the entries it just handed over.
    other.ids_.clear();
  }
  return *this;
}

void CommandTable::Registration::reset() {
  if (auto table = table_.lock()) {
    for (int id : ids_) table->erase(id);
  }
  table_.reset();
  ids_.clear();
}

CommandTable::CommandTable() : entries_(std::make_shared<std::map<int, Command>>()) {}

CommandTable::Registration CommandTable::Register(std::vector<Command> commands) {
  std::vector<int> added;
  for (Command& c : commands) {
    const int id = c.id;
    // emplace never overwrites, so within one call the first entry with a given id wins too.
    if (entries_->emplace(id, std::move(c)).second) added.push_back(id);
  }
  return Registration(entries_, std::move(added));
}

const Command* CommandTable::Find(int id) const {
  auto it = entries_->find(id);
  return it == entries_->end() ? nullptr : &it->second;
}

bool CommandTable::Enabled(int id, CPea* node) const {
  const Command* c = Find(id);
  // An entry with no enabled rule is always enabled.
  return c && (!c->enabled || c->enabled(node));
}

std::optional<bool> CommandTable::Checked(int id) const {
  const Command* c = Find(id);
  if (!c || !c->checkable) return std::nullopt;
  // A checkable entry with no state function reads as unchecked.
  return c->checked ? c->checked() : false;
}

bool CommandTable::Run(int id, CPea* node) const {
  const Command* c = Find(id);
  if (!c) return false;
  // A copy: the action may take its own entry out of the table (a part that closes).
  const auto run = c->run;
  // An entry with no action still counts as run.
  if (run) run(node);
  return true;
}

std::vector<int> CommandTable::ids() const {
  std::vector<int> out;
  for (const auto& [id, c] : *entries_) out.push_back(id);
  return out;
}

}  // namespace kelm::console
