#pragma once
// What every form of the console's Qt layer is made with: the one std::string -> QString
// conversion, the one colour conversion, the captioned controls, and the binder that shows a
// presenter's values in the controls and hands the administrator's edits back to it.
#include <QCheckBox>
#include <QColor>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QString>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/pages/common/draw_list.h"
#include "console/core/pages/common/observers.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QSpinBox;

namespace kelm::controls {
class CSpinEditCell;
}

namespace kelm::console {

class PagePresenter;

QString Q(std::string_view s);
inline std::string S(const QString& s) { return s.toStdString(); }
// A colour as the core keeps it (red in the low byte) for Qt.
QColor ToQColor(ColorRef c);

// A control read aloud by `name`, without its mnemonic mark.
template <class W>
W* Named(W* w, const QString& name) {
  w->setAccessibleName(QString(name).remove('&'));
  return w;
}
// The buttons of an editing page that Enter and Esc press, as a dialog's OK and Cancel.
inline constexpr char kCommitCaption[] = "&Commit";
inline constexpr char kResetCaption[] = "&Reset";

// A check box and a push button read aloud by their captions, as Qt names a labelled control.
QCheckBox* Check(const char* caption, QWidget* parent);
QPushButton* Button(const char* caption, QWidget* parent);
// A spin cell 100 pixels wide, read aloud by `name`, and its edit too.
controls::CSpinEditCell* Cell(const char* name, QWidget* parent);
// A captioned row of a form, its control read aloud by the caption.
template <class W>
W* Row(QFormLayout* form, const char* caption, W* w) {
  form->addRow(QString::fromUtf8(caption), Named(w, QString::fromUtf8(caption)));
  return w;
}
// A captioned value: read aloud as its value (Qt names a label by its text), described by its caption.
QLabel* Value(QFormLayout* form, const char* caption, QWidget* parent);
// Controls side by side, kept to the left.
QHBoxLayout* Side(std::initializer_list<QWidget*> widgets);
// Controls side by side, kept to the right.
QHBoxLayout* RightSide(std::initializer_list<QWidget*> widgets);

// A form's fields: each control with what it shows from the presenter and what an edit of it sends.
// Show writes every field in the order declared, the controls' signals blocked, so showing never
// sends; an edit of the administrator goes to the presenter as it is made.
class Binder {
 public:
  // The connections live as long as `form`.
  explicit Binder(QWidget* form) : form_(form) {}
  Binder(const Binder&) = delete;
  Binder& operator=(const Binder&) = delete;

  // Shows the fields now and again whenever the presenter (a page's, or a dialog's) changes.
  template <class Presenter>
  void Watch(Presenter& presenter) {
    watch_ = presenter.Observe([this] { Show(); });
    Show();
  }
  void Show();

  // A text shown.
  void Text(QLabel* label, std::function<std::string()> get);
  // An edit: its text is written only when it differs, so the caret stays; typing sends.
  void Edit(QLineEdit* edit, std::function<std::string()> get, std::function<void(const std::string&)> set = {});
  void Checked(QAbstractButton* box, std::function<bool()> get, std::function<void(bool)> set = {});
  // A drop list by position, or by the text of its item.
  void Choice(QComboBox* list, std::function<int()> get, std::function<void(int)> set);
  void ChoiceText(QComboBox* list, std::function<std::string()> get, std::function<void(const std::string&)> set);
  void Number(QSpinBox* spin, std::function<int()> get, std::function<void(int)> set);
  void Number(QSlider* slider, std::function<int()> get, std::function<void(int)> set);
  // A spin cell and its range; set up again only when the value shown differs.
  struct CellRange {
    int minimum, maximum, step, mode;
  };
  void Number(controls::CSpinEditCell* cell, std::function<int()> get, std::function<CellRange()> range,
              std::function<void(int)> set);
  void Enabled(std::initializer_list<QWidget*> widgets, std::function<bool()> get);
  void Enabled(controls::CSpinEditCell* cell, std::function<bool()> get);
  void Visible(std::initializer_list<QWidget*> widgets, std::function<bool()> get);
  void Click(QAbstractButton* button, std::function<void()> act);
  // A part the form shows itself (a list, a table, a time, pictures): `show` runs in the same pass.
  // `Showing` tells the part's own edit handlers to send nothing meanwhile.
  void Custom(std::function<void()> show);
  bool Showing() const { return showing_; }

 private:
  void Add(std::vector<QObject*> controls, std::function<void()> show);
  struct Field {
    std::vector<QObject*> controls;
    std::function<void()> show;
  };
  QWidget* form_;
  ObserverToken watch_;
  std::vector<Field> fields_;
  bool showing_ = false;
};

}  // namespace kelm::console
