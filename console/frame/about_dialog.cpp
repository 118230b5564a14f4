/*
 * Reads the running module's file version from its version resource and shows a modal About
 * dialog: the program's icon beside the AboutText built from that version, with an OK button. Each
 * step of the lookup can fail. In that case the version stays empty and AboutText receives
 * nullopt.
 */
#include "console/frame/about_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "console/forms/kit.h"
#include "console/art/art.h"
#include "console/core/strings.h"
#include "console/core/windows/frame_rules.h"
#include "platform/kernel/module_path.h"
#include "platform/kernel/version_block.h"

namespace kelm::console::ui {

void ShowAbout(QWidget* parent) {
  std::optional<std::string> version;
  if (auto path = plat::kernel::modulePath()) {
    if (auto block = plat::kernel::readVersionBlock(*path)) {
      if (auto v = plat::kernel::queryVersionValue(*block, "\\StringFileInfo\\040904b0\\FileVersion")) {
        // The version bytes are copied as they are, with the length taken from the value's size.
        version = std::string(reinterpret_cast<const char*>(v->data()), v->size());
      }
    }
  }
  QDialog dlg(parent);
  dlg.setWindowTitle(QStringLiteral("About ") + Q(LoadString(kStrAppTitle)));
  auto* layout = new QVBoxLayout(&dlg);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(&dlg);
  icon->setPixmap(NodeImage(3, 32));
  top->addWidget(icon, 0, Qt::AlignTop);
  // The text is selectable with the mouse, so the version can be copied.
  auto* text = new QLabel(QString::fromStdString(AboutText(version)), &dlg);
  text->setObjectName(QStringLiteral("AboutText"));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(text, 1);
  layout->addLayout(top);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dlg);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  layout->addWidget(buttons);
  // exec blocks until OK; the widgets are children of the stack dialog and go with it when the
  // function returns.
  dlg.exec();
}

}  // namespace kelm::console::ui
