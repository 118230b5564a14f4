#pragma once
// What the outline and the list pane share: whether a node is still listed in the tree, and
// their drag and drop and accessible name.
#include <QAbstractItemView>
#include <QString>

#include "console/core/document.h"

namespace kelm::console::ui {

// Whether a node is still in the document's tree.
bool InTree(CDremmoralDoc& doc, CPea* node);

// The outline and the list pane drag nodes to and from each other, and name themselves to
// assistive technology.
void SetUpNodeView(QAbstractItemView* view, const QString& name);

}  // namespace kelm::console::ui
