#pragma once
// What the outline and the list pane ask of the window that holds them: the node cache they show
// and the colours and font the administrator chose for them.
#include <QColor>
#include <QFont>

#include "console/core/node_cache.h"

namespace kelm::console::ui {

class PaneHost {
 public:
  virtual ~PaneHost() = default;
  virtual NodeCache& cache() = 0;
  virtual QColor BackgroundColour() const = 0;
  virtual QColor TextColour() const = 0;
  virtual QFont PaneFont() const = 0;
};

}  // namespace kelm::console::ui
