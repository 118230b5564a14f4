/*
 * Fills a modal, read-only table with one row per accelerator: its native key text, a cleaned
 * command name, and the pane it works in. The dialog closes with a Close button.
 */
#include "console/frame/keyboard_help.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "console/frame/menus.h"

namespace kelm::console::ui {

void ShowKeyboardHelp(QWidget* parent) {
  QDialog dlg(parent);
  dlg.setWindowTitle(QStringLiteral("Keyboard Help"));
  auto* layout = new QVBoxLayout(&dlg);
  auto* table = new QTableWidget(static_cast<int>(Accelerators().size()), 3, &dlg);
  table->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Command"), QStringLiteral("Where")});
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  int row = 0;
  for (const Accelerator& a : Accelerators()) {
    table->setItem(row, 0, new QTableWidgetItem(a.key.toString(QKeySequence::NativeText)));
    // Cleans a menu text. For example, "&Open...\tCtrl+O" loses the ampersand, keeps only the part
    // before the tab, and drops the trailing dots, giving "Open".
    QString what = MenuText(a.id);
    what.remove(QLatin1Char('&'));
    what = what.section(QLatin1Char('\t'), 0, 0);
    if (what.endsWith(QLatin1String("..."))) what.chop(3);
    // Ids with no menu text fall back to their status prompt.
    table->setItem(row, 1, new QTableWidgetItem(what.isEmpty() ? StatusPrompt(a.id) : what));
    table->setItem(row, 2, new QTableWidgetItem(QString::fromLatin1(a.where)));
    ++row;
  }
  table->resizeColumnsToContents();
  table->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(table);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dlg);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  layout->addWidget(buttons);
  dlg.resize(460, 380);
  dlg.exec();
}

}  // namespace kelm::console::ui
