#pragma once
// The forms of the property pane's pages, keyed by page: the form made for each page's presenter
// (the presenters come from the core's page catalog).
#include <QWidget>
#include <functional>
#include <memory>

#include "console/core/pages/catalog.h"
#include "console/core/pages/common/page_presenter.h"

namespace kelm::console::ui {

class CPropertyForm;

// The form of page `id` for its presenter, a child of `parent`; null when the page has no form or
// the presenter is not of the page's class.
QWidget* MakePageForm(PageId id, PagePresenter& presenter, QWidget* parent);

// A property form around a page's own widget, made by make with its parent; the page scrolls in
// the pane when the pane is smaller.
CPropertyForm* HostPage(PagePresenter* presenter, QWidget* parent, const std::function<QWidget*(QWidget*)>& make);

// Gives the property pane the form of every page of the catalog. Call once,
// before the main frame is made.
void RegisterPageForms();

}  // namespace kelm::console::ui
