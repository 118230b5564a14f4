/*
 * Builds the setup wizard's Qt windows: a painted title page with a clickable web address, a
 * component and mode page, and a summary page whose Finish runs the finish orchestrator. Every
 * page keeps a presenter from the setup model; the pages only copy widget changes into it and
 * redraw every widget from it. The message boxes, the pause that keeps the event loop running, and
 * the copy progress dialog implement the platform interfaces. RunScriptCommand drives the same
 * widgets and buttons, so scripted answers pass through the same signals and page checks as
 * clicks.
 */
#include "setup/ostrel/ostrel_wizard.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace kelm::setup {

namespace {

constexpr const char* kTitle = "Velkari Array Management Installation Wizard";  // string 104
constexpr const char* kWebAddress = "velkari.example";                           // string 105
constexpr const char* kWebUrl = "https://velkari.example/";
// Where the web address is painted; the link is the text's own rectangle there.
const QPoint kLinkAt(200, 240);
constexpr int kPageWidth = 520;
constexpr int kPageHeight = 280;

QString q(const std::string& s) { return QString::fromStdString(s); }

QFont arialBold(int points) {
  QFont f("Arial");
  f.setPointSize(points);
  f.setBold(true);
  return f;
}

// Where a line of text in this font goes with its top at `top`: as high as the font's own lines,
// descenders included.
QRect lineRect(QPoint top, int width, const QFont& font) { return QRect(top, QSize(width, QFontMetrics(font).height())); }

// Uses the same 16-point bold font and origin as paintEvent, so the hover and click area is
// exactly the painted text; it is measured again on each call.
QRect linkRect() {
  const QFontMetrics m(arialBold(16));
  return QRect(kLinkAt, QSize(m.horizontalAdvance(kWebAddress), m.height()));
}

}  // namespace

QIcon SetupIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The icon is designed on a 16-pixel grid and scaled by u: at 32 pixels u is 2, so the drive
    // body becomes a 28 by 12 rectangle at (2, 18).
    const qreal u = size / 16.0;
    // A drive in the maker's blue, with an arrow going into it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(33, 140, 224));
    p.drawRoundedRect(QRectF(1 * u, 9 * u, 14 * u, 6 * u), 1.5 * u, 1.5 * u);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(12 * u, 12 * u), 1 * u, 1 * u);
    p.setBrush(QColor(40, 40, 40));
    const QPointF arrow[] = {{6 * u, 1 * u}, {10 * u, 1 * u}, {10 * u, 4 * u}, {12.5 * u, 4 * u},
                             {8 * u, 8.5 * u}, {3.5 * u, 4 * u}, {6 * u, 4 * u}};
    p.drawPolygon(arrow, 7);
    // The painter is ended before the pixmap is added, so the icon gets the finished drawing.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// ---- prompts, pacer, progress ----

bool QtPrompts::OkCancel(const std::string& text) {
  return QMessageBox::question(parent_, "Ostrel", q(text), QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) ==
         QMessageBox::Ok;
}

void QtPrompts::Message(const std::string& text) {
  QMessageBox::information(parent_, "Ostrel", q(text));
}

void QtPacer::Pause(std::uint32_t ms) {
  // A nested loop keeps handling events during the pause, so windows repaint and clicks still
  // arrive; this is why the wizard turns its buttons off while Finish runs.
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
  loop.exec();
}

CCopyProgressDlg::CCopyProgressDlg(QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowIcon(SetupIcon());
  auto* layout = new QVBoxLayout(this);
  text_ = new QLabel(this);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  layout->addWidget(text_);
  layout->addWidget(bar_);
  setMinimumWidth(360);
}

void CCopyProgressDlg::Show(const std::string& caption, const std::string& text) {
  setWindowTitle(q(caption));
  text_->setText(q(text));
  show();
}

void CCopyProgressDlg::SetPercent(int percent) { bar_->setValue(percent); }

void CCopyProgressDlg::Hide() { hide(); }

// ---- page 1 ----

