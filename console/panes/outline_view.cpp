#include "console/panes/outline_view.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>
#include <unordered_set>

#include "console/forms/kit.h"
#include "console/art/art.h"
#include "console/core/strings.h"
#include "console/panes/node_drag.h"
#include "console/panes/node_views.h"

namespace kelm::console::ui {

OutlineItem::OutlineItem(COutLineView* owner, CPea* node) : view_(owner), node_(node) {
  if (node) {
    view_->items_.insert(node, this);
    if (auto* f = AsFolder(node)) view_->doc_.WatchArray(f);
    if (view_->host_) view_->host_->cache().Track(node);
  }
}

OutlineItem::~OutlineItem() {
  // Children first, while this item still stands.
  while (childCount() > 0) delete takeChild(0);
  if (CPea* n = node_.get()) {
    auto it = view_->items_.find(n);
    if (it != view_->items_.end() && it.value() == this) {
      view_->items_.erase(it);
      view_->ask_.Forget(n);
    }
    if (auto* f = AsFolder(n)) view_->doc_.UnwatchArray(f);
    if (view_->host_) view_->host_->cache().Untrack(n);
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

COutLineView::COutLineView(CDremmoralDoc& doc, PaneHost* host, QWidget* parent)
    : QTreeWidget(parent),
      doc_(doc),
      host_(host),
      ask_(this, doc, [this] { return ShownNodes(); }, [this](CPea* n) { return ItemOf(n) != nullptr; }) {
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  SetUpNodeView(this, QStringLiteral("Outline"));
  setIconSize(QSize(16, 16));
  // Sized here, not by the header: sizing to contents measures every label on any change of one.
  header()->setSectionResizeMode(QHeaderView::Fixed);
  header()->setStretchLastSection(false);
  for (auto rows : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(model(), rows, this, [this] { FitColumnLater(); });
  }
  connect(model(), &QAbstractItemModel::modelReset, this, [this] { FitColumnLater(); });
  connect(model(), &QAbstractItemModel::layoutChanged, this, [this] { FitColumnLater(); });
  connect(this, &QTreeWidget::itemCollapsed, this, [this] { FitColumnLater(); });
  setItemDelegate(new LabelDelegate(this, [this](QTreeWidgetItem* item, const QString& text) {
    OnEditCommitted(item, text);
  }));
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    FitColumnLater();
    Refill(item);
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ask_.Later(); });
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelection(); });
  doc_.AddView(this);
  // The outline's own commands: they act on its items.
  std::vector<Command> own;
  for (int id : {kCmdExpandNode, kCmdCollapseNode, kCmdAutoDemo, kCmdNextItem, kCmdPreviousItem, kCmdHideOutline}) {
    Command c{id, false, [this, id](CPea*) { return IsCommandEnabled(id); }, {}, [this, id](CPea*) { OnCommand(id); }};
    if (id == kCmdAutoDemo) {
      c.checkable = true;
      c.checked = [this] { return demo_.on(); };
    }
    own.push_back(std::move(c));
  }
  commands_ = doc_.commands().Register(std::move(own));
}

COutLineView::~COutLineView() {
  doc_.RemoveView(this);
  clear();
  // The model goes with the widget, after this part of it.
  disconnect(model(), nullptr, this, nullptr);
}

CPea* COutLineView::NodeOf(QTreeWidgetItem* item) const {
  auto* o = dynamic_cast<OutlineItem*>(item);
  return o ? o->node() : nullptr;
}

OutlineItem* COutLineView::ItemOf(CPea* node) const { return node ? items_.value(node, nullptr) : nullptr; }

CPea* COutLineView::SelectedNode() const {
  const auto sel = selectedItems();
  return sel.isEmpty() ? nullptr : NodeOf(sel.front());
}

namespace {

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
  if (bar && !bar->isFloating() && !controls::isHorzDock(bar->model().side)) {
    hint.setWidth(std::max(hint.width(), bar->model().vertDockSize.width()));
  }
  return hint;
}

