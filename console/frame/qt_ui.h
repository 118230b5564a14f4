#pragma once
// UiServices on Qt: message boxes, beep, wait cursor, the status bar's texts, the font and colour
// pickers and the Login dialog; the status bar's texts and the pane requests go to the window.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "console/app/rebooter.h"
#include "console/core/document.h"
#include "console/core/ui_services.h"

class QWidget;

namespace kelm::console::ui {

// What the services ask of the main window.
class UiWindow {
 public:
  virtual ~UiWindow() = default;
  // The window itself: the parent of the dialogs, closed on request.
  virtual QWidget* widget() = 0;
  virtual CDremmoralDoc& doc() = 0;
  virtual void ShowUserText(const QString& text) = 0;
  virtual void ShowActivity(int value) = 0;
  virtual SplitterMode ShowOnlyPane(SplitterPane pane) = 0;
  virtual SplitterMode ShowAllPanes() = 0;
  virtual void FocusOutline() = 0;
  virtual void SelectInOutline(CPea* node) = 0;
  virtual void EditLabel(CPea* node) = 0;
};

class QtUiServices : public UiServices {
 public:
  // The window the services show in; none while it is made or after it went.
  void setWindow(UiWindow* window) { window_ = window; }
  // Tests replace the dialogs that would wait for a person.
  std::function<std::optional<LoginInput>(const std::string&, const std::string&)> loginOverride;
  std::function<int(const MessageBoxRequest&)> messageOverride;
  // The machine's own unless a test gives its recorder.
  void setRebooter(std::unique_ptr<Rebooter> rebooter) { rebooter_ = std::move(rebooter); }

  int MessageBox(const MessageBoxRequest& request) override;
  void Beep(std::uint32_t kind) override;
  void SetWaitCursor(bool on) override;
  void SetUserText(const std::string& text) override;
  void SetActivity(int value) override;
  std::optional<FontChoice> PickFont(const FontChoice& start) override;
  std::optional<ColorRef> PickColour(ColorRef start) override;
  std::optional<std::string> PickSaveFile(const std::string& defaultName, const std::string& defaultExt,
                                          const std::string& filter) override;
  SplitterMode ShowOnlyPane(SplitterPane pane) override;
  SplitterMode ShowAllPanes() override;
  std::optional<CreateArrayOptions> RunCreateArrayOptions() override;
  void CloseMainWindow() override;
  bool RebootMachine() override;
  std::optional<LoginInput> RunLoginDialog(const std::string& userName, const std::string& agentName) override;
  void FocusOutline() override;
  void SelectInOutline(CPea* node) override;
  void EditLabel(CPea* node) override;
  void OpenRebuildWizard(CPea* array, CPea* disk) override;
  void OpenEventViewer(CPea* node) override;

  int beeps() const { return beeps_; }

 private:
  QWidget* parentWidget() const;
  UiWindow* window_ = nullptr;
  std::unique_ptr<Rebooter> rebooter_ = std::make_unique<SystemRebooter>();
  int waitDepth_ = 0;
  int beeps_ = 0;
};

}  // namespace kelm::console::ui