CSetupWizardStep1::CSetupWizardStep1(COstrelWizard* wizard, int probe) : QWizardPage(wizard) {
  // Wide enough for the title in whatever font stands in for Arial.
  const int titleWidth = QFontMetrics(arialBold(20)).horizontalAdvance(kTitle);
  // Example: if the title measures 560 pixels, the page's minimum width is 22 + 560 + 22 = 604
  // rather than 520.
  setMinimumSize(std::max(kPageWidth, 22 + titleWidth + 22), kPageHeight);
  setMouseTracking(true);
  auto* intro = new QLabel(
      "This wizard prepares the installation of the Velkari array management software. Choose what to install, "
      "then click Next.",
      this);
  intro->setWordWrap(true);
  // The intro starts 8 pixels below the title's line. With a 32-pixel font line, the bottom is 12
  // + 32 - 1 = 43, giving 51, so the floor of 56 wins.
  intro->setGeometry(22, std::max(56, lineRect({22, 12}, 0, arialBold(20)).bottom() + 8), minimumWidth() - 44, 48);
  auto* label = new QLabel("Installation type:", this);
  label->setGeometry(22, 120, 200, 20);
  types_ = new QComboBox(this);
  for (int i = 0; i < kInstallTypeCount; ++i) types_->addItem(installTypeText(static_cast<InstallType>(i)));
  types_->setGeometry(22, 142, 240, 26);
  // The presenter picks the starting type from the probe before the combo box shows it. The signal
  // is connected afterwards, so setting that first index does not report a change back to the
  // presenter.
  presenter_.OnInitDialog(probe);
  types_->setCurrentIndex(static_cast<int>(presenter_.type()));
  connect(types_, &QComboBox::currentIndexChanged, this, [this](int i) { presenter_.OnInstallTypeChange(i); });
}

int CSetupWizardStep1::nextId() const {
  // A presenter answer of 2 leads to the component page; any other answer goes straight to the
  // summary.
  return presenter_.NextPage() == 2 ? COstrelWizard::kStep2 : COstrelWizard::kStep3;
}

void CSetupWizardStep1::paintEvent(QPaintEvent* e) {
  QWizardPage::paintEvent(e);
  QPainter p(this);
  p.setFont(arialBold(20));
  // The title is painted rather than placed in a label. Its line height comes from lineRect, so
  // descenders are not cut off.
  p.drawText(lineRect({22, 12}, width() - 30, p.font()), Qt::AlignLeft | Qt::AlignTop, kTitle);
  p.setFont(arialBold(16));
  p.setPen(QColor(33, 140, 224));
  p.drawText(linkRect(), Qt::AlignLeft | Qt::AlignTop, kWebAddress);
}

void CSetupWizardStep1::mouseMoveEvent(QMouseEvent* e) {
  // Move events arrive without a pressed button only because mouse tracking is on; the cursor
  // turns into a hand only over the link rectangle.
  setCursor(linkRect().contains(e->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QWizardPage::mouseMoveEvent(e);
}

void CSetupWizardStep1::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && linkRect().contains(e->position().toPoint()))
    QDesktopServices::openUrl(QUrl(kWebUrl));
  QWizardPage::mousePressEvent(e);
}

// ---- page 2 ----

