/*
 * Builds and keeps one QAction per command id. Entries from menu tables, the tool bar list and the
 * accelerator table all resolve to the same cached action through action(). The constructor makes
 * actions for every named id and binds the "all panes" keys to the window. BindPaneKeys adds each
 * pane's own keys. Update pulls enabled, checkable and checked state from the CommandTable for the
 * current node. A triggered action calls run and then Update, so the change shows at once.
 */
#include "console/frame/command_set.h"

#include <QMenu>
#include <QWidget>
#include <set>

#include "message/pea.h"

namespace kelm::console::ui {

// Keeps the first copy of each id and collapses separators. For example, {sep, 5, 5, sep, sep, 7,
// sep} gives {5, sep, 7}: a leading separator is dropped because out is empty, the second 5 is
// already in seen, and the trailing separator is popped at the end.
std::vector<int> TidyEntries(const std::vector<int>& ids) {
  std::vector<int> out;
  std::set<int> seen;
  for (int id : ids) {
    if (id == kSeparator) {
      if (!out.empty() && out.back() != kSeparator) out.push_back(kSeparator);
    } else if (seen.insert(id).second) {
      out.push_back(id);
    }
  }
  if (!out.empty() && out.back() == kSeparator) out.pop_back();
  return out;
}

std::vector<int> EntryIds(const std::vector<MenuEntry>& entries) {
  std::vector<int> out;
  for (const MenuEntry& e : entries) {
    // Entries with a popup are skipped; every other entry, separators included, keeps its id.
    if (e.popup.empty()) out.push_back(e.id);
  }
  return out;
}

namespace {

// Walks popups recursively and keeps only positive ids.
void Collect(const std::vector<MenuEntry>& entries, std::set<int>& ids) {
  for (const MenuEntry& e : entries) {
    if (!e.popup.empty()) Collect(e.popup, ids);
    if (e.id > 0) ids.insert(e.id);
  }
}

}  // namespace

std::vector<int> NamedCommandIds() {
  std::set<int> ids;
  // The ids come from these numbered menu tables, the main menu, the tool bar and the
  // accelerators; the set sorts them and removes duplicates.
  for (int menu : {137, 139, 140, 141, 144, 145, 146, 147, 157, 167, 186, 187, 202}) Collect(MenuItems(menu), ids);
  Collect(MainMenu(), ids);
  for (int id : ToolbarButtons()) {
    if (id > 0) ids.insert(id);
  }
  for (const Accelerator& a : Accelerators()) ids.insert(a.id);
  return {ids.begin(), ids.end()};
}

CommandSet::CommandSet(QWidget* window, const CommandTable& table, std::function<CPea*()> current,
                       std::function<void(int)> run)
    : QObject(window), window_(window), table_(table), current_(std::move(current)), run_(std::move(run)) {
  // Actions are made eagerly here, so Update covers every named command from the first poll on.
  for (int id : NamedCommandIds()) (void)action(id);
  for (const Accelerator& a : Accelerators()) {
    if (std::string_view(a.where) != "all panes") continue;
    QAction* act = action(a.id);
    act->setShortcut(a.key);
    act->setShortcutContext(Qt::WindowShortcut);
    window_->addAction(act);
  }
}

// Made once per id and cached in actions_, with this object as the Qt parent. Checkable is read
// from the table at creation; Update corrects it later if the entry changes.
QAction* CommandSet::action(int id) {
  auto it = actions_.find(id);
  if (it != actions_.end()) return it->second;
  auto* a = new QAction(MenuText(id), this);
  a->setData(id);
  a->setStatusTip(StatusPrompt(id));
  a->setToolTip(ToolbarTip(id));
  const Command* entry = table_.Find(id);
  a->setCheckable(entry && entry->checkable);
  // The lambda captures this, so it assumes the action is triggered only while this object exists;
  // as the action's parent it is deleted with it.
  connect(a, &QAction::triggered, this, [this, id] {
    if (run_) run_(id);
    // What the command changed (a bar shown, the beeper) shows at once.
    Update();
  });
  actions_.emplace(id, a);
  return a;
}

void CommandSet::AddTo(QMenu* menu, const std::vector<int>& ids) {
  for (int id : ids) {
    if (id == kSeparator) {
      menu->addSeparator();
    } else {
      menu->addAction(action(id));
    }
  }
}

void CommandSet::AddTo(QMenu* menu, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& e : entries) {
    if (!e.popup.empty()) {
      AddTo(menu->addMenu(e.title), e.popup);
    } else if (e.id == kSeparator) {
      menu->addSeparator();
    } else {
      menu->addAction(action(e.id));
    }
  }
}

void CommandSet::BindPaneKeys(const char* where, QWidget* pane) {
  std::map<int, QList<QKeySequence>> keys;
  for (const Accelerator& a : Accelerators()) {
    // Groups the keys by command, so one id bound to two keys in the same pane gets both.
    if (std::string_view(a.where) == where) keys[a.id].append(a.key);
  }
  for (const auto& [id, seqs] : keys) {
    QAction* act = action(id);
    // A key bound in several panes is one action; each pane adds it.
    QList<QKeySequence> all = act->shortcuts();
    for (const QKeySequence& k : seqs) {
      if (!all.contains(k)) all.append(k);
    }
    act->setShortcuts(all);
    // Switching the context to widget-with-children applies to the action in every pane it was
    // added to.
    act->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    pane->addAction(act);
  }
}

void CommandSet::Update() {
  ++updates_;
  CPea* node = current_ ? current_() : nullptr;
  // Holds a reference to the current node while every command's Enabled runs against it.
  PeaRef<CPea> keep(node);
  for (const auto& [id, a] : actions_) {
    const bool on = table_.Enabled(id, node);
    if (a->isEnabled() != on) a->setEnabled(on);
    // A part of the window may register its commands after the actions were made.
    const Command* entry = table_.Find(id);
    if (const bool checkable = entry && entry->checkable; a->isCheckable() != checkable) a->setCheckable(checkable);
    if (!a->isCheckable()) continue;
    // A command whose Checked gives no value keeps the action's present check state.
    if (const std::optional<bool> c = table_.Checked(id); c && a->isChecked() != *c) a->setChecked(*c);
  }
}

}  // namespace kelm::console::ui
