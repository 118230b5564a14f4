#pragma once
// The console's dialogs: the rebuild wizard and the event viewer, each over a presenter it owns,
// and the options of a new array.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <memory>

#include "console/core/document.h"
#include "console/core/pages/iop/event_viewer.h"
#include "console/core/pages/iop/rebuild_wizard.h"
#include "console/forms/kit.h"

namespace kelm::console::dialogs {

// Our own pictures of the event levels (168).
QIcon EventLevelIcon(int image);

// Plays the frames of our own AVI on a label until hidden; blank when the file is missing or bad.
class CAnimateCtrl : public QLabel {
  Q_OBJECT
 public:
  explicit CAnimateCtrl(QWidget* parent = nullptr);
  bool Open(const QString& path);
  void Play();
  void Stop();
  int frameCount() const { return static_cast<int>(frames_.size()); }

 protected:
  void hideEvent(QHideEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  std::vector<QPixmap> frames_;
  int periodMs_ = 100;
  int at_ = 0;
  int timer_ = 0;
  void timerEvent(QTimerEvent* e) override;
};

// The rebuild wizard: "Select disk to Rebuild", then "Finish".
// It watches the document's hints while it exists, so that page 0 refills when the members arrive.
class CRebuildWizard : public QDialog, public DocumentView {
  Q_OBJECT
 public:
  CRebuildWizard(CDremmoralDoc& doc, CPea* array, CPea* disk, QWidget* parent = nullptr);
  ~CRebuildWizard() override;
  pages::RebuildWizard& presenter() { return wizard_; }
  CAnimateCtrl* animation() const { return animation_; }
  QListWidget* list() const { return list_; }
  void OnUpdate(int hint, CPea* node) override;
  // The document's node images by index (the outline's own pictures).
  void SetImages(std::function<QIcon(int)> images);
  // Runs the sheet; after Finish closed it, asks the confirmation and starts the rebuild.
  void Run();

 private:
  void FillList();
  CDremmoralDoc& doc_;
  std::function<QIcon(int)> images_;
  pages::RebuildWizard wizard_;
  QStackedWidget* pages_;
  QListWidget* list_;
  QLabel* disk_;
  CAnimateCtrl* animation_;
  QPushButton *back_, *next_, *finish_, *cancel_;
  Binder bind_{this};
};

// The event viewer, template 166.
class CEventViewerDlg : public QDialog {
  Q_OBJECT
 public:
  CEventViewerDlg(CDremmoralDoc& doc, CPea* node, QWidget* parent = nullptr);
  pages::EventViewer& presenter() { return viewer_; }
  QTreeWidget* list() const { return list_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Layout();
  pages::EventViewer viewer_;
  QTreeWidget* list_;
  QPushButton *next_, *all_, *save_, *clear_, *close_;
  std::size_t shownRows_ = 0;
  Binder bind_{this};
};

// "Option for Create Array" (template 213): the initialisation and size-boundary options, each with
// its note; both ticked at open.
class CCreateArrayOptionDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* kInitNote =
      "Once initizalized, all the data for the hard drives in the array will reset to zero.";
  static constexpr const char* kBoundaryNote =
      "The array's size is counted in GB of 1000 MB and ends on a whole GB.";
  explicit CCreateArrayOptionDlg(QWidget* parent = nullptr);
  bool initialize() const { return init_->isChecked(); }
  bool boundary() const { return boundary_->isChecked(); }
  QCheckBox* initBox() const { return init_; }
  QCheckBox* boundaryBox() const { return boundary_; }

 private:
  QCheckBox *init_, *boundary_;
};

// Where the program's own files are: the directory of its own path, not the working directory.
QString ProgramFile(const QString& name);
// A data file the program ships: beside the program (a build tree), else where the package puts
// it, share/kelm beside the program's bin/ (/usr/share/kelm for /usr/bin/kelm). When neither
// holds it, the path beside the program.
QString ProgramDataFile(const QString& programDir, const QString& name);

}  // namespace kelm::console::dialogs
