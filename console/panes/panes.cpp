/*
 * Implements the console's panes: a vertical splitter that shows the list pane, the property pane
 * or both; a property pane that makes one form per page on first show; the outline tree of nodes;
 * the icon list of one folder's children; and the drag of nodes between the outline and the list.
 * The outline and the list are document views: the document calls OnUpdate with a hint and a node,
 * and they refill, relabel or restyle. Their items enter a node-to-item hash, watch arrays and
 * track their nodes in the cache for as long as they exist. Selections reach the document through
 * SetViewSelection, and focus makes a pane the active view. The dragged nodes sit in one static
 * list that Start fills and that is emptied after the drag and after each drop.
 */
#include "console/panes/panes.h"

#include <QApplication>
#include <QDrag>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>

#include "console/core/strings.h"
#include "console/art/art.h"
#include "console/frame/main_frame.h"
#include "console/frame/menus.h"

namespace kelm::console::ui {

// True only when each link from the node up to the document's root is listed among its parent's
// children. A node its parent no longer lists, or a chain that runs out before the root, gives
// false. Each level scans its parent's whole child list.
bool InTree(CDremmoralDoc& doc, CPea* node) {
  if (!node) return false;
  CPea* root = doc.root();
  for (CPea* at = node; at; at = at->GetParent()) {
    if (at == root) return true;
    CPea* parent = at->GetParent();
    if (!parent) return false;
    bool listed = false;
    CPea::Position pos = parent->GetFirstChildPosition();
    while (CPea* c = parent->GetNextChild(pos)) {
      if (c == at) {
        listed = true;
        break;
      }
    }
    if (!listed) return false;
  }
  return false;
}

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
// The view overload passes the length itself, because a string_view need not end in a null.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

// ---- splitter ----

CReinSplitterWnd::CReinSplitterWnd(QWidget* parent) : QSplitter(Qt::Vertical, parent) {
  // Dragging the handle cannot shrink either pane to nothing.
  setChildrenCollapsible(false);
  // Each move of the handle records the list pane's height, so ShowAllPanes can restore it.
  connect(this, &QSplitter::splitterMoved, this, [this] { remember(); });
}

void CReinSplitterWnd::remember() {
  // The height is taken only while both panes show, so a height measured with one pane hidden
  // never replaces it. A zero height is ignored.
  if (mode_ == kBoth && count() == 2 && widget(0)->isVisible() && widget(1)->isVisible()) {
    const int h = sizes().value(0);
    if (h > 0) lastHeight_ = h;
  }
}

void CReinSplitterWnd::setListHeight(int h) {
  if (count() < 2) return;
  // The second pane keeps at least one pixel. For example, height 300 and h 120 give sizes {120,
  // 180}; height 100 and h 150 give total 151 and sizes {150, 1}.
  const int total = std::max(height(), h + 1);
  setSizes({h, std::max(1, total - h)});
  lastHeight_ = h;
}

int CReinSplitterWnd::ShowOnlyPane(int pane) {
  // The previous mode is returned so the caller can go back to it.
  const int previous = mode_;
  if (pane == mode_ || count() < 2) return previous;
  // Recorded before hiding, while both panes may still show.
  remember();
  mode_ = pane;
  // The first widget shows only for kListPane, the second only for kPropertyPane.
  widget(0)->setVisible(pane == kListPane);
  widget(1)->setVisible(pane == kPropertyPane);
  return previous;
}

int CReinSplitterWnd::ShowAllPanes() {
  const int previous = mode_;
  if (mode_ == kBoth || count() < 2) return previous;
  mode_ = kBoth;
  widget(0)->setVisible(true);
  widget(1)->setVisible(true);
  // The list gets back its height from the last time both panes showed.
  if (lastHeight_ > 0) setListHeight(lastHeight_);
  return previous;
}

// ---- property pane ----

namespace {

// A page's presenter maker and form maker are registered together. Presenters are copied into a
// view when it is built, and forms are looked up each time a page first shows.
struct PageEntry {
  PagePresenterFactory presenter;
  PageFormFactory form;
};

std::map<PageId, PageEntry>& Registry() {
  static std::map<PageId, PageEntry> r;
  return r;
}

}  // namespace

void RegisterPage(PageId id, PagePresenterFactory presenter, PageFormFactory form) {
  // Registering an id again replaces both makers.
  Registry()[id] = PageEntry{std::move(presenter), std::move(form)};
}

CPropertyForm::CPropertyForm(PagePresenter* presenter, QWidget* parent) : QWidget(parent), presenter_(presenter) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
}

// The scroll area is the form's parent widget or else a direct child of it. False when there is
// none, or when the id is not one of the six scroll commands.
bool CPropertyForm::OnScrollCommand(int id) {
  auto* area = qobject_cast<QScrollArea*>(parentWidget());
  if (!area) area = findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
  QScrollBar* h = area ? area->horizontalScrollBar() : nullptr;
  QScrollBar* v = area ? area->verticalScrollBar() : nullptr;
  if (!h || !v) return false;
  switch (id) {
    case kCmdScrollColumnLeft: h->triggerAction(QAbstractSlider::SliderSingleStepSub); return true;
    case kCmdScrollColumnRight: h->triggerAction(QAbstractSlider::SliderSingleStepAdd); return true;
    case kCmdScrollLineDown: v->triggerAction(QAbstractSlider::SliderSingleStepAdd); return true;
    case kCmdScrollLineUp: v->triggerAction(QAbstractSlider::SliderSingleStepSub); return true;
    case kCmdScrollPageDown: v->triggerAction(QAbstractSlider::SliderPageStepAdd); return true;
    case kCmdScrollPageUp: v->triggerAction(QAbstractSlider::SliderPageStepSub); return true;
    default: return false;
  }
}

bool CPropertyForm::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    // A control's tool tip is the string whose id is the control's id (its object name).
    // Shown at once, on the first hover: a control asks its parents when it has no tip itself.
    auto* he = static_cast<QHelpEvent*>(e);
    // Walks up from the deepest child under the cursor, stopping before the form. A child whose
    // object name is not a number, or whose string is empty, passes the hover to its parent.
    for (QWidget* w = childAt(he->pos()); w && w != this; w = w->parentWidget()) {
      bool ok = false;
      const int id = w->objectName().toInt(&ok);
      const std::string_view text = ok ? LoadString(id) : std::string_view();
      if (text.empty()) continue;
      // The tip is at most the first 80 characters of the loaded string. With no tip found, the
      // event falls through to QWidget.
      QToolTip::showText(he->globalPos(), Q(text.substr(0, 80)), w);
      return true;
    }
  }
  return QWidget::event(e);
}