CSetupWizardStep2::CSetupWizardStep2(COstrelWizard* wizard) : QWizardPage(wizard), wizard_(wizard) {
  setMinimumSize(kPageWidth, kPageHeight);
  auto* outer = new QHBoxLayout(this);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("Components to install:", this));
  list_ = new QListWidget(this);
  for (int i = 0; i < kComponentCount; ++i) {
    auto* item = new QListWidgetItem(componentInfo(i).listText, list_);
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    // Every box starts unchecked; Show sets the presenter's marks when the page is first entered.
    item->setCheckState(Qt::Unchecked);
  }
  left->addWidget(list_);
  selectAll_ = new QCheckBox("Select All", this);
  left->addWidget(selectAll_);
  outer->addLayout(left, 1);

  auto* right = new QVBoxLayout;
  auto* group = new QGroupBox("Program mode", this);
  auto* radios = new QVBoxLayout(group);
  for (int m = 0; m < kProgramModeCount; ++m) {
    modes_[static_cast<std::size_t>(m)] = new QRadioButton(programModeText(static_cast<ProgramMode>(m)), group);
    radios->addWidget(modes_[static_cast<std::size_t>(m)]);
  }
  right->addWidget(group);
  description_ = new QLabel(this);
  description_->setWordWrap(true);
  description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  description_->setMinimumHeight(52);
  right->addWidget(description_);
  auto* hwRow = new QHBoxLayout;
  hwRow->addWidget(new QLabel("Hardware:", this));
  hardware_ = new QComboBox(this);
  for (int h = 0; h < kHardwareCount; ++h) hardware_->addItem(hardwareText(static_cast<Hardware>(h)));
  hwRow->addWidget(hardware_, 1);
  right->addLayout(hwRow);
  right->addStretch();
  outer->addLayout(right, 1);

  // Show sets these widgets itself, which fires the same signals. The showing_ flag lets only the
  // user's own changes reach the presenter. A radio button signals both when it is turned off and
  // when it is turned on; only the button turned on sets the mode.
  for (int m = 0; m < kProgramModeCount; ++m)
    connect(modes_[static_cast<std::size_t>(m)], &QRadioButton::toggled, this, [this, m](bool on) {
      if (on && !showing_) SetMode(static_cast<ProgramMode>(m));
    });
  connect(hardware_, &QComboBox::currentIndexChanged, this, [this](int h) {
    // The index is -1 when the combo box has no current item, and that value is never passed on as
    // a hardware value.
    if (!showing_ && h >= 0) SetHardware(static_cast<Hardware>(h));
  });
  connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (!showing_) SetMark(list_->row(item), item->checkState() == Qt::Checked);
  });
  connect(selectAll_, &QCheckBox::toggled, this, [this](bool on) {
    if (showing_) return;
    // Any change can alter every other widget, so the whole page is redrawn from the presenter
    // after each change.
    presenter_.SetSelectAll(on);
    Show();
  });
}

void CSetupWizardStep2::initializePage() {
  if (initialised_) return;  // the choice stays when the administrator comes back
  initialised_ = true;
  // The presenter sets its defaults before the first Show, so the widgets start from the
  // presenter's state.
  presenter_.OnInitDialog();
  Show();
}

void CSetupWizardStep2::SetMode(ProgramMode m) {
  presenter_.SetMode(m);
  Show();
}
void CSetupWizardStep2::SetHardware(Hardware h) {
  presenter_.SetHardware(h);
  Show();
}
void CSetupWizardStep2::SetMark(int index, bool on) {
  presenter_.SetMark(index, on);
  Show();
}
void CSetupWizardStep2::ClickSelectAll() {
  presenter_.SelectAll();
  Show();
}

void CSetupWizardStep2::Show() {
  // While this flag is set, the signals fired by these setters are ignored, which stops a change
  // from looping back into the presenter.
  showing_ = true;
  for (int i = 0; i < kComponentCount; ++i)
    list_->item(i)->setCheckState(presenter_.marks()[static_cast<std::size_t>(i)] ? Qt::Checked : Qt::Unchecked);
  list_->setEnabled(presenter_.listEnabled());
  selectAll_->setChecked(presenter_.selectAllChecked());
  selectAll_->setEnabled(presenter_.selectAllEnabled());
  // The radio buttons share one group box, so checking the presenter's mode turns the others off.
  modes_[static_cast<std::size_t>(presenter_.mode())]->setChecked(true);
  description_->setText(presenter_.description());
  hardware_->setCurrentIndex(static_cast<int>(presenter_.hardware()));
  hardware_->setEnabled(presenter_.hardwareEnabled());
  showing_ = false;
}

