/*
 * Converts between Qt's colour and font types and the forms the core stores. A font is kept as a
 * fixed 60-byte description: 32-bit little-endian fields read and written by Get32 and Put32, flag
 * bytes at 20 to 22, and a face name from byte 28. FontFromDescription rejects any other size and
 * bounds every field it reads. DescriptionFromFont writes the height as a negative pixel size and
 * fills only the fields it sets, leaving the rest zero.
 */
#include "console/frame/display_values.h"
#include "console/forms/kit.h"

#include <QByteArray>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kelm::console::ui {

namespace {

// The caller must ensure at + 3 is inside d; both callers use fixed offsets within the checked 60
// bytes.
std::int32_t Get32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
                                   static_cast<std::uint32_t>(d[at + 2]) << 16 |
                                   static_cast<std::uint32_t>(d[at + 3]) << 24);
}

void Put32(std::vector<std::uint8_t>& d, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) d[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
}

}  // namespace


ColorRef ToColorRef(const QColor& c) {
  return Rgb(static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
             static_cast<std::uint8_t>(c.blue()));
}

std::optional<QFont> FontFromDescription(const std::vector<std::uint8_t>& d) {
  if (d.size() != kFontDescriptionSize) return std::nullopt;
  const std::int32_t height = Get32(d, 0);
  const std::int32_t weight = std::clamp(Get32(d, 16), 0, 1000);
  const char* face = reinterpret_cast<const char*>(d.data() + 28);
  const std::size_t len = strnlen(face, 32);
  QFont f(QString::fromLatin1(face, static_cast<int>(len)));
  // Heights are pixels; either sign names the size (cell or character height).
  const long px = height == std::numeric_limits<std::int32_t>::min() ? 0 : std::labs(height);
  if (px > 0) f.setPixelSize(static_cast<int>(std::clamp<long>(px, 1, 400)));
  // A weight of 0 is read as 400; anything else is clamped to 1..1000.
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight == 0 ? 400 : weight, 1, 1000)));
  f.setItalic(d[20] != 0);
  f.setUnderline(d[21] != 0);
  f.setStrikeOut(d[22] != 0);
  return f;
}

std::vector<std::uint8_t> DescriptionFromFont(const QFont& f) {
  std::vector<std::uint8_t> d(kFontDescriptionSize, 0);
  int px = f.pixelSize();
  // With no pixel size set, points are converted at 96 DPI and rounded. For example, 10 pt gives
  // 10 * 96 / 72 + 0.5 = 13.83, which becomes 13 and is stored as -13.
  if (px <= 0) px = static_cast<int>(f.pointSizeF() * 96.0 / 72.0 + 0.5);
  Put32(d, 0, -px);
  Put32(d, 16, std::clamp(static_cast<int>(f.weight()), 0, 1000));
  d[20] = f.italic() ? 1 : 0;
  d[21] = f.underline() ? 1 : 0;
  d[22] = f.strikeOut() ? 1 : 0;
  // The face is cut to 31 bytes, so byte 59 of the zero-filled buffer always stays a terminating
  // NUL.
  const QByteArray face = f.family().toLatin1().left(31);
  std::memcpy(d.data() + 28, face.constData(), static_cast<std::size_t>(face.size()));
  return d;
}

}  // namespace kelm::console::ui
