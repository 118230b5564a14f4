#include "console/panes/node_views.h"

namespace kelm::console::ui {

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

// The outline and the list pane drag nodes to and from each other, and name themselves to
// assistive technology.
void SetUpNodeView(QAbstractItemView* view, const QString& name) {
  view->setDragEnabled(true);
  view->setAcceptDrops(true);
  view->setDropIndicatorShown(false);
  view->setDragDropMode(QAbstractItemView::DragDrop);
  view->setAccessibleName(name);
}

}  // namespace kelm::console::ui
