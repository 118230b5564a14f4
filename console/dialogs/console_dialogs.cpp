/*
 * Holds the console's Qt dialogs and their helpers: finding program files, drawing event-level
 * icons, a label that plays an AVI file as looping frames, the rebuild-disk wizard, the
 * create-array options and the event viewer. The wizard and the event viewer keep no logic of
 * their own beyond layout. Each holds a presenter (wizard_, viewer_) whose state decides what is
 * shown. bind_ ties button clicks to presenter calls and ties widget text, visibility and enabling
 * to presenter getters. The wizard also registers with the document and refills its list when an
 * update concerns it.
 */
#include "console/dialogs/console_dialogs.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "console/controls/list_ctrls.h"
#include "console/core/avi_reader.h"
#include "console/core/document.h"
#include "console/forms/kit.h"

namespace kelm::console::dialogs {

QString ProgramFile(const QString& name) {
  // Relative to the directory of the running executable, not the working directory.
  return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// A file beside the program wins, then the installed layout: for /opt/kelm/bin that is
// /opt/kelm/share/kelm/name. When neither exists, the beside path is returned, so the caller's
// open fails as for any missing file.
QString ProgramDataFile(const QString& programDir, const QString& name) {
  const QDir dir(programDir);
  const QString beside = dir.filePath(name);
  if (QFileInfo(beside).isFile()) return beside;
  const QString installed = QDir::cleanPath(dir.filePath(QStringLiteral("../share/kelm/") + name));
  if (QFileInfo(installed).isFile()) return installed;
  return beside;
}

// Image 0 is a red circle with a white cross, 1 an amber triangle with a black '!', and 2 a blue
// circle with a white 'i'.
QIcon EventLevelIcon(int image) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  // No picture: an empty one keeps the level texts in one column.
  if (image < 0 || image > 2) return QIcon(pm);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Indexed by image, which the range check above limits to 0..2.
  const QColor colours[3] = {QColor(210, 0, 0), QColor(230, 180, 0), QColor(0, 90, 200)};
  p.setBrush(colours[image]);
  p.setPen(Qt::NoPen);
  if (image == 1) {
    p.drawPolygon(QPolygon({QPoint(8, 1), QPoint(15, 15), QPoint(1, 15)}));
  } else {
    p.drawEllipse(1, 1, 14, 14);
  }
  p.setPen(QPen(Qt::white, 2));
  if (image == 0) {
    p.drawLine(5, 5, 11, 11);
    p.drawLine(11, 5, 5, 11);
  } else {
    p.setPen(QPen(image == 1 ? Qt::black : Qt::white, 2));
    // The triangle's mark has its dot below the line ('!'); the blue circle's has it above ('i').
    p.drawLine(8, image == 1 ? 6 : 7, 8, 11);
    p.drawPoint(8, image == 1 ? 13 : 4);
  }
  return QIcon(pm);
}

// ---- animation ----

CAnimateCtrl::CAnimateCtrl(QWidget* parent) : QLabel(parent) { setAlignment(Qt::AlignCenter); }

bool CAnimateCtrl::Open(const QString& path) {
  // The old timer and frames go before reading, so a failed open leaves neither a picture nor a
  // running timer.
  Stop();
  frames_.clear();
  clear();
  auto movie = ReadAviFile(path.toStdString());
  if (!movie) return false;  // a missing or malformed file leaves the area blank
  for (const auto& f : movie->frames) {
    // Each frame is read as width*height 4-byte pixels. copy() gives the pixmap its own pixels,
    // because the QImage only wraps the frame buffer owned by movie.
    QImage img(reinterpret_cast<const uchar*>(f.data()), movie->width, movie->height, movie->width * 4,
               QImage::Format_ARGB32);
    frames_.push_back(QPixmap::fromImage(img.copy()));
  }
  periodMs_ = movie->periodMs;
  at_ = 0;
  setPixmap(frames_.front());
  return true;
}

void CAnimateCtrl::Play() {
  // A single frame never starts a timer, and a running timer is not started twice.
  if (frames_.size() > 1 && !timer_) timer_ = startTimer(periodMs_);
}

void CAnimateCtrl::Stop() {
  if (timer_) killTimer(timer_);
  timer_ = 0;
}

void CAnimateCtrl::timerEvent(QTimerEvent* e) {
  // Timers other than the one this control started are ignored.
  if (e->timerId() != timer_ || frames_.empty()) return;
  // Wraps to frame 0, so the animation loops.
  at_ = (at_ + 1) % static_cast<int>(frames_.size());
  setPixmap(frames_[static_cast<std::size_t>(at_)]);
}

void CAnimateCtrl::hideEvent(QHideEvent* e) {
  // The animation runs only while the control is shown; showing it again resumes from the current
  // frame.
  Stop();
  QLabel::hideEvent(e);
}

void CAnimateCtrl::showEvent(QShowEvent* e) {
  QLabel::showEvent(e);
  Play();
}

// ---- rebuild wizard ----

CRebuildWizard::CRebuildWizard(CDremmoralDoc& doc, CPea* array, CPea* disk, QWidget* parent)
    : QDialog(parent), doc_(doc), wizard_(doc, array, disk) {
  // Paired with RemoveView in the destructor.
  doc_.AddView(this);
  pages_ = new QStackedWidget;
  auto* select = new QWidget;
  auto* sv = new QVBoxLayout(select);
  auto* prompt = new QLabel(QStringLiteral("Select the disk member of the array that you would like to Rebuild"));
  prompt->setWordWrap(true);
  list_ = new QListWidget;
  list_->setViewMode(QListView::IconMode);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setIconSize(QSize(32, 32));
  // Room for the whole icon above its two-line label; a fixed grid cut the icons' tops.
  list_->setSpacing(10);
  list_->setWordWrap(true);
  list_->setResizeMode(QListView::Adjust);
  list_->setMovement(QListView::Static);
  sv->addWidget(prompt);
  sv->addWidget(list_);
  auto* finish = new QWidget;
  auto* fv = new QVBoxLayout(finish);
  auto* t1 = new QLabel(QStringLiteral("You have selected to rebuild the following disk."));
  auto* t2 = new QLabel(QStringLiteral(
      "To confirm that you want to do so, please press FINISH button, if you want to select another disk, please "
      "press BACK, if you change your mind, please press CANCEL"));
  t2->setWordWrap(true);
  disk_ = new QLabel;
  QFont bold = disk_->font();
  bold.setBold(true);
  disk_->setFont(bold);
  animation_ = new CAnimateCtrl;
  animation_->setMinimumSize(100, 70);
  animation_->Open(
      ProgramDataFile(QCoreApplication::applicationDirPath(), QString::fromLatin1(pages::kRebuildAnimation)));
  fv->addWidget(t1);
  fv->addWidget(disk_);
  fv->addWidget(t2);
  fv->addWidget(animation_);
  fv->addStretch();
  pages_->addWidget(select);
  pages_->addWidget(finish);
  back_ = new QPushButton(QStringLiteral("< &Back"));
  next_ = new QPushButton(QStringLiteral("&Next >"));
  finish_ = new QPushButton(QStringLiteral("Finish"));
  cancel_ = new QPushButton(QStringLiteral("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {back_, next_, finish_, cancel_}) {
    // No button becomes the dialog's default, so Enter clicks none of them.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  auto* box = new QVBoxLayout(this);
  box->addWidget(pages_);
  box->addLayout(buttons);
  resize(480, 320);
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
    // The selection is sized to the presenter's items; rows beyond that count are ignored and
    // missing rows stay unselected.
    std::vector<bool> sel(wizard_.items().size(), false);
    for (int i = 0; i < list_->count() && i < static_cast<int>(sel.size()); ++i) sel[static_cast<std::size_t>(i)] = list_->item(i)->isSelected();
    wizard_.SetSelected(std::move(sel));
  });
  bind_.Click(next_, [this] {
    // The page display is refreshed only when the presenter reports that Next moved on.
    if (wizard_.Next()) bind_.Show();
  });
  bind_.Click(back_, [this] {
    wizard_.Back();
    bind_.Show();
  });
  bind_.Click(finish_, [this] {
    // The dialog closes as accepted only when the presenter's Finish succeeds.
    if (wizard_.Finish()) accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  bind_.Custom([this] {
    const int page = wizard_.page();
    // Page 0 picks the disk and page 1 confirms it; coming back to page 0 refills the list from
    // the presenter.
    setWindowTitle(page == 0 ? QStringLiteral("Select disk to Rebuild") : QStringLiteral("Finish"));
    pages_->setCurrentIndex(page);
    if (page == 0) FillList();
  });
  bind_.Text(disk_, [this] { return wizard_.FinishLabel(); });
  bind_.Visible({back_}, [this] { return wizard_.backShown(); });
  bind_.Visible({next_}, [this] { return wizard_.nextShown(); });
  bind_.Visible({finish_}, [this] { return wizard_.finishShown(); });
  bind_.Custom([this] {
    // The animation runs only on the confirmation page.
    if (wizard_.page() == 1) animation_->Play(); else animation_->Stop();
  });
  bind_.Show();
}

CRebuildWizard::~CRebuildWizard() { doc_.RemoveView(this); }

void CRebuildWizard::SetImages(std::function<QIcon(int)> images) {
  images_ = std::move(images);
  FillList();
}

void CRebuildWizard::Run() {
  // The rebuild request goes out only after the dialog was accepted, that is after a successful
  // Finish.
  if (exec() == QDialog::Accepted) wizard_.StartRebuild();
}

void CRebuildWizard::FillList() {
  // The list shows the presenter's items and picks; the row in focus and the scroll position stay.
  const QSignalBlocker block(list_);
  const int current = list_->currentRow();
  const int scroll = list_->verticalScrollBar() ? list_->verticalScrollBar()->value() : 0;
  const auto& items = wizard_.items();
  while (list_->count() > static_cast<int>(items.size())) delete list_->takeItem(list_->count() - 1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    QListWidgetItem* item = static_cast<int>(i) < list_->count() ? list_->item(static_cast<int>(i))
                                                                 : new QListWidgetItem(list_);
    item->setText(Q(items[i].label));
    item->setIcon(images_ ? images_(items[i].image) : style()->standardIcon(QStyle::SP_DriveHDIcon));
    // Relies on selected() having one entry per item.
    item->setSelected(wizard_.selected()[i]);
  }
  // NoUpdate restores the focus row without changing the selection just applied.
  if (current >= 0 && current < list_->count()) list_->setCurrentRow(current, QItemSelectionModel::NoUpdate);
  if (list_->verticalScrollBar()) list_->verticalScrollBar()->setValue(scroll);
}

void CRebuildWizard::OnUpdate(int hint, CPea* node) {
  // The list is rebuilt only when the presenter says the update concerned it.
  if (wizard_.OnUpdate(hint, node)) FillList();
}

// ---- create-array options ----

CCreateArrayOptionDlg::CCreateArrayOptionDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Option for Create Array"));
  auto* layout = new QVBoxLayout(this);
  // Each option is a group holding a checkbox, checked from the start, and a wrapping note. The
  // note is the checkbox's buddy and its accessible description.
  const auto option = [&](QCheckBox*& box, const char* caption, const char* note) {
    auto* group = new QGroupBox(this);
    auto* gl = new QVBoxLayout(group);
    box = new QCheckBox(QString::fromUtf8(caption), group);
    box->setChecked(true);
    auto* text = new QLabel(QString::fromUtf8(note), group);
    text->setWordWrap(true);
    text->setBuddy(box);
    box->setAccessibleDescription(text->text());
    gl->addWidget(box);
    gl->addWidget(text);
    layout->addWidget(group);
  };
  option(init_, "Enable Initialization", kInitNote);
  option(boundary_, "1 GB = 1000 MB", kBoundaryNote);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("Commit"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  setMinimumWidth(420);
}

// ---- event viewer ----

CEventViewerDlg::CEventViewerDlg(CDremmoralDoc& doc, CPea* node, QWidget* parent)
    : QDialog(parent), viewer_(doc, node) {
  setWindowTitle(QStringLiteral("Event Viewer"));
  auto* list = new controls::CStaticHeaderListCtrl(this);
  list_ = list;
  list_->setRootIsDecorated(false);
  list_->setColumnCount(5);
  list_->setHeaderLabels({QStringLiteral("Date"), QStringLiteral("Time"), QStringLiteral("Level"),
                          QStringLiteral("Name"), QStringLiteral("Description")});
  list->DisableHeaderButtons();
  list_->header()->setStretchLastSection(false);
  list_->setIconSize(QSize(16, 16));
  next_ = new QPushButton(QStringLiteral("&Next 10"), this);
  all_ = new QPushButton(QStringLiteral("Get &All"), this);
  save_ = new QPushButton(QStringLiteral("&Save to File"), this);
  clear_ = new QPushButton(QStringLiteral("&Clear Events"), this);
  close_ = new QPushButton(QStringLiteral("&Close"), this);
  for (QPushButton* b : {next_, all_, save_, clear_, close_}) b->setAutoDefault(false);
  bind_.Click(next_, [this] { viewer_.NextTen(); });
  bind_.Click(all_, [this] { viewer_.GetAll(); });
  bind_.Click(save_, [this] { viewer_.SaveToFile(); });
  bind_.Click(clear_, [this] { viewer_.ClearEvents(); });
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  // The rows are added as they arrive; a shorter list (cleared events) is shown again from the top.
  bind_.Custom([this] {
    const auto& rows = viewer_.rows();
    // Rows are only appended: shownRows_ counts the rows already added. With 10 shown and 20 in
    // the presenter, rows 10..19 are added; with 3 in the presenter, the list is cleared and all 3
    // are added.
    if (rows.size() < shownRows_) {
      list_->clear();
      shownRows_ = 0;
    }
    for (; shownRows_ < rows.size(); ++shownRows_) {
      const pages::EventRow& r = rows[shownRows_];
      auto* item = new QTreeWidgetItem(list_, {Q(r.date), Q(r.time), Q(r.level), Q(r.name), Q(r.description)});
      item->setIcon(2, EventLevelIcon(r.image));
    }
  });
  bind_.Enabled({next_}, [this] { return viewer_.nextEnabled(); });
  bind_.Enabled({all_}, [this] { return viewer_.getAllEnabled(); });
  bind_.Enabled({clear_}, [this] { return viewer_.clearEnabled(); });
  resize(760, 360);
  Layout();
  bind_.Watch(viewer_);
  viewer_.Start();
  bind_.Show();
}

void CEventViewerDlg::Layout() {
  // Every button takes the Close button's height and is at least 96 px wide;
  // pages::LayoutEventViewer places the list and the buttons within the dialog's size.
  const QSize b = close_->sizeHint().expandedTo(QSize(96, 0));
  const auto l = pages::LayoutEventViewer(width(), height(), b.width(), b.height());
  list_->setGeometry(l.listX, l.listY, l.listWidth, l.listHeight);
  // The level column is widened to show "Information" beside its picture in the dialog's font.
  const int level = list_->fontMetrics().horizontalAdvance(QStringLiteral("Information")) + 16 + 16;
  for (int i = 0; i < 5; ++i) list_->setColumnWidth(i, i == 2 ? std::max(l.columns[i], level) : l.columns[i]);
  QPushButton* buttons[5] = {next_, all_, save_, clear_, close_};
  for (int i = 0; i < 5; ++i) buttons[i]->setGeometry(l.buttonX[i], l.buttonY, b.width(), b.height());
}

void CEventViewerDlg::resizeEvent(QResizeEvent* e) {
  // The list, columns and buttons are placed by hand, so each resize lays them out again.
  QDialog::resizeEvent(e);
  Layout();
}

}  // namespace kelm::console::dialogs
