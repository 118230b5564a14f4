#pragma once
// The outline pane (COutLineView in its bar, COutLineBar): the tree of agents, controllers,
// arrays and disks.
#include <QHash>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "console/controls/size_dock.h"
#include "console/core/document.h"
#include "console/core/node_cache.h"
#include "console/panes/pane_host.h"
#include "console/core/windows/pane_rules.h"

namespace kelm::console::ui {

class COutLineView;

// A tree item holds its node counted and watched while it exists.
class OutlineItem : public QTreeWidgetItem {
 public:
  OutlineItem(COutLineView* owner, CPea* node);
  ~OutlineItem() override;
  CPea* node() const { return node_.get(); }

 private:
  COutLineView* view_;
  PeaRef<CPea> node_;
};

class COutLineView : public QTreeWidget, public DocumentView {
  Q_OBJECT

 public:
  COutLineView(CDremmoralDoc& doc, PaneHost* host, QWidget* parent = nullptr);
  ~COutLineView() override;
  void OnUpdate(int hint, CPea* node) override;
  // Auto Demo's step, from the frame's poll before the page refreshes.
  void PollStep();

  void LoadOutlineState(const plat::reg::Profile& profile);
  bool SaveOutlineState(const plat::reg::Profile& profile);
  std::string ActiveLeafOf(QTreeWidgetItem* item) const;

  OutlineItem* ItemOf(CPea* node) const;
  CPea* NodeOf(QTreeWidgetItem* item) const;
  CPea* SelectedNode() const;
  bool SelectNode(CPea* node);
  void Refill(QTreeWidgetItem* item);
  void Rebuild();
  void OnCommand(int id);
  bool IsCommandEnabled(int id) const;
  // The context menu of an item at a global position (right button or the menu key).
  void ShowContextMenu(QTreeWidgetItem* item, QPoint global);
  void EditNodeLabel(CPea* node);
  AutoDemo& demo() { return demo_; }
  // Docked at a side the bar is sized from its content's hint: the hint is the bar's docked
  // width, so that a first run, with no saved layout, opens it wide enough for a disk's label.
  QSize sizeHint() const override;
  const std::vector<std::string>& pendingPath() const { return pending_; }
  std::size_t itemCount() const { return static_cast<std::size_t>(items_.size()); }

 signals:
  // The selected node was told to the document (null: nothing is selected).
  void nodeSelected(CPea* node);
  // The node's context menu is asked for at a global position; it shows before this returns.
  void nodeMenuRequested(CPea* node, QPoint global);
  // The outline's own menu asks for its bar to hide.
  void hideRequested();

 protected:
  void focusInEvent(QFocusEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void startDrag(Qt::DropActions actions) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  friend class OutlineItem;
  void SetItemLabel(QTreeWidgetItem* item, CPea* node);
  // The column is as wide as the widest label shown. A changed label is measured alone; every
  // shown label is measured again, once per pass of the event loop, only when rows come, go,
  // open or close, or when the widest label may have narrowed.
  int LabelWidth(QTreeWidgetItem* item) const;
  void FitColumnLater();
 public:
  // The node's item shows its cached label and image again.
  void RefreshItem(CPea* node);

 private:
  QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, int index, CPea* node);
  QTreeWidgetItem* AddPlaceholder(QTreeWidgetItem* parent);
  void FollowPending(QTreeWidgetItem* from);
  void RetryPending(CPea* node);
  void OnSelection();
  // The end of a left press: what it selected is told (tell), or, when it became a drag, undone.
  void EndPress(bool tell);
  void OnEditCommitted(QTreeWidgetItem* item, const QString& text);
  void Step();

  CDremmoralDoc& doc_;
  PaneHost* host_;
  QHash<const CPea*, OutlineItem*> items_;
  std::vector<QTreeWidgetItem*> refilling_;
  std::string activeLeaf_ = "/";
  CommandTable::Registration commands_;
  std::vector<std::string> pending_;
  PeaRef<CPea> pendingFrom_;
  bool userSelected_ = false;
  bool rebuilding_ = false;
  PeaRef<CPea> contextNode_;
  bool pressing_ = false;
  bool pressedSelection_ = false;
  PeaRef<CPea> pressedFrom_;
  AutoDemo demo_;
  bool fitPending_ = false;
};

class COutLineBar : public controls::CSizeControlBar {
  Q_OBJECT

 public:
  COutLineBar(CDremmoralDoc& doc, PaneHost* host, QWidget* parent);
  COutLineView* view() const { return view_; }

 protected:
  void OnSizedOrDocked(int cx, int cy, bool floating, int flags) override;

 private:
  COutLineView* view_;
};

}  // namespace kelm::console::ui