bool CSetupWizardStep2::validatePage() {
  // An empty text means the choice is accepted. Any other text is shown as a message, and the
  // wizard stays on the page.
  const std::string refusal = presenter_.OnWizardNext();
  if (refusal.empty()) return true;
  wizard_->prompts().Message(refusal);
  return false;
}

int CSetupWizardStep2::nextId() const { return COstrelWizard::kStep3; }

// ---- page 3 ----

CSetupWizardStep3::CSetupWizardStep3(COstrelWizard* wizard) : QWizardPage(wizard), wizard_(wizard) {
  setMinimumSize(kPageWidth, kPageHeight);
  // Marked as the final page, so the wizard offers Finish here even though nextId has no page to
  // go to.
  setFinalPage(true);
  auto* layout = new QVBoxLayout(this);
  // The top margin leaves room for the heading painted by paintEvent, using the same 8-pixel gap
  // and 48-pixel floor as the first page.
  layout->setContentsMargins(22, std::max(48, lineRect({22, 10}, 0, arialBold(18)).bottom() + 8), 22, 8);
  auto* form = new QFormLayout;
  hardware_ = new QLabel(this);
  mode_ = new QLabel(this);
  components_ = new QLabel(this);
  components_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  form->addRow("Hardware:", hardware_);
  form->addRow("Program mode:", mode_);
  form->addRow("Components:", components_);
  layout->addLayout(form);
  layout->addStretch();
  layout->addWidget(new QLabel("Click Finish to stop the running services and start the installation.", this));
}

void CSetupWizardStep3::initializePage() {
  // The summary is built again each time the page is entered, from the current type and the
  // component page's presenter, because Back and Next may have changed either.
  const InstallType type = wizard_->step1()->presenter().type();
  summary_ = SummaryFor(type, wizard_->step2()->presenter());
  hardware_->setText(q(summary_.hardware));
  mode_->setText(q(summary_.mode));
  components_->setText(q(summary_.components));
  // The heading depends on the type, so the page is repainted.
  update();
}

void CSetupWizardStep3::paintEvent(QPaintEvent* e) {
  QWizardPage::paintEvent(e);
  QPainter p(this);
  p.setFont(arialBold(18));
  p.drawText(lineRect({22, 10}, width() - 30, p.font()), Qt::AlignLeft | Qt::AlignTop,
             q(SummaryHeading(wizard_->step1()->presenter().type())));
}

bool CSetupWizardStep3::validatePage() {
  // The flag is checked first, so a second Finish that arrives during the event-loop waits of a
  // running finish is refused.
  if (wizard_->busy()) return false;
  wizard_->setBusy(true);
  const auto outcome = wizard_->finish().OnWizardFinish(summary_.install);
  wizard_->setBusy(false);
  // kStay keeps the wizard open on this page. Otherwise the wizard is marked as finished before it
  // accepts, and main's exit code reads that mark.
  if (outcome == FinishOrchestrator::Outcome::kStay) return false;
  wizard_->setFinished();
  return true;
}

// ---- the wizard ----

COstrelWizard::COstrelWizard(std::unique_ptr<FinishOrchestrator> finish, Prompts& prompts, int probe)
    : finish_(std::move(finish)), prompts_(prompts) {
  setWindowTitle("Velkari Array Management Setup");
  setWindowIcon(SetupIcon());
  setWizardStyle(QWizard::ClassicStyle);
  setOption(QWizard::NoBackButtonOnStartPage, true);
  setOption(QWizard::HaveCustomButton1, true);
  setButtonText(QWizard::CustomButton1, "&About Ostrel...");
  connect(this, &QWizard::customButtonClicked, this, [this](int which) {
    if (which == QWizard::CustomButton1) ShowAbout();
  });
  step1_ = new CSetupWizardStep1(this, probe);
  step2_ = new CSetupWizardStep2(this);
  step3_ = new CSetupWizardStep3(this);
  setPage(kStep1, step1_);
  setPage(kStep2, step2_);
  setPage(kStep3, step3_);
  setStartId(kStep1);
  // Room for the widest page and the buttons below it, whatever the platform's window manager does.
  setMinimumSize(step1_->minimumWidth() + 24, kPageHeight + 80);
  // The window is sized to the larger of this minimum and Qt's own size hint.
  resize(minimumSize().expandedTo(sizeHint()));
}

