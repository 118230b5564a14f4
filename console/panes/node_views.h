#pragma once
// What the outline and the list pane share: their drag and drop and accessible name.
#include <QAbstractItemView>
#include <QString>

#include "console/core/document.h"

namespace kelm::console::ui {

// The outline and the list pane drag nodes to and from each other, and name themselves to
// assistive technology.
void SetUpNodeView(QAbstractItemView* view, const QString& name);

}  // namespace kelm::console::ui
