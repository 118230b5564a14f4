/*
 * Draws all of the console's images with QPainter instead of loading them from files. Node images
 * are chosen by index, drawn on a 32-unit grid and scaled to the pixel size asked for. NodeIcon
 * caches the resulting icons per index. Separate functions build the toolbar strip, the login
 * animation frames, the banner and the drag icon, while PageBitmap loads the page bitmaps from a
 * Qt resource that is registered on first use.
 */
#include "console/art/art.h"

#include <QCoreApplication>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <map>

// A static library's resources are registered by hand, once.
static bool LoadPageResources() {
  // Q_INIT_RESOURCE has to be used outside any namespace, so it sits at file scope and is reached
  // only through this function.
  Q_INIT_RESOURCE(pages);
  return true;
}

namespace kelm::console::ui {
namespace {

// Every image is drawn on a 32-unit grid and scaled to the size asked for.
const QColor kInk(40, 40, 48);
const QColor kSteel(150, 160, 176);
const QColor kBlue(40, 96, 200);
const QColor kGreen(40, 160, 72);
const QColor kRed(208, 40, 40);
const QColor kAmber(232, 160, 24);
const QColor kGrey(128, 128, 128);

// Draws a cylinder whose caps are ellipses a quarter of the height tall; for a height of 26 the
// cap is 6.5. The outline runs down the left side, round the bottom half-ellipse, up the right
// side and over the top arc. The top ellipse is then painted over it in a lighter shade so the lid
// shows. The horizontal gradient is darker at both edges than in the middle, which gives the body
// its roundness.
void Disk(QPainter& p, QRectF r, QColor body) {
  const qreal cap = r.height() / 4;
  QLinearGradient g(r.topLeft(), r.topRight());
  g.setColorAt(0, body.darker(130));
  g.setColorAt(0.5, body.lighter(130));
  g.setColorAt(1, body.darker(140));
  QPainterPath path;
  path.moveTo(r.left(), r.top() + cap / 2);
  path.lineTo(r.left(), r.bottom() - cap / 2);
  path.arcTo(QRectF(r.left(), r.bottom() - cap, r.width(), cap), 180, 180);
  path.lineTo(r.right(), r.top() + cap / 2);
  path.arcTo(QRectF(r.left(), r.top(), r.width(), cap), 0, 180);
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(g);
  p.drawPath(path);
  p.setBrush(body.lighter(150));
  p.drawEllipse(QRectF(r.left(), r.top(), r.width(), cap));
}

// Draws a rounded rectangle with a vertical gradient, lighter at the top than at the bottom.
void Box(QPainter& p, QRectF r, QColor body) {
  p.setPen(QPen(kInk, 1.2));
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, body.lighter(140));
  g.setColorAt(1, body.darker(120));
  p.setBrush(g);
  p.drawRoundedRect(r, 2, 2);
}

// Overlays a status mark in the bottom-right corner of the grid, covering 18 to 31 on both axes. A
// cross draws an X; otherwise the mark is a stroke with a dot under it.
void Badge(QPainter& p, QColor c, bool cross) {
  p.setPen(QPen(Qt::white, 1.5));
  p.setBrush(c);
  p.drawEllipse(QRectF(18, 18, 13, 13));
  p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
  if (cross) {
    p.drawLine(QPointF(21.5, 21.5), QPointF(27.5, 27.5));
    p.drawLine(QPointF(27.5, 21.5), QPointF(21.5, 27.5));
  } else {
    p.drawLine(QPointF(24.5, 20.5), QPointF(24.5, 25.5));
    p.drawPoint(QPointF(24.5, 28.5));
  }
}

// A monitor: a steel case, a screen in the given colour inset by 3 units, and a neck and a foot
// below it.
void Monitor(QPainter& p, QColor screen) {
  Box(p, QRectF(3, 4, 26, 18), kSteel);
  p.setBrush(screen);
  p.setPen(Qt::NoPen);
  p.drawRect(QRectF(6, 7, 20, 12));
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(kSteel);
  p.drawRect(QRectF(12, 22, 8, 3));
  p.drawRoundedRect(QRectF(7, 25, 18, 4), 1, 1);
}

// A tower case with three vent lines at y 7, 11 and 15 and a green lamp near the bottom.
void Tower(QPainter& p, QColor body) {
  Box(p, QRectF(8, 2, 16, 28), body);
  p.setPen(QPen(kInk, 1));
  for (int i = 0; i < 3; ++i) p.drawLine(QPointF(11, 7 + 4 * i), QPointF(21, 7 + 4 * i));
  p.setBrush(kGreen);
  p.drawEllipse(QRectF(14, 23, 4, 4));
}

// Three disks, each shifted 6 units right and 5 units up from the one before, with the last one
// drawn in front.
void Array(QPainter& p, QColor body) {
  Disk(p, QRectF(3, 12, 14, 17), body);
  Disk(p, QRectF(9, 7, 14, 17), body);
  Disk(p, QRectF(15, 2, 14, 17), body);
}

// A board with one dark chip and six contacts along its lower edge, at x 5, 9, 13, 17, 21 and 25.
void Controller(QPainter& p) {
  Box(p, QRectF(2, 8, 28, 16), QColor(56, 140, 88));
  p.setBrush(kInk);
  p.setPen(Qt::NoPen);
  p.drawRect(QRectF(8, 12, 9, 8));
  p.setBrush(QColor(220, 190, 80));
  for (int i = 0; i < 6; ++i) p.drawRect(QRectF(5 + 4 * i, 24, 2.5, 4));
}

// A thick bus line with three blocks on it, at x 6, 14 and 22.
void Channel(QPainter& p) {
  p.setPen(QPen(kInk, 2.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(4, 16), QPointF(28, 16));
  for (int i = 0; i < 3; ++i) {
    p.setBrush(kBlue);
    p.setPen(QPen(kInk, 1));
    p.drawRect(QRectF(6 + 8 * i, 10, 5, 12));
  }
}

// A case with four bays at y 7, 12, 17 and 22, each with a green lamp on its right.
void Enclosure(QPainter& p, QColor body) {
  Box(p, QRectF(3, 4, 26, 24), body);
  p.setPen(QPen(kInk, 1));
  for (int i = 0; i < 4; ++i) {
    p.setBrush(kSteel.lighter(120));
    p.drawRect(QRectF(6, 7 + 5 * i, 20, 3.5));
    p.setBrush(kGreen);
    p.drawRect(QRectF(22, 8 + 5 * i, 2, 1.5));
  }
}

// Qt measures arc angles in sixteenths of a degree. Starting at 120 degrees and sweeping 300 ends
// the arc at 60, which leaves a gap at the top; the vertical stroke goes through that gap.
void Power(QPainter& p, bool failed) {
  p.setPen(QPen(failed ? kRed : kAmber, 3, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(6, 6, 20, 20), 120 * 16, 300 * 16);
  p.drawLine(QPointF(16, 3), QPointF(16, 15));
}

// Three blades rotated 120 degrees apart around the centre at 16, 16. The save and restore calls
// make each rotation start again from the caller's scaled transform, so the turns do not add up.
void Fan(QPainter& p, bool failed) {
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(failed ? kRed.lighter(130) : QColor(120, 180, 220));
  p.drawEllipse(QRectF(3, 3, 26, 26));
  p.setBrush(kInk);
  for (int i = 0; i < 3; ++i) {
    p.save();
    p.translate(16, 16);
    p.rotate(120 * i);
    QPainterPath blade;
    blade.moveTo(0, 0);
    blade.cubicTo(4, -4, 4, -11, 0, -11);
    blade.cubicTo(-3, -8, -2, -3, 0, 0);
    p.drawPath(blade);
    p.restore();
  }
}

// The stem and bulb are drawn with outlines. The coloured column is then drawn without a pen so
// that it joins the bulb to the stem without a seam.
void Thermometer(QPainter& p, bool failed) {
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(13, 3, 6, 20), 3, 3);
  p.setBrush(failed ? kRed : kBlue);
  p.drawEllipse(QRectF(10, 20, 12, 10));
  p.setPen(Qt::NoPen);
  p.drawRect(QRectF(14.5, 10, 3, 12));
}

// A closed six-point lightning bolt.
void Voltage(QPainter& p) {
  QPainterPath bolt;
  bolt.moveTo(18, 2);
  bolt.lineTo(7, 18);
  bolt.lineTo(15, 18);
  bolt.lineTo(12, 30);
  bolt.lineTo(25, 12);
  bolt.lineTo(17, 12);
  bolt.closeSubpath();
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(kAmber);
  p.drawPath(bolt);
}

// The point given is the top centre of the head, and every size is multiplied by scale. For
// example, at 16, 4 with scale 1.2, the head spans x 11.2 to 20.8 and the body starts at y 14.8.
void Person(QPainter& p, QPointF at, qreal scale, QColor shirt) {
  p.setPen(QPen(kInk, 1.1));
  p.setBrush(QColor(240, 200, 160));
  p.drawEllipse(QRectF(at.x() - 4 * scale, at.y(), 8 * scale, 8 * scale));
  p.setBrush(shirt);
  p.drawRoundedRect(QRectF(at.x() - 7 * scale, at.y() + 9 * scale, 14 * scale, 10 * scale), 4 * scale, 4 * scale);
}

// A white card with a bold question mark centred in it.
void Unknown(QPainter& p) {
  Box(p, QRectF(6, 3, 20, 26), Qt::white);
  p.setPen(kInk);
  QFont f;
  f.setPixelSize(18);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRectF(6, 3, 20, 26), Qt::AlignCenter, QStringLiteral("?"));
}

// The glass is one polygon whose two halves cross at 16, 16. The sand is a triangle in the lower
// half.
void Hourglass(QPainter& p) {
  p.setPen(QPen(kInk, 1.4));
  p.setBrush(QColor(230, 220, 180));
  QPolygonF glass;
  glass << QPointF(8, 4) << QPointF(24, 4) << QPointF(16, 16) << QPointF(24, 28) << QPointF(8, 28) << QPointF(16, 16);
  p.drawPolygon(glass);
  p.setBrush(kAmber);
  QPolygonF sand;
  sand << QPointF(11, 27) << QPointF(21, 27) << QPointF(16, 21);
  p.drawPolygon(sand);
}

// Chooses a node image by index. Index 17, and any index outside 0 to 28, draws the question-mark
// card. The badged cases draw the base image first and then the badge over it.
void Draw(QPainter& p, int index) {
  switch (index) {
    case 0: Monitor(p, kBlue); break;                              // console root
    case 1: Tower(p, kSteel); break;                               // server
    case 2: Monitor(p, kGreen); break;                             // agent machine
    case 3: Array(p, kSteel); break;                               // array
    case 4: Controller(p); break;                                  // controller
    case 5: Channel(p); break;                                     // channel
    case 6: Disk(p, QRectF(7, 3, 18, 26), kSteel); break;          // disk
    case 7: Disk(p, QRectF(7, 3, 18, 26), kGreen); break;          // free disk
    case 8: Disk(p, QRectF(7, 3, 18, 26), kAmber); break;          // spare disk
    case 9: Enclosure(p, kSteel); break;                           // enclosure
    case 10: Power(p, false); break;
    case 11: Fan(p, false); break;
    case 12: Thermometer(p, false); break;
    case 13: Voltage(p); break;
    case 14:                                                       // user accounts
      Person(p, QPointF(11, 4), 0.9, kGreen);
      Person(p, QPointF(21, 8), 0.95, kBlue);
      break;
    case 15: Person(p, QPointF(16, 4), 1.2, kBlue); break;         // user
    case 16: Box(p, QRectF(3, 6, 26, 20), kBlue.lighter(140)); Array(p, kSteel); break;  // RAID system
    case 17: Unknown(p); break;
    case 18: Hourglass(p); break;                                  // please wait
    case 19: Tower(p, kGrey); Badge(p, kRed, true); break;         // server, not connected
    case 20: Array(p, kSteel); Badge(p, kRed, false); break;       // array critical or offline
    case 21: Array(p, kSteel); Badge(p, kAmber, false); break;     // array degraded while busy
    case 22: Power(p, true); break;
    case 23: Fan(p, true); break;
    case 24: Thermometer(p, true); break;
    case 25: Monitor(p, kGrey); Badge(p, kRed, true); break;       // agent, not connected
    case 26: Box(p, QRectF(3, 6, 26, 20), kGreen.lighter(150)); Array(p, kSteel); break;  // software RAID
    case 27: Enclosure(p, QColor(170, 150, 200)); break;           // sensor group, other enclosure kind
    case 28: Disk(p, QRectF(7, 3, 18, 26), kSteel); Badge(p, kRed, true); break;  // failed disk
    default: Unknown(p); break;
  }
}

// Premultiplied ARGB keeps transparency and is the format QPainter draws onto fastest.
QImage Canvas(int w, int h, QColor fill) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(fill);
  return img;
}

}  // namespace

