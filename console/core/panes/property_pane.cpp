/*
 * Picks which page presenter shows a tree node in the property pane, and keeps that page in step
 * with document hints and the periodic poll. ChoosePage maps a node's type to a page id, and sends
 * sensors under an enclosure to the enclosure's page. SelectPropertyForm sets the splitter layout,
 * makes the page from its factory on first use, hides the previous page and shows the new one,
 * then fires onPageShown and onNodeShown. OnUpdate routes hints to the shown page, and OnPoll
 * refreshes it or clears the pane once its node has left the tree.
 */
#include "console/core/panes/property_pane.h"

#include "console/core/virtual_folder.h"

namespace kelm::console {

namespace {

// These node types are left out of the layout switch in SelectPropertyForm.
bool IsChannelLike(int t) { return t == kNodeChannel || t == kNodeUserAccounts || t == kNodeIdeChannel; }

}  // namespace

PageChoice ChoosePage(CPea* node) {
  PageChoice choice;
  // A null node gives page None, node null and unchanged false, so the caller clears the pane.
  if (!node) return choice;
  int type = NodeTypeOf(node);
  const bool sensor = (type >= kNodePower && type <= kNodeVoltage) || type == kNodeSensorGroup;
  if (sensor) {
    // A sensor whose parent is not an enclosure sets unchanged, and the pane keeps showing
    // whatever it showed.
    if (NodeTypeOf(node->GetParent()) != kNodeEnclosure) {
      choice.unchanged = true;
      return choice;
    }
    node = node->GetParent();
    type = kNodeEnclosure;
  }
  // A type with no page gives PageId::None and leaves choice.node null.
  choice.page = PageIdForNodeType(type);
  if (choice.page != PageId::None) choice.node = node;
  return choice;
}

PropertyPanePresenter::PropertyPanePresenter(CDremmoralDoc& document) : document_(document) {
  // Seeds one factory per catalog id; RegisterPage later overwrites an entry by id.
  for (const CatalogEntry& entry : AllPages()) factories_[entry.id] = entry.make;
  document_.AddView(this);
}

PropertyPanePresenter::~PropertyPanePresenter() {
  document_.RemoveView(this);
  // The page still showing lets go of its node, since nothing will drive it after this.
  if (shown_) shown_->ShowNode(nullptr);
}

void PropertyPanePresenter::RegisterPage(PageId id, Factory factory) { factories_[id] = std::move(factory); }

PagePresenter* PropertyPanePresenter::page(PageId id) const {
  auto it = pages_.find(id);
  return it == pages_.end() ? nullptr : it->second.get();
}

void PropertyPanePresenter::SelectPropertyForm(CPea* node) {
  // Holds the node across the splitter calls, which may nest an event loop.
  PeaRef<CPea> keep(node);
  // Channels and the users folder keep the layout their list pane asked for.
  const int type = NodeTypeOf(node);
  if (node && !IsChannelLike(type)) {
    auto* folder = dynamic_cast<CVirtualFolder*>(node);
    const bool subFolders = folder ? folder->HasSubFolders() : false;
    // The splitter call may nest a loop; the node is held and the choice made after it.
    if (subFolders) {
      document_.ui().ShowAllPanes();
    } else {
      document_.ui().ShowOnlyPane(SplitterPane::Property);
    }
  }
  PageChoice choice = ChoosePage(node);
  if (choice.unchanged) return;
  // A node no longer in the document's tree is dropped, and the pane shows nothing.
  if (choice.node && !document_.IsInTree(choice.node)) choice = PageChoice{};
  PagePresenter* next = nullptr;
  if (choice.page != PageId::None) {
    next = page(choice.page);
    // A factory that returns null stores nothing in pages_, so the next selection of that id tries
    // the factory again.
    if (!next) {
      auto f = factories_.find(choice.page);
      if (f != factories_.end() && f->second) {
        std::unique_ptr<PagePresenter> made = f->second(document_);
        next = made.get();
        if (made) pages_[choice.page] = std::move(made);
      }
    }
  }
  // Without a page, the node is cleared too, so shownNode_ becomes null.
  if (!next) choice = PageChoice{};
  // The old node stays referenced until the method returns, while the previous page lets go of it.
  PeaRef<CPea> previousNode = std::move(shownNode_);
  shownNode_ = PeaRef<CPea>(choice.node);
  PagePresenter* previous = shown_;
  shown_ = next;
  const bool pageChanged = previous != next || shownId_ != choice.page;
  shownId_ = next ? choice.page : PageId::None;
  // The same page gets the new node directly, without being cleared first.
  if (previous && previous != next) previous->ShowNode(nullptr);
  if (next) next->ShowNode(choice.node);
  if (pageChanged && onPageShown) onPageShown(shownId_, shown_);
  // Fires after every selection, even when the node did not change.
  if (onNodeShown) onNodeShown(shownNode_.get());
}

void PropertyPanePresenter::OnUpdate(int hint, CPea* node) {
  switch (hint) {
    case kHintCurrentChanged:
      SelectPropertyForm(node);
      return;
    case kHintChildrenChanged:
      // Only a change under the shown node reselects, since the layout depends on its sub-folders.
      // Other changes fall through to the child test below.
      if (node && node == shownNode_.get()) {
        SelectPropertyForm(node);
        return;
      }
      break;
    case kHintBackground:
    case kHintTextColour:
    case kHintFont:
      if (shown_) shown_->OnDisplaySettingsChanged();
      return;
    default:
      break;
  }
  if (!shown_ || !node) return;
  CPea* shown = shownNode_.get();
  CPea* parent = node->GetParent();
  const bool follows = shown_->FollowsGrandchildren();
  // A page that shows its children's values also hears when a child was read again as a whole.
  const bool child = parent && ((hint == kHintChildArrived && (parent == shown || (follows && parent->GetParent() == shown))) ||
                                (follows && parent == shown && (hint == kHintChildrenChanged || hint == kHintValuesChanged)));
  if (node == shown || child) shown_->OnUpdate(hint, node);
}

void PropertyPanePresenter::OnPoll() {
  if (!shown_) return;
  // A null shownNode_ with a page showing skips this check and only refreshes.
  if (shownNode_ && !document_.IsInTree(shownNode_.get())) {
    // The shown node was pruned: the page lets it go and shows nothing.
    SelectPropertyForm(nullptr);
    return;
  }
  shown_->RefreshPage();
}

}  // namespace kelm::console
