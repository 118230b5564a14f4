/*
 * Hosts the property pane, which owns a PropertyPanePresenter. Each time that presenter reports a
 * page, the pane shows the form for that page id, building each form once and keeping the unchosen
 * ones hidden. Scroll commands registered with the document are passed to the shown form. Focus
 * landing inside the pane makes it the document's active view, and the node the presenter shows
 * becomes the document's property selection.
 */
#include "console/panes/property_view.h"

#include <QApplication>
#include <QFocusEvent>

#include "console/forms/painted_form.h"
#include "console/panes/page_registry.h"
#include "console/panes/pane_host.h"

namespace kelm::console::ui {

CPropertyView::CPropertyView(CDremmoralDoc& doc, PaneHost* host, QWidget* parent)
    : QWidget(parent), doc_(doc), host_(host), presenter_(std::make_unique<PropertyPanePresenter>(doc)) {
  doc_.AddView(this);
  // Scrolling the shown page.
  std::vector<Command> scroll;
  // This registers one command per id in this closed range, so the scroll ids must be consecutive.
  // Each command does nothing while no form is shown.
  for (int id = kCmdScrollColumnRight; id <= kCmdScrollPageUp; ++id) {
    scroll.push_back({id, false, {}, {}, [this, id](CPea*) {
                        if (shown_) shown_->OnScrollCommand(id);
                      }});
  }
  commands_ = doc_.commands().Register(std::move(scroll));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Properties"));
  presenter_->onPageShown = [this](PageId id, PagePresenter* page) { OnPageShown(id, page); };
  presenter_->onNodeShown = [this](CPea* node) { OnShownNode(node); };
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { OnFocusChanged(now); });
}

CPropertyView::~CPropertyView() {
  // The pages go after this: their focus leaving must not reach a pane half destroyed.
  disconnect(focusWatch_);
  // The commands and the presenter's callbacks capture this, so they are dropped before the
  // presenter and the members go.
  commands_.reset();
  doc_.RemoveView(this);
  presenter_->onPageShown = nullptr;
  presenter_->onNodeShown = nullptr;
  presenter_.reset();
}

void CPropertyView::OnPageShown(PageId id, PagePresenter* page) {
  CPropertyForm* form = nullptr;
  if (id != PageId::None && page) {
    // operator[] leaves a null slot for a new id, so the first showing of an id builds its form
    // and later showings reuse it.
    CPropertyForm*& slot = forms_[id];
    if (!slot) {
      const PageFormFactory* make = FindPageForm(id);
      slot = make ? (*make)(page, this) : new CPropertyForm(page, this);
      slot->setParent(this);
      ApplyPaneFont(slot);
      slot->hide();
      // The token kept per id makes every presenter change call ShowPresenter on the form, whether
      // it is shown or hidden.
      watches_[id] = page->Observe([f = slot] { f->ShowPresenter(); });
    }
    form = slot;
  }
  // Showing the same form again does not hide it. A None id or a null page hides the current form
  // and leaves shown_ null.
  if (shown_ && shown_ != form) shown_->hide();
  if (form) {
    form->setGeometry(rect());
    form->ShowPresenter();
    form->show();
  }
  shown_ = form;
}

void CPropertyView::OnUpdate(int hint, CPea*) {
  if (hint != kHintFont) return;
  for (auto& [id, form] : forms_) ApplyPaneFont(form);
}

void CPropertyView::ApplyPaneFont(QWidget* form) {
  // Only the painted labels: the laid-out pages keep the dialog font of their controls.
  if (!host_ || !form) return;
  const QFont font = host_->PaneFont();
  for (pages::CPaintedForm* painted : form->findChildren<pages::CPaintedForm*>()) painted->setFont(font);
}

void CPropertyView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (shown_) shown_->setGeometry(rect());
}

void CPropertyView::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  if (shown_) shown_->setFocus(e->reason());
}

void CPropertyView::OnFocusChanged(QWidget* now) {
  // The focus inside the pane (its page or a control of it) makes it the active view.
  if (now && (now == this || isAncestorOf(now))) doc_.SetActiveView(CDremmoralDoc::ViewRole::Property);
}

void CPropertyView::OnShownNode(CPea* node) { doc_.SetViewSelection(CDremmoralDoc::ViewRole::Property, node); }

}  // namespace kelm::console::ui
