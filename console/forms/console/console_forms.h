#pragma once
// The Qt forms of the server and user pages (the console root is painted): each shows what its
// presenter (owned by the property pane) holds and hands it every edit and button.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "console/controls/ip_address_edit.h"
#include "console/core/pages/console/account_pages.h"
#include "console/forms/kit.h"

namespace kelm::console::pages {

class CServerView : public QWidget {
  Q_OBJECT
 public:
  CServerView(ServerPage& page, QWidget* parent = nullptr);
  ServerPage& presenter() { return page_; }

 private:
  ServerPage& page_;
  Binder bind_{this};
  QLineEdit *name_, *label_;
  controls::CIPAddressEdit* address_;
  QLabel* version_;
  QPushButton *commit_, *reset_;
};

class CUserView : public QWidget {
  Q_OBJECT
 public:
  CUserView(UserPage& page, QWidget* parent = nullptr);
  UserPage& presenter() { return page_; }

 private:
  UserPage& page_;
  Binder bind_{this};
  QLineEdit *name_, *password_, *confirm_;
  std::array<QCheckBox*, UserPage::kBoxCount> boxes_{};
  QPushButton *commit_, *reset_;
};

}  // namespace kelm::console::pages
