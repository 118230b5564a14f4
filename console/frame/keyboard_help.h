#pragma once
// Keyboard Help: a table of every accelerator, its command and the pane it works in.
class QWidget;

namespace kelm::console::ui {

void ShowKeyboardHelp(QWidget* parent);

}  // namespace kelm::console::ui