// Scales the painter so that the 32-unit grid fills the image; a size of 16 gives a factor of 0.5.
// The painter is ended before the conversion so that all drawing is finished in the image.
QPixmap NodeImage(int index, int size) {
  QImage img = Canvas(size, size, Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  Draw(p, index);
  p.end();
  return QPixmap::fromImage(img);
}

namespace {

// Drawing an icon costs far more than showing it, and the panes set one on every item they list:
// each image is drawn once and shared. The cache goes with the application, before its pixmaps
// can no longer be freed.
std::map<int, QIcon>& IconCache() {
  // The cache is a function-local static. The flag makes sure the clearing routine is registered
  // with qAddPostRoutine only once, and that routine runs while the application is being
  // destroyed.
  static std::map<int, QIcon> cache;
  static bool cleared = false;
  if (!cleared) {
    cleared = true;
    qAddPostRoutine([] {
      IconCache().clear();
    });
  }
  return cache;
}

}  // namespace

// Each icon holds pixmaps drawn at 16, 32 and 48 pixels, and Qt picks among them by size. An index
// outside 0 to 63, such as 70, gets a question-mark icon drawn again on every call and is never
// stored.
QIcon NodeIcon(int index) {
  std::map<int, QIcon>& cache = IconCache();
  if (auto it = cache.find(index); it != cache.end()) return it->second;
  QIcon icon;
  for (int s : {16, 32, 48}) icon.addPixmap(NodeImage(index, s));
  // Only the images there are are kept, so the cache stays bounded whatever index is asked for.
  if (index >= 0 && index < 64) cache.emplace(index, icon);
  return icon;
}

// Lays out 15 cells, each 16 by 15 pixels, side by side on a grey background.
QImage ToolbarStrip() {
  // 32784 refresh, 32809 create array, 32781 delete array, 32777 rebuild, 32778 synchronise,
  // 32833 pause, 32832 continue, 32834 stop, 32799 new user, 32802 delete user, 32818 events,
  // 32842 login, 32843 logout, 32835 beeper, 57664 about.
  constexpr int kCount = 15;
  QImage strip = Canvas(16 * kCount, 15, QColor(192, 192, 192));
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing);
  // Each cell starts from a reset transform, moves to x = 16 * i, and scales the 32 grid by 0.5
  // across and 0.46875 down. Cell 3, for example, starts at x 48.
  auto cell = [&](int i) {
    p.resetTransform();
    p.translate(16 * i, 0);
    p.scale(16 / 32.0, 15 / 32.0);
  };
  // A circular arrow: an arc from 30 degrees with a 280-degree sweep, and a filled head near its
  // open end.
  auto arrow = [&](QColor c) {
    p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(6, 6, 20, 20), 30 * 16, 280 * 16);
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    QPolygonF head;
    head << QPointF(22, 2) << QPointF(30, 12) << QPointF(19, 13);
    p.drawPolygon(head);
  };
  // A minus sign at the lower right; a plus sign adds the vertical stroke.
  auto sign = [&](QColor c, bool plus) {
    p.setPen(QPen(c, 4.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(19, 25), QPointF(29, 25));
    if (plus) p.drawLine(QPointF(24, 20), QPointF(24, 30));
  };
  cell(0); arrow(QColor(0, 128, 0));
  cell(1); Array(p, kSteel); sign(kGreen, true);
  cell(2); Array(p, kSteel); sign(kRed, false);
  // A blue bar under the array.
  cell(3); Array(p, kSteel); p.setPen(QPen(kBlue, 4)); p.drawLine(QPointF(4, 28), QPointF(28, 28));
  cell(4); Array(p, kSteel); p.setPen(QPen(kGreen, 4, Qt::SolidLine, Qt::RoundCap));
  // Two strokes that form a check mark under the array.
  p.drawLine(QPointF(16, 26), QPointF(21, 30)); p.drawLine(QPointF(21, 30), QPointF(30, 18));
  cell(5); p.setPen(Qt::NoPen); p.setBrush(kInk); p.drawRect(QRectF(8, 5, 6, 22)); p.drawRect(QRectF(18, 5, 6, 22));
  cell(6); p.setPen(Qt::NoPen); p.setBrush(QColor(0, 128, 0));
  { QPolygonF play; play << QPointF(8, 4) << QPointF(27, 16) << QPointF(8, 28); p.drawPolygon(play); }
  cell(7); p.setPen(Qt::NoPen); p.setBrush(QColor(176, 0, 0)); p.drawRect(QRectF(7, 6, 18, 20));
  cell(8); Person(p, QPointF(13, 3), 1.1, kBlue); sign(kGreen, true);
  cell(9); Person(p, QPointF(13, 3), 1.1, kBlue); sign(kRed, false);
  cell(10); Box(p, QRectF(5, 3, 22, 26), Qt::white); p.setPen(QPen(kInk, 2));
  for (int i = 0; i < 4; ++i) p.drawLine(QPointF(9, 9 + 5 * i), QPointF(23, 9 + 5 * i));
  cell(11); p.setPen(QPen(kInk, 1.5)); p.setBrush(kAmber); p.drawEllipse(QRectF(3, 8, 14, 14));
  p.drawRect(QRectF(15, 13, 14, 4)); p.drawRect(QRectF(24, 17, 3, 6));
  cell(12); p.setPen(QPen(kInk, 1.5)); p.setBrush(kGrey); p.drawEllipse(QRectF(3, 8, 14, 14));
  p.drawRect(QRectF(15, 13, 14, 4)); p.setPen(QPen(kRed, 4)); p.drawLine(QPointF(4, 28), QPointF(28, 4));
  cell(13); p.setPen(QPen(kInk, 1.5)); p.setBrush(kAmber);
  { QPolygonF bell; bell << QPointF(16, 3) << QPointF(25, 22) << QPointF(7, 22); p.drawPolygon(bell); }
  p.drawEllipse(QRectF(13, 22, 6, 6));
  cell(14); p.setPen(QPen(kBlue, 2)); p.setBrush(Qt::white); p.drawEllipse(QRectF(3, 3, 26, 26));
  { QFont f; f.setPixelSize(22); f.setBold(true); p.setFont(f); p.setPen(kBlue);
    p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("i")); }
  p.end();
  return strip;
}

