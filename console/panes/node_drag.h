#pragma once
// Dragging nodes between the panes.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPixmap>
#include <QWidget>
#include <vector>

#include "console/core/document.h"

namespace kelm::console::ui {

// Dragging nodes between the panes: the dragged nodes stay counted here, the drag carries a token.
class NodeDrag {
 public:
  static const char* mimeType() { return "application/x-kelm-nodes"; }
  static void Start(QWidget* source, const std::vector<CPea*>& nodes, const QPixmap& image);
  // The nodes a drag carries, held until Clear (Start sets them itself).
  static void Begin(const std::vector<CPea*>& nodes);
  static const std::vector<PeaRef<CPea>>& nodes();
  static std::vector<CPea*> raw();
  static void Clear();
  static bool Accepts(CDremmoralDoc& doc, CPea* target) { return doc.CanDropOn(raw(), target); }
  static void Drop(CDremmoralDoc& doc, CPea* target) { doc.DropOn(raw(), target); }
  // A drag that carries nodes is taken in; any other is refused.
  static void Enter(QDragEnterEvent* e);
  // The drop ends the drag: on a target that takes the nodes they are dropped; they are released.
  static void Finish(CDremmoralDoc& doc, CPea* target, QDropEvent* e);
};

}  // namespace kelm::console::ui