CPropertyView::CPropertyView(CDremmoralDoc& doc, QWidget* parent)
    : QWidget(parent), doc_(doc), presenter_(std::make_unique<PropertyPanePresenter>(doc)) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Properties"));
  // Only presenter makers registered before this view is built reach its presenter.
  for (const auto& [id, entry] : Registry()) {
    if (entry.presenter) presenter_->RegisterPage(id, entry.presenter);
  }
  presenter_->onPageShown = [this](PageId id, PagePresenter* page) { OnPageShown(id, page); };
  presenter_->onNodeShown = [this](CPea* node) { OnShownNode(node); };
  // The watch is application-wide, so it is disconnected by hand in the destructor.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { OnFocusChanged(now); });
}

CPropertyView::~CPropertyView() {
  // The pages go after this: their focus leaving must not reach a pane half destroyed.
  disconnect(focusWatch_);
  // The callbacks are cleared before the presenter goes, so its pages cannot call back into this
  // view while they are destroyed.
  presenter_->onPageShown = nullptr;
  presenter_->onNodeShown = nullptr;
  presenter_.reset();
}

void CPropertyView::OnPageShown(PageId id, PagePresenter* page) {
  CPropertyForm* form = nullptr;
  if (id != PageId::None && page) {
    // forms_ holds one form per page id, made on first show and kept hidden while another page
    // shows. It uses the registered maker, or a plain CPropertyForm when there is none or the
    // maker is empty.
    CPropertyForm*& slot = forms_[id];
    if (!slot) {
      auto it = Registry().find(id);
      slot = it != Registry().end() && it->second.form ? it->second.form(page, this) : new CPropertyForm(page, this);
      slot->setParent(this);
      slot->hide();
      // The page's changes repaint its own form. The lambda holds the form pointer, not the view.
      page->onChanged = [f = slot] { f->ShowPresenter(); };
    }
    form = slot;
  }
  // A null page or PageId::None hides the shown form and leaves nothing shown.
  if (shown_ && shown_ != form) shown_->hide();
  if (form) {
    // The form fills the whole view, and resizeEvent keeps it so.
    form->setGeometry(rect());
    form->ShowPresenter();
    form->show();
  }
  shown_ = form;
}

void CPropertyView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (shown_) shown_->setGeometry(rect());
}

void CPropertyView::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // Focus passes to the shown page with the same reason.
  if (shown_) shown_->setFocus(e->reason());
}

void CPropertyView::OnFocusChanged(QWidget* now) {
  // The focus inside the pane (its page or a control of it) makes it the active view.
  if (now && (now == this || isAncestorOf(now))) doc_.SetActiveView(CDremmoralDoc::ViewRole::Property);
}

void CPropertyView::OnShownNode(CPea* node) { doc_.SetViewSelection(CDremmoralDoc::ViewRole::Property, node); }

// ---- outline ----

OutlineItem::OutlineItem(COutLineView* owner, CPea* node) : view_(owner), node_(node) {
  // A placeholder item has no node and registers nothing.
  if (node) {
    // Inserting replaces any earlier item of the same node, so ItemOf finds the newest one.
    view_->items_.insert(node, this);
    if (auto* f = AsFolder(node)) view_->doc_.WatchArray(f);
    if (view_->frame_) view_->frame_->cache().Track(node);
  }
}

OutlineItem::~OutlineItem() {
  // Children first, while this item still stands.
  while (childCount() > 0) delete takeChild(0);
  if (CPea* n = node_.get()) {
    auto it = view_->items_.find(n);
    // The entry is erased only when it still points to this item, so deleting an older item of a
    // node keeps the newer item's entry.
    if (it != view_->items_.end() && it.value() == this) view_->items_.erase(it);
    if (auto* f = AsFolder(n)) view_->doc_.UnwatchArray(f);
    if (view_->frame_) view_->frame_->cache().Untrack(n);
  }
}

namespace {

// The label editor starts from the node's "name", not from the label.
class LabelDelegate : public QStyledItemDelegate {
 public:
  LabelDelegate(COutLineView* view, std::function<void(QTreeWidgetItem*, const QString&)> commit)
      : QStyledItemDelegate(view), view_(view), commit_(std::move(commit)) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    auto* edit = new QLineEdit(parent);
    // The editor accepts at most 255 characters.
    edit->setMaxLength(255);
    (void)option;
    (void)index;
    return edit;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    QTreeWidgetItem* item = view_->itemFromIndex(index);
    static_cast<QLineEdit*>(editor)->setText(Q(LabelEditStart(view_->NodeOf(item))));
  }
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    // The label changes only when the agent's listing says so.
    commit_(view_->itemFromIndex(index), static_cast<QLineEdit*>(editor)->text());
  }

 private:
  COutLineView* view_;
  std::function<void(QTreeWidgetItem*, const QString&)> commit_;
};

}  // namespace

namespace {

// The outline and the list pane drag nodes to and from each other, and name themselves to
// assistive technology.
void SetUpNodeView(QAbstractItemView* view, const QString& name) {
  view->setDragEnabled(true);
  view->setAcceptDrops(true);
  // No built-in indicator: the outline marks a drop target by making it current, and the list by
  // highlighting the item.
  view->setDropIndicatorShown(false);
  view->setDragDropMode(QAbstractItemView::DragDrop);
  view->setAccessibleName(name);
}

}  // namespace

COutLineView::COutLineView(CDremmoralDoc& doc, CMainFrame* frame, QWidget* parent)
    : QTreeWidget(parent), doc_(doc), frame_(frame) {
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Labels open for editing only through EditNodeLabel.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  SetUpNodeView(this, QStringLiteral("Outline"));
  setIconSize(QSize(16, 16));
  // Sized here, not by the header: sizing to contents measures every label on any change of one.
  header()->setSectionResizeMode(QHeaderView::Fixed);
  header()->setStretchLastSection(false);
  // Rows added or removed, a reset, a layout change and a collapse each ask for one later fit of
  // the column.
  for (auto rows : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(model(), rows, this, [this] { FitColumnLater(); });
  }
  connect(model(), &QAbstractItemModel::modelReset, this, [this] { FitColumnLater(); });
  connect(model(), &QAbstractItemModel::layoutChanged, this, [this] { FitColumnLater(); });
  connect(this, &QTreeWidget::itemCollapsed, this, [this] { FitColumnLater(); });
  setItemDelegate(new LabelDelegate(this, [this](QTreeWidgetItem* item, const QString& text) {
    OnEditCommitted(item, text);
  }));
  // Expanding also fills the item's children from its folder.
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    FitColumnLater();
    Refill(item);
  });
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelection(); });
  // Registers the view, so the document's hints reach OnUpdate.
  doc_.AddView(this);
}

