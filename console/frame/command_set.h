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

#include "console/frame/menus.h"

class QMenu;
class QWidget;

namespace kelm::console::ui {

// A menu's entries with a command offered twice kept once and separators that neither lead, trail
// nor pair; kSeparator stands for a separator.
std::vector<int> TidyEntries(const std::vector<int>& ids);

class CommandSet : public QObject {
  Q_OBJECT

 public:
  struct Rules {
    std::function<bool(int)> enabled;
    // Whether a checkable command is checked; nullopt for a command that is not checkable.
    std::function<std::optional<bool>(int)> checked;
    std::function<void(int)> run;
  };
  // The actions of every command the tables name; the "all panes" keys work anywhere in the
  // window, the others in the pane widgets given (outline, list, pages) and their children.
  CommandSet(QWidget* window, Rules rules);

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
  Rules rules_;
  std::map<int, QAction*> actions_;
  int updates_ = 0;
};

// The entries of a menu table, flattened (a popup inside is left out).
std::vector<int> EntryIds(const std::vector<MenuEntry>& entries);

}  // namespace kelm::console::ui
