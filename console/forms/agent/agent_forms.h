#pragma once
// The Qt forms of the agent's settings page and the RAID system page: each shows what its presenter
// (owned by the property pane) holds and hands it every edit and button.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QWidget>
#include <array>

#include "console/core/pages/agent/agent_page.h"
#include "console/forms/kit.h"

namespace kelm::controls {
class CTimeEdit;
}

namespace kelm::console::pages {

class CRAIDMachineView : public QWidget {
  Q_OBJECT
 public:
  CRAIDMachineView(AgentSettingsPage& page, QWidget* parent = nullptr);
  AgentSettingsPage& presenter() { return page_; }

 private:
  AgentSettingsPage& page_;
  Binder bind_{this};
  QLabel *name_, *version_, *ip_;
  QCheckBox *autoSave_, *email_, *ntLog_, *protection_, *allEmail_, *allPopup_, *schedEnabled_;
  QLineEdit *sender_, *server_, *newRecipient_, *test_;
  QSpinBox *interval_, *monthDay_, *count_;
  QButtonGroup* schedType_;
  controls::CTimeEdit* time_;
  QComboBox* weekday_;
  QListWidget* recipients_;
  QTableWidget* notices_;
  QPushButton *serverApply_, *add_, *del_, *noticeApply_, *schedApply_, *testButton_;
};

class CRAIDSystemView : public QWidget {
  Q_OBJECT
 public:
  CRAIDSystemView(RaidSystemPage& page, QWidget* parent = nullptr);
  RaidSystemPage& presenter() { return page_; }

 private:
  RaidSystemPage& page_;
  Binder bind_{this};
  QLabel *type_, *port_, *version_;
  QPushButton *connect_, *disconnect_;
};

}  // namespace kelm::console::pages