int COutLineView::LabelWidth(QTreeWidgetItem* item) const {
  if (!item || item->treeWidget() != this) return 0;
  int level = rootIsDecorated() ? 1 : 0;
  for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) {
    if (!p->isExpanded()) return 0;  // not shown
    ++level;
  }
  return sizeHintForIndex(indexFromItem(item)).width() + level * indentation();
}

void COutLineView::FitColumnLater() {
  if (fitPending_) return;
  fitPending_ = true;
  QTimer::singleShot(0, this, [this] {
    fitPending_ = false;
    resizeColumnToContents(0);
  });
}

void COutLineView::resizeEvent(QResizeEvent* e) {
  QTreeWidget::resizeEvent(e);
  ask_.Later();
}

void COutLineView::changeEvent(QEvent* e) {
  QTreeWidget::changeEvent(e);
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) FitColumnLater();
}

void COutLineView::SetItemLabel(QTreeWidgetItem* item, CPea* node) {
  if (!item || !node) return;
  const CachedNode* c = host_ ? host_->cache().Find(node) : nullptr;
  const QString text = Q(c ? c->label : doc_.BuildNodeLabel(node).text);
  const int image = c ? c->image : doc_.GetNodeImage(node);
  if (item->text(0) == text && item->data(0, kImageRole) == QVariant(image)) return;
  const int before = LabelWidth(item);
  if (item->text(0) != text) item->setText(0, text);
  SetItemImage(item, image);
  const int after = LabelWidth(item);
  const int column = columnWidth(0);
  if (after > column) {
    setColumnWidth(0, after);
  } else if (after < before && before >= column) {
    FitColumnLater();  // it may have been the widest
  }
}

void COutLineView::RefreshItem(CPea* node) {
  if (OutlineItem* item = ItemOf(node)) SetItemLabel(item, node);
}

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

QTreeWidgetItem* COutLineView::MakeItem(CPea* node, bool askNow) {
  // A new item's values are asked for once, as its label is first built, or, among the children
  // of a folder too large for one slice, once it shows; the cache shows them as they arrive.
  if (askNow) {
    (void)doc_.BuildNodeLabel(node);
    ask_.Known(node);
  } else {
    ask_.Later();
  }
  auto* item = new OutlineItem(this, node);
  SetItemLabel(item, node);
  auto* f = AsFolder(node);
  if (f && f->HasSubFolders()) AddPlaceholder(item);
  return item;
}

void COutLineView::Refill(QTreeWidgetItem* item) {
  if (!item || rebuilding_) return;
  if (std::find(refilling_.begin(), refilling_.end(), item) != refilling_.end()) return;
  CPea* raw = NodeOf(item);
  auto* folder = AsFolder(raw);
  if (!folder) return;
  refilling_.push_back(item);
  PeaRef<CPea> keep(raw);
  std::vector<CPea*> subs = folder->SubFolders(true);
  // The item may have gone while the folder was asked (a nested reply pruned it).
  auto guard = std::find(refilling_.begin(), refilling_.end(), item);
  const bool alive = ItemOf(raw) == item && doc_.IsInTree(raw);
  if (guard != refilling_.end()) refilling_.erase(guard);
  if (!alive) return;
  // A fill of this item still under way starts over from what the item shows now.
  for (const auto& f : fills_) {
    if (f->node.get() == raw) f->over = true;
  }
  fills_.erase(std::remove_if(fills_.begin(), fills_.end(), [](const auto& f) { return f->over; }), fills_.end());
  std::vector<CPea*> existing;
  existing.reserve(static_cast<std::size_t>(item->childCount()));
  for (int i = 0; i < item->childCount(); ++i) existing.push_back(NodeOf(item->child(i)));
  const RefillPlan plan = PlanRefill(existing, subs, WantsPlaceholder(folder));
  // What goes from under the selection leaves its parent selected: left to the tree, a neighbour
  // would be, and the next command would act on a node nobody chose.
  for (QTreeWidgetItem* at = currentItem(); at; at = at->parent()) {
    if (at->parent() != item) continue;
    const int index = item->indexOfChild(at);
    const bool goes = std::find(plan.remove.begin(), plan.remove.end(), static_cast<std::size_t>(index)) != plan.remove.end();
    if (goes) setCurrentItem(item);
    break;
  }
  // A few items that go are taken out one by one (each removal searches the children); many, or
  // kept items in another order, make one pass that rebuilds the children's list.
  constexpr std::size_t kRemovedOneByOne = 16;
  if (plan.remove.size() > kRemovedOneByOne || !std::is_sorted(plan.keep.begin(), plan.keep.end())) {
    std::vector<CPea*> kept;
    kept.reserve(plan.keep.size());
    for (std::size_t i : plan.keep) kept.push_back(existing[i]);
    RebuildChildList(item, kept);
  } else {
    std::vector<QTreeWidgetItem*> doomed;
    for (std::size_t i : plan.remove) doomed.push_back(item->child(static_cast<int>(i)));
    for (QTreeWidgetItem* d : doomed) delete d;
  }
  // The kept items now stand in order; the new ones go in between, a slice at a time.
  auto fill = std::make_shared<Fill>();
  fill->node = PeaRef<CPea>(raw);
  fill->order.reserve(plan.order.size());
  for (CPea* node : plan.order) fill->order.emplace_back(node);
  fill->placeholder = plan.placeholderOnly;
  if (FillSlice(item, *fill)) return;
  fills_.push_back(std::move(fill));
  if (fillPending_) return;
  fillPending_ = true;
  QTimer::singleShot(0, this, [this] { ContinueFills(); });
}