COutLineView::~COutLineView() {
  // Removed first so no update arrives during teardown. clear() then deletes the items while
  // items_ and doc_, which their destructors use, are still there.
  doc_.RemoveView(this);
  clear();
  // The model goes with the widget, after this part of it.
  disconnect(model(), nullptr, this, nullptr);
}

CPea* COutLineView::NodeOf(QTreeWidgetItem* item) const {
  // Null for placeholders and for items that are not OutlineItems.
  auto* o = dynamic_cast<OutlineItem*>(item);
  return o ? o->node() : nullptr;
}

OutlineItem* COutLineView::ItemOf(CPea* node) const { return node ? items_.value(node, nullptr) : nullptr; }

CPea* COutLineView::SelectedNode() const {
  const auto sel = selectedItems();
  // The selection holds at most one item, because the outline is single-selection.
  return sel.isEmpty() ? nullptr : NodeOf(sel.front());
}

namespace {

// The image number is kept beside the icon, so a label update can compare numbers instead of
// icons.
constexpr int kImageRole = Qt::UserRole + 1;

// Every change of an item makes the outline measure all its labels again (it sizes its column to
// them): an item's image is set only when it is another.
void SetItemImage(QTreeWidgetItem* item, int image) {
  const QVariant was = item->data(0, kImageRole);
  if (was.isValid() && was.toInt() == image) return;
  item->setData(0, kImageRole, image);
  item->setIcon(0, NodeIcon(image));
}

}  // namespace

QSize COutLineView::sizeHint() const {
  QSize hint = QTreeWidget::sizeHint();
  const auto* bar = qobject_cast<const COutLineBar*>(parentWidget());
  // Only when the bar is docked and its side is not a horizontal dock is the hint widened to the
  // bar's saved docked width. A floating bar keeps the tree's own hint.
  if (bar && !bar->isFloating() && !controls::isHorzDock(bar->model().side)) {
    hint.setWidth(std::max(hint.width(), bar->model().vertDockSize.width()));
  }
  return hint;
}

int COutLineView::LabelWidth(QTreeWidgetItem* item) const {
  // Zero for a null item, for an item of another tree, and for an item under a collapsed parent,
  // since none of these is shown.
  if (!item || item->treeWidget() != this) return 0;
  int level = rootIsDecorated() ? 1 : 0;
  for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) {
    if (!p->isExpanded()) return 0;  // not shown
    ++level;
  }
  // One indentation per ancestor, plus one for the root decoration. For example, a 100-pixel label
  // two levels below a top-level item, with indentation 20, gives 100 + 3 × 20 = 160.
  return sizeHintForIndex(indexFromItem(item)).width() + level * indentation();
}

void COutLineView::FitColumnLater() {
  // Any number of requests in one pass of the event loop make one resize on the next pass. The
  // timer is tied to the view, so it does not fire after the view is gone.
  if (fitPending_) return;
  fitPending_ = true;
  QTimer::singleShot(0, this, [this] {
    fitPending_ = false;
    resizeColumnToContents(0);
  });
}

void COutLineView::changeEvent(QEvent* e) {
  QTreeWidget::changeEvent(e);
  // A new font or style changes the width of every label.
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) FitColumnLater();
}

void COutLineView::SetItemLabel(QTreeWidgetItem* item, CPea* node) {
  if (!item || !node) return;
  // The label and image come from the cache when it has the node, and are built by the document
  // otherwise.
  const CachedNode* c = frame_ ? frame_->cache().Find(node) : nullptr;
  const QString text = Q(c ? c->label : doc_.BuildNodeLabel(node).text);
  const int image = c ? c->image : doc_.GetNodeImage(node);
  // Nothing changed means nothing is measured. An item that has no image role never compares equal
  // here.
  if (item->text(0) == text && item->data(0, kImageRole) == QVariant(image)) return;
  const int before = LabelWidth(item);
  if (item->text(0) != text) item->setText(0, text);
  SetItemImage(item, image);
  const int after = LabelWidth(item);
  const int column = columnWidth(0);
  // A wider label widens the column at once. A narrower one starts a full refit only when it was
  // at least as wide as the column. For example, with column 200, a label going from 200 to 150
  // refits, while one going from 120 to 100 does nothing.
  if (after > column) {
    setColumnWidth(0, after);
  } else if (after < before && before >= column) {
    FitColumnLater();  // it may have been the widest
  }
}

void COutLineView::RefreshItem(CPea* node) {
  if (OutlineItem* item = ItemOf(node)) SetItemLabel(item, node);
}

// The placeholder gives its parent an expand arrow before the children are known. Having no node,
// it is skipped by FollowPending, ItemNav and the commands, and it cannot be dragged.
QTreeWidgetItem* COutLineView::AddPlaceholder(QTreeWidgetItem* parent) {
  auto* item = new OutlineItem(this, nullptr);
  item->setText(0, Q(LoadString(kStrPleaseWait)));
  item->setIcon(0, NodeIcon(kPlaceholderImage));
  item->setFlags(item->flags() & ~Qt::ItemIsDragEnabled);
  if (parent) {
    parent->addChild(item);
  } else {
    addTopLevelItem(item);
  }
  return item;
}

QTreeWidgetItem* COutLineView::AddItem(QTreeWidgetItem* parent, int index, CPea* node) {
  // A new item's values are asked for once, as its label is first built; the cache shows them
  // as they arrive.
  (void)doc_.BuildNodeLabel(node);
  auto* item = new OutlineItem(this, node);
  SetItemLabel(item, node);
  if (parent) {
    parent->insertChild(index, item);
  } else {
    insertTopLevelItem(index, item);
  }
  auto* f = AsFolder(node);
  // A folder without sub-folders gets no placeholder, so it shows no expand arrow.
  if (f && f->HasSubFolders()) AddPlaceholder(item);
  return item;
}

