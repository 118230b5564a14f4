/*
 * The main window ties the document to its panes, menus, tool bar and status bar. The constructor
 * only sets up; OnCreate then builds everything in order: node cache, client, commands, bars,
 * saved layout, pane keys, menus, current-node hook, and the one-second poll timer. Every command,
 * from a menu, the tool bar or a key, reaches OnCommand through the shared CommandSet, which is
 * refreshed on each poll and on each current-node change. SaveState writes the bar layout, window
 * placement and list height to the profile on close, and RestoreWindowPos reads the placement
 * back.
 */
#include "console/frame/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QToolTip>

#include "console/forms/kit.h"
#include "console/controls/bar_state.h"
#include "console/core/menus.h"
#include "console/core/strings.h"
#include "console/art/art.h"
#include "console/frame/about_dialog.h"
#include "console/frame/display_values.h"
#include "console/frame/keyboard_help.h"
#include "console/frame/menus.h"
#include "console/frame/qt_ui.h"
#include "console/frame/toolbar_access.h"
#include "platform/kernel/module_path.h"

namespace kelm::console::ui {

// ---- frame ----

CMainFrame::CMainFrame(CDremmoralDoc& doc, QtUiServices& ui) : doc_(doc), ui_(ui) {
  InstallToolbarAccessibility();
  setWindowTitle(Q(LoadString(kStrAppTitle)));
  setWindowIcon(AppIcon());
  setObjectName(QStringLiteral("MainFrame"));
  // Poll runs once a second; the timer is started only at the end of OnCreate.
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
}

CMainFrame::~CMainFrame() {
  // The timer and the document's callback are cut first, so no poll or current-node change reaches
  // a frame that is being torn down.
  timer_.stop();
  doc_.onCurrentChanged = nullptr;
  ui_.setWindow(nullptr);
  // The panes release their nodes into the cache before it goes.
  if (cache_) cache_->onChanged = nullptr;
  // The outline bar and client are deleted here, inside the body, so they go before cache_, which
  // as a member is destroyed only after the destructor body ends.
  delete outlineBar_;
  outlineBar_ = nullptr;
  delete client_;
  client_ = nullptr;
}

void CMainFrame::OnCreate(FramePanes& panes) {
  panes_ = &panes;
  const plat::reg::Profile& profile = doc_.profile();
  // The node cache hears every hint first; then the client: list pane above, property pane
  // below, and the outline (views register in this order).
  cache_ = std::make_unique<NodeCache>(doc_);
  cache_->onChanged = [this](CPea* node) { panes_->NodeChanged(node); };
  client_ = panes_->CreateClient(this);
  setCentralWidget(client_);
  // The saved list height is clamped to 0..kMaxContentSize; it is applied later by
  // ApplyContentSize, once the client has a height.
  savedContentSize_ = std::clamp(profile.getInt("General", "ContentSize", 0), 0, kMaxContentSize);

  const bool first = profile.getInt("General", "First", 1) != 0;
  // The first run clears the flag, so the next start loads the saved layout.
  if (first) (void)profile.writeInt("General", "First", 0);

  // One action per command, for the menus, the tool bar and the keys.
  RegisterCommands();
  commands_ = new CommandSet(this, doc_.commands(), [this] { return doc_.GetCurrentNode(); },
                             [this](int id) { OnCommand(id); });
  toolbar_ = new controls::CFlatToolbarHost(QStringLiteral("Main"), this);
  toolbar_->setObjectName(QStringLiteral("ToolBar"));
  toolbar_->bar()->SetButtons(ToolbarButtons());
  toolbar_->bar()->LoadBitmap(ToolbarStrip());
  // The tool bar buttons copy their enabled and checked state from the shared actions instead of
  // asking the document.
  toolbar_->bar()->setCmdUiUpdater([this](controls::CFlatToolCmdUI& cmd) {
    const QAction* a = commands_->action(cmd.id());
    cmd.Enable(a->isEnabled());
    if (a->isCheckable()) cmd.SetCheck(a->isChecked() ? 1 : 0);
  });
  toolbar_->bar()->installEventFilter(this);
  // A button press triggers the action, so it takes the same path as a menu choice: run,
  // OnCommand, then Update.
  connect(toolbar_->bar(), &controls::CFlatToolbar::command, this, [this](int id) { commands_->action(id)->trigger(); });
  connect(toolbar_->bar(), &controls::CFlatToolbar::statusPrompt, this, [this](int id) {
    if (id == controls::kIdlePrompt) {
      status_->setIdle();
    } else {
      status_->showMessage(StatusPrompt(id));
    }
  });
  addToolBar(Qt::TopToolBarArea, toolbar_);

  status_ = new ConsoleStatusBar(this);
  setStatusBar(status_);
  // A status tip that ends (a menu closed, the pointer left an item) gives the bar "Ready" back.
  connect(status_, &QStatusBar::messageChanged, status_, [this](const QString& m) {
    if (m.isEmpty()) status_->setIdle();
  });

  outlineBar_ = panes_->CreateOutlineBar(this);
  outlineBar_->Create(this, QRect(0, 0, 900, 200));
  // Docked at the side it is wide enough for a disk's label; a saved state replaces this.
  outlineBar_->model().vertDockSize.setWidth(std::max(outlineBar_->model().vertDockSize.width(), 300));
  outlineBar_->EnableDocking(Qt::AllDockWidgetAreas);
  addSizeBar(Qt::LeftDockWidgetArea, outlineBar_);
  EnableDocking(Qt::AllDockWidgetAreas);
  for (QWidget* bar : std::initializer_list<QWidget*>{toolbar_, status_, outlineBar_}) bar->installEventFilter(this);
  // The panes load their own state before the bar layout is restored.
  panes_->LoadState(profile);

  // Saved layouts apply only where one was saved; otherwise every bar shows.
  if (!first) {
    LoadSizeBarState(profile, "General");
    if (auto blob = profile.getBinary("General", "BarState"); blob) {
      // A blob that OpenBarState does not return, or returns empty, is ignored, and the default
      // layout stays.
      if (auto state = kelm::controls::OpenBarState(*blob); state && !state->empty()) {
        restoreState(QByteArray(reinterpret_cast<const char*>(state->data()), static_cast<int>(state->size())));
      }
    }
  }
  commands_->BindPaneKeys("outline", panes_->pane(Pane::Outline));
  commands_->BindPaneKeys("list", panes_->pane(Pane::List));
  commands_->BindPaneKeys("pages", panes_->pane(Pane::Property));
  BuildMenus();
  // The hook is set and then called once by hand, so the node popup title and action states match
  // the current node before the first change arrives.
  doc_.onCurrentChanged = [this] { OnCurrentChanged(); };
  OnCurrentChanged();
  ui_.setWindow(this);
  doc_.OnInitialUpdate();
  // The timer starts last, after the document's initial update.
  timer_.start();
}

void CMainFrame::RestoreWindowPos() {
  // With no saved placement, the window opens at 900 by 640 where the system puts it.
  const auto placement = ParseWindowPos(doc_.profile().getString("Settings", "WindowPos", ""));
  if (!placement) {
    resize(900, 640);
    show();
    return;
  }
  std::vector<ScreenRect> screens;
  // The primary screen is listed first, then the others, each by its available area; FitOnScreens
  // moves the saved rectangle onto them.
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    const QRect g = primary->availableGeometry();
    screens.push_back({g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
  }
  for (QScreen* s : QGuiApplication::screens()) {
    if (s == QGuiApplication::primaryScreen()) continue;
    const QRect g = s->availableGeometry();
    screens.push_back({g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
  }
  const ScreenRect r = FitOnScreens(placement->normal, screens);
  setGeometry(QRect(r.left, r.top, r.width(), r.height()));
  if (placement->maximised()) {
    showMaximized();
  } else {
    show();
  }
}

// Runs once, and only when the client has a positive height, since ContentHeight needs the real
// height to place the split.
void CMainFrame::ApplyContentSize() {
  if (contentApplied_ || !client_ || client_->height() <= 0) return;
  contentApplied_ = true;
  panes_->SetListHeight(ContentHeight(savedContentSize_, client_->height()));
}

void CMainFrame::showEvent(QShowEvent* e) {
  CSizeDockFrame::showEvent(e);
  // Deferred to the event loop, so it runs after the show has given the client its size.
  QTimer::singleShot(0, this, [this] {
    ApplyContentSize();
    // The frame's focus goes on to the next pane: from nowhere, the outline.
    if (!QApplication::focusWidget() || !isAncestorOf(QApplication::focusWidget())) NextPane();
  });
}

void CMainFrame::SaveState(bool again) {
  // Only the first call writes, unless again is true; closeEvent calls with the default.
  if (saved_ && !again) return;
  saved_ = true;
  const plat::reg::Profile& profile = doc_.profile();
  const QByteArray state = saveState();
  (void)profile.writeBinary("General", "BarState",
                            kelm::controls::SealBarState(std::vector<std::uint8_t>(state.begin(), state.end())));
  SaveSizeBarState(profile, "General");
  WindowPlacement p;
  p.showCommand = isMaximized() ? kShowMaximised : kShowNormal;
  p.flags = isMaximized() ? kPlacementRestoreMaximised : 0;
  // While maximised or minimised, the normal geometry is saved, so a restore comes back at the
  // unmaximised size.
  const QRect g = isMaximized() || isMinimized() ? normalGeometry() : geometry();
  if (g.isValid()) p.normal = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  // The placement is written only when its width is positive, so an invalid geometry never
  // replaces a good saved one.
  if (p.normal.width() > 0) (void)profile.writeString("Settings", "WindowPos", FormatWindowPos(p));
  (void)profile.writeInt("General", "ContentSize", panes_->ListHeight());
  panes_->SaveState(profile);
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  SaveState();
  timer_.stop();
  e->accept();
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  // Tool bar tooltips are fully handled here: the button under the pointer shows its ToolbarTip,
  // and empty space hides any tip.
  if (watched == toolbar_->bar() && event->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(event);
    const int index = toolbar_->bar()->HitTest(he->pos());
    if (index >= 0) {
      QToolTip::showText(he->globalPos(), ToolbarTip(toolbar_->bar()->model().button(index).id), toolbar_->bar());
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  // A right press on any of the bars opens the bars' menu; only presses on these widgets
  // themselves are caught.
  if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton &&
      (watched == toolbar_ || watched == toolbar_->bar() || watched == status_ || watched == outlineBar_)) {
    // The bars' menu; a press inside the outline's tree is the tree's own.
    QMenu menu(this);
    commands_->AddTo(&menu, MenuItems(kMenuBars));
    (void)menu.exec(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    return true;
  }
  return CSizeDockFrame::eventFilter(watched, event);
}

// ---- menus ----

bool CMainFrame::IsCommandEnabled(int id) { return doc_.IsCommandEnabled(id); }

void CMainFrame::RegisterCommands() {
  // Each entry gives the id, whether it is checkable, an enabled test, a checked test (empty for
  // plain commands) and the action. The bar entries flip visibility and report whether the bar is
  // shown. commandsOwned_ keeps the registration alive.
  const auto always = [](CPea*) { return true; };
  const auto shown = [](QWidget* w) { return w && !w->isHidden(); };
  const auto flip = [](QWidget* w) {
    if (w) w->setVisible(w->isHidden());
  };
  commandsOwned_ = doc_.commands().Register({
      {kCmdOutlineBar, true, always, [this, shown] { return shown(outlineBar_); }, [this, flip](CPea*) { flip(outlineBar_); }},
      {kCmdToolBar, true, always, [this, shown] { return shown(toolbar_); }, [this, flip](CPea*) { flip(toolbar_); }},
      {kCmdStatusBar, true, always, [this, shown] { return shown(status_); }, [this, flip](CPea*) { flip(status_); }},
      {kCmdNextPane, false, always, {}, [this](CPea*) { NextPane(); }},
      {kCmdAbout, false, always, {}, [this](CPea*) { ShowAbout(this); }},
      {kCmdKeyboardHelp, false, always, {}, [this](CPea*) { ShowKeyboardHelp(this); }},
      {kCmdAppExit, false, always, {}, [this](CPea*) { close(); }},
      // The pane with the focus is the active view: its own selection is deleted.
      {kCmdDeleteKey, false, always, {}, [this](CPea*) { doc_.OnDeleteKey(); }},
  });
}

void CMainFrame::BuildMenus() {
  QMenuBar* bar = menuBar();
  // Clearing first lets BuildMenus run more than once without duplicating menus.
  bar->clear();
  bool first = true;
  for (const MenuEntry& popup : MainMenu()) {
    QMenu* m = bar->addMenu(popup.title);
    // The first main-menu entry becomes the node popup and is refilled on every aboutToShow; the
    // other entries are filled once from their tables.
    if (first) {
      // The node popup is built each time it opens, for the node current then; a menu that is
      // open is never cleared, so the command chosen from it always runs.
      nodePopup_ = m;
      first = false;
      connect(m, &QMenu::aboutToShow, this, [this] { FillNodePopup(); });
      FillNodePopup();
    } else {
      commands_->AddTo(m, popup.popup);
    }
  }
}

namespace {

// The entries of the node's menus in order, the leading ones first; the list pane's array entries
// go into its first entry, a popup of their own.
std::vector<int> NodeMenuIds(CPea* node, const std::vector<int>& leading, bool* arraysApart) {
  // Leading menus come first, with kMenuList skipped. Then each context menu of the node follows
  // after a separator, leaving out the array menu when kMenuList was in leading. TidyEntries then
  // removes duplicates and stray separators.
  std::vector<int> ids;
  *arraysApart = std::find(leading.begin(), leading.end(), static_cast<int>(kMenuList)) != leading.end();
  for (int id : leading) {
    if (id == kMenuList) continue;
    for (int e : EntryIds(MenuItems(id))) ids.push_back(e);
  }
  for (int m : ContextMenuIds(node)) {
    if (*arraysApart && m == kMenuArray) continue;
    ids.push_back(kSeparator);
    for (int e : EntryIds(MenuItems(m))) ids.push_back(e);
  }
  return TidyEntries(ids);
}

}  // namespace

void CMainFrame::FillNodePopup() {
  if (!nodePopup_ || nodePopup_->isVisible()) return;
  nodePopup_->clear();
  CPea* node = doc_.GetCurrentNode();
  // The popup's fixed entries come first; a node adds its context entries after a separator.
  std::vector<int> ids = EntryIds(MainMenu().front().popup);
  if (node) {
    bool apart = false;
    ids.push_back(kSeparator);
    for (int e : NodeMenuIds(node, {}, &apart)) ids.push_back(e);
  }
  commands_->AddTo(nodePopup_, TidyEntries(ids));
}

void CMainFrame::OnCurrentChanged() {
  if (nodePopup_) {
    // A title id of 0 means the node has no title of its own, and the popup keeps the main menu's
    // first title.
    const int title = NodePopupTitleId(doc_.GetCurrentNode());
    nodePopup_->setTitle(title ? Q(LoadString(title)) : MainMenu().front().title);
  }
  if (commands_) commands_->Update();
}

void CMainFrame::FillNodeMenu(QMenu* menu, CPea* node, const std::vector<int>& leading) {
  bool apart = false;
  const std::vector<int> ids = NodeMenuIds(node, leading, &apart);
  // When the list's array entries are kept apart, they become an "&Array" submenu at the top, with
  // a separator only if other entries follow.
  if (apart) {
    std::vector<int> arrays;
    for (int m : ContextMenuIds(node)) {
      if (m == kMenuArray) arrays = EntryIds(MenuItems(kMenuArray));
    }
    if (!arrays.empty()) {
      commands_->AddTo(menu->addMenu(QStringLiteral("&Array")), TidyEntries(arrays));
      if (!ids.empty()) menu->addSeparator();
    }
  }
  commands_->AddTo(menu, ids);
}

void CMainFrame::TrackNodeMenu(CPea* node, const std::vector<int>& leading, QPoint global, QWidget* owner) {
  (void)owner;
  // Keeps the node alive while the menu runs, since it may leave the tree while the menu is open.
  PeaRef<CPea> keep(node);
  // The chosen action runs while the menu's node is the command node; then 8192 clears it.
  doc_.SetCommandNode(node);
  QMenu menu(this);
  FillNodeMenu(&menu, node, leading);
  // An empty menu is never shown, but the command node is still cleared below.
  if (!menu.isEmpty()) (void)menu.exec(global);
  doc_.OnCommand(kCmdClearCommandNode);
}

// ---- commands ----

void CMainFrame::OnCommand(int id) {
  // A context menu's node may have left the tree while its menu was open: nothing runs for it.
  if (doc_.commandNode() && !doc_.IsInTree(doc_.commandNode())) return;
  if (!doc_.IsCommandEnabled(id)) return;
  doc_.OnCommand(id);
  // After the document has toggled the setting, the autostart entry is written with the module's
  // path when it is on and with an empty path when it is off; an unknown path also gives an empty
  // string.
  if (id == kCmdRunOnStartup) {
    // The desktop's autostart entry follows the machine's Run value.
    (void)MirrorAutostart(doc_.IsRunOnStartup(), doc_.IsRunOnStartup() ? [] {
      auto p = plat::kernel::modulePath();
      return p ? p->string() : std::string();
    }() : std::string());
  }
}

std::array<bool, 3> CMainFrame::UsablePanes() const {
  auto usable = [](QWidget* w) { return w && w->isVisible() && w->width() > 0 && w->height() > 0; };
  // A pane is usable only when visible with a positive size; the outline also needs its bar to be
  // visible.
  return {outlineBar_->isVisible() && usable(panes_->pane(Pane::Outline)), usable(panes_->pane(Pane::List)),
          usable(panes_->pane(Pane::Property))};
}

void CMainFrame::NextPane() {
  QWidget* f = QApplication::focusWidget();
  Pane at = Pane::Other;
  auto within = [f](QWidget* w) { return f && w && (f == w || w->isAncestorOf(f)); };
  // Finds which pane holds the focus, counting the pane's children; a focus elsewhere is
  // Pane::Other.
  for (Pane p : {Pane::Outline, Pane::List, Pane::Property}) {
    if (within(panes_->pane(p))) {
      at = p;
      break;
    }
  }
  const auto next = console::NextPane(at, UsablePanes());
  // With no usable pane to go to, the focus stays where it is.
  if (!next) return;
  panes_->pane(*next)->setFocus(Qt::OtherFocusReason);
}

void CMainFrame::Poll() {
  // A poll that starts while another is still running returns at once.
  ReentryGuard::Scope scope(pollGuard_);
  if (!scope) return;
  ++polls_;
  // Auto Demo steps first; the page refreshes from the document's poll.
  panes_->PollStep();
  doc_.Poll();
  status_->updateLocks();
  // The commands' states, once for the menus, the tool bar and the keys.
  commands_->Update();
  toolbar_->bar()->updateCommandUi();
}

// ---- what the services ask ----

void CMainFrame::ShowUserText(const QString& text) {
  if (status_) status_->user()->setText(text);
}

void CMainFrame::ShowActivity(int value) {
  if (status_) status_->activity()->setValue(value);
}

SplitterMode CMainFrame::ShowOnlyPane(SplitterPane pane) {
  // Before the panes and client exist, both report BothPanes and change nothing.
  return panes_ && client_ ? panes_->ShowOnlyPane(pane) : SplitterMode::BothPanes;
}

SplitterMode CMainFrame::ShowAllPanes() { return panes_ && client_ ? panes_->ShowAllPanes() : SplitterMode::BothPanes; }

void CMainFrame::FocusOutline() { panes_->pane(Pane::Outline)->setFocus(Qt::OtherFocusReason); }

void CMainFrame::SelectInOutline(CPea* node) { panes_->SelectInOutline(node); }

void CMainFrame::EditLabel(CPea* node) { panes_->EditLabel(node); }

// ---- display settings ----

QColor CMainFrame::BackgroundColour() const {
  const auto& d = doc_.display();
  // The display settings choose between the system palette and the stored colour; the pane font
  // likewise falls back to the application font when the stored description does not decode.
  return d.sysBkColor ? palette().color(QPalette::Base) : ToQColor(d.backgroundColor);
}

QColor CMainFrame::TextColour() const {
  const auto& d = doc_.display();
  return d.sysTxtColor ? palette().color(QPalette::Text) : ToQColor(d.foregroundColor);
}

QFont CMainFrame::PaneFont() const {
  const auto& d = doc_.display();
  if (d.sysFont) return QApplication::font();
  return FontFromDescription(d.paneFont).value_or(QApplication::font());
}

}  // namespace kelm::console::ui