bool COutLineView::FillSlice(QTreeWidgetItem* item, Fill& fill) {
  CPea* folder = fill.node.get();
  std::size_t budget = kItemsPerSlice;
  while (fill.next < fill.order.size() && budget > 0) {
    QTreeWidgetItem* child = fill.at < item->childCount() ? item->child(fill.at) : nullptr;
    CPea* shown = child ? NodeOf(child) : nullptr;
    if (shown && shown == fill.order[fill.next].get()) {
      // Kept: its label is only compared (an unchanged one is not measured).
      SetItemLabel(child, shown);
      ++fill.at;
      ++fill.next;
      continue;
    }
    // A run of sub-folders without items goes in at once, before the next kept item.
    QList<QTreeWidgetItem*> run;
    while (fill.next < fill.order.size() && budget > 0) {
      CPea* node = fill.order[fill.next].get();
      if (shown && node == shown) break;
      ++fill.next;
      // Pruned since the listing: it gets no item.
      if (node->GetParent() != folder) continue;
      run.append(MakeItem(node, fill.order.size() <= kItemsPerSlice));
      --budget;
    }
    item->insertChildren(fill.at, run);
    fill.at += static_cast<int>(run.size());
  }
  if (fill.next < fill.order.size()) return false;
  fill.over = true;
  if (fill.placeholder) AddPlaceholder(item);
  FollowPending(item);
  // The array the agent made for a new array just sent.
  if (CPea* made = doc_.TakeCreatedArray(folder)) SelectNode(made);
  return true;
}

std::vector<CPea*> COutLineView::ShownNodes() const {
  std::vector<CPea*> out;
  const int bottom = viewport()->height();
  for (QTreeWidgetItem* i = itemAt(1, 1); i && visualItemRect(i).top() <= bottom; i = itemBelow(i)) {
    out.push_back(NodeOf(i));
  }
  return out;
}

void COutLineView::ContinueFills() {
  fillPending_ = false;
  // A slice may run hints that start a fill over: each is looked at as it stands.
  const std::vector<std::shared_ptr<Fill>> now = fills_;
  for (const auto& f : now) {
    if (f->over) continue;
    OutlineItem* item = ItemOf(f->node.get());
    if (!item || !doc_.IsInTree(f->node.get())) {
      f->over = true;
      continue;
    }
    (void)FillSlice(item, *f);
  }
  fills_.erase(std::remove_if(fills_.begin(), fills_.end(), [](const auto& f) { return f->over; }), fills_.end());
  if (fills_.empty() || fillPending_) return;
  fillPending_ = true;
  QTimer::singleShot(0, this, [this] { ContinueFills(); });
}