void COutLineView::Refill(QTreeWidgetItem* item) {
  // rebuilding_ keeps expansions that happen during a rebuild from filling.
  if (!item || rebuilding_) return;
  // refilling_ holds the items whose folders are being asked, so a nested call for the same item
  // returns at once.
  if (std::find(refilling_.begin(), refilling_.end(), item) != refilling_.end()) return;
  CPea* raw = NodeOf(item);
  auto* folder = AsFolder(raw);
  if (!folder) return;
  refilling_.push_back(item);
  // Holds the node counted, so it outlives this call even if its item is deleted meanwhile.
  PeaRef<CPea> keep(raw);
  std::vector<CPea*> subs = folder->SubFolders(true);
  // The item may have gone while the folder was asked (a nested reply pruned it).
  auto guard = std::find(refilling_.begin(), refilling_.end(), item);
  // The fill goes on only if the node still has this very item and still hangs in the tree.
  const bool alive = ItemOf(raw) == item && InTree(doc_, raw);
  if (guard != refilling_.end()) refilling_.erase(guard);
  if (!alive) return;
  std::vector<CPea*> existing;
  for (int i = 0; i < item->childCount(); ++i) existing.push_back(NodeOf(item->child(i)));
  const RefillPlan plan = PlanRefill(existing, subs, WantsPlaceholder(folder));
  std::vector<QTreeWidgetItem*> doomed;
  // The doomed children are collected before any is deleted, because each deletion shifts the
  // later indices.
  for (std::size_t i : plan.remove) doomed.push_back(item->child(static_cast<int>(i)));
  for (QTreeWidgetItem* d : doomed) delete d;
  for (std::size_t i : plan.keep) (void)i;
  int at = 0;
  // Walks the sub-folders in their new order. A child already under this item is relabelled and,
  // if it is out of place, moved to position at with its expanded state saved and restored. Any
  // other sub-folder gets a new item at that position.
  for (CPea* node : plan.order) {
    OutlineItem* child = ItemOf(node);
    if (child && child->parent() == item) {
      SetItemLabel(child, node);
      const int index = item->indexOfChild(child);
      if (index != at) {
        const bool expanded = child->isExpanded();
        item->takeChild(index);
        item->insertChild(at, child);
        child->setExpanded(expanded);
      }
    } else {
      AddItem(item, at, node);
    }
    ++at;
  }
  if (plan.placeholderOnly) AddPlaceholder(item);
  // The new children may carry the next name of the remembered path.
  FollowPending(item);
}

void COutLineView::Rebuild() {
  // Paired with restoreOverrideCursor on both ways out.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  rebuilding_ = true;
  clear();
  items_.clear();
  CPea* root = doc_.root();
  if (!root) {
    // With no root, the tree shows only a lone placeholder.
    AddPlaceholder(nullptr);
    rebuilding_ = false;
    QApplication::restoreOverrideCursor();
    return;
  }
  auto* item = new OutlineItem(this, root);
  SetItemLabel(item, root);
  addTopLevelItem(item);
  AddPlaceholder(item);
  // Cleared before the root expands, so the expansion's own signal fills the root.
  rebuilding_ = false;
  item->setExpanded(true);
  Refill(item);
  // The remembered path: the first component names the root.
  pending_ = ActiveLeafBelowRoot(activeLeaf_);
  pendingFrom_ = PeaRef<CPea>(root);
  // The path may move the selection until the user selects something.
  userSelected_ = false;
  setCurrentItem(item);
  FollowPending(item);
  QApplication::restoreOverrideCursor();
}

void COutLineView::FollowPending(QTreeWidgetItem* from) {
  // Nothing happens once the user has selected, when no names remain, or when from is not the item
  // where the path last stopped.
  if (userSelected_ || pending_.empty() || !from || NodeOf(from) != pendingFrom_.get()) return;
  auto children = [this](QTreeWidgetItem* i) {
    std::vector<QTreeWidgetItem*> out;
    for (int k = 0; k < i->childCount(); ++k) {
      if (NodeOf(i->child(k))) out.push_back(i->child(k));
    }
    return out;
  };
  auto label = [](QTreeWidgetItem* i) { return i->text(0).toStdString(); };
  auto [reached, matched] = FollowPath<QTreeWidgetItem*>(from, pending_, children, label);
  // The matched names are consumed. For example, path {A, B, C} with A and B found leaves {C}, and
  // the path now stops at B's node.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(matched));
  pendingFrom_ = PeaRef<CPea>(NodeOf(reached));
  if (matched > 0) {
    for (QTreeWidgetItem* p = reached->parent(); p; p = p->parent()) p->setExpanded(true);
    const bool keepPending = !pending_.empty();
    setCurrentItem(reached);
    // Cleared after setCurrentItem, whose selection signal sets it when the tree has focus.
    userSelected_ = false;
    // Expanding the reached item lists it; the rest follows as its children arrive.
    if (keepPending) reached->setExpanded(true);
  }
}

void COutLineView::RetryPending(CPea* node) {
  // A child of the item the remembered path stopped at may have just got the label it names
  // (the agent's item is renamed once its values arrive): the follow goes on from there.
  if (!node || pending_.empty() || !pendingFrom_ || node->GetParent() != pendingFrom_.get()) return;
  FollowPending(ItemOf(pendingFrom_.get()));
}

void COutLineView::OnSelection() {
  CPea* node = SelectedNode();
  // Only a selection made while the tree has focus, and not during a rebuild, stops the remembered
  // path.
  if (!rebuilding_ && node && hasFocus()) userSelected_ = true;
  if (pressing_) {
    // A press that becomes a drag selects nothing: what it selected is told on the release.
    pressedSelection_ = true;
    return;
  }
  // Holds the node across the document's calls, which may drop it from the tree.
  PeaRef<CPea> keep(node);
  doc_.SetViewSelection(CDremmoralDoc::ViewRole::Outline, node);
  // Clearing the selection still reaches the document's view selection, but only a node is passed
  // on as changed.
  if (!node) return;
  doc_.OnSelectionChanged(node);
}

