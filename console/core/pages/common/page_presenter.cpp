/*
 * Keeps the shown node counted through PeaRef and tells observers after each change. The tree
 * check is made by the document.
 */
#include "console/core/pages/common/page_presenter.h"

#include "console/core/document.h"
#include "console/core/virtual_folder.h"

namespace kelm::console {

CVirtualFolder* PagePresenter::GetFolder() const { return AsFolder(node_.get()); }

void PagePresenter::ShowNode(CPea* node) {
  // The previous node stays counted until this function returns, so it outlives both OnShowNode
  // and Changed.
  PeaRef<CPea> previous = std::move(node_);
  node_ = PeaRef<CPea>(node);
  OnShowNode();
  Changed();
}

bool PagePresenter::NodeInTree() const { return document_.IsInTree(node_.get()); }

}  // namespace kelm::console
