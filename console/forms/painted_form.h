#pragma once
// The painted form: a page that only paints replays its presenter's draw list, and every text the
// list paints is read aloud as a static text placed where it is painted. The enclosure form, which
// paints beneath its controls, uses the same replay and the same texts.
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "console/core/pages/common/draw_list.h"
#include "console/core/pages/common/page_presenter.h"

class QPainter;

namespace kelm::console::pages {

// Replays a draw list: text in the given font, ":" and other light texts at their weight.
void PaintDrawList(QPainter& painter, const DrawList& list, const QFont& font);
// A painted widget's texts for assistive technology: ExposePaintedTexts, first thing in its
// constructor, makes each text its painted list holds an accessible static text child of it;
// PublishPaintedTexts, with each new list, keeps those children current and tells of changes.
void ExposePaintedTexts(QWidget* widget);
void PublishPaintedTexts(QWidget* widget, const DrawList& list);

// The form of every painted page (the console root, the disk, the channel, the IDE array and
// disk): read aloud by `name`; a page with a name takes the keyboard focus so its texts can be
// reached, the console root's banner has none.
class CPaintedForm : public QWidget {
  Q_OBJECT

 public:
  CPaintedForm(PagePresenter& presenter, const QString& name, QWidget* parent = nullptr);
  PagePresenter& presenter() { return presenter_; }
  // The texts painted last, in order.
  QStringList paintedTexts() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void Changed();
  PagePresenter& presenter_;
  ObserverToken changed_;
  DrawList list_;
};

}  // namespace kelm::console::pages