void COstrelWizard::setBusy(bool busy) {
  busy_ = busy;
  // Next is not in this list. A button that the wizard returns as null is skipped.
  for (auto b : {QWizard::BackButton, QWizard::FinishButton, QWizard::CancelButton, QWizard::CustomButton1})
    if (auto* w = button(b)) w->setEnabled(!busy);
}

void COstrelWizard::reject() {
  // While busy, any close, Escape or scripted cancel is ignored, because all of them come through
  // reject.
  if (!busy_) QWizard::reject();
}

void COstrelWizard::ShowAbout() {
  QMessageBox::about(this, "About Ostrel", "Ostrel, the Velkari array management setup\nVersion " KELM_SETUP_VERSION);
}

std::string RunScriptCommand(COstrelWizard& wizard, const std::string& line) {
  // Only the first space divides the line. The argument keeps any later spaces, and a line with no
  // space is a command with no argument.
  const auto space = line.find(' ');
  const std::string cmd = line.substr(0, space);
  const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
  const auto indexOf = [&](int count, const char* (*text)(int)) {
    for (int i = 0; i < count; ++i)
      if (arg == text(i) || arg + " " == text(i)) return i;
    return -1;
  };
  if (cmd == "type") {
    int i = indexOf(kInstallTypeCount, [](int k) { return installTypeText(static_cast<InstallType>(k)); });
    if (i < 0) return "no installation type '" + arg + "'";
    // Changing the combo box fires the same signal as a user's choice, which updates the first
    // page's presenter.
    wizard.step1()->typeList()->setCurrentIndex(i);
  } else if (cmd == "mode") {
    int i = indexOf(kProgramModeCount, [](int k) { return programModeText(static_cast<ProgramMode>(k)); });
    if (i < 0) return "no program mode '" + arg + "'";
    wizard.step2()->SetMode(static_cast<ProgramMode>(i));
  } else if (cmd == "hardware") {
    int i = indexOf(kHardwareCount, [](int k) { return hardwareText(static_cast<Hardware>(k)); });
    if (i < 0) return "no hardware '" + arg + "'";
    wizard.step2()->SetHardware(static_cast<Hardware>(i));
  } else if (cmd == "mark") {
    const auto sp = arg.find(' ');
    const int index = std::atoi(arg.substr(0, sp).c_str());
    // Example: "mark 3 on" gives index 3 and turns the mark on. Any word other than "on" turns it
    // off, and "mark 3" alone is refused.
    if (sp == std::string::npos || index < 0 || index >= kComponentCount) return "mark needs INDEX on|off";
    wizard.step2()->SetMark(index, arg.substr(sp + 1) == "on");
  } else if (cmd == "selectall") {
    if (!arg.empty() && arg != "off") return "selectall takes nothing or off";
    // As the administrator does it: a click on the box.
    QCheckBox* box = wizard.step2()->selectAllBox();
    // The box is clicked only when its state differs from the one asked for: checked for a bare
    // "selectall", unchecked for "off". Otherwise nothing is done and no error is returned.
    if (box->isChecked() == arg.empty()) return {};
    if (!box->isEnabled()) return "Select All is not enabled";
    // A click toggles the box and fires its toggled signal, so the presenter hears it exactly as
    // it would hear a user.
    box->click();
  } else if (cmd == "next") {
    // These clicks run the wizard's own page checks. A Finish click may stop on a prompt that
    // reads its answer from the script.
    wizard.button(QWizard::NextButton)->click();
  } else if (cmd == "back") {
    wizard.button(QWizard::BackButton)->click();
  } else if (cmd == "finish") {
    wizard.button(QWizard::FinishButton)->click();
  } else if (cmd == "cancel") {
    wizard.reject();
  } else {
    return "unknown command '" + line + "'";
  }
  return {};
}

}  // namespace kelm::setup
