#pragma once
// The property pane: it shows the page of the node the administrator selected.
#include <QWidget>
#include <map>
#include <memory>

#include "console/core/document.h"
#include "console/core/panes/property_pane.h"
#include "console/panes/property_form.h"

namespace kelm::console::ui {

class PaneHost;

// The painted pages write in the pane font of `host` (the administrator's choice, hint 263).
class CPropertyView : public QWidget, private DocumentView {
  Q_OBJECT

 public:
  explicit CPropertyView(CDremmoralDoc& doc, PaneHost* host = nullptr, QWidget* parent = nullptr);
  ~CPropertyView() override;
  PropertyPanePresenter& presenter() { return *presenter_; }
  CPropertyForm* shownForm() const { return shown_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;

 private:
  void OnPageShown(PageId id, PagePresenter* page);
  void OnShownNode(CPea* node);
  void OnFocusChanged(QWidget* now);
  void OnUpdate(int hint, CPea* node) override;
  void ApplyPaneFont(QWidget* form);
  CDremmoralDoc& doc_;
  PaneHost* host_;
  CommandTable::Registration commands_;
  QMetaObject::Connection focusWatch_;
  std::unique_ptr<PropertyPanePresenter> presenter_;
  std::map<PageId, CPropertyForm*> forms_;
  std::map<PageId, ObserverToken> watches_;
  CPropertyForm* shown_ = nullptr;
};

}  // namespace kelm::console::ui