void COutLineView::RebuildChildList(QTreeWidgetItem* item, const std::vector<CPea*>& order) {
  const std::unordered_set<const CPea*> kept(order.begin(), order.end());
  auto stays = [&](QTreeWidgetItem* child) { return kept.count(NodeOf(child)) != 0; };
  // What is open below the kept items, and the current item when it is not going, come back.
  std::vector<QTreeWidgetItem*> expanded;
  std::vector<QTreeWidgetItem*> walk;
  for (int i = 0; i < item->childCount(); ++i) {
    if (stays(item->child(i))) walk.push_back(item->child(i));
  }
  while (!walk.empty()) {
    QTreeWidgetItem* i = walk.back();
    walk.pop_back();
    if (!i->isExpanded()) continue;
    expanded.push_back(i);
    for (int k = 0; k < i->childCount(); ++k) walk.push_back(i->child(k));
  }
  QTreeWidgetItem* current = currentItem();
  for (QTreeWidgetItem* c = current; c; c = c->parent()) {
    if (c->parent() == item) {
      if (!stays(c)) current = nullptr;
      break;
    }
  }
  QTreeWidgetItem* before = currentItem();
  {
    const QSignalBlocker block(this);
    QList<QTreeWidgetItem*> children = item->takeChildren();
    QHash<const CPea*, QTreeWidgetItem*> byNode;
    for (QTreeWidgetItem* child : children) {
      if (stays(child)) {
        byNode.insert(NodeOf(child), child);
      } else {
        delete child;
      }
    }
    QList<QTreeWidgetItem*> ordered;
    ordered.reserve(static_cast<qsizetype>(order.size()));
    for (CPea* node : order) {
      if (QTreeWidgetItem* child = byNode.value(node)) ordered.append(child);
    }
    item->addChildren(ordered);
    for (QTreeWidgetItem* e : expanded) e->setExpanded(true);
    if (current) setCurrentItem(current);
  }
  // The current item went with the items that went: what is current now is told.
  if (current != before) OnSelection();
}

void COutLineView::Rebuild() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  rebuilding_ = true;
  clear();
  items_.clear();
  CPea* root = doc_.root();
  if (!root) {
    AddPlaceholder(nullptr);
    rebuilding_ = false;
    QApplication::restoreOverrideCursor();
    return;
  }
  auto* item = new OutlineItem(this, root);
  SetItemLabel(item, root);
  addTopLevelItem(item);
  AddPlaceholder(item);
  rebuilding_ = false;
  item->setExpanded(true);
  Refill(item);
  // The remembered path: the first component names the root.
  pending_ = ActiveLeafBelowRoot(activeLeaf_);
  pendingFrom_ = PeaRef<CPea>(root);
  userSelected_ = false;
  setCurrentItem(item);
  FollowPending(item);
  QApplication::restoreOverrideCursor();
}

void COutLineView::FollowPending(QTreeWidgetItem* from) {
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
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(matched));
  pendingFrom_ = PeaRef<CPea>(NodeOf(reached));
  if (matched > 0) {
    for (QTreeWidgetItem* p = reached->parent(); p; p = p->parent()) p->setExpanded(true);
    const bool keepPending = !pending_.empty();
    setCurrentItem(reached);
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
  if (!rebuilding_ && node && hasFocus()) userSelected_ = true;
  if (pressing_) {
    // A press that becomes a drag selects nothing: what it selected is told on the release.
    pressedSelection_ = true;
    return;
  }
  PeaRef<CPea> keep(node);
  doc_.SetViewSelection(CDremmoralDoc::ViewRole::Outline, node);
  if (node) doc_.OnSelectionChanged(node);
  emit nodeSelected(node);
}