bool COutLineView::SelectNode(CPea* node) {
  OutlineItem* item = ItemOf(node);
  if (!item && node && node->GetParent()) {
    // Open the way down to it.
    std::vector<CPea*> chain;
    // The ancestors run from the top down. Expanding each one that already has an item fills it,
    // so the items below it may exist on the next turn of the loop.
    for (CPea* p = node->GetParent(); p; p = p->GetParent()) chain.insert(chain.begin(), p);
    for (CPea* p : chain) {
      if (OutlineItem* i = ItemOf(p)) i->setExpanded(true);
    }
    item = ItemOf(node);
  }
  // False when no item exists even after the ancestors were opened.
  if (!item) return false;
  for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setExpanded(true);
  setCurrentItem(item);
  scrollToItem(item);
  return true;
}

void COutLineView::OnUpdate(int hint, CPea* node) {
  switch (hint) {
    case kHintInitialUpdate:
      Rebuild();
      break;
    case kHintChildrenChanged: {
      // A null node stands for the root.
      OutlineItem* item = ItemOf(node ? node : doc_.root());
      if (item) {
        Refill(item);
        if (CPea* n = item->node()) SetItemLabel(item, n);
        // The top-level item repaints the whole viewport.
        if (!item->parent()) viewport()->update();
      }
      RetryPending(node);
      break;
    }
    case kHintValuesChanged:
      if (OutlineItem* item = ItemOf(node)) {
        SetItemLabel(item, node);
        FollowPending(item);
      }
      RetryPending(node);
      break;
    case kHintChildArrived:
      if (node && node->GetParent()) {
        // A child's arrival can change its parent's label.
        if (OutlineItem* item = ItemOf(node->GetParent())) SetItemLabel(item, node->GetParent());
      }
      break;
    case kHintBackground: {
      QPalette pal = palette();
      pal.setColor(QPalette::Base, frame_ ? frame_->BackgroundColour() : pal.color(QPalette::Base));
      setPalette(pal);
      break;
    }
    case kHintTextColour: {
      QPalette pal = palette();
      pal.setColor(QPalette::Text, frame_ ? frame_->TextColour() : pal.color(QPalette::Text));
      setPalette(pal);
      break;
    }
    case kHintFont:
      if (frame_) setFont(frame_->PaneFont());
      break;
    default:
      break;
  }
}

std::string COutLineView::ActiveLeafOf(QTreeWidgetItem* item) const {
  std::vector<std::string> labels;
  // Built from the shown labels, top-level first, so a renamed node changes the path that is
  // saved.
  for (QTreeWidgetItem* i = item; i; i = i->parent()) labels.insert(labels.begin(), i->text(0).toStdString());
  return EncodeActiveLeaf(labels);
}

void COutLineView::LoadOutlineState(const plat::reg::Profile& profile) {
  std::string leaf = profile.getString("OutLine", "ActiveLeaf", "/");
  // A saved path that is too long falls back to "/".
  if (leaf.size() > kMaxActiveLeaf) leaf = "/";
  activeLeaf_ = leaf;
  demo_.SetFreq(profile.getInt("OutLine", "DemoFreq", AutoDemo::kDefaultFreq));
}

bool COutLineView::SaveOutlineState(const plat::reg::Profile& profile) {
  using plat::reg::Value;
  std::vector<Value> entries;
  QTreeWidgetItem* sel = currentItem();
  // A placeholder or no current item writes no path.
  if (sel && NodeOf(sel)) entries.push_back(Value::string("ActiveLeaf", ActiveLeafOf(sel)));
  // The period has no control of its own: it is kept whenever the section is written again.
  entries.push_back(Value::dword("DemoFreq", static_cast<std::uint32_t>(demo_.freq())));
  return profile.replaceSection("OutLine", entries).ok();
}

void COutLineView::PollStep() {
  if (!demo_.on()) return;
  // When the node the demo started from has left the tree, the demo stops and the root item
  // becomes current.
  if (demo_.start() && !InTree(doc_, demo_.start())) {
    demo_.Stop();
    if (QTreeWidgetItem* root = topLevelItem(0)) setCurrentItem(root);
    return;
  }
  if (demo_.Due(doc_.clock().monotonicMs())) Step();
}

namespace {

// Lets NextInTreeOrder walk the tree's items. A placeholder is an item without a node.
struct ItemNav {
  COutLineView* view;
  QTreeWidgetItem* root() const { return view->topLevelItem(0); }
  QTreeWidgetItem* parent(QTreeWidgetItem* i) const { return i ? i->parent() : nullptr; }
  std::vector<QTreeWidgetItem*> children(QTreeWidgetItem* i) const {
    std::vector<QTreeWidgetItem*> out;
    if (!i) return out;
    for (int k = 0; k < i->childCount(); ++k) out.push_back(i->child(k));
    return out;
  }
  bool isPlaceholder(QTreeWidgetItem* i) const { return view->NodeOf(i) == nullptr; }
};

}  // namespace

void COutLineView::Step() {
  // Steps from the current item, or from the first top-level item when none is current.
  QTreeWidgetItem* at = currentItem() ? currentItem() : topLevelItem(0);
  if (!at) return;
  ItemNav nav{this};
  QTreeWidgetItem* next = NextInTreeOrder<QTreeWidgetItem*>(at, nav);
  if (!next) return;
  for (QTreeWidgetItem* p = next->parent(); p; p = p->parent()) p->setExpanded(true);
  setCurrentItem(next);
  // A folder with sub-folders is opened, so its children are there for the next steps.
  if (NodeOf(next) && AsFolder(NodeOf(next)) && AsFolder(NodeOf(next))->HasSubFolders()) next->setExpanded(true);
  demo_.Stepped(NodeOf(next));
}

void COutLineView::OnCommand(int id) {
  // While a context menu shows, its commands act on the menu's node, not on the current item.
  QTreeWidgetItem* context = contextNode_ ? ItemOf(contextNode_.get()) : currentItem();
  switch (id) {
    case kCmdExpandNode:
    case kCmdCollapseNode:
      // Expand and collapse both toggle the item.
      if (context) context->setExpanded(!context->isExpanded());
      break;
    case kCmdHideOutline:
      if (frame_) frame_->OnCommand(kCmdOutlineBar);
      break;
    case kCmdNextItem:
    case kCmdPreviousItem:
      if (QTreeWidgetItem* c = currentItem()) {
        // itemBelow and itemAbove follow the visible order, so collapsed children are skipped.
        QTreeWidgetItem* n = id == kCmdNextItem ? itemBelow(c) : itemAbove(c);
        if (n) setCurrentItem(n);
      }
      break;
    case kCmdAutoDemo:
      if (demo_.on()) {
        demo_.Stop();
      } else {
        // The demo starts from the selected node, or from the root.
        demo_.Start(SelectedNode() ? SelectedNode() : doc_.root(), doc_.clock().monotonicMs());
      }
      break;
    default:
      break;
  }
}

