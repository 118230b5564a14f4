#pragma once
// The forms of the property pane's pages, keyed by page: each page's presenter class and the form
// made for it.
#include <QWidget>
#include <functional>
#include <memory>

#include "console/core/panes/property_pane.h"

namespace kelm::console::ui {

class CPropertyForm;

// The form of page `id` for its presenter, a child of `parent`; null when the page has no form or
// the presenter is not of the page's class.
QWidget* MakePageForm(PageId id, PagePresenter& presenter, QWidget* parent);
// The presenter of page `id`; null for a page the table does not hold.
std::unique_ptr<PagePresenter> MakePagePresenter(PageId id, CDremmoralDoc& doc);

// A property form around a page's own widget, made by make with its parent; the page scrolls in
// the pane when the pane is smaller.
CPropertyForm* HostPage(PagePresenter* presenter, QWidget* parent, const std::function<QWidget*(QWidget*)>& make);

// Gives the property pane every page of the table with its presenter and its form. Call once,
// before the main frame is made.
void RegisterPageForms();

}  // namespace kelm::console::ui
