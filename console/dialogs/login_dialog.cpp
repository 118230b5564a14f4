/*
 * Builds the login dialog: an animation beside a form of user name, masked password and a
 * save-password box, closed by OK or Cancel. input() copies the three values out as std::string
 * and bool once the dialog returns.
 */
#include "console/dialogs/login_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "console/art/art.h"
#include "console/controls/animate_static.h"

namespace kelm::console::ui {

CLoginDlg::CLoginDlg(const QString& userName, const QString& agentName, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LoginDialog"));
  // The title names the agent being logged into, for example "Login to server1".
  setWindowTitle(QStringLiteral("Login to ") + agentName);
  auto* top = new QHBoxLayout;
  animation_ = new controls::CAnimateStatic(this);
  animation_->LoadFrames(LoginAnimationStrip(), qRgb(255, 255, 255), 4, 500);
  animation_->setAccessibleName(QStringLiteral("Login animation"));
  top->addWidget(animation_, 0, Qt::AlignTop);
  auto* form = new QFormLayout;
  user_ = new QLineEdit(userName, this);
  user_->setObjectName(QStringLiteral("Username"));
  // Both fields accept at most 64 characters.
  user_->setMaxLength(64);
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("Password"));
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(64);
  form->addRow(QStringLiteral("Username:"), user_);
  form->addRow(QStringLiteral("Password:"), password_);
  save_ = new QCheckBox(QStringLiteral("Save password"), this);
  form->addRow(QString(), save_);
  top->addLayout(form, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  (userName.isEmpty() ? user_ : password_)->setFocus();
  setMinimumWidth(340);
}

// Reads the widgets at call time, so the result holds whatever was typed, whether the dialog was
// accepted or not.
LoginInput CLoginDlg::input() const {
  return LoginInput{user_->text().toStdString(), password_->text().toStdString(), save_->isChecked()};
}

}  // namespace kelm::console::ui