bool COutLineView::IsCommandEnabled(int id) const {
  QTreeWidgetItem* context = contextNode_ ? ItemOf(contextNode_.get()) : currentItem();
  // Expand is enabled only for a collapsed item and collapse only for an expanded one. All other
  // commands are enabled.
  if (id == kCmdExpandNode) return context && !context->isExpanded();
  if (id == kCmdCollapseNode) return context && context->isExpanded();
  return true;
}

bool COutLineView::IsCommandChecked(int id) const { return id == kCmdAutoDemo && demo_.on(); }

void COutLineView::ShowContextMenu(QTreeWidgetItem* item, QPoint global) {
  CPea* node = NodeOf(item);
  // Placeholders get no menu.
  if (!node || !frame_) return;
  // Set for the whole life of the menu, so OnCommand and IsCommandEnabled act on this node.
  contextNode_ = PeaRef<CPea>(node);
  // The item stands as the drop target while its menu shows.
  const QBrush oldBrush = item->background(0);
  item->setBackground(0, palette().brush(QPalette::Midlight));
  std::vector<int> menus = {141};
  frame_->TrackNodeMenu(node, menus, global, this);
  // The old background goes back only if the node still has an item once the menu closes.
  if (OutlineItem* still = ItemOf(node)) still->setBackground(0, oldBrush);
  contextNode_.reset();
}

void COutLineView::EditNodeLabel(CPea* node) {
  if (!CanEditLabel(node)) return;  // refused before the edit box opens
  if (OutlineItem* item = ItemOf(node)) {
    // With edit triggers off, this is the only way an outline label opens for editing.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    editItem(item, 0);
  }
}

void COutLineView::OnEditCommitted(QTreeWidgetItem* item, const QString& text) {
  CPea* node = NodeOf(item);
  if (!node) return;
  const std::string t = text.toStdString();
  // Unchanged text commits nothing. A refused commit beeps.
  if (t == LabelEditStart(node)) return;
  if (!CommitLabelEdit(node, t)) doc_.ui().Beep(kBeepHand);
}

void COutLineView::focusInEvent(QFocusEvent* e) {
  QTreeWidget::focusInEvent(e);
  // A popup or a dialog that closes gives the focus back: the active view did not change.
  if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason) return;
  doc_.SetActiveView(CDremmoralDoc::ViewRole::Outline);
}

void COutLineView::mousePressEvent(QMouseEvent* e) {
  // The menu opens on the press and the default handling is skipped, so a right click does not
  // change the selection.
  if (e->button() == Qt::RightButton) {
    QTreeWidgetItem* item = itemAt(e->position().toPoint());
    if (item) ShowContextMenu(item, e->globalPosition().toPoint());
    return;
  }
  PeaRef<CPea> before(SelectedNode());
  // During a left press, telling the selection waits for EndPress.
  pressing_ = e->button() == Qt::LeftButton;
  pressedSelection_ = false;
  pressedFrom_ = before;
  QTreeWidget::mousePressEvent(e);
}

void COutLineView::mouseReleaseEvent(QMouseEvent* e) {
  QTreeWidget::mouseReleaseEvent(e);
  EndPress(true);
}

void COutLineView::EndPress(bool tell) {
  // There is something to tell or undo only if the selection changed during the press.
  const bool was = pressing_ && pressedSelection_;
  pressing_ = false;
  pressedSelection_ = false;
  PeaRef<CPea> from = std::move(pressedFrom_);
  if (!was) return;
  if (tell) {
    OnSelection();
    return;
  }
  // The press became a drag: the selection goes back to where it was, and nothing was told.
  if (OutlineItem* item = ItemOf(from.get())) {
    // Blocked, so putting the old selection back tells the document nothing.
    const QSignalBlocker block(this);
    setCurrentItem(item);
  }
}

void COutLineView::contextMenuEvent(QContextMenuEvent* e) {
  // A keyboard menu opens at the bottom-left corner of the current item.
  if (e->reason() == QContextMenuEvent::Mouse) return;  // handled on the button press
  QTreeWidgetItem* item = currentItem();
  if (!item) return;
  ShowContextMenu(item, viewport()->mapToGlobal(visualItemRect(item).bottomLeft()));
}

void COutLineView::startDrag(Qt::DropActions) {
  PeaRef<CPea> node(SelectedNode());
  // The press that started the drag did not select: the list keeps its folder to drop into.
  EndPress(false);
  // Only the single selected node is dragged, with its 32-pixel image.
  if (!node || !doc_.CanDragNodes({node.get()})) return;
  NodeDrag::Start(this, {node.get()}, NodeImage(doc_.GetNodeImage(node.get()), 32));
}

void COutLineView::dragEnterEvent(QDragEnterEvent* e) {
  // Only node drags enter; whether a target takes them is checked as the drag moves.
  if (e->mimeData()->hasFormat(NodeDrag::mimeType())) {
    e->acceptProposedAction();
  } else {
    e->ignore();
  }
}

void COutLineView::dragMoveEvent(QDragMoveEvent* e) {
  QTreeWidgetItem* item = itemAt(e->position().toPoint());
  if (item && NodeDrag::Accepts(doc_, NodeOf(item))) {
    // The target becomes current without changing the selection.
    setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    e->acceptProposedAction();
  } else {
    e->ignore();
  }
}

void COutLineView::dropEvent(QDropEvent* e) {
  QTreeWidgetItem* item = itemAt(e->position().toPoint());
  CPea* target = NodeOf(item);
  if (target && NodeDrag::Accepts(doc_, target)) {
    NodeDrag::Drop(doc_, target);
    e->acceptProposedAction();
  } else {
    e->ignore();
  }
  // The dragged nodes are cleared whether or not the drop was taken.
  NodeDrag::Clear();
}

COutLineBar::COutLineBar(CDremmoralDoc& doc, CMainFrame* frame) : CSizeControlBar(QStringLiteral("Out Line"), frame) {
  setObjectName(QStringLiteral("OutLineBar"));
  view_ = new COutLineView(doc, frame, this);
  setWidget(view_);
}

