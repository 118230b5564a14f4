#pragma once
// The pane colours and font as the core keeps them, to and from Qt's.
#include <QColor>
#include <QFont>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "console/core/ui_services.h"

namespace kelm::console::ui {

// Colours are COLORREF (0x00BBGGRR) in the core; the form kit shows them (ToQColor).
ColorRef ToColorRef(const QColor& c);

// The 60-byte font description (height, width, escapement, orientation and weight as 32-bit
// little-endian fields, eight byte fields, a 32-byte face name) to and from a QFont. Bounded: the
// face ends at the first NUL within its 32 bytes, the weight is clamped, either sign of height
// is taken as a size.
inline constexpr std::size_t kFontDescriptionSize = 60;
std::optional<QFont> FontFromDescription(const std::vector<std::uint8_t>& d);
std::vector<std::uint8_t> DescriptionFromFont(const QFont& f);
}  // namespace kelm::console::ui
