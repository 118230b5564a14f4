#pragma once
// The forms of the property pane's pages. The presenters come from the core's page catalog; each
// page's form plugs in here by page, and a page without one shows an empty form.
#include <functional>

#include "console/core/pages/catalog.h"
#include "console/panes/property_form.h"

namespace kelm::console::ui {

using PageFormFactory = std::function<CPropertyForm*(PagePresenter*, QWidget*)>;
void RegisterPageForm(PageId id, PageFormFactory form);
// The page's form maker, or null when none was registered.
const PageFormFactory* FindPageForm(PageId id);

}  // namespace kelm::console::ui