// Four 32-by-32 frames side by side. Each key is drawn around its frame's centre, at x 16 + 32 * i
// and y 16, and rotated 90 degrees further than the one before.
QImage LoginAnimationStrip() {
  // A key turning in four steps.
  constexpr int kSize = 32;
  QImage strip = Canvas(kSize * 4, kSize, Qt::white);
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 4; ++i) {
    p.resetTransform();
    p.translate(kSize * i + 16, 16);
    p.rotate(90.0 * i);
    p.setPen(QPen(kInk, 1.5));
    p.setBrush(kAmber);
    p.drawEllipse(QRectF(-13, -5, 10, 10));
    p.drawRect(QRectF(-3, -2, 15, 4));
    p.drawRect(QRectF(6, 2, 2.5, 4));
    p.drawRect(QRectF(10, 2, 2.5, 5));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(-10, -2, 4, 4));
  }
  p.end();
  return strip;
}

// The banner is opaque RGB32. Its three bars start at x 6, 20 and 34 and are 32, 24 and 16 units
// tall, so they step down from left to right. Both text lines start at x 52.
QImage ConsoleBanner() {
  QImage img(309, 52, QImage::Format_RGB32);
  img.fill(Qt::white);  // the mask colour
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0, 70, 160));
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 3; ++i) p.drawRoundedRect(6 + i * 14, 10 + i * 4, 10, 32 - i * 8, 2, 2);
  QFont f = p.font();
  f.setPixelSize(20);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(0, 70, 160));
  p.drawText(QRect(52, 4, 255, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Velkari"));
  f.setPixelSize(13);
  f.setBold(false);
  p.setFont(f);
  p.setPen(QColor(60, 60, 60));
  p.drawText(QRect(52, 28, 255, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Array Management"));
  return img;
}

// The banner id is drawn here. Any other id is loaded from the XPM in the resource under its
// number, and a missing file gives a null image. The static registers the resource on the first
// call only.
QImage PageBitmap(int id) {
  if (id == kConsoleBannerId) return ConsoleBanner();
  static const bool loaded = LoadPageResources();
  (void)loaded;
  return QImage(QStringLiteral(":/kelm/pages/%1.xpm").arg(id));
}

// The same three-disk stack as Array, drawn larger on a transparent 32-pixel image.
QPixmap MultiDragIcon() {
  QImage img = Canvas(32, 32, Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Disk(p, QRectF(2, 8, 14, 22), kSteel);
  Disk(p, QRectF(9, 5, 14, 22), kSteel);
  Disk(p, QRectF(16, 2, 14, 22), kSteel);
  p.end();
  return QPixmap::fromImage(img);
}

// The application icon reuses the node image at index 3, the array.
QIcon AppIcon() { return NodeIcon(3); }

}  // namespace kelm::console::ui
