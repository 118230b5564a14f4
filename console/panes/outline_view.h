#pragma once
// The outline pane (COutLineView in its bar, COutLineBar): the tree of agents, controllers,
// arrays and disks.
#include <QHash>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "console/controls/size_dock.h"
#include "console/core/document.h"
#include "console/core/node_cache.h"
#include "console/panes/node_views.h"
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
  // Items whose children are still being filled in, a slice each pass of the event loop.
  std::size_t refillsPending() const { return fills_.size(); }
  // New items made in one slice of a fill: the window answers between slices.
  static constexpr std::size_t kItemsPerSlice = 2000;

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
  void resizeEvent(QResizeEvent* e) override;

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
  // A new item of the node with its label, and its placeholder when it may have sub-folders; not
  // yet in the tree. Its values are asked for now, or when it first shows.
  QTreeWidgetItem* MakeItem(CPea* node, bool askNow);
  QTreeWidgetItem* AddPlaceholder(QTreeWidgetItem* parent);
  // The children an item is being filled with: the sub-folders in order, and how far the fill got
  // (the next sub-folder, and the child item it stands at).
  struct Fill {
    bool over = false;  // done, or started over
    PeaRef<CPea> node;
    std::vector<PeaRef<CPea>> order;
    std::size_t next = 0;
    int at = 0;
    bool placeholder = false;
  };
  // One slice of a fill; true when it is complete.
  bool FillSlice(QTreeWidgetItem* item, Fill& fill);
  void ContinueFills();
  // The nodes of the items in view, top down.
  std::vector<CPea*> ShownNodes() const;
  // Removes the items of nodes that went and puts the kept ones in the sub-folders' order, in one
  // pass over the children (expanded items and the current item are kept as they were).
  void RebuildChildList(QTreeWidgetItem* item, const std::vector<CPea*>& order);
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
  std::vector<std::shared_ptr<Fill>> fills_;
  bool fillPending_ = false;
  AskOnShow ask_;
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
