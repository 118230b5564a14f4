/*
 * Implements the UI services on Qt widgets. Every dialog gets its parent from parentWidget, which
 * prefers the active modal widget so a nested dialog opens over the one already up, and otherwise
 * uses the window given to setWindow. Calls that act on the window (status texts, pane requests,
 * outline focus, selection and label editing, closing) forward to the UiWindow. With no window set
 * they do nothing, or report BothPanes. Tests can replace the message box and the Login dialog
 * through the override functions, and the rebooter through setRebooter.
 */
#include "console/frame/qt_ui.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QtGlobal>

#include "console/forms/kit.h"
#include "console/art/art.h"
#include "console/core/strings.h"
#include "console/dialogs/console_dialogs.h"
#include "console/dialogs/font_dialog.h"
#include "console/dialogs/login_dialog.h"
#include "console/frame/display_values.h"

namespace kelm::console::ui {

// The modal widget comes first so that a box raised from inside a dialog does not open behind it.
QWidget* QtUiServices::parentWidget() const {
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  return window_ ? window_->widget() : nullptr;
}

int QtUiServices::MessageBox(const MessageBoxRequest& r) {
  // When an override is set, no Qt box is built and the override's result is returned as is.
  if (messageOverride) return messageOverride(r);
  QMessageBox box(parentWidget());
  box.setWindowTitle(Q(r.caption.empty() ? std::string(LoadString(kStrAppTitle)) : r.caption));
  // The string id is used only when the text is empty and the id is non-zero. Otherwise the text
  // is shown even if it is empty.
  box.setText(Q(r.text.empty() && r.stringId ? std::string(LoadString(r.stringId)) : r.text));
  switch (r.icon) {
    case MsgIcon::Stop: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MsgIcon::None: break;
  }
  switch (r.buttons) {
    case MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
  }
  if (r.systemModal) {
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
  }
  // Any result other than Yes, No or Ok, such as closing the box, maps to kIdCancel.
  switch (box.exec()) {
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    case QMessageBox::Ok: return kIdOk;
    default: return kIdCancel;
  }
}

// The kind is ignored: every request gives the same system beep and raises the count read by
// beeps().
void QtUiServices::Beep(std::uint32_t) {
  ++beeps_;
  QApplication::beep();
}

// Qt's override cursors stack. waitDepth_ counts this object's pushes so that an unmatched "off"
// at depth 0 pops nothing it did not push.
void QtUiServices::SetWaitCursor(bool on) {
  if (on) {
    ++waitDepth_;
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (waitDepth_ > 0) {
    --waitDepth_;
    QApplication::restoreOverrideCursor();
  }
}

void QtUiServices::SetUserText(const std::string& text) {
  if (window_) window_->ShowUserText(Q(text));
}

void QtUiServices::SetActivity(int value) {
  if (window_) window_->ShowActivity(value);
}

std::optional<FontChoice> QtUiServices::PickFont(const FontChoice& start) {
  // A description that does not parse falls back to the application's font.
  const QFont font = FontFromDescription(start.description).value_or(QApplication::font());
  CFontPickDlg dlg(font, ToQColor(start.colour), parentWidget());
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return FontChoice{DescriptionFromFont(dlg.font()), ToColorRef(dlg.colour())};
}

std::optional<std::string> QtUiServices::PickSaveFile(const std::string& defaultName, const std::string& defaultExt,
                                                      const std::string& filter) {
  // "Text (*.x)|*.x|All Files (*.*)|*.*||" becomes Qt's "Text (*.x);;All Files (*.*)".
  QStringList parts = Q(filter).split(QLatin1Char('|'));
  QStringList filters;
  // Pieces alternate label and pattern. Only the labels are kept, since each already carries its
  // pattern in parentheses. The loop needs a pattern after each label, and the empty pieces left
  // by the trailing "||" fail the isEmpty test.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (!parts[i].isEmpty()) filters << parts[i];
  }
  QFileDialog dlg(parentWidget(), QString(), Q(defaultName), filters.join(QStringLiteral(";;")));
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setDefaultSuffix(Q(defaultExt));
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  // Cancelling, or accepting with no file chosen, gives nullopt. Otherwise the first selected file
  // is returned.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  return dlg.selectedFiles().front().toStdString();
}

SplitterMode QtUiServices::ShowOnlyPane(SplitterPane pane) {
  return window_ ? window_->ShowOnlyPane(pane) : SplitterMode::BothPanes;
}

SplitterMode QtUiServices::ShowAllPanes() { return window_ ? window_->ShowAllPanes() : SplitterMode::BothPanes; }

std::optional<CreateArrayOptions> QtUiServices::RunCreateArrayOptions() {
  dialogs::CCreateArrayOptionDlg dlg(parentWidget());
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return CreateArrayOptions{dlg.initialize(), dlg.boundary()};
}

void QtUiServices::CloseMainWindow() {
  // The close is queued for the next event-loop turn so the calling command finishes first. With w
  // as the context object, the queued call is dropped if the window is destroyed before it runs.
  if (QWidget* w = window_ ? window_->widget() : nullptr) QTimer::singleShot(0, w, [w] { w->close(); });
}

bool QtUiServices::RebootMachine() {
  auto done = rebooter_->Reboot();
  // The page shows only "Reboot Fail!": the reason goes to the log.
  if (!done) qWarning("kelm: %s", done.message().c_str());
  return done.ok();
}

std::optional<ColorRef> QtUiServices::PickColour(ColorRef start) {
  const QColor c = QColorDialog::getColor(ToQColor(start), parentWidget());
  // A cancelled colour dialog returns an invalid QColor, which becomes nullopt.
  if (!c.isValid()) return std::nullopt;
  return ToColorRef(c);
}

std::optional<LoginInput> QtUiServices::RunLoginDialog(const std::string& userName, const std::string& agentName) {
  // As with message boxes, an override replaces the Qt dialog entirely.
  if (loginOverride) return loginOverride(userName, agentName);
  CLoginDlg dlg(Q(userName), Q(agentName), parentWidget());
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return dlg.input();
}

void QtUiServices::FocusOutline() {
  if (window_) window_->FocusOutline();
}

void QtUiServices::SelectInOutline(CPea* node) {
  if (window_) window_->SelectInOutline(node);
}

void QtUiServices::EditLabel(CPea* node) {
  if (window_) window_->EditLabel(node);
}

void QtUiServices::OpenRebuildWizard(CPea* array, CPea* disk) {
  // A null array, or no window, opens nothing. The disk may be null.
  if (!window_ || !array) return;
  // The nodes stay counted for the whole modal loop, in which listings can prune them.
  PeaRef<CPea> keepArray(array), keepDisk(disk);
  dialogs::CRebuildWizard wizard(window_->doc(), array, disk, parentWidget());
  wizard.SetImages([](int image) { return NodeIcon(image); });
  wizard.Run();
}

void QtUiServices::OpenEventViewer(CPea* node) {
  if (!window_ || !node) return;
  PeaRef<CPea> keep(node);
  dialogs::CEventViewerDlg viewer(window_->doc(), node, parentWidget());
  viewer.exec();
}

}  // namespace kelm::console::ui
