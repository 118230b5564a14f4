#pragma once
// The pages of the property pane: each plugs in with its presenter and its form.
#include <functional>

#include "console/core/panes/property_pane.h"
#include "console/panes/property_form.h"

namespace kelm::console::ui {

// A page plugs in with its presenter and its form; a page without a form shows an empty one.
using PagePresenterFactory = PropertyPanePresenter::Factory;
using PageFormFactory = std::function<CPropertyForm*(PagePresenter*, QWidget*)>;
void RegisterPage(PageId id, PagePresenterFactory presenter, PageFormFactory form = {});

struct PageEntry {
  PagePresenterFactory presenter;
  PageFormFactory form;
};
// The page's entry, or null when none was registered.
const PageEntry* FindPage(PageId id);
void ForEachPage(const std::function<void(PageId, const PageEntry&)>& visit);

}  // namespace kelm::console::ui
