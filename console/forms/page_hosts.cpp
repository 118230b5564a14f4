/*
 * Wraps each page's view widget in a scrollable property form and registers, per PageId, one
 * factory for the presenter and one for the form. The presenter factory builds the page class from
 * the document. The form factory downcasts the pane's presenter to that class and, on a match,
 * hosts a new view of it through HostPage; otherwise it returns a bare CPropertyForm.
 * RegisterPageForms ties each page class to its view, one call per page id.
 */
#include "console/forms/page_hosts.h"

#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "console/core/pages/agent/agent_page.h"
#include "console/core/pages/iop/array_page.h"
#include "console/core/pages/iop/controller_page.h"
#include "console/core/pages/iop/disk_page.h"
#include "console/core/pages/iop/enclosure_page.h"
#include "console/core/pages/ide/ide_pages.h"
#include "console/core/pages/serial/serial_pages.h"
#include "console/dialogs/console_dialogs.h"
#include "console/forms/family_views.h"
#include "console/forms/page_views.h"
#include "console/panes/page_registry.h"

namespace kelm::console::ui {
namespace {

// A property form around a page's own widget, which observes its presenter itself. The page
// scrolls when the pane is smaller than it, so nothing of it is cut off.
class CHostedPage : public CPropertyForm {
 public:
  CHostedPage(PagePresenter* presenter, QWidget* parent, const std::function<QWidget*(QWidget*)>& make)
      : CPropertyForm(presenter, parent) {
    auto* layout = new QVBoxLayout(this);
    // Zero margins on the outer and inner layouts let the scroll area and the page reach the
    // form's edges.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(this);
    area->setFrameShape(QFrame::NoFrame);
    // widgetResizable lets the inner widget grow with the viewport, so the stretch below can keep
    // a laid-out page at the top, while the page's minimum size still makes the area scroll when
    // the pane is smaller.
    area->setWidgetResizable(true);
    // The area and the inner widget both use the Button role, so the space around the page is
    // painted in the palette's button colour.
    area->setBackgroundRole(QPalette::Button);
    auto* inner = new QWidget(area);
    inner->setBackgroundRole(QPalette::Button);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    // make must return a non-null widget, since its layout is checked at once.
    QWidget* page = make(inner);
    if (page->layout()) {
      // A laid-out page keeps its own height at the top of the pane.
      column->addWidget(page);
      // The stretch takes the spare height below the page.
      column->addStretch(1);
    } else {
      // A page that places or paints its parts itself fills the pane, at least as large as its parts.
      const QRect parts = page->childrenRect().united(QRect(0, 0, 1, 1));
      // childrenRect bounds the children placed by fixed geometry; uniting it with a 1x1 rect at
      // the origin makes it start at 0,0, so children ending at (300, 200) give a minimum of 308
      // by 208, and a page with no children gets 8 by 8.
      page->setMinimumSize(parts.right() + 8, parts.bottom() + 8);
      // Stretch factor 1 gives the page all the spare height of the column.
      column->addWidget(page, 1);
    }
    area->setWidget(inner);
    layout->addWidget(area);
  }
};

template <class Page, class View>
void Register(PageId id) {
  RegisterPage(
      id, [](CDremmoralDoc& doc) -> std::unique_ptr<PagePresenter> { return std::make_unique<Page>(doc); },
      [](PagePresenter* presenter, QWidget* parent) -> CPropertyForm* {
        // The pane's presenter may not be of this Page type; on a mismatch an empty form is
        // returned instead of a view.
        auto* page = dynamic_cast<Page*>(presenter);
        if (!page) return new CPropertyForm(presenter, parent);
        // The view is built from a reference to the page, so the presenter must stay alive as long
        // as the view does.
        return HostPage(presenter, parent, [page](QWidget* host) { return new View(*page, host); });
      });
}

}  // namespace

CPropertyForm* HostPage(PagePresenter* presenter, QWidget* parent, const std::function<QWidget*(QWidget*)>& make) {
  return new CHostedPage(presenter, parent, make);
}

void RegisterPageForms() {
  using namespace kelm::console::pages;
  // Each line pairs the presenter class made for one page id with the view that shows it; Register
  // calls the view's constructor with that page by reference and a parent widget.
  Register<ConsolePage, dialogs::CMyConsoleView>(PageId::MyConsole);
  Register<ServerPage, dialogs::CServerView>(PageId::Server);
  Register<UserPage, dialogs::CUserView>(PageId::User);
  Register<ArrayPage, CArrayView>(PageId::Array);
  Register<ControllerPage, CCtrlrView>(PageId::Controller);
  Register<ChannelPage, CChannelView>(PageId::Channel);
  Register<DiskPage, CDiskView>(PageId::Disk);
  Register<EnclosurePage, CEnclosureView>(PageId::Enclosure);
  Register<SerialArrayPage, CSorventicArrayView>(PageId::SorventicArray);
  Register<SerialControllerPage, CSorventicCtrlrView>(PageId::SorventicController);
  Register<SerialBoxPage, CSorventicBoxView>(PageId::SorventicBox);
  Register<AgentSettingsPage, CRAIDMachineView>(PageId::RaidMachine);
  Register<RaidSystemPage, CRAIDSystemView>(PageId::RaidSystem);
  Register<IdeArrayPage, CMaroveltArrayView>(PageId::MaroveltArray);
  Register<IdeControllerPage, CMaroveltCtrlrView>(PageId::MaroveltController);
  Register<IdeDiskPage, CMaroveltDiskView>(PageId::MaroveltDisk);
}

}  // namespace kelm::console::ui