void COutLineBar::OnSizedOrDocked(int cx, int cy, bool floating, int flags) {
  CSizeControlBar::OnSizedOrDocked(cx, cy, floating, flags);
  if (!widget()) return;
  // A floating bar has two-pixel margins all round. A docked bar gets one of two margin sets,
  // chosen by a bit of flags.
  if (floating) {
    setContentsMargins(2, 2, 2, 2);
  } else if (flags & 4) {
    setContentsMargins(1, 1, 1, 1);
  } else {
    setContentsMargins(1, 1, 3, 3);
  }
}

// ---- list pane ----

namespace {

class ListItem : public QListWidgetItem {
 public:
  ListItem(CDremmoralDoc& doc, NodeCache& cache, QHash<const CPea*, QListWidgetItem*>& index, CPea* node)
      : doc_(doc), cache_(cache), index_(index), node_(node) {
    if (auto* f = AsFolder(node)) doc_.WatchArray(f);
    cache_.Track(node);
    // Unlike the outline, the first item of a node keeps the index entry.
    if (node && !index_.contains(node)) index_.insert(node, this);
  }
  ~ListItem() override {
    auto it = index_.find(node_.get());
    // Only this item's own entry is erased.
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
  // An array's own name is used only when AsFolder returns the node itself.
  if (f && node == f && IsArrayType(f->nodeType())) {
    const std::string name = f->GetProperty("name", "", true);
    if (!name.empty()) return Q(name);
  }
  const CachedNode* c = cache.Find(node);
  // Empty when the cache has no entry for the node.
  return c ? Q(c->label) : QString();
}

}  // namespace

CContentView::CContentView(CDremmoralDoc& doc, CMainFrame* frame, QWidget* parent)
    : QListWidget(parent), doc_(doc), frame_(frame) {
  setViewMode(QListView::IconMode);
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setIconSize(QSize(32, 32));
  // Each item gets a 128×92 cell, and the items wrap left to right.
  setGridSize(QSize(128, 92));
  setWordWrap(true);  // a long disk label takes two lines, as in the outline it is whole
  setTextElideMode(Qt::ElideRight);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  SetUpNodeView(this, QStringLiteral("Contents"));
  setFrameShape(QFrame::Box);
  connect(this, &QListWidget::itemSelectionChanged, this, [this] { OnSelection(); });
  doc_.AddView(this);
}

CContentView::~CContentView() {
  doc_.RemoveView(this);
  // The items are deleted while items_ and doc_, which their destructors use, are still there.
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
  clear();
  // A folder that left the tree is dropped, and the root is listed instead.
  if (folder_ && !InTree(doc_, folder_.get())) folder_.reset();
  CPea* f = folder_ ? folder_.get() : doc_.root();
  auto* folder = AsFolder(f);
  if (!folder) {
    // Nothing is listed, but the empty selection is still told.
    OnSelection();
    return;
  }
  PeaRef<CPea> keep(f);
  for (CPea* child : folder->SubFolders(false)) {
    // Labels are built only for uncached children, so a child's values are asked for only once.
    if (!frame_->cache().Find(child)) (void)doc_.BuildNodeLabel(child);
    auto* item = new ListItem(doc_, frame_->cache(), items_, child);
    const CachedNode* c = frame_->cache().Find(child);
    item->setText(ListText(frame_->cache(), child));
    item->setIcon(NodeIcon(c ? c->image : 0));
    item->setToolTip(item->text());
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Each item is 8 by 4 pixels smaller than its cell.
    item->setSizeHint(gridSize() - QSize(8, 4));
    addItem(item);
  }
  // The items were replaced: what the list has selected now (nothing) is told.
  OnSelection();
  // A channel folder shows only the list pane.
  if (IsChannelType(folder->nodeType())) doc_.ui().ShowOnlyPane(SplitterPane::List);
}

void CContentView::UpdateItem(CPea* node) {
  if (QListWidgetItem* item = ItemOf(node)) {
    const CachedNode* c = frame_->cache().Find(node);
    const QString text = ListText(frame_->cache(), node);
    // The text is replaced only when it differs; the icon is always set.
    if (item->text() != text) {
      item->setText(text);
      item->setToolTip(text);
    }
    item->setIcon(NodeIcon(c ? c->image : 0));
  }
}

void CContentView::OnUpdate(int hint, CPea* node) {
  // A folder that left the tree is not touched again: the root is listed instead.
  if (folder_ && !InTree(doc_, folder_.get())) {
    folder_.reset();
    Relist();
  }
  switch (hint) {
    case kHintInitialUpdate:
      Relist();
      break;
    case kHintCurrentChanged:
      // A new folder clears the list and falls through, and the equality check below then always
      // relists.
      if (node != folder_.get()) {
        clear();
        folder_ = PeaRef<CPea>(node);
      }
      [[fallthrough]];
    case kHintChildrenChanged:
    case kHintValuesChanged: {
      CPea* current = folder_ ? folder_.get() : doc_.root();
      if (node == current || (hint == kHintCurrentChanged)) {
        Relist();
      } else {
        // A change to any other node touches only that node's item, and does nothing when the node
        // is not listed.
        UpdateItem(node);
      }
      viewport()->update();
      break;
    }
    case kHintChildArrived:
      if (node) UpdateItem(node->GetParent());
      viewport()->update();
      break;
    case kHintBackground: {
      QPalette pal = palette();
      if (frame_) pal.setColor(QPalette::Base, frame_->BackgroundColour());
      setPalette(pal);
      break;
    }
    case kHintTextColour: {
      QPalette pal = palette();
      if (frame_) pal.setColor(QPalette::Text, frame_->TextColour());
      setPalette(pal);
      break;
    }
    case kHintFont:
      if (frame_) setFont(frame_->PaneFont());
      break;
    default:
      break;
  }
}

QRect CContentView::BarRect(QListWidgetItem* item) const {
  const QRect r = visualItemRect(item);
  // A 12-pixel strip inset 4 pixels on each side and ending 2 pixels above the item's bottom. For
  // a cell at left 0, width 128 and bottom 91, the strip is x 4 to 123 and y 77 to 88.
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
  // The fill rounds down. An inner width of 118 at 50 percent fills 59 pixels.
  const int filled = inner.width() * bar.percent / 100;
  const QRect fill(inner.left(), inner.top(), filled, inner.height());
  p.fillRect(fill, QColor(0, 0, 255));
  QFont small = font();
  small.setPixelSize(10);
  p.setFont(small);
  const QString text = QStringLiteral("%1%").arg(bar.percent);
  p.save();
  // The percentage is drawn twice: white where it crosses the fill and blue over the empty part,
  // so each half of it stays readable.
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
  for (int i = 0; i < count(); ++i) {
    if (CPea* n = NodeOf(item(i))) {
      nodes.push_back(n);
      items.push_back(item(i));
    }
  }
  // The bars are worked out again on each paint from the nodes listed now.
  lastBars_ = ProgressBars(nodes);
  QPainter p(viewport());
  std::vector<QString> progress(items.size());
  for (const ProgressBar& bar : lastBars_) {
    if (!bar.draw) continue;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // A bar belongs to the first listed item whose node, or whose shortcut's target, is the
      // bar's node.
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
  if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason) return;
  doc_.SetActiveView(CDremmoralDoc::ViewRole::List);
  // Reached by the keys, the first item is selected; a click selects what it hits itself.
  if (e->reason() != Qt::MouseFocusReason && selectedItems().isEmpty() && count() > 0) {
    setCurrentItem(item(0));
  }
}

void CContentView::OnSelection() {
  doc_.SetViewSelection(CDremmoralDoc::ViewRole::List, SelectedNode());
}

void CContentView::mouseDoubleClickEvent(QMouseEvent* e) {
  QListWidgetItem* item = itemAt(e->position().toPoint());
  if (CPea* node = NodeOf(item)) {
    // Held counted while the outline selects the shortcut's target, or the node itself.
    PeaRef<CPea> keep(ResolveShortCut(node));
    doc_.ui().SelectInOutline(keep.get());
    return;
  }
  // A double click on empty space keeps the default handling.
  QListWidget::mouseDoubleClickEvent(e);
}

void CContentView::ShowContextMenu(QPoint viewportPos, QPoint global) {
  // The menu opens with nothing selected. Empty space gives the menu of the listed folder, or of
  // the root when there is none or it has left the tree.
  clearSelection();
  QListWidgetItem* item = itemAt(viewportPos);
  CPea* node = NodeOf(item);
  if (!node) {
    if (folder_ && !InTree(doc_, folder_.get())) folder_.reset();
    node = folder_ ? folder_.get() : doc_.root();
  }
  // The item becomes current without being selected.
  if (item) setCurrentItem(item, QItemSelectionModel::NoUpdate);
  if (frame_ && node) frame_->TrackNodeMenu(node, {140}, global, this);
}

void CContentView::contextMenuEvent(QContextMenuEvent* e) {
  QPoint pos = e->pos();
  if (e->reason() != QContextMenuEvent::Mouse) {
    QListWidgetItem* c = currentItem();
    // A keyboard menu opens at the centre of the current item, or at (1, 1) when there is none.
    pos = c ? visualItemRect(c).center() : QPoint(1, 1);
  } else {
    pos = viewport()->mapFromGlobal(e->globalPos());
  }
  ShowContextMenu(pos, viewport()->mapToGlobal(pos));
}

void CContentView::startDrag(Qt::DropActions) {
  std::vector<CPea*> nodes;
  for (QListWidgetItem* i : selectedItems()) {
    if (CPea* n = NodeOf(i)) nodes.push_back(n);
  }
  if (nodes.empty() || !doc_.CanDragNodes(nodes)) return;
  // One node drags its own 32-pixel image, and several drag a shared icon.
  QPixmap image = nodes.size() == 1 ? NodeImage(doc_.GetNodeImage(nodes.front()), 32) : MultiDragIcon();
  NodeDrag::Start(this, nodes, image);
}

CPea* CContentView::DropTarget(QPoint pos) {
  QListWidgetItem* item = itemAt(pos);
  CPea* node = NodeOf(item);
  // Empty space drops into the listed folder, or into the root.
  return node ? node : (folder_ ? folder_.get() : doc_.root());
}

void CContentView::ClearDropHighlight() {
  // The highlighted item is found again by its node: a relist may have replaced it meanwhile.
  if (QListWidgetItem* item = ItemOf(dropNode_.get())) item->setBackground(QBrush());
  dropNode_.reset();
}

void CContentView::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasFormat(NodeDrag::mimeType())) {
    e->acceptProposedAction();
  } else {
    e->ignore();
  }
}