bool COutLineView::SelectNode(CPea* node) {
  OutlineItem* item = ItemOf(node);
  if (!item && node && node->GetParent()) {
    // Open the way down to it.
    std::vector<CPea*> chain;
    for (CPea* p = node->GetParent(); p; p = p->GetParent()) chain.insert(chain.begin(), p);
    for (CPea* p : chain) {
      if (OutlineItem* i = ItemOf(p)) i->setExpanded(true);
    }
    item = ItemOf(node);
  }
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
      OutlineItem* item = ItemOf(node ? node : doc_.root());
      if (item) {
        Refill(item);
        if (CPea* n = item->node()) SetItemLabel(item, n);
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
        if (OutlineItem* item = ItemOf(node->GetParent())) SetItemLabel(item, node->GetParent());
      }
      break;
    case kHintBackground: {
      QPalette pal = palette();
      pal.setColor(QPalette::Base, host_ ? host_->BackgroundColour() : pal.color(QPalette::Base));
      setPalette(pal);
      break;
    }
    case kHintTextColour: {
      QPalette pal = palette();
      pal.setColor(QPalette::Text, host_ ? host_->TextColour() : pal.color(QPalette::Text));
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

std::string COutLineView::ActiveLeafOf(QTreeWidgetItem* item) const {
  std::vector<std::string> labels;
  for (QTreeWidgetItem* i = item; i; i = i->parent()) labels.insert(labels.begin(), i->text(0).toStdString());
  return EncodeActiveLeaf(labels);
}

void COutLineView::LoadOutlineState(const plat::reg::Profile& profile) {
  std::string leaf = profile.getString("OutLine", "ActiveLeaf", "/");
  if (leaf.size() > kMaxActiveLeaf) leaf = "/";
  activeLeaf_ = leaf;
  demo_.SetFreq(profile.getInt("OutLine", "DemoFreq", AutoDemo::kDefaultFreq));
}

bool COutLineView::SaveOutlineState(const plat::reg::Profile& profile) {
  using plat::reg::Value;
  std::vector<Value> entries;
  QTreeWidgetItem* sel = currentItem();
  if (sel && NodeOf(sel)) entries.push_back(Value::string("ActiveLeaf", ActiveLeafOf(sel)));
  // The period has no control of its own: it is kept whenever the section is written again.
  entries.push_back(Value::dword("DemoFreq", static_cast<std::uint32_t>(demo_.freq())));
  return profile.replaceSection("OutLine", entries).ok();
}

void COutLineView::PollStep() {
  if (!demo_.on()) return;
  if (demo_.start() && !doc_.IsInTree(demo_.start())) {
    demo_.Stop();
    if (QTreeWidgetItem* root = topLevelItem(0)) setCurrentItem(root);
    return;
  }
  if (demo_.Due(doc_.clock().monotonicMs())) Step();
}

namespace {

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
  QTreeWidgetItem* at = currentItem() ? currentItem() : topLevelItem(0);
  if (!at) return;
  ItemNav nav{this};
  QTreeWidgetItem* next = NextInTreeOrder<QTreeWidgetItem*>(at, nav);
  if (!next) return;
  for (QTreeWidgetItem* p = next->parent(); p; p = p->parent()) p->setExpanded(true);
  setCurrentItem(next);
  if (NodeOf(next) && AsFolder(NodeOf(next)) && AsFolder(NodeOf(next))->HasSubFolders()) next->setExpanded(true);
  demo_.Stepped(NodeOf(next));
}

void COutLineView::OnCommand(int id) {
  QTreeWidgetItem* context = contextNode_ ? ItemOf(contextNode_.get()) : currentItem();
  switch (id) {
    case kCmdExpandNode:
    case kCmdCollapseNode:
      if (context) context->setExpanded(!context->isExpanded());
      break;
    case kCmdHideOutline:
      emit hideRequested();
      break;
    case kCmdNextItem:
    case kCmdPreviousItem:
      if (QTreeWidgetItem* c = currentItem()) {
        QTreeWidgetItem* n = id == kCmdNextItem ? itemBelow(c) : itemAbove(c);
        if (n) setCurrentItem(n);
      }
      break;
    case kCmdAutoDemo:
      if (demo_.on()) {
        demo_.Stop();
      } else {
        demo_.Start(SelectedNode() ? SelectedNode() : doc_.root(), doc_.clock().monotonicMs());
      }
      break;
    default:
      break;
  }
}

bool COutLineView::IsCommandEnabled(int id) const {
  QTreeWidgetItem* context = contextNode_ ? ItemOf(contextNode_.get()) : currentItem();
  if (id == kCmdExpandNode) return context && !context->isExpanded();
  if (id == kCmdCollapseNode) return context && context->isExpanded();
  return true;
}


void COutLineView::ShowContextMenu(QTreeWidgetItem* item, QPoint global) {
  CPea* node = NodeOf(item);
  if (!node) return;
  contextNode_ = PeaRef<CPea>(node);
  // The item stands as the drop target while its menu shows.
  const QBrush oldBrush = item->background(0);
  item->setBackground(0, palette().brush(QPalette::Midlight));
  emit nodeMenuRequested(node, global);
  if (OutlineItem* still = ItemOf(node)) still->setBackground(0, oldBrush);
  contextNode_.reset();
}

void COutLineView::EditNodeLabel(CPea* node) {
  if (!CanEditLabel(node)) return;  // refused before the edit box opens
  if (OutlineItem* item = ItemOf(node)) {
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    editItem(item, 0);
  }
}

void COutLineView::OnEditCommitted(QTreeWidgetItem* item, const QString& text) {
  CPea* node = NodeOf(item);
  if (!node) return;
  const std::string t = text.toStdString();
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
  if (e->button() == Qt::RightButton) {
    QTreeWidgetItem* item = itemAt(e->position().toPoint());
    if (item) ShowContextMenu(item, e->globalPosition().toPoint());
    return;
  }
  PeaRef<CPea> before(SelectedNode());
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
    const QSignalBlocker block(this);
    setCurrentItem(item);
  }
}

void COutLineView::contextMenuEvent(QContextMenuEvent* e) {
  if (e->reason() == QContextMenuEvent::Mouse) return;  // handled on the button press
  QTreeWidgetItem* item = currentItem();
  if (!item) return;
  ShowContextMenu(item, viewport()->mapToGlobal(visualItemRect(item).bottomLeft()));
}

void COutLineView::startDrag(Qt::DropActions) {
  PeaRef<CPea> node(SelectedNode());
  // The press that started the drag did not select: the list keeps its folder to drop into.
  EndPress(false);
  if (!node || !doc_.CanDragNodes({node.get()})) return;
  NodeDrag::Start(this, {node.get()}, NodeImage(doc_.GetNodeImage(node.get()), 32));
}

void COutLineView::dragEnterEvent(QDragEnterEvent* e) { NodeDrag::Enter(e); }

void COutLineView::dragMoveEvent(QDragMoveEvent* e) {
  QTreeWidgetItem* item = itemAt(e->position().toPoint());
  if (item && NodeDrag::Accepts(doc_, NodeOf(item))) {
    setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    e->acceptProposedAction();
  } else {
    e->ignore();
  }
}

void COutLineView::dropEvent(QDropEvent* e) { NodeDrag::Finish(doc_, NodeOf(itemAt(e->position().toPoint())), e); }

COutLineBar::COutLineBar(CDremmoralDoc& doc, PaneHost* host, QWidget* parent)
    : CSizeControlBar(QStringLiteral("Out Line"), parent) {
  setObjectName(QStringLiteral("OutLineBar"));
  view_ = new COutLineView(doc, host, this);
  setWidget(view_);
}

void COutLineBar::OnSizedOrDocked(int cx, int cy, bool floating, int flags) {
  CSizeControlBar::OnSizedOrDocked(cx, cy, floating, flags);
  if (!widget()) return;
  if (floating) {
    setContentsMargins(2, 2, 2, 2);
  } else if (flags & 4) {
    setContentsMargins(1, 1, 1, 1);
  } else {
    setContentsMargins(1, 1, 3, 3);
  }
}

}  // namespace kelm::console::ui
