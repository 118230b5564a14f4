#include "console/panes/node_views.h"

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

}  // namespace kelm::console::ui
