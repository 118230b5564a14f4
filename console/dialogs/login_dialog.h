#pragma once
// The Login dialog (149): user name, password and whether to save it, beside the key animation.
#include <QDialog>
#include <QString>

#include "console/core/ui_services.h"

class QCheckBox;
class QLineEdit;

namespace kelm::controls {
class CAnimateStatic;
}

namespace kelm::console::ui {

// Dialog 149.
class CLoginDlg : public QDialog {
  Q_OBJECT

 public:
  CLoginDlg(const QString& userName, const QString& agentName, QWidget* parent = nullptr);
  LoginInput input() const;
  QLineEdit* userEdit() const { return user_; }
  QLineEdit* passwordEdit() const { return password_; }
  QCheckBox* saveBox() const { return save_; }
  controls::CAnimateStatic* animation() const { return animation_; }

 private:
  QLineEdit* user_;
  QLineEdit* password_;
  QCheckBox* save_;
  controls::CAnimateStatic* animation_;
};
}  // namespace kelm::console::ui
