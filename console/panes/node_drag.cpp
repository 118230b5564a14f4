/*
 * Keeps the dragged nodes in one shared list while the Qt drag carries only their count as a
 * token. Start fills the list and runs the drag, Finish drops the list on an accepted target, and
 * both empty it at the end.
 */
#include "console/panes/node_drag.h"

#include <QDrag>
#include <QMimeData>

namespace kelm::console::ui {

namespace {

// A function-local static, made on first use and shared by every pane.
std::vector<PeaRef<CPea>>& Dragged() {
  static std::vector<PeaRef<CPea>> nodes;
  return nodes;
}

}  // namespace

void NodeDrag::Begin(const std::vector<CPea*>& nodes) {
  Dragged().clear();
  for (CPea* n : nodes) Dragged().emplace_back(n);
}

void NodeDrag::Start(QWidget* source, const std::vector<CPea*>& nodes, const QPixmap& image) {
  Begin(nodes);
  auto* drag = new QDrag(source);
  auto* mime = new QMimeData;
  // Receivers read the nodes from the shared list, not from this data.
  mime->setData(mimeType(), QByteArray::number(static_cast<qulonglong>(nodes.size())));
  drag->setMimeData(mime);
  drag->setPixmap(image);
  drag->setHotSpot(QPoint(8, 8));
  // exec runs the drag to its end, so the drop handlers use the list before Clear below empties
  // it.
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

void NodeDrag::Enter(QDragEnterEvent* e) {
  if (e->mimeData()->hasFormat(mimeType())) {
    e->acceptProposedAction();
  } else {
    e->ignore();
  }
}

void NodeDrag::Finish(CDremmoralDoc& doc, CPea* target, QDropEvent* e) {
  if (target && Accepts(doc, target)) {
    Drop(doc, target);
    e->acceptProposedAction();
  } else {
    e->ignore();
  }
  Clear();
}

}  // namespace kelm::console::ui
