#include "console/panes/node_views.h"

#include <QTimer>

namespace kelm::console::ui {

// The outline and the list pane drag nodes to and from each other, and name themselves to
// assistive technology.
void SetUpNodeView(QAbstractItemView* view, const QString& name) {
  view->setDragEnabled(true);
  view->setAcceptDrops(true);
  view->setDropIndicatorShown(false);
  view->setDragDropMode(QAbstractItemView::DragDrop);
  view->setAccessibleName(name);
}

AskOnShow::AskOnShow(QObject* view, CDremmoralDoc& doc, std::function<std::vector<CPea*>()> shown,
                     std::function<bool(CPea*)> stillShown)
    : view_(view), doc_(doc), shown_(std::move(shown)), stillShown_(std::move(stillShown)) {}

void AskOnShow::Later() {
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, view_, [this] { Ask(); });
}

void AskOnShow::Ask() {
  pending_ = false;
  std::vector<PeaRef<CPea>> fresh;
  for (CPea* node : shown_()) {
    if (node && asked_.insert(node).second) fresh.emplace_back(node);
  }
  // Asking may prune nodes and their items: each is looked at again.
  for (const PeaRef<CPea>& node : fresh) {
    if (stillShown_(node.get()) && doc_.IsInTree(node.get())) (void)doc_.BuildNodeLabel(node.get());
  }
}

}  // namespace kelm::console::ui
