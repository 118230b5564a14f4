/*
 * Shows the current folder's children as a wrapping icon grid and keeps it in step with the
 * document. Relist rebuilds from the chosen folder, or the root, and adds items in timer-driven
 * slices; a generation counter drops slices left over from an earlier fill. Each ListItem
 * registers its node with the node cache, the document's array watch and the items_ index behind
 * ItemOf, and undoes all three when deleted. OnUpdate turns document hints into relists, item
 * refreshes or palette and font changes. ShownRange finds the visible items by halving; it drives
 * the progress bars painted over items and the label requests made through ask_.
 */
#include "console/panes/content_view.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "console/forms/kit.h"
#include "console/art/art.h"
#include "console/panes/node_drag.h"
#include "console/panes/node_views.h"

namespace kelm::console::ui {

namespace {

class ListItem : public QListWidgetItem {
 public:
  // The index keeps the first item made for a node; a later item for the same node does not
  // replace that entry.
  ListItem(CDremmoralDoc& doc, NodeCache& cache, QHash<const CPea*, QListWidgetItem*>& index, CPea* node)
      : doc_(doc), cache_(cache), index_(index), node_(node) {
    if (auto* f = AsFolder(node)) doc_.WatchArray(f);
    cache_.Track(node);
    if (node && !index_.contains(node)) index_.insert(node, this);
  }
  // The index entry is erased only when it points at this item, so deleting a duplicate leaves the
  // first item's mapping intact.
  ~ListItem() override {
    auto it = index_.find(node_.get());
    if (it != index_.end() && it.value() == this) index_.erase(it);
    if (auto* f = AsFolder(node_.get())) doc_.UnwatchArray(f);
    cache_.Untrack(node_.get());
  }
  CPea* node() const { return node_.get(); }

