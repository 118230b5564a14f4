/*
 * Exposes the flat tool bar's buttons to assistive technology through Qt's accessibility
 * framework. A factory, installed once per process, answers for CFlatToolbar widgets with a
 * widget-level interface whose children are the bar's model entries with a nonzero id. Each child
 * is a lightweight interface bound to the bar and a model index rather than to a widget. A child
 * takes its name and description from ToolbarTip and StatusPrompt for the button id and its state
 * from the button style bits, and its press action emits the bar's command signal. Child
 * interfaces are registered with QAccessible and found again through a process-wide map keyed on
 * bar and index.
 */
#include "console/frame/toolbar_access.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWindow>
#include <map>

#include "console/controls/flat_toolbar.h"
#include "console/frame/menus.h"

namespace kelm::console::ui {

namespace {

// One button, addressed by its index in the bar's model; it has no QObject of its own, so object()
// is null and every answer is read from the bar on demand.
class ToolButtonAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  ToolButtonAccessible(controls::CFlatToolbar* bar, int index) : bar_(bar), index_(index) {}
  // Valid only while the stored index still falls inside the model, so a model that has shrunk
  // below it makes the interface invalid.
  bool isValid() const override { return bar_ && index_ < bar_->model().count(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return bar_->window()->windowHandle(); }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(bar_); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    const int id = bar_->model().button(index_).id;
    if (t == QAccessible::Name) return ToolbarTip(id);
    if (t == QAccessible::Description) return StatusPrompt(id);
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  // The item rectangle is in bar coordinates; Qt expects accessible rectangles in screen
  // coordinates, so the corner is mapped to global and the size kept.
  QRect rect() const override {
    const QRect r = bar_->GetItemRect(index_);
    return QRect(bar_->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override {
    QAccessible::State s;
    const std::uint32_t style = bar_->GetButtonStyle(index_);
    s.disabled = (style & controls::kStyleDisabled) != 0;
    s.checkable = (style & controls::kStyleCheckBox) != 0;
    s.checked = (style & controls::kStyleChecked) != 0;
    // Buttons never take keyboard focus themselves; only their press action is exposed.
    s.focusable = false;
    return s;
  }
  // Only the action interface is offered; any other interface type gets null.
  void* interface_cast(QAccessible::InterfaceType t) override {
    return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // A press on a disabled button does nothing; otherwise the bar's command signal carries the
    // button's id.
    if (name == pressAction() && !state().disabled) emit bar_->command(bar_->model().button(index_).id);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  controls::CFlatToolbar* bar_;
  int index_;
};

class FlatToolbarAccessible : public QAccessibleWidget {
 public:
  explicit FlatToolbarAccessible(controls::CFlatToolbar* bar) : QAccessibleWidget(bar, QAccessible::ToolBar) {}
  controls::CFlatToolbar* bar() const { return static_cast<controls::CFlatToolbar*>(widget()); }
  // Model positions whose id is 0 are skipped, so child numbers and model indices differ: a model
  // with ids [10, 0, 20] gives [0, 2], and child 1 is model index 2.
  std::vector<int> buttons() const {
    std::vector<int> out;
    for (int i = 0; i < bar()->model().count(); ++i) {
      if (bar()->model().button(i).id != 0) out.push_back(i);
    }
    return out;
  }
  int childCount() const override { return static_cast<int>(buttons().size()); }
  // Out-of-range positions give null. A map keyed on bar and model index remembers the registered
  // Id; while Qt still holds that interface it is returned again, else a new one is made and
  // registered, and QAccessible then owns it.
  QAccessibleInterface* child(int i) const override {
    const auto b = buttons();
    if (i < 0 || i >= static_cast<int>(b.size())) return nullptr;
    auto key = std::make_pair(bar(), b[static_cast<std::size_t>(i)]);
    static std::map<std::pair<controls::CFlatToolbar*, int>, QAccessible::Id> ids;
    auto it = ids.find(key);
    if (it != ids.end()) {
      if (QAccessibleInterface* iface = QAccessible::accessibleInterface(it->second)) return iface;
    }
    auto* iface = new ToolButtonAccessible(bar(), key.second);
    ids[key] = QAccessible::registerAccessibleInterface(iface);
    return iface;
  }
  // Pointer comparison works because child() hands back the same registered interface for a
  // position while it stays alive.
  int indexOfChild(const QAccessibleInterface* c) const override {
    for (int i = 0; i < childCount(); ++i) {
      if (child(i) == c) return i;
    }
    return -1;
  }
  QString text(QAccessible::Text t) const override {
    // The name is "Main" while the bar reports a window; every other text comes from the base
    // widget interface.
    return t == QAccessible::Name ? bar()->window() ? QStringLiteral("Main") : QString() : QAccessibleWidget::text(t);
  }
};

// The class name must match the metaobject's fully qualified name and the object must be a widget;
// any other object gets null, leaving it to Qt's other factories.
QAccessibleInterface* ConsoleAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("kelm::controls::CFlatToolbar") && object && object->isWidgetType()) {
    return new FlatToolbarAccessible(static_cast<controls::CFlatToolbar*>(object));
  }
  return nullptr;
}

}  // namespace

void InstallToolbarAccessibility() {
  // The static flag keeps the factory from being installed a second time on later calls.
  static bool factory = false;
  if (!factory) {
    QAccessible::installFactory(ConsoleAccessibleFactory);
    factory = true;
  }
}

}  // namespace kelm::console::ui
