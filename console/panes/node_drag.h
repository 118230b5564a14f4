#pragma once
// Dragging nodes between the panes.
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
};

}  // namespace kelm::console::ui