void CContentView::dragMoveEvent(QDragMoveEvent* e) {
  const QPoint pos = e->position().toPoint();
  CPea* target = DropTarget(pos);
  QListWidgetItem* item = itemAt(pos);
  ClearDropHighlight();
  // The highlight is cleared on each move and set again only on an item that accepts. Empty space
  // can accept with nothing highlighted.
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
  CPea* target = DropTarget(e->position().toPoint());
  ClearDropHighlight();
  if (target && NodeDrag::Accepts(doc_, target)) {
    NodeDrag::Drop(doc_, target);
    e->acceptProposedAction();
  } else {
    e->ignore();
  }
  NodeDrag::Clear();
}

// ---- dragging ----

namespace {

std::vector<PeaRef<CPea>>& Dragged() {
  // Counted references keep the dragged nodes alive until the drag ends.
  static std::vector<PeaRef<CPea>> nodes;
  return nodes;
}

}  // namespace

void NodeDrag::Begin(const std::vector<CPea*>& nodes) {
  // Each drag replaces the nodes of the one before.
  Dragged().clear();
  for (CPea* n : nodes) Dragged().emplace_back(n);
}

void NodeDrag::Start(QWidget* source, const std::vector<CPea*>& nodes, const QPixmap& image) {
  Begin(nodes);
  auto* drag = new QDrag(source);
  auto* mime = new QMimeData;
  // The payload carries only the node count, as decimal text.
  mime->setData(mimeType(), QByteArray::number(static_cast<qulonglong>(nodes.size())));
  drag->setMimeData(mime);
  drag->setPixmap(image);
  drag->setHotSpot(QPoint(8, 8));
  // exec returns only when the drag ends, and the nodes are cleared after it.
  drag->exec(Qt::MoveAction);
  Clear();
}

const std::vector<PeaRef<CPea>>& NodeDrag::nodes() { return Dragged(); }

std::vector<CPea*> NodeDrag::raw() {
  std::vector<CPea*> out;
  for (const auto& r : Dragged()) out.push_back(r.get());
  return out;
}

void NodeDrag::Clear() { Dragged().clear(); }

}  // namespace kelm::console::ui
