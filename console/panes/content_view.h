#pragma once
// The list pane (CContentView): the children of the folder selected in the outline, with the
// progress bars of running array tasks.
#include <QHash>
#include <QListWidget>
#include <cstdint>
#include <utility>
#include <vector>

#include "console/core/document.h"
#include "console/core/node_cache.h"
#include "console/panes/node_views.h"
#include "console/panes/pane_host.h"
#include "console/core/windows/pane_rules.h"

namespace kelm::console::ui {

class CContentView : public QListWidget, public DocumentView {
  Q_OBJECT

 public:
  CContentView(CDremmoralDoc& doc, PaneHost* host, QWidget* parent = nullptr);
  ~CContentView() override;
  void OnUpdate(int hint, CPea* node) override;
  CPea* folder() const { return folder_.get(); }
  CPea* NodeOf(QListWidgetItem* item) const;
  QListWidgetItem* ItemOf(CPea* node) const;
  CPea* SelectedNode() const;
  void ShowContextMenu(QPoint viewportPos, QPoint global);
  const std::vector<ProgressBar>& lastBars() const { return lastBars_; }
  // The bar rectangle of an item (under its label).
  QRect BarRect(QListWidgetItem* item) const;
  void UpdateItem(CPea* node);
  // Items made in one pass of the event loop: a folder of many children is listed in slices.
  static constexpr std::size_t kItemsPerSlice = 2000;
  bool filling() const { return fill_.folder.get() != nullptr; }

 signals:
  // The first selected node was told to the document (null: nothing is selected).
  void nodeSelected(CPea* node);
  // A double click opens the node (a shortcut's target) in the outline.
  void nodeActivated(CPea* node);
  // The node's context menu is asked for at a global position; it shows before this returns.
  void nodeMenuRequested(CPea* node, QPoint global);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void startDrag(Qt::DropActions actions) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Relist();
  void FillSlice();
  // The items in view, [first, last), in the list's order (the flow keeps rows in item order).
  std::pair<int, int> ShownRange() const;
  std::vector<CPea*> ShownNodes() const;
  void OnSelection();
  void DrawBar(QPainter& p, QListWidgetItem* item, const ProgressBar& bar);
  CPea* DropTarget(QPoint pos);
  void ClearDropHighlight();

  CDremmoralDoc& doc_;
  PaneHost* host_;
  PeaRef<CPea> folder_;
  std::vector<ProgressBar> lastBars_;
  PeaRef<CPea> dropNode_;
  QHash<const CPea*, QListWidgetItem*> items_;  // each listed node's item, kept by the items
  // The folder's children still to be listed.
  struct Fill {
    PeaRef<CPea> folder;
    std::vector<PeaRef<CPea>> order;
    std::size_t next = 0;
  };
  Fill fill_;
  std::uint64_t fillGeneration_ = 0;
  AskOnShow ask_;
};

}  // namespace kelm::console::ui
