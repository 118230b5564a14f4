/*
 * Declares the three forms. Each holds a reference to its presenter, a Binder built with the form,
 * and raw pointers to child widgets that Qt's parent ownership deletes with the form. page_ is
 * declared before bind_, so the presenter reference is already set when the Binder is built. The
 * control classes are only forward declared, which keeps their headers out of files that include
 * this one.
 */
#pragma once
// The Qt forms of the intelligent-I/O family's array, controller and enclosure pages: each shows
// what its presenter (owned by the property pane) holds and hands it every edit and button.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>
#include <array>

#include "console/core/pages/iop/array_page.h"
#include "console/core/pages/iop/controller_page.h"
#include "console/core/pages/iop/enclosure_page.h"
#include "console/forms/kit.h"

namespace kelm::controls {
class CAnimateStatic;
class CSpinEditCell;
}  // namespace kelm::controls

namespace kelm::console::pages {

class CEnclosureView : public QWidget {
  Q_OBJECT
 public:
  CEnclosureView(EnclosurePage& page, QWidget* parent = nullptr);
  EnclosurePage& presenter() { return page_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  // Copies every slot from the presenter into the widgets and redraws; the constructor binds it as
  // a custom update.
  void ShowSlots();
  EnclosurePage& page_;
  Binder bind_{this};
  QLabel* picture_;
  QCheckBox* beeper_;
  std::array<controls::CAnimateStatic*, EnclosurePage::kFanSlots> fans_{};
  std::array<QLabel*, EnclosurePage::kFanSlots> fanCaptions_{};
  std::array<QLabel*, EnclosurePage::kTempSlots> temps_{};
  // The widgets of one enclosure box slot, placed from BoxRect, BoxFanRect and BoxTempRect and all
  // hidden when the box is not visible.
  struct BoxWidgets {
    QLabel* frame;
    QLabel* title;
    QLabel* kind;
    controls::CAnimateStatic* fan;
    QLabel* rpm;
    QLabel* temp;
    QLabel* volts;
  };
  std::array<BoxWidgets, EnclosurePage::kBoxSlots> boxes_{};
  // The last list drawn; both ShowSlots and paintEvent write it, and it feeds both painting and
  // the published texts.
  DrawList list_;
};

class CArrayView : public QWidget {
  Q_OBJECT
 public:
  CArrayView(ArrayPage& page, QWidget* parent = nullptr);
  ArrayPage& presenter() { return page_; }

 private:
  ArrayPage& page_;
  Binder bind_{this};
  QLineEdit* name_;
  QComboBox* level_;
  controls::CSpinEditCell* block_;
  QLabel* size_;
  QLabel* status_;
  // buffer_ and cache_ are the group boxes whose visibility follows the control set.
  QWidget* buffer_;
  QCheckBox* autoDetect_;
  QCheckBox* writeBack_;
  QWidget* cache_;
  QComboBox* readCache_;
  QComboBox* writeCache_;
  std::array<QLabel*, ArrayPage::kStatCount> stats_{};
  QPushButton* resetStats_;
  QPushButton* commit_;
  QPushButton* reset_;
};

class CCtrlrView : public QWidget {
  Q_OBJECT
 public:
  CCtrlrView(ControllerPage& page, QWidget* parent = nullptr);
  ControllerPage& presenter() { return page_; }

 private:
  ControllerPage& page_;
  Binder bind_{this};
  QWidget* policy_;
  controls::CSpinEditCell* flush_;
  controls::CSpinEditCell* start_;
  controls::CSpinEditCell* stop_;
  QLabel* cacheSize_;
  QLabel* cacheBlock_;
  QLabel* rwCache_;
  QPushButton* commitPolicy_;
  QPushButton* resetPolicy_;
  QWidget* settings_;
  QCheckBox* smart_;
  QCheckBox* hdCache_;
  QCheckBox* bbu_;
  QCheckBox* rebuild_;
  controls::CSpinEditCell* autoFlush_;
  QPushButton* commitSettings_;
  QPushButton* resetSettings_;
  QLabel* memory_;
  QLabel* processor_;
  QLabel* hardware_;
  QTreeWidget* modules_;
};

}  // namespace kelm::console::pages
