/*
 * Replays a presenter's draw list onto a QPainter and puts each painted text into Qt's
 * accessibility tree. CPaintedForm asks its presenter for a list sized to the widget on every
 * change and every paint, publishes the list's texts, then paints it. Publishing goes through a
 * PaintedTexts object kept as a named child of the widget. The factory installed by
 * ExposePaintedTexts gives any widget with such a child a PaintedWidgetAccessible, whose children
 * are the widget's real children followed by one lazily registered PaintedTextAccessible per text.
 * Publish compares each new text list with the last and raises created, renamed and destroyed
 * events only while accessibility is active.
 */
#include "console/forms/painted_form.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>
#include <QPainter>
#include <QWindow>
#include <vector>

#include "console/art/art.h"
#include "console/forms/kit.h"

namespace kelm::console::pages {

// --- the replay ---

void PaintDrawList(QPainter& painter, const DrawList& list, const QFont& font) {
  // Ops are applied in list order, so later ops paint over earlier ones.
  for (const DrawOp& op : list.ops()) {
    const QRect r(op.rect.left, op.rect.top, op.rect.width(), op.rect.height());
    switch (op.kind) {
      case DrawOp::Kind::FillRect:
        painter.fillRect(r, ToQColor(op.colour));
        break;
      case DrawOp::Kind::FrameRect:
        painter.setPen(ToQColor(op.colour));
        // With a one-pixel pen, QPainter's outline of a rect covers one more pixel on the right
        // and bottom, so shrinking by one keeps the frame inside op.rect.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        break;
      case DrawOp::Kind::Line:
        painter.setPen(ToQColor(op.colour));
        // The line runs from op.rect's left/top corner to its right/bottom corner.
        painter.drawLine(op.rect.left, op.rect.top, op.rect.right, op.rect.bottom);
        break;
      case DrawOp::Kind::Text: {
        QFont f = font;
        // Any weight other than 400 switches to the fixed face: weights up to 300 become Light and
        // all others Bold, so 300 gives light and 700 gives bold.
        if (op.fontWeight != 400) {
          // The light colon column is 15-pixel Arial (a metric-compatible sans where Arial is absent).
          f = QFont(QStringLiteral("Arial"));
          f.setPixelSize(15);
          f.setWeight(op.fontWeight <= 300 ? QFont::Light : QFont::Bold);
        }
        painter.setFont(f);
        painter.setPen(ToQColor(op.colour));
        // Text is kept to one line and centred vertically in op.rect; only the horizontal
        // alignment follows op.centred.
        painter.drawText(r, (op.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
                         Q(op.text));
        break;
      }
      case DrawOp::Kind::Bitmap: {
        QImage image = ui::PageBitmap(op.bitmapId);
        if (op.masked) {
          // Converted so the image has an alpha channel the mask can clear.
          image = image.convertToFormat(QImage::Format_ARGB32);
          const QRgb mask = ToQColor(op.colour).rgb();
          for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
              // Pixels whose RGB equals op.colour's, ignoring alpha, become 0, which is fully
              // transparent, so the colour acts as a transparency key.
              if ((image.pixel(x, y) & 0xFFFFFF) == (mask & 0xFFFFFF)) image.setPixel(x, y, 0);
            }
          }
        }
        // Drawn at its own size from op.rect's top-left corner; the rect's size does not scale it.
        painter.drawImage(op.rect.left, op.rect.top, image);
        break;
      }
    }
  }
}

// --- the form ---

CPaintedForm::CPaintedForm(PagePresenter& presenter, const QString& name, QWidget* parent)
    : QWidget(parent), presenter_(presenter) {
  // Must run before anything asks for this widget's accessible interface, since Qt caches the
  // interface it first creates and the factory only gives the text-aware one once the PaintedTexts
  // child exists.
  ExposePaintedTexts(this);
  // The replayed list is expected to cover the whole widget, so Qt skips erasing the background
  // first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (!name.isEmpty()) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(name);
  }
  changed_ = presenter_.Observe([this] { Changed(); });
  // Builds the first list at once, so the texts are published before the first paint.
  Changed();
}

