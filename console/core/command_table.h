#pragma once
// The console's commands as one table: an entry per command id with whether it is checkable, its
// enable rule and its action, registered by the part of the console that owns the behaviour (the
// document, the outline, the property pane, the frame). The menus, the tool bar, the keys and the
// node caches all ask the table, so a command without an entry shows as missing instead of going
// dark behind a `default:` branch.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kelm {
class CPea;
}

namespace kelm::console {

struct Command {
  int id = 0;
  bool checkable = false;
  // Whether the command may run for the node (the current node, or a node a cache asks about).
  std::function<bool(CPea* node)> enabled;
  // A checkable command's state.
  std::function<bool()> checked;
  // Runs the command for the node.
  std::function<void(CPea* node)> run;
};

class CommandTable {
 public:
  // Keeps a part's entries in the table while it lives; destroying it takes them out, so the table
  // never calls into a part that has gone. It may outlive the table.
  class [[nodiscard]] Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept = default;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { reset(); }
    void reset();

   private:
    friend class CommandTable;
    Registration(std::weak_ptr<std::map<int, Command>> table, std::vector<int> ids)
        : table_(std::move(table)), ids_(std::move(ids)) {}
    std::weak_ptr<std::map<int, Command>> table_;
    std::vector<int> ids_;
  };

  CommandTable();
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // Adds the entries. An id has one owner: an entry for an id already in the table is refused (the
  // registration then holds only the others), so two parts never both claim a command.
  Registration Register(std::vector<Command> commands);

  const Command* Find(int id) const;
  // False for an id without an entry, or whose rule says no.
  bool Enabled(int id, CPea* node) const;
  // The state of a checkable command; nullopt for any other.
  std::optional<bool> Checked(int id) const;
  // Runs the entry; false when the id has none.
  bool Run(int id, CPea* node) const;
  std::vector<int> ids() const;

 private:
  std::shared_ptr<std::map<int, Command>> entries_;
};

}  // namespace kelm::console
