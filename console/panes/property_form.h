#pragma once
// The Qt base of every property page.
#include <QWidget>

#include "console/core/document.h"
#include "console/core/panes/property_pane.h"

namespace kelm::console::ui {

// The Qt base of every property page: it shows what its presenter holds.
class CPropertyForm : public QWidget {
  Q_OBJECT

 public:
  explicit CPropertyForm(PagePresenter* presenter, QWidget* parent = nullptr);
  PagePresenter* presenter() const { return presenter_; }
  CPea* GetNode() const { return presenter_ ? presenter_->GetNode() : nullptr; }
  // The presenter changed (a new node, a refresh): show it again.
  virtual void ShowPresenter() { update(); }
  // Scroll commands 32847 to 32852.
  bool OnScrollCommand(int id);

 protected:
  bool event(QEvent* e) override;
  // Enter presses the page's "&Commit" and Esc its "&Reset", from whichever field has the focus
  // (a push button in focus takes Enter itself).
  void keyPressEvent(QKeyEvent* e) override;

 private:
  PagePresenter* presenter_;
};


}  // namespace kelm::console::ui