void CPaintedForm::Changed() {
  // In the constructor this uses whatever size the widget has then; paintEvent draws again at the
  // current size.
  list_ = presenter_.Draw(width(), height());
  PublishPaintedTexts(this, list_);
  // A screen reader reads the painted texts as it reads a form's labels.
  setAccessibleDescription(paintedTexts().join('\n'));
  // Only schedules a repaint; paintEvent builds its own list rather than reusing this one.
  update();
}

QStringList CPaintedForm::paintedTexts() const {
  QStringList out;
  for (const DrawOp& op : list_.ops()) {
    // Same filter as PublishPaintedTexts: empty texts and lone ":" separators are left out.
    if (op.kind == DrawOp::Kind::Text && !op.text.empty() && op.text != ":") out << Q(op.text);
  }
  return out;
}

void CPaintedForm::paintEvent(QPaintEvent*) {
  // Rebuilt on each paint so the list matches the current size, then republished because rects may
  // have moved; Publish returns early when nothing differs.
  list_ = presenter_.Draw(width(), height());
  PublishPaintedTexts(this, list_);
  QPainter p(this);
  PaintDrawList(p, list_, font());
}

// --- the painted texts on the accessibility bus ---
//
// Every text a painted widget's draw list paints becomes an accessible static text, named by the
// text and placed where it is painted, next to the widget's real children. A screen reader reads a
// painted page as it reads a form of labels.

namespace {

// Object name that marks the PaintedTexts child; SourceOf finds the child by it.
const char kSourceName[] = "kelm-painted-texts";

struct PaintedText {
  QString text;
  QRect rect;  // in the widget's pixels
  // Publish compares whole lists with this, so a list equal in both text and rect causes no work.
  bool operator==(const PaintedText&) const = default;
};

// The painted widget's texts, kept as a child object of it, with the accessible children made
// for them. The children live in Qt's accessibility cache and are removed from it with the widget.
class PaintedTexts : public QObject {
 public:
  explicit PaintedTexts(QWidget* widget) : QObject(widget) { setObjectName(QString::fromLatin1(kSourceName)); }
  // Unregisters every child interface made so far.
  ~PaintedTexts() override { Shrink(0); }

  // The cast holds because the constructor made the widget its parent.
  QWidget* widget() const { return static_cast<QWidget*>(parent()); }
  const std::vector<PaintedText>& items() const { return items_; }
  QAccessibleInterface* Child(int index);
  void Publish(std::vector<PaintedText> items);

