#pragma once
// The console's commands as one set of actions: one QAction per command id, shared by the menu
// bar, the node popup, the context menus, the flat tool bar and the keys. Their enable and check
// states are computed in one place, once per poll and whenever the current node changes; every
// view that shows a command reads the action.
#include <QAction>
#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "console/core/command_table.h"
#include "console/frame/menus.h"

class QMenu;
class QWidget;

namespace kelm::console::ui {

// Every command id the menus, the tool bar and the keys name.
std::vector<int> NamedCommandIds();

// A menu's entries with a command offered twice kept once and separators that neither lead, trail
// nor pair; kSeparator stands for a separator.
std::vector<int> TidyEntries(const std::vector<int>& ids);

class CommandSet : public QObject {
  Q_OBJECT

 public:
  // The actions of every command the menus, the tool bar and the keys name, each as the command
  // table's entry has it (checkable, enabled for the current node, checked); run carries a
  // triggered action out. The "all panes" keys work anywhere in the window, the others in the
  // pane widgets given (outline, list, pages) and their children.
  CommandSet(QWidget* window, const CommandTable& table, std::function<CPea*()> current,
             std::function<void(int)> run);

  // The one action of the command (made on first use for an id no table names).
  QAction* action(int id);
  // Adds the command entries (ids and kSeparator) to the menu.
  void AddTo(QMenu* menu, const std::vector<int>& ids);
  void AddTo(QMenu* menu, const std::vector<MenuEntry>& entries);
  // Binds a pane's keys ("outline", "list" or "pages") to the pane.
  void BindPaneKeys(const char* where, QWidget* pane);

  // Every action's enabled and checked state, computed once.
  void Update();
  int updates() const { return updates_; }

 private:
  QWidget* window_;
  const CommandTable& table_;
  std::function<CPea*()> current_;
  std::function<void(int)> run_;
  std::map<int, QAction*> actions_;
  int updates_ = 0;
};

// The entries of a menu table, flattened (a popup inside is left out).
std::vector<int> EntryIds(const std::vector<MenuEntry>& entries);

}  // namespace kelm::console::ui
