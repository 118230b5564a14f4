/*
 * Declares three QWidget forms, one for each serial page presenter. Each form holds a reference to
 * its presenter rather than a copy, so the presenter must outlive the form. Each form also holds
 * pointers to its child controls and a Binder built over the form itself. In the kit's tests, such
 * a binder writes a presenter's values into the controls on Show and passes the administrator's
 * edits back through setters.
 */
#pragma once
// The Qt forms of the serial family's controller, enclosure and array pages: each shows what its
// presenter (owned by the property pane) holds and hands it every edit and button.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "console/core/pages/serial/serial_pages.h"
#include "console/forms/kit.h"

namespace kelm::controls {
class CSpinEditCell;
}

namespace kelm::console::pages {

class CSorventicCtrlrView : public QWidget {
  Q_OBJECT
 public:
  CSorventicCtrlrView(SerialControllerPage& page, QWidget* parent = nullptr);
  SerialControllerPage& presenter() { return page_; }

 private:
  SerialControllerPage& page_;
  Binder bind_{this};
  // The empty braces value-initialise every slot to nullptr, so a label slot stays null until the
  // constructor fills it.
  std::array<QLabel*, 5> texts_{};
  controls::CSpinEditCell* autoFlush_;
  QCheckBox* smart_;
  QCheckBox* rebuild_;
  QCheckBox* hdCache_;
  QCheckBox* writeBack_;
  QPushButton* apply_;
};

class CSorventicBoxView : public QWidget {
  Q_OBJECT
 public:
  CSorventicBoxView(SerialBoxPage& page, QWidget* parent = nullptr);
  SerialBoxPage& presenter() { return page_; }

 private:
  SerialBoxPage& page_;
  Binder bind_{this};
  std::array<QLabel*, 5> lines_{};
  // Eight fan labels, null-initialised in the same way as the five lines above.
  std::array<QLabel*, 8> fans_{};
};

class CSorventicArrayView : public QWidget {
  Q_OBJECT
 public:
  CSorventicArrayView(SerialArrayPage& page, QWidget* parent = nullptr);
  SerialArrayPage& presenter() { return page_; }

 private:
  SerialArrayPage& page_;
  Binder bind_{this};
  QLineEdit* name_;
  QComboBox* level_;
  controls::CSpinEditCell* block_;
  QLabel* size_;
  QLabel* status_;
  QCheckBox* autoDetect_;
  QCheckBox* writeBack_;
  QListWidget* disks_;
  QLabel* disksLabel_;
  QPushButton* apply_;
  QPushButton* reset_;
};

}  // namespace kelm::console::pages