 private:
  CDremmoralDoc& doc_;
  NodeCache& cache_;
  QHash<const CPea*, QListWidgetItem*>& index_;
  PeaRef<CPea> node_;
};

// The list item's text: an array's own name when it has one, else the cached label.
QString ListText(NodeCache& cache, CPea* node) {
  auto* f = AsFolder(node);
  // The array's name property wins only when AsFolder yields the node itself and its type is an
  // array; an empty name falls back to the cache label, and a node the cache lacks gets empty
  // text.
  if (f && node == f && IsArrayType(f->nodeType())) {
    const std::string name = f->GetProperty("name", "", true);
    if (!name.empty()) return Q(name);
  }
  const CachedNode* c = cache.Find(node);
  return c ? Q(c->label) : QString();
}

}  // namespace

CContentView::CContentView(CDremmoralDoc& doc, PaneHost* host, QWidget* parent)
    : QListWidget(parent),
      doc_(doc),
      host_(host),
      ask_(this, doc, [this] { return ShownNodes(); }, [this](CPea* n) { return ItemOf(n) != nullptr; }) {
  setViewMode(QListView::IconMode);
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setIconSize(QSize(32, 32));
  setGridSize(QSize(128, 92));
  setWordWrap(true);  // a long disk label takes two lines, as in the outline it is whole
  setTextElideMode(Qt::ElideRight);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  SetUpNodeView(this, QStringLiteral("Contents"));
  setFrameShape(QFrame::Box);
  connect(this, &QListWidget::itemSelectionChanged, this, [this] { OnSelection(); });
  // Scrolling changes which items are in view, so the label requests are rescheduled.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ask_.Later(); });
  doc_.AddView(this);
}

CContentView::~CContentView() {
  doc_.RemoveView(this);
  // Clearing deletes the ListItems, whose destructors unwatch and untrack their nodes.
  clear();
}

CPea* CContentView::NodeOf(QListWidgetItem* item) const {
  auto* l = dynamic_cast<ListItem*>(item);
  return l ? l->node() : nullptr;
}

QListWidgetItem* CContentView::ItemOf(CPea* node) const { return node ? items_.value(node, nullptr) : nullptr; }

CPea* CContentView::SelectedNode() const {
  const auto sel = selectedItems();
  return sel.isEmpty() ? nullptr : NodeOf(sel.front());
}

void CContentView::Relist() {
  ++fillGeneration_;  // a fill under way stops
  fill_ = Fill{};
  clear();
  ask_.Clear();
  // A folder that has left the tree is forgotten, and the root is listed instead.
  if (folder_ && !doc_.IsInTree(folder_.get())) folder_.reset();
  CPea* f = folder_ ? folder_.get() : doc_.root();
  auto* folder = AsFolder(f);
  if (!folder) {
    // With no folder to list, the list stays empty but the empty selection is still reported.
    OnSelection();
    return;
  }
  PeaRef<CPea> keep(f);
  fill_ = Fill{PeaRef<CPea>(f), {}, 0};
  // The children are taken now as an ordered snapshot; any pruned before their slice runs are
  // skipped there by the parent check.
  for (CPea* child : folder->SubFolders(false)) fill_.order.emplace_back(child);
  FillSlice();
  // The items were replaced: what the list has selected now (nothing) is told.
  OnSelection();
  // For a channel-type folder the UI is switched to show only the list pane.
  if (IsChannelType(folder->nodeType())) doc_.ui().ShowOnlyPane(SplitterPane::List);
}

void CContentView::FillSlice() {
  CPea* folder = fill_.folder.get();
  std::size_t budget = kItemsPerSlice;
  // Each slice adds at most kItemsPerSlice items; skipped children do not use up the budget.
  while (folder && fill_.next < fill_.order.size() && budget > 0) {
    CPea* child = fill_.order[fill_.next++].get();
    if (child->GetParent() != folder) continue;  // pruned since
    --budget;
    // What the cache does not know yet is asked for now, or, in a folder too large for one
    // slice, as it first shows.
    if (host_->cache().Find(child)) {
      ask_.Known(child);
    } else if (fill_.order.size() <= kItemsPerSlice) {
      (void)doc_.BuildNodeLabel(child);
      ask_.Known(child);
    }
    auto* item = new ListItem(doc_, host_->cache(), items_, child);
    const CachedNode* c = host_->cache().Find(child);
    item->setText(ListText(host_->cache(), child));
    item->setIcon(NodeIcon(c ? c->image : 0));
    item->setToolTip(item->text());
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // With the 128x92 grid this gives each item a 120x88 cell.
    item->setSizeHint(gridSize() - QSize(8, 4));
    addItem(item);
  }
  // Labels are requested for whatever is in view after this slice.
  ask_.Later();
  // The fill ends once the snapshot is used up, and its state is reset.
  if (!folder || fill_.next >= fill_.order.size()) {
    fill_ = Fill{};
    return;
  }
  // The rest on the next passes of the event loop, unless the list is made anew meanwhile.
  QTimer::singleShot(0, this, [this, generation = ++fillGeneration_] {
    // A Relist or a newer slice has bumped the generation, so a stale callback does nothing; a
    // folder that left the tree also stops the fill.
    if (generation == fillGeneration_ && doc_.IsInTree(fill_.folder.get())) FillSlice();
  });
}

// Returns a half-open range [first, last). Halving relies on item rectangles growing in index
// order. Example: rows of four with tops -100, -8, 84, 176, rows 91 high and a 150-pixel viewport:
// row 0's bottom is -9, so first is 4; row 3's top 176 passes 150, so last is 12.
std::pair<int, int> CContentView::ShownRange() const {
  const int n = count();
  const int height = viewport()->height();
  // The first item whose bottom is in view, then the first below the view, each by halving.
  auto firstWhere = [&](auto past) {
    int lo = 0, hi = n;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (past(visualItemRect(item(mid)))) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  };
  const int first = firstWhere([](const QRect& r) { return r.bottom() >= 0; });
  const int last = firstWhere([&](const QRect& r) { return r.top() > height; });
  // Taking the maximum keeps the range from being negative.
  return {first, std::max(first, last)};
}

std::vector<CPea*> CContentView::ShownNodes() const {
  std::vector<CPea*> out;
  const auto [first, last] = ShownRange();
  for (int i = first; i < last; ++i) out.push_back(NodeOf(item(i)));
  return out;
}

void CContentView::resizeEvent(QResizeEvent* e) {
  QListWidget::resizeEvent(e);
  ask_.Later();
}

// Text and tooltip are set only when changed; the icon is always reset, with image 0 for an
// uncached node.
void CContentView::UpdateItem(CPea* node) {
  if (QListWidgetItem* item = ItemOf(node)) {
    const CachedNode* c = host_->cache().Find(node);
    const QString text = ListText(host_->cache(), node);
    if (item->text() != text) {
      item->setText(text);
      item->setToolTip(text);
    }
    item->setIcon(NodeIcon(c ? c->image : 0));
  }
}

void CContentView::OnUpdate(int hint, CPea* node) {
  // A folder that left the tree is not touched again: the root is listed instead.
  if (folder_ && !doc_.IsInTree(folder_.get())) {
    folder_.reset();
    Relist();
  }
  switch (hint) {
    case kHintInitialUpdate:
      Relist();
      break;
    case kHintCurrentChanged:
      // A new current folder clears the list at once and falls through, where the CurrentChanged
      // hint forces a relist whatever node it names.
      if (node != folder_.get()) {
        clear();
        folder_ = PeaRef<CPea>(node);
      }
      [[fallthrough]];
    case kHintChildrenChanged:
    case kHintValuesChanged: {
      CPea* current = folder_ ? folder_.get() : doc_.root();
      // Other changes relist only when they concern the listed folder; otherwise just that node's
      // item is refreshed, which does nothing for a node that has no item here.
      if (node == current || (hint == kHintCurrentChanged)) {
        Relist();
      } else {
        UpdateItem(node);
      }
      viewport()->update();
      break;
    }
    case kHintChildArrived:
      // A newly arrived child refreshes its parent's item, when the parent is shown in this list.
      if (node) UpdateItem(node->GetParent());
      viewport()->update();
      break;
    case kHintBackground: {
      QPalette pal = palette();
      if (host_) pal.setColor(QPalette::Base, host_->BackgroundColour());
      setPalette(pal);
      break;
    }
    case kHintTextColour: {
      QPalette pal = palette();
      if (host_) pal.setColor(QPalette::Text, host_->TextColour());
      setPalette(pal);
      break;
    }
    case kHintFont:
      if (host_) setFont(host_->PaneFont());
      break;
    default:
      break;
  }
}

// A 12-pixel strip inset 4 pixels per side near the item's bottom: an item at (0,0) sized 120x88
// gives the bar (4, 73, 112, 12).
QRect CContentView::BarRect(QListWidgetItem* item) const {
  const QRect r = visualItemRect(item);
  return QRect(r.left() + 4, r.bottom() - 14, r.width() - 8, 12);
}

void CContentView::DrawBar(QPainter& p, QListWidgetItem* item, const ProgressBar& bar) {
  const QRect r = visualItemRect(item);
  QFont bold = font();
  bold.setWeight(QFont::DemiBold);
  p.setFont(bold);
  p.setPen(palette().color(QPalette::Text));
  const QRect wordRect(r.left() + 5, r.bottom() - 30, r.width() - 10, 15);
  p.drawText(wordRect, Qt::AlignLeft | Qt::AlignVCenter, Q(bar.word));
  const QRect b = BarRect(item);
  p.setPen(Qt::black);
  p.setBrush(Qt::white);
  p.drawRect(b.adjusted(0, 0, -1, -1));
  const QRect inner = b.adjusted(1, 1, -1, -1);
  // Integer width: the bar above has an inner width of 110, so 45% fills 4950 / 100 = 49 pixels.
  const int filled = inner.width() * bar.percent / 100;
  const QRect fill(inner.left(), inner.top(), filled, inner.height());
  p.fillRect(fill, QColor(0, 0, 255));
  QFont small = font();
  small.setPixelSize(10);
  p.setFont(small);
  // The percentage is drawn twice under complementary clips, white over the blue fill and blue
  // over the white remainder, so it reads across the boundary.
  const QString text = QStringLiteral("%1%").arg(bar.percent);
  p.save();
  p.setClipRect(fill);
  p.setPen(Qt::white);
  p.drawText(inner, Qt::AlignCenter, text);
  p.restore();
  p.save();
  p.setClipRect(QRect(fill.right() + 1, inner.top(), inner.width() - filled, inner.height()));
  p.setPen(QColor(0, 0, 255));
  p.drawText(inner, Qt::AlignCenter, text);
  p.restore();
}

void CContentView::paintEvent(QPaintEvent* e) {
  QListWidget::paintEvent(e);
  std::vector<CPea*> nodes;
  std::vector<QListWidgetItem*> items;
  // Only what is in view is drawn on: a paint costs the same for a folder of any size.
  const auto [first, last] = ShownRange();
  for (int i = first; i < last; ++i) {
    if (CPea* n = NodeOf(item(i))) {
      nodes.push_back(n);
      items.push_back(item(i));
    }
  }
  lastBars_ = ProgressBars(nodes);
  QPainter p(viewport());
  std::vector<QString> progress(items.size());
  for (const ProgressBar& bar : lastBars_) {
    if (!bar.draw) continue;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // An item matches a bar's node directly or through the shortcut it resolves to; only the
      // first matching item gets that bar.
      if (ResolveShortCut(nodes[i]) == bar.node || nodes[i] == bar.node) {
        DrawBar(p, items[i], bar);
        progress[i] = Q(bar.word) + QStringLiteral(" %1%").arg(bar.percent);
        break;
      }
    }
  }
  p.end();
  // The painted bar is read out with its item; set only when it changed, so no paint follows.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i]->data(Qt::AccessibleDescriptionRole).toString() != progress[i]) {
      items[i]->setData(Qt::AccessibleDescriptionRole, progress[i]);
    }
  }
}

