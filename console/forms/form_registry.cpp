#include "console/forms/form_registry.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "console/core/pages/agent/agent_page.h"
#include "console/core/pages/catalog.h"
#include "console/core/pages/console/account_pages.h"
#include "console/core/pages/ide/ide_pages.h"
#include "console/core/pages/iop/array_page.h"
#include "console/core/pages/iop/controller_page.h"
#include "console/core/pages/iop/disk_page.h"
#include "console/core/pages/iop/enclosure_page.h"
#include "console/core/pages/serial/serial_pages.h"
#include "console/forms/agent/agent_forms.h"
#include "console/forms/console/console_forms.h"
#include "console/forms/ide/ide_forms.h"
#include "console/forms/iop/iop_forms.h"
#include "console/forms/painted_form.h"
#include "console/forms/serial/serial_forms.h"
#include "console/panes/page_registry.h"
#include "console/panes/property_form.h"

namespace kelm::console::ui {
namespace {

using namespace kelm::console::pages;

struct PageForm {
  PageId id;
  std::function<QWidget*(PagePresenter&, QWidget*)> form;
  std::function<bool(PagePresenter&)> fits;  // the presenter is of the page's class
};

// A page whose form is its own class over the page's presenter class.
template <class Page, class Form>
PageForm Laid(PageId id) {
  return {id,
          [](PagePresenter& presenter, QWidget* parent) -> QWidget* {
            auto* page = dynamic_cast<Page*>(&presenter);
            return page ? new Form(*page, parent) : nullptr;
          },
          [](PagePresenter& presenter) { return dynamic_cast<Page*>(&presenter) != nullptr; }};
}

// A painted page, read aloud by `name`.
template <class Page>
PageForm Painted(PageId id, const char* name) {
  return {id,
          [name](PagePresenter& presenter, QWidget* parent) -> QWidget* {
            auto* page = dynamic_cast<Page*>(&presenter);
            return page ? new CPaintedForm(*page, QString::fromUtf8(name), parent) : nullptr;
          },
          [](PagePresenter& presenter) { return dynamic_cast<Page*>(&presenter) != nullptr; }};
}

const std::vector<PageForm>& Table() {
  static const std::vector<PageForm> table = {
      Painted<ConsolePage>(PageId::MyConsole, ""),
      Laid<ServerPage, CServerView>(PageId::Server),
      Laid<UserPage, CUserView>(PageId::User),
      Laid<ArrayPage, CArrayView>(PageId::Array),
      Laid<ControllerPage, CCtrlrView>(PageId::Controller),
      Painted<ChannelPage>(PageId::Channel, "Channel"),
      Painted<DiskPage>(PageId::Disk, "Disk"),
      Laid<EnclosurePage, CEnclosureView>(PageId::Enclosure),
      Laid<SerialArrayPage, CSorventicArrayView>(PageId::SorventicArray),
      Laid<SerialControllerPage, CSorventicCtrlrView>(PageId::SorventicController),
      Laid<SerialBoxPage, CSorventicBoxView>(PageId::SorventicBox),
      Laid<AgentSettingsPage, CRAIDMachineView>(PageId::RaidMachine),
      Laid<RaidSystemPage, CRAIDSystemView>(PageId::RaidSystem),
      Painted<IdeArrayPage>(PageId::MaroveltArray, "Array"),
      Laid<IdeControllerPage, CMaroveltCtrlrView>(PageId::MaroveltController),
      Painted<IdeDiskPage>(PageId::MaroveltDisk, "Disk"),
  };
  return table;
}

const PageForm* Find(PageId id) {
  for (const PageForm& p : Table()) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

}  // namespace

QWidget* MakePageForm(PageId id, PagePresenter& presenter, QWidget* parent) {
  const PageForm* p = Find(id);
  return p ? p->form(presenter, parent) : nullptr;
}

CPropertyForm* HostPage(PagePresenter* presenter, QWidget* parent, const std::function<QWidget*(QWidget*)>& make) {
  // The page scrolls when the pane is smaller than it, so nothing of it is cut off.
  auto* form = new CPropertyForm(presenter, parent);
  auto* layout = new QVBoxLayout(form);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* area = new QScrollArea(form);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setBackgroundRole(QPalette::Button);
  auto* inner = new QWidget(area);
  inner->setBackgroundRole(QPalette::Button);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  QWidget* page = make(inner);
  if (page->layout()) {
    // A laid-out page keeps its own height at the top of the pane.
    column->addWidget(page);
    column->addStretch(1);
  } else {
    // A page that places or paints its parts itself fills the pane, at least as large as its parts.
    const QRect parts = page->childrenRect().united(QRect(0, 0, 1, 1));
    page->setMinimumSize(parts.right() + 8, parts.bottom() + 8);
    column->addWidget(page, 1);
  }
  area->setWidget(inner);
  layout->addWidget(area);
  return form;
}

void RegisterPageForms() {
  // The presenters come from the core's page catalog (the property pane makes them), the forms
  // from the table above.
  for (const CatalogEntry& page : AllPages()) {
    const PageForm* form = Find(page.id);
    if (!form) continue;
    RegisterPageForm(page.id, [form](PagePresenter* presenter, QWidget* parent) -> CPropertyForm* {
      if (!presenter || !form->fits(*presenter)) return new CPropertyForm(presenter, parent);
      return HostPage(presenter, parent, [form, presenter](QWidget* host) { return form->form(*presenter, host); });
    });
  }
}

}  // namespace kelm::console::ui
