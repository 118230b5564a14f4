#pragma once
// The flat tool bar's buttons for assistive technology: each button a pressable child of the bar.

namespace kelm::console::ui {

// Installs the accessibility factory for the flat tool bar (once per process).
void InstallToolbarAccessibility();

}  // namespace kelm::console::ui
