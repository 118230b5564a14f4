#pragma once
// The Qt form of the IDE family's controller page (its array and disk pages are painted): it shows
// what its presenter (owned by the property pane) holds and hands it every edit and button.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <array>

#include "console/core/pages/ide/ide_pages.h"
#include "console/forms/kit.h"

namespace kelm::console::pages {

class CMaroveltCtrlrView : public QWidget {
  Q_OBJECT
 public:
  CMaroveltCtrlrView(IdeControllerPage& page, QWidget* parent = nullptr);
  IdeControllerPage& presenter() { return page_; }

 private:
  IdeControllerPage& page_;
  Binder bind_{this};
  std::array<QLabel*, 5> info_{};
  QCheckBox *smart_, *cache_, *hotSpare_;
  QSlider *rate_, *pci_;
  QPushButton *reset_, *commit_;
};

}  // namespace kelm::console::pages