void CContentView::focusInEvent(QFocusEvent* e) {
  QListWidget::focusInEvent(e);
  // Focus coming back from a popup or from window activation leaves the active view unchanged.
  if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason) return;
  doc_.SetActiveView(CDremmoralDoc::ViewRole::List);
  // Reached by the keys, the first item is selected; a click selects what it hits itself.
  if (e->reason() != Qt::MouseFocusReason && selectedItems().isEmpty() && count() > 0) {
    setCurrentItem(item(0));
  }
}

void CContentView::OnSelection() {
  CPea* node = SelectedNode();
  // The document is told first, then the signal is emitted; both get null when nothing is
  // selected.
  doc_.SetViewSelection(CDremmoralDoc::ViewRole::List, node);
  emit nodeSelected(node);
}

void CContentView::mouseDoubleClickEvent(QMouseEvent* e) {
  QListWidgetItem* item = itemAt(e->position().toPoint());
  if (CPea* node = NodeOf(item)) {
    // Activation goes to what a shortcut resolves to, not to the shortcut itself.
    PeaRef<CPea> keep(ResolveShortCut(node));
    emit nodeActivated(keep.get());
    return;
  }
  QListWidget::mouseDoubleClickEvent(e);
}

void CContentView::ShowContextMenu(QPoint viewportPos, QPoint global) {
  // The selection is cleared first; a click on empty space opens the menu for the listed folder,
  // or the root if that folder has left the tree.
  clearSelection();
  QListWidgetItem* item = itemAt(viewportPos);
  CPea* node = NodeOf(item);
  if (!node) {
    if (folder_ && !doc_.IsInTree(folder_.get())) folder_.reset();
    node = folder_ ? folder_.get() : doc_.root();
  }
  // NoUpdate moves the current item without selecting it, so the selection stays empty while the
  // menu is open.
  if (item) setCurrentItem(item, QItemSelectionModel::NoUpdate);
  if (node) emit nodeMenuRequested(node, global);
}

