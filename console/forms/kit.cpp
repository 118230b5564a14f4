/*
 * Builds the console's captioned Qt controls and implements Binder, which holds a list of fields,
 * each a show callback plus the controls whose signals are silenced while that callback runs. Each
 * binding method registers its show callback through Add and, when given a setter, connects the
 * control's edit signal to a lambda that forwards the value only while showing_ is false. Show
 * runs every field in registration order under per-control QSignalBlockers. The showing_ flag also
 * stops signals from controls that no field lists, such as those a Custom part writes. Watch in
 * the header calls Show again on every presenter change.
 */
#include "console/forms/kit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include "console/controls/spin_edit_cell.h"
#include "console/core/pages/common/page_presenter.h"

namespace kelm::console {

// Builds the QString from the view's pointer and length, so the text need not be null-terminated
// and embedded nulls are kept; the size is cast to qsizetype for the Qt API.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QColor ToQColor(ColorRef c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

QCheckBox* Check(const char* caption, QWidget* parent) {
  // The caption is used twice: as the visible text with its mnemonic ampersand, and through Named,
  // which strips the ampersand, so "&Commit" is read aloud as "Commit".
  return Named(new QCheckBox(QString::fromUtf8(caption), parent), QString::fromUtf8(caption));
}

QPushButton* Button(const char* caption, QWidget* parent) {
  return Named(new QPushButton(QString::fromUtf8(caption), parent), QString::fromUtf8(caption));
}

controls::CSpinEditCell* Cell(const char* name, QWidget* parent) {
  auto* c = new controls::CSpinEditCell(parent);
  c->setAccessibleName(QString::fromUtf8(name));
  // The name goes on both the cell and its inner edit, so it is read whichever of the two a screen
  // reader reaches.
  c->edit()->setAccessibleName(QString::fromUtf8(name));
  c->setFixedWidth(100);
  return c;
}

QLabel* Value(QFormLayout* form, const char* caption, QWidget* parent) {
  auto* value = new QLabel(parent);
  value->setAccessibleDescription(QString::fromUtf8(caption));
  // QFormLayout::addRow with a QString makes its own caption label for the row.
  form->addRow(QString::fromUtf8(caption), value);
  return value;
}

QHBoxLayout* Side(std::initializer_list<QWidget*> widgets) {
  auto* row = new QHBoxLayout();
  for (QWidget* w : widgets) row->addWidget(w);
  // The stretch after the widgets pushes them to the left edge; RightSide puts it first to push
  // them right.
  row->addStretch();
  return row;
}

QHBoxLayout* RightSide(std::initializer_list<QWidget*> widgets) {
  auto* row = new QHBoxLayout();
  row->addStretch();
  for (QWidget* w : widgets) row->addWidget(w);
  return row;
}

// --- binder ---

void Binder::Show() {
  // A presenter may change, and the form show again, while a field is written.
  const bool outer = !showing_;
  // outer records whether this call set the flag, so a nested Show started while a field is
  // written leaves it set until the outermost pass ends.
  showing_ = true;
  for (const Field& f : fields_) {
    // One blocker per control of this field, released when the vector goes out of scope at the end
    // of the iteration, so the next field's controls are not yet blocked; reserve keeps
    // emplace_back from reallocating.
    std::vector<QSignalBlocker> blocked;
    blocked.reserve(f.controls.size());
    for (QObject* c : f.controls) blocked.emplace_back(c);
    // Fields bound with no controls (Text, Enabled, Visible, Custom) run unblocked, and any signal
    // they cause is stopped by the showing_ checks in the handlers instead.
    f.show();
  }
  if (outer) showing_ = false;
}

void Binder::Add(std::vector<QObject*> controls, std::function<void()> show) {
  // Fields are only appended, so Show writes them in the order the form declared them.
  fields_.push_back({std::move(controls), std::move(show)});
}

void Binder::Text(QLabel* label, std::function<std::string()> get) {
  Add({}, [label, get = std::move(get)] { label->setText(Q(get())); });
}

void Binder::Edit(QLineEdit* edit, std::function<std::string()> get, std::function<void(const std::string&)> set) {
  Add({edit}, [edit, get = std::move(get)] {
    const QString text = Q(get());
    // Comparing first skips setText when nothing changed, because setText would move the caret to
    // the end while the administrator types.
    if (edit->text() != text) edit->setText(text);
  });
  if (set) {
    // textEdited fires only for user edits, not for setText, and form_ as the context object
    // disconnects the lambda when the form is destroyed.
    QObject::connect(edit, &QLineEdit::textEdited, form_, [this, set = std::move(set)](const QString& t) {
      if (!showing_) set(S(t));
    });
  }
}

void Binder::Checked(QAbstractButton* box, std::function<bool()> get, std::function<void(bool)> set) {
  Add({box}, [box, get = std::move(get)] { box->setChecked(get()); });
  if (set) {
    // Toggled, not clicked: the mouse, the keys and a screen reader's Toggle action all change a
    // box through it (Show writes with the signals blocked).
    QObject::connect(box, &QAbstractButton::toggled, form_, [this, set = std::move(set)](bool on) {
      if (!showing_) set(on);
    });
  }
}

void Binder::Choice(QComboBox* list, std::function<int()> get, std::function<void(int)> set) {
  // The index goes straight to the combo box; -1 leaves it with no current item.
  Add({list}, [list, get = std::move(get)] { list->setCurrentIndex(get()); });
  // activated fires only on a user choice, not on setCurrentIndex, so the blocker and the flag are
  // a second guard here.
  QObject::connect(list, &QComboBox::activated, form_, [this, set = std::move(set)](int i) {
    if (!showing_) set(i);
  });
}

void Binder::ChoiceText(QComboBox* list, std::function<std::string()> get, std::function<void(const std::string&)> set) {
  // findText returns -1 when no item matches the presenter's text, and the list then shows no
  // current item.
  Add({list}, [list, get = std::move(get)] { list->setCurrentIndex(list->findText(Q(get()))); });
  // The index argument is ignored; the chosen item's text is read back, so the presenter receives
  // the choice by name.
  QObject::connect(list, &QComboBox::activated, form_, [this, list, set = std::move(set)](int) {
    if (!showing_) set(S(list->currentText()));
  });
}

void Binder::Number(QSpinBox* spin, std::function<int()> get, std::function<void(int)> set) {
  Add({spin}, [spin, get = std::move(get)] { spin->setValue(get()); });
  // valueChanged also fires on a programmatic setValue, which is why Show blocks the spin box and
  // the lambda checks showing_.
  QObject::connect(spin, &QSpinBox::valueChanged, form_, [this, set = std::move(set)](int v) {
    if (!showing_) set(v);
  });
}

void Binder::Number(QSlider* slider, std::function<int()> get, std::function<void(int)> set) {
  Add({slider}, [slider, get = std::move(get)] { slider->setValue(get()); });
  QObject::connect(slider, &QSlider::valueChanged, form_, [this, set = std::move(set)](int v) {
    if (!showing_) set(v);
  });
}

void Binder::Number(controls::CSpinEditCell* cell, std::function<int()> get, std::function<CellRange()> range,
                    std::function<void(int)> set) {
  Add({cell}, [cell, get = std::move(get), range = std::move(range)] {
    const int value = get();
    // Skipping when the value matches leaves the cell's edit undisturbed while typing; an empty
    // text forces Setup, so a cell never shown gets its range and value even when its value
    // already equals the presenter's.
    if (cell->GetValue() == value && !cell->GetText().isEmpty()) return;
    // range is asked for only when Setup will actually run.
    const CellRange r = range();
    cell->Setup(value, r.minimum, r.maximum, r.step, r.mode);
  });
  QObject::connect(cell, &controls::CSpinEditCell::changed, form_, [this, set = std::move(set)](int v) {
    if (!showing_) set(v);
  });
}

void Binder::Enabled(std::initializer_list<QWidget*> widgets, std::function<bool()> get) {
  // The initializer_list is copied into a vector because its backing array ends with the call,
  // while this lambda runs at every Show.
  Add({}, [list = std::vector<QWidget*>(widgets), get = std::move(get)] {
    const bool on = get();
    for (QWidget* w : list) w->setEnabled(on);
  });
}

void Binder::Enabled(controls::CSpinEditCell* cell, std::function<bool()> get) {
  // A spin cell is enabled through its own EnableCell rather than QWidget::setEnabled.
  Add({}, [cell, get = std::move(get)] { cell->EnableCell(get()); });
}

void Binder::Visible(std::initializer_list<QWidget*> widgets, std::function<bool()> get) {
  Add({}, [list = std::vector<QWidget*>(widgets), get = std::move(get)] {
    const bool on = get();
    for (QWidget* w : list) w->setVisible(on);
  });
}

void Binder::Click(QAbstractButton* button, std::function<void()> act) {
  // A click is an action, not a shown value, so no field is added and act is not gated by
  // showing_.
  QObject::connect(button, &QAbstractButton::clicked, form_, [act = std::move(act)] { act(); });
}

void Binder::Custom(std::function<void()> show) {
  Add({}, std::move(show));
}

}  // namespace kelm::console
