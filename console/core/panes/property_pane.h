#pragma once
// The property pane: one page presenter per page id, made from the page catalog on first use and
// reused, showing the current node; the splitter layout that goes with it; the hints and the
// one-second refresh passed to the shown page. The Qt property view shows the page that
// onPageShown names.
#include <functional>
#include <map>
#include <memory>

#include "console/core/document.h"
#include "console/core/pages/catalog.h"
#include "console/core/pages/common/page_presenter.h"

namespace kelm::console {

// The page for a node and the node it shows: sensors (8 to 11) and sensor groups (17) under an
// enclosure (7) show the enclosure's page for the enclosure; elsewhere they leave the pane as it
// is (unchanged). Node null: no page.
struct PageChoice {
  PageId page = PageId::None;
  CPea* node = nullptr;
  bool unchanged = false;
};
PageChoice ChoosePage(CPea* node);

class PropertyPanePresenter : public DocumentView {
 public:
  using Factory = std::function<std::unique_ptr<PagePresenter>(CDremmoralDoc&)>;

  // Registers itself with the document as a view; unregisters when destroyed.
  explicit PropertyPanePresenter(CDremmoralDoc& document);
  ~PropertyPanePresenter() override;
  PropertyPanePresenter(const PropertyPanePresenter&) = delete;
  PropertyPanePresenter& operator=(const PropertyPanePresenter&) = delete;

  // Replaces the catalog's factory of a page; a page id without a factory shows no page.
  void RegisterPage(PageId id, Factory factory);

  // Chooses the layout and the page for the node and shows it there.
  void SelectPropertyForm(CPea* node);

  PageId shownPageId() const { return shownId_; }
  PagePresenter* shownPage() const { return shown_; }
  CPea* shownNode() const { return shownNode_.get(); }
  // The page of an id once created, else null.
  PagePresenter* page(PageId id) const;

  // The shown page changed (None and null when none shows).
  std::function<void(PageId, PagePresenter*)> onPageShown;
  // The shown node after every selection (null when no page shows).
  std::function<void(CPea*)> onNodeShown;

  void OnUpdate(int hint, CPea* node) override;
  void OnPoll() override;

 private:
  CDremmoralDoc& document_;
  std::map<PageId, Factory> factories_;
  std::map<PageId, std::unique_ptr<PagePresenter>> pages_;
  PageId shownId_ = PageId::None;
  PagePresenter* shown_ = nullptr;
  PeaRef<CPea> shownNode_;
};

}  // namespace kelm::console
