/*
 * Builds the enclosure form by placing labels, a beeper box and animated fans at fixed
 * coordinates, mostly from EnclosurePage's slot rectangles, and paints the page's draw list under
 * them. ShowSlots copies each fan, temperature and box slot into its widgets, builds the spoken
 * description, redraws the list and asks for a repaint. The form has no layout, so HostPage sizes
 * it from its children's rectangle plus 8 pixels.
 */
#include <QPainter>

#include "console/art/art.h"
#include "console/controls/animate_static.h"
#include "console/forms/iop/iop_forms.h"
#include "console/forms/painted_form.h"

namespace kelm::console::pages {

namespace {

// Shared by the standalone fans and the box fans, so all of them load the same kBitmapFan frames
// with the same frame settings.
void LoadFan(controls::CAnimateStatic* fan) {
  fan->LoadFrames(ui::PageBitmap(kBitmapFan), qRgb(255, 255, 255), kFanFrames, kFanFrameMs);
}

}  // namespace

CEnclosureView::CEnclosureView(EnclosurePage& page, QWidget* parent) : QWidget(parent), page_(page) {
  ExposePaintedTexts(this);
  setAccessibleName(QStringLiteral("Enclosure"));
  picture_ = new QLabel(this);
  picture_->setGeometry(10, 10, 96, 64);
  picture_->setAccessibleName(QStringLiteral("Enclosure"));
  beeper_ = Check("Beeper", this);
  beeper_->setGeometry(10, 90, 120, 24);
  for (int i = 0; i < EnclosurePage::kFanSlots; ++i) {
    const DrawRect r = EnclosurePage::FanRect(i);
    fans_[i] = new controls::CAnimateStatic(this);
    fans_[i]->setGeometry(r.left, r.top, r.width(), r.height());
    LoadFan(fans_[i]);
    // A supply's label and volts, beside its slot.
    fanCaptions_[i] = new QLabel(this);
    fanCaptions_[i]->setGeometry(r.right + 4, r.top + 8, 140, 18);
  }
  for (int i = 0; i < EnclosurePage::kTempSlots; ++i) {
    const DrawRect r = EnclosurePage::TempRect(i);
    temps_[i] = new QLabel(this);
    temps_[i]->setGeometry(r.left, r.top, r.width(), r.height());
  }
  for (int i = 0; i < EnclosurePage::kBoxSlots; ++i) {
    const DrawRect b = EnclosurePage::BoxRect(i);
    BoxWidgets& w = boxes_[i];
    w.frame = new QLabel(this);
    w.frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    w.frame->setGeometry(b.left, b.top, b.width(), b.height());
    // The title starts as Channel 1, 2, ... by slot index and is replaced by the presenter's
    // b.title in ShowSlots whenever the box is visible.
    w.title = new QLabel(QStringLiteral("Channel %1").arg(i + 1), this);
    w.title->setGeometry(b.left + 8, b.top + 4, b.width() - 16, 18);
    w.kind = new QLabel(this);
    w.kind->setGeometry(b.left + 8, b.top + 24, b.width() - 16, 18);
    const DrawRect f = EnclosurePage::BoxFanRect(i);
    w.fan = new controls::CAnimateStatic(this);
    w.fan->setGeometry(f.left, f.top, f.width(), f.height());
    LoadFan(w.fan);
    w.rpm = new QLabel(this);
    w.rpm->setGeometry(f.right + 8, f.top + 8, 80, 18);
    const DrawRect t = EnclosurePage::BoxTempRect(i);
    w.temp = new QLabel(this);
    w.temp->setGeometry(t.left, t.top, t.width(), t.height());
    w.volts = new QLabel(this);
    // The volts label sits 176 pixels below the box top and is 40 high, so both the 5V and the 12V
    // lines written in ShowSlots fit.
    w.volts->setGeometry(b.left + 8, b.top + 176, b.width() - 16, 40);
  }
  bind_.Custom([this] { picture_->setPixmap(QPixmap::fromImage(ui::PageBitmap(page_.enclosurePicture()))); });
  bind_.Enabled({beeper_}, [this] { return page_.buzzerEnabled(); });
  // The new check state is ignored: a click only calls ToggleBuzzer, and the box's state is read
  // from buzzerOn().
  bind_.Checked(beeper_, [this] { return page_.buzzerOn(); }, [this](bool) { page_.ToggleBuzzer(); });
  bind_.Custom([this] { ShowSlots(); });
  bind_.Watch(page_);
}

void CEnclosureView::ShowSlots() {
  QStringList spoken;
  for (int i = 0; i < EnclosurePage::kFanSlots; ++i) {
    const auto& s = page_.fans()[i];
    fans_[i]->setVisible(s.visible);
    fans_[i]->setStopped(!s.animate);
    // A fan caption shows only when its slot is visible and has text; for any visible slot the
    // fan's text joins the spoken list, after its caption.
    fanCaptions_[i]->setVisible(s.visible && !s.caption.empty());
    fanCaptions_[i]->setText(Q(s.caption));
    if (s.visible && !s.caption.empty()) spoken << Q(s.caption);
    if (s.visible) spoken << Q(s.text);
  }
  for (int i = 0; i < EnclosurePage::kTempSlots; ++i) {
    const auto& s = page_.temps()[i];
    temps_[i]->setVisible(s.visible);
    if (s.visible) {
      temps_[i]->setPixmap(QPixmap::fromImage(ui::PageBitmap(s.picture)));
      temps_[i]->setAccessibleName(Q(s.text));
      spoken << Q(s.text);
    }
  }
  for (int i = 0; i < EnclosurePage::kBoxSlots; ++i) {
    const auto& b = page_.boxes()[i];
    BoxWidgets& w = boxes_[i];
    for (QWidget* x : {static_cast<QWidget*>(w.frame), static_cast<QWidget*>(w.title), static_cast<QWidget*>(w.kind),
                       static_cast<QWidget*>(w.temp), static_cast<QWidget*>(w.volts)}) {
      x->setVisible(b.visible);
    }
    w.fan->setVisible(b.visible && b.fanShown);
    w.rpm->setVisible(b.visible && b.fanShown);
    // A hidden box keeps its old texts, and only visible boxes are refreshed and spoken. In a
    // visible box, fan and rpm also hide when fanShown is false, though their text is still set
    // and spoken.
    if (!b.visible) continue;
    w.title->setText(Q(b.title));
    w.kind->setText(QStringLiteral("Encl. Type : ") + Q(b.kind));
    w.fan->setStopped(!b.fan.animate);
    w.rpm->setText(Q(b.rpm) + QStringLiteral(" RPM"));
    w.temp->setPixmap(QPixmap::fromImage(ui::PageBitmap(b.temp.picture)));
    w.volts->setText(QStringLiteral("Voltage 5V = ") + Q(b.volt5) + QStringLiteral("\nVoltage 12V = ") + Q(b.volt12));
    spoken << w.title->text() << w.kind->text() << Q(b.temp.text) << Q(b.fan.text) << w.volts->text();
  }
  setAccessibleDescription(spoken.join('\n'));
  // The list is redrawn here as well as in paintEvent, so the published painted texts match the
  // new slot data before the next paint.
  list_ = page_.Draw(width(), height());
  PublishPaintedTexts(this, list_);
  update();
}

void CEnclosureView::paintEvent(QPaintEvent*) {
  // Draws at the widget's current width and height on every paint, so the painted parts follow a
  // resize.
  list_ = page_.Draw(width(), height());
  PublishPaintedTexts(this, list_);
  QPainter p(this);
  PaintDrawList(p, list_, font());
}

}  // namespace kelm::console::pages
