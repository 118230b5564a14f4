#pragma once
// The console's main window: tool bar, status bar with its owner-drawn panes, the outline's bar and
// the client area (both made by the panes it is given), the one-second timer and the menus.
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <vector>

#include "console/controls/flat_toolbar.h"
#include "console/controls/size_dock.h"
#include "console/core/document.h"
#include "console/core/node_cache.h"
#include "console/core/windows/frame_rules.h"
#include "console/frame/command_set.h"
#include "console/frame/frame_panes.h"
#include "console/frame/qt_ui.h"
#include "console/frame/status_bar.h"

class QMenu;

namespace kelm::console::ui {

class CMainFrame : public controls::CSizeDockFrame, public UiWindow {
  Q_OBJECT

 public:
  CMainFrame(CDremmoralDoc& doc, QtUiServices& ui);
  ~CMainFrame() override;

  // The frame's creation: bars, the panes (made by panes, which outlive the frame), timer; then
  // the document's first update.
  void OnCreate(FramePanes& panes);
  void RestoreWindowPos();
  // Saves bars, placement, the list pane's height and the outline state (once, unless again).
  void SaveState(bool again = false);

  void OnCommand(int id);
  bool IsCommandEnabled(int id);
  void Poll();
  void NextPane();
  // Tracks the node's context menu (the given leading menus, then the node's own) with the node
  // as the document's command node; the chosen command runs on it, then 8192 clears it.
  void TrackNodeMenu(CPea* node, const std::vector<int>& leading, QPoint global, QWidget* owner);
  // Fills a menu with the node's commands: the leading menus, then the node's own.
  void FillNodeMenu(QMenu* menu, CPea* node, const std::vector<int>& leading);
  CommandSet& commands() { return *commands_; }
  QMenu* nodePopup() const { return nodePopup_; }

  QColor BackgroundColour() const;
  QColor TextColour() const;
  QFont PaneFont() const;

  controls::CSizeControlBar* outlineBar() const { return outlineBar_; }
  ConsoleStatusBar* status() const { return status_; }
  controls::CFlatToolbarHost* toolbar() const { return toolbar_; }
  NodeCache& cache() { return *cache_; }
  int pollsRun() const { return polls_; }

  // What the services ask of the window.
  QWidget* widget() override { return this; }
  CDremmoralDoc& doc() override { return doc_; }
  void ShowUserText(const QString& text) override;
  void ShowActivity(int value) override;
  SplitterMode ShowOnlyPane(SplitterPane pane) override;
  SplitterMode ShowAllPanes() override;
  void FocusOutline() override;
  void SelectInOutline(CPea* node) override;
  void EditLabel(CPea* node) override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The bars' menu is ours (139): the main window offers no popup of its own.
  QMenu* createPopupMenu() override { return nullptr; }

 private:
  void BuildMenus();
  void FillNodePopup();
  void OnCurrentChanged();
  // The frame's own commands: the bars, the next pane, help, about, exit and the Delete key.
  void RegisterCommands();
  void ApplyContentSize();
  std::array<bool, 3> UsablePanes() const;

  CDremmoralDoc& doc_;
  QtUiServices& ui_;
  std::unique_ptr<NodeCache> cache_;
  FramePanes* panes_ = nullptr;
  QWidget* client_ = nullptr;
  ConsoleStatusBar* status_ = nullptr;
  controls::CFlatToolbarHost* toolbar_ = nullptr;
  controls::CSizeControlBar* outlineBar_ = nullptr;
  CommandSet* commands_ = nullptr;
  CommandTable::Registration commandsOwned_;
  QMenu* nodePopup_ = nullptr;
  QTimer timer_;
  ReentryGuard pollGuard_;
  int polls_ = 0;
  int savedContentSize_ = 0;
  bool contentApplied_ = false;
  bool saved_ = false;
};

}  // namespace kelm::console::ui