void CContentView::contextMenuEvent(QContextMenuEvent* e) {
  QPoint pos = e->pos();
  // A menu opened from the keyboard appears at the current item's centre, or at (1,1) in the
  // viewport when there is none.
  if (e->reason() != QContextMenuEvent::Mouse) {
    QListWidgetItem* c = currentItem();
    pos = c ? visualItemRect(c).center() : QPoint(1, 1);
  } else {
    pos = viewport()->mapFromGlobal(e->globalPos());
  }
  ShowContextMenu(pos, viewport()->mapToGlobal(pos));
}

// A drag starts only for selected items that have nodes and only if the document allows it; one
// node drags its own 32-pixel image, several share one icon.
void CContentView::startDrag(Qt::DropActions) {
  std::vector<CPea*> nodes;
  for (QListWidgetItem* i : selectedItems()) {
    if (CPea* n = NodeOf(i)) nodes.push_back(n);
  }
  if (nodes.empty() || !doc_.CanDragNodes(nodes)) return;
  QPixmap image = nodes.size() == 1 ? NodeImage(doc_.GetNodeImage(nodes.front()), 32) : MultiDragIcon();
  NodeDrag::Start(this, nodes, image);
}

// A drop on empty space targets the listed folder, or the root when no folder is set.
CPea* CContentView::DropTarget(QPoint pos) {
  QListWidgetItem* item = itemAt(pos);
  CPea* node = NodeOf(item);
  return node ? node : (folder_ ? folder_.get() : doc_.root());
}

void CContentView::ClearDropHighlight() {
  // The highlighted item is found again by its node: a relist may have replaced it meanwhile.
  if (QListWidgetItem* item = ItemOf(dropNode_.get())) item->setBackground(QBrush());
  dropNode_.reset();
}

void CContentView::dragEnterEvent(QDragEnterEvent* e) { NodeDrag::Enter(e); }

void CContentView::dragMoveEvent(QDragMoveEvent* e) {
  const QPoint pos = e->position().toPoint();
  CPea* target = DropTarget(pos);
  QListWidgetItem* item = itemAt(pos);
  ClearDropHighlight();
  // Only an item under the cursor is highlighted; a drop on empty space is accepted with no
  // highlight.
  if (target && NodeDrag::Accepts(doc_, target)) {
    if (item) {
      dropNode_ = PeaRef<CPea>(NodeOf(item));
      item->setBackground(palette().brush(QPalette::Highlight));
    }
    e->acceptProposedAction();
  } else {
    e->ignore();
  }
}

void CContentView::dragLeaveEvent(QDragLeaveEvent* e) {
  ClearDropHighlight();
  QListWidget::dragLeaveEvent(e);
}

void CContentView::dropEvent(QDropEvent* e) {
  // The target is worked out the same way as during the move, and the highlight is cleared before
  // NodeDrag finishes the drop.
  CPea* target = DropTarget(e->position().toPoint());
  ClearDropHighlight();
  NodeDrag::Finish(doc_, target, e);
}

}  // namespace kelm::console::ui
