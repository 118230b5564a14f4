/*
 * Builds the text font and colour picker: Qt's font widget is embedded without its own buttons,
 * with a colour button and one OK/Cancel box below it. font() reads the embedded widget's current
 * font. colour() returns the last colour picked, which is held in colour_ and repainted onto the
 * button by showColour.
 */
#include "console/dialogs/font_dialog.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelm::console::ui {

CFontPickDlg::CFontPickDlg(const QFont& font, const QColor& colour, QWidget* parent)
    : QDialog(parent), colour_(colour) {
  setWindowTitle(QStringLiteral("Font"));
  auto* layout = new QVBoxLayout(this);
  fonts_ = new QFontDialog(font, this);
  fonts_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
  // Qt::Widget makes the font dialog a plain child widget, so it sits inside this dialog's layout
  // instead of opening as its own window.
  fonts_->setWindowFlags(Qt::Widget);
  layout->addWidget(fonts_);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Color:"), this));
  colourButton_ = new QPushButton(this);
  colourButton_->setObjectName(QStringLiteral("TextColour"));
  colourButton_->setAccessibleName(QStringLiteral("Text color"));
  connect(colourButton_, &QPushButton::clicked, this, [this] {
    const QColor c = QColorDialog::getColor(colour_, this, QStringLiteral("Text color"));
    // An invalid colour from getColor means the picker was cancelled, so the old colour stays.
    if (c.isValid()) {
      colour_ = c;
      showColour();
    }
  });
  row->addWidget(colourButton_);
  row->addStretch(1);
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  showColour();
}

QFont CFontPickDlg::font() const { return fonts_->currentFont(); }

// Paints a 40 by 14 swatch as the button's icon and writes the colour's name, such as #ff0000,
// beside it.
void CFontPickDlg::showColour() {
  QPixmap swatch(40, 14);
  swatch.fill(colour_);
  colourButton_->setIcon(QIcon(swatch));
  colourButton_->setIconSize(swatch.size());
  colourButton_->setText(colour_.name());
}

}  // namespace kelm::console::ui