 private:
  // Drops interfaces from the end until count remain, so ids_ stays a prefix covering indices 0 to
  // count-1.
  void Shrink(size_t count) {
    while (ids_.size() > count) {
      QAccessible::deleteAccessibleInterface(ids_.back());
      ids_.pop_back();
    }
  }
  std::vector<PaintedText> items_;
  std::vector<QAccessible::Id> ids_;  // the children made so far, by index
};

// Looks only at direct children, so a painted widget nested inside another does not lend its texts
// to the outer one.
PaintedTexts* SourceOf(QObject* widget) {
  return widget ? widget->findChild<PaintedTexts*>(QString::fromLatin1(kSourceName), Qt::FindDirectChildrenOnly)
                : nullptr;
}

class PaintedTextAccessible : public QAccessibleInterface {
 public:
  PaintedTextAccessible(PaintedTexts* source, int index) : source_(source), index_(index) {}
  // source_ is a QPointer, so this turns false once PaintedTexts is destroyed; an index past the
  // current item count is also invalid.
  bool isValid() const override { return source_ && index_ < static_cast<int>(source_->items().size()); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    // Each text reports the top-level window of its painted widget.
    return source_ ? source_->widget()->window()->windowHandle() : nullptr;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return source_ ? QAccessible::queryAccessibleInterface(source_->widget()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name && isValid() ? source_->items()[index_].text : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = source_->items()[index_].rect;
    // Items hold widget-local pixels; the accessible rect is in screen coordinates.
    return QRect(source_->widget()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::StaticText; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.readOnly = true;
    // Marked invisible when the widget is hidden or the item no longer exists.
    if (!isValid() || !source_->widget()->isVisible()) s.invisible = true;
    return s;
  }
  const PaintedTexts* source() const { return source_; }
  int index() const { return index_; }

 private:
  QPointer<PaintedTexts> source_;
  int index_;
};

QAccessibleInterface* PaintedTexts::Child(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
  // Registers interfaces lazily for every index up to the one asked for, so Child(2) on an empty
  // ids_ registers 0, 1 and 2, and ids_[i] always answers for item i.
  while (ids_.size() <= static_cast<size_t>(index)) {
    ids_.push_back(QAccessible::registerAccessibleInterface(new PaintedTextAccessible(this, static_cast<int>(ids_.size()))));
  }
  return QAccessible::accessibleInterface(ids_[index]);
}

// The painted widget: its child widgets first, then its painted texts.
class PaintedWidgetAccessible : public QAccessibleWidget {
 public:
  explicit PaintedWidgetAccessible(QWidget* w) : QAccessibleWidget(w) {}
  // For example, 3 child widgets and 2 texts give 5 children.
  int childCount() const override {
    const PaintedTexts* s = SourceOf(object());
    return QAccessibleWidget::childCount() + (s ? static_cast<int>(s->items().size()) : 0);
  }
  QAccessibleInterface* child(int index) const override {
    const int widgets = QAccessibleWidget::childCount();
    // With 3 child widgets, index 4 falls through to text 1.
    if (index < widgets) return QAccessibleWidget::child(index);
    PaintedTexts* s = SourceOf(object());
    return s ? s->Child(index - widgets) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (const auto* text = dynamic_cast<const PaintedTextAccessible*>(child)) {
      // A text from another widget's source is not a child of this one.
      return text->source() == SourceOf(object()) ? QAccessibleWidget::childCount() + text->index() : -1;
    }
    return QAccessibleWidget::indexOfChild(child);
  }
};

void PaintedTexts::Publish(std::vector<PaintedText> items) {
  if (items == items_) return;
  // Checked once; with no accessibility client only the stored items change and no interfaces are
  // created.
  const bool tell = QAccessible::isActive();
  // Texts that go are told while they can still be read, those that come once they are there.
  if (tell) {
    // Only texts past the new count that already have interfaces are announced, before Shrink
    // deletes them.
    for (size_t i = items.size(); i < items_.size() && i < ids_.size(); ++i) {
      QAccessibleEvent gone(QAccessible::accessibleInterface(ids_[i]), QAccessible::ObjectDestroyed);
      QAccessible::updateAccessibility(&gone);
    }
  }
  const size_t before = items_.size();
  // Compared over the indices both lists share, before items_ is replaced.
  std::vector<bool> renamed(std::min(before, items.size()));
  for (size_t i = 0; i < renamed.size(); ++i) renamed[i] = items[i].text != items_[i].text;
  items_ = std::move(items);
  // Deletes interfaces for removed indices; the rest keep their index and id.
  Shrink(std::min(ids_.size(), items_.size()));
  if (!tell) return;
  for (size_t i = 0; i < items_.size(); ++i) {
    // A text with the same wording, even if it moved, raises no event.
    if (i < renamed.size() && !renamed[i]) continue;
    // Child registers an interface if none exists yet. With 3 texts before and 4 now, text 1
    // reworded: NameChanged for 1 and ObjectCreated for 3.
    QAccessibleEvent event(Child(static_cast<int>(i)), i < before ? QAccessible::NameChanged : QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&event);
  }
}

QAccessibleInterface* PaintedWidgetFactory(const QString&, QObject* object) {
  // Returning null for any other object lets Qt fall back to its other factories.
  if (object && object->isWidgetType() && SourceOf(object)) return new PaintedWidgetAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

void ExposePaintedTexts(QWidget* widget) {
  // Installs the factory once per process, on the first call.
  static const bool installed = [] {
    QAccessible::installFactory(PaintedWidgetFactory);
    return true;
  }();
  (void)installed;
  // Calling again for the same widget adds no second source.
  if (!SourceOf(widget)) new PaintedTexts(widget);
}

void PublishPaintedTexts(QWidget* widget, const DrawList& list) {
  PaintedTexts* source = SourceOf(widget);
  // A widget never passed to ExposePaintedTexts is left alone.
  if (!source) return;
  std::vector<PaintedText> items;
  for (const DrawOp& op : list.ops()) {
    if (op.kind != DrawOp::Kind::Text || op.text.empty() || op.text == ":") continue;
    items.push_back({QString::fromStdString(op.text), QRect(op.rect.left, op.rect.top, op.rect.width(), op.rect.height())});
  }
  source->Publish(std::move(items));
}

}  // namespace kelm::console::pages
