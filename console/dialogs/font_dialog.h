#pragma once
// The font picker of the display settings.
#include <QColor>
#include <QDialog>
#include <QFont>

class QFontDialog;
class QPushButton;

namespace kelm::console::ui {

// The font picker of command 32821: Qt's font widget and a text colour button.
class CFontPickDlg : public QDialog {
  Q_OBJECT

 public:
  CFontPickDlg(const QFont& font, const QColor& colour, QWidget* parent = nullptr);
  QFont font() const;
  QColor colour() const { return colour_; }

 private:
  void showColour();
  QFontDialog* fonts_;
  QPushButton* colourButton_;
  QColor colour_;
};
}  // namespace kelm::console::ui
