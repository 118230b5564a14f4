#pragma once
// The About box (command 57664): the program's icon, name, version and copyright.
class QWidget;

namespace kelm::console::ui {

void ShowAbout(QWidget* parent);

}  // namespace kelm::console::ui
