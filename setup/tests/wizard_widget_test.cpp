// The wizard's windows offscreen over fake services: the pages' order, what they show, the
// Finish, and a screenshot of each page kept as a test artefact.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QFontMetrics>
#include <QTimer>
#include <QPainter>
#include <QImage>
#include <QWizardPage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/testing/temp_root.h"
#include "setup/ostrel/ostrel_wizard.h"
#include "setup/ostrel/script_mode.h"
#include "setup/tests/fakes.h"

namespace kelm::setup {
namespace {

using namespace kelm::setup::testing;
namespace fs = std::filesystem;

class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    medium_ = root_.dir() / "medium";
    fs::create_directories(medium_);
    std::ofstream(medium_ / "Ostrel.exe") << "x";
    std::ofstream(medium_ / "isSetup.exe") << "x";
    SetupSystem sys{&world_, &world_, &prompts_, &progress_, &world_, &files_, &launcher_};
    wizard_ = std::make_unique<COstrelWizard>(
        std::make_unique<FinishOrchestrator>(sys, SourceLocation{medium_, false}, root_.dir() / "target"), prompts_,
        2);
    wizard_->show();
    QApplication::processEvents();
  }
  void Shot(const char* name) {
    QApplication::processEvents();
    const char* dir = std::getenv("KELM_ARTEFACTS");
    if (!dir) return;
    fs::create_directories(dir);
    EXPECT_TRUE(wizard_->grab().save(QString::fromStdString((fs::path(dir) / name).string())));
  }
  void Click(QWizard::WizardButton b) {
    wizard_->button(b)->click();
    QApplication::processEvents();
  }

  plat::testing::TempRoot root_;
  fs::path medium_;
  FakeWorld world_;
  FakePrompts prompts_;
  FakeProgress progress_;
  FakeLauncher launcher_;
  RealFiles files_;
  std::unique_ptr<COstrelWizard> wizard_;
};

TEST_F(Wizard, ExpressGoesFromTheFirstPageToTheSummaryAndFinishes) {
  EXPECT_EQ(wizard_->currentId(), COstrelWizard::kStep1);
  // The IDE family's driver is installed: its express installation is offered.
  EXPECT_EQ(wizard_->step1()->typeList()->currentText(), "Marovelt ");
  Shot("ostrel-page1.png");
  // The title is 20-point bold Arial whatever the screen's resolution, and the page holds it whole.
  QFont title("Arial");
  title.setPointSize(20);
  title.setBold(true);
  EXPECT_GE(wizard_->step1()->width(),
            22 + QFontMetrics(title).horizontalAdvance("Velkari Array Management Installation Wizard"));
  wizard_->step1()->typeList()->setCurrentIndex(static_cast<int>(InstallType::kAll));
  Click(QWizard::NextButton);
  EXPECT_EQ(wizard_->currentId(), COstrelWizard::kStep3);
  EXPECT_EQ(wizard_->step3()->summary().components,
            "Remote Monitoring Utility \nLocal Monitoring Utility \nMessage Server \nMessage Agent \nVantrel \nTirrow "
            "\nBrask");
  Shot("ostrel-page3-express.png");
  Click(QWizard::BackButton);
  EXPECT_EQ(wizard_->currentId(), COstrelWizard::kStep1);
  Click(QWizard::NextButton);
  Click(QWizard::FinishButton);
  ASSERT_EQ(launcher_.starts.size(), 1u);
  EXPECT_EQ(launcher_.starts[0].args, std::vector<std::string>{"-PART=\"$Remote$Local$Server$Agent$I2O$MV$SC\""});
  EXPECT_TRUE(wizard_->finished());
  EXPECT_FALSE(wizard_->isVisible());
}

// The lowest row of `r` in `image` with ink on it (darker than mid-grey); -1 for none.
int LowestInk(const QImage& image, const QRect& r) {
  for (int y = std::min(r.bottom(), image.height() - 1); y >= std::max(r.top(), 0); --y)
    for (int x = std::max(r.left(), 0); x <= std::min(r.right(), image.width() - 1); ++x)
      if (qGray(image.pixel(x, y)) < 128) return y;
  return -1;
}

// The pages' headings are drawn whole: as low as the same text drawn freely in the same font
// reaches (the descenders of "y", "g" and "p"), above the page's first control. A second run of
// this test has fonts larger than the screen's scale (setup_widget_large_font_tests).
TEST_F(Wizard, TheHeadingsAreDrawnWithTheirDescenders) {
  struct Case {
    const char* what;
    QWizardPage* page;
    int points;
    QPoint top;
    QString text;
  } cases[] = {
      {"page 1's title", wizard_->step1(), 20, {22, 12}, "Velkari Array Management Installation Wizard"},
      {"page 3's heading", wizard_->step3(), 18, {22, 10}, " Express Installation for All Components"},
  };
  wizard_->step1()->typeList()->setCurrentIndex(static_cast<int>(InstallType::kAll));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.page == wizard_->step3()) Click(QWizard::NextButton);
    QApplication::processEvents();
    QFont font("Arial");
    font.setPointSize(c.points);
    font.setBold(true);
    // Down to the first control under the heading.
    int controls = c.page->height();
    for (auto* w : c.page->findChildren<QWidget*>())
      if (w->isVisible()) controls = std::min(controls, w->geometry().top());
    const QImage page = c.page->grab().toImage();
    const qreal scale = page.devicePixelRatio();
    const QFontMetrics metrics(font, c.page);
    QImage free(page.size(), QImage::Format_RGB32);
    free.setDevicePixelRatio(scale);
    free.fill(Qt::white);
    {
      QPainter p(&free);
      p.setFont(font);
      p.drawText(c.top + QPoint(0, metrics.ascent()), c.text);
    }
    // In the images' own pixels.
    const QRect band(qRound(c.top.x() * scale), 0, qRound(metrics.horizontalAdvance(c.text) * scale),
                     qRound(controls * scale));
    const int reaches = LowestInk(free, band);
    ASSERT_GT(reaches, c.top.y() * scale);
    EXPECT_LT(reaches, band.bottom());
    EXPECT_GE(LowestInk(page, band), reaches - 1) << "scale " << scale;
  }
}

TEST_F(Wizard, CustomGoesThroughThePartsPageAndStaysWhenTheFinishIsHalted) {
  wizard_->step1()->typeList()->setCurrentIndex(static_cast<int>(InstallType::kCustom));
  Click(QWizard::NextButton);
  ASSERT_EQ(wizard_->currentId(), COstrelWizard::kStep2);
  auto* list = wizard_->step2()->findChild<QListWidget*>();
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->isEnabled());
  EXPECT_EQ(list->item(kServer)->checkState(), Qt::Checked);
  Shot("ostrel-page2.png");

  wizard_->step2()->SetMode(ProgramMode::kOther);
  EXPECT_TRUE(list->isEnabled());
  list->item(kServer)->setCheckState(Qt::Unchecked);  // the administrator clears the last mark
  EXPECT_EQ(wizard_->step2()->presenter().OnWizardNext(), "You have not selected any component. Please select again.");
  Click(QWizard::NextButton);
  EXPECT_EQ(wizard_->currentId(), COstrelWizard::kStep2);
  EXPECT_EQ(prompts_.messages, std::vector<std::string>{"You have not selected any component. Please select again."});
  wizard_->step2()->ClickSelectAll();
  Shot("ostrel-page2-other.png");
  Click(QWizard::NextButton);
  ASSERT_EQ(wizard_->currentId(), COstrelWizard::kStep3);
  Shot("ostrel-page3-custom.png");

  // The console is open and the administrator halts: the wizard stays on its last page.
  world_.held.insert(kConsoleMutex);
  prompts_.answer = [](const std::string&) { return false; };
  Click(QWizard::FinishButton);
  EXPECT_EQ(wizard_->currentId(), COstrelWizard::kStep3);
  EXPECT_TRUE(wizard_->isVisible());
  EXPECT_TRUE(launcher_.starts.empty());
  Click(QWizard::BackButton);
  EXPECT_EQ(wizard_->currentId(), COstrelWizard::kStep2);
  EXPECT_EQ(list->item(kServer)->checkState(), Qt::Checked);  // the choice stayed
}

TEST_F(Wizard, WhileTheFinishWaitsASecondFinishOrACancelDoesNothing) {
  wizard_->step1()->typeList()->setCurrentIndex(static_cast<int>(InstallType::kAll));
  Click(QWizard::NextButton);
  world_.held = {kAgentMutex};
  int pauses = 0;
  world_.onPause = [&] {
    ++pauses;
    EXPECT_FALSE(wizard_->button(QWizard::FinishButton)->isEnabled());
    EXPECT_FALSE(wizard_->button(QWizard::CancelButton)->isEnabled());
    // What the administrator could still reach: the wizard's Finish slot and its closing.
    EXPECT_FALSE(wizard_->step3()->validatePage());
    wizard_->reject();
    EXPECT_TRUE(wizard_->isVisible());
  };
  Click(QWizard::FinishButton);
  EXPECT_EQ(pauses, 2 + launcher_.runningPolls);  // the stop, then the installer
  EXPECT_EQ(launcher_.starts.size(), 1u);
  EXPECT_TRUE(wizard_->finished());
}

TEST_F(Wizard, UntickingSelectAllClearsTheMarksAndTheBoxFollowsTheMarks) {
  wizard_->step1()->typeList()->setCurrentIndex(static_cast<int>(InstallType::kCustom));
  Click(QWizard::NextButton);
  wizard_->step2()->SetMode(ProgramMode::kOther);
  QCheckBox* box = wizard_->step2()->selectAllBox();
  QListWidget* list = wizard_->step2()->componentList();
  const auto marked = [&] {
    std::vector<int> on;
    for (int i = 0; i < kComponentCount; ++i)
      if (list->item(i)->checkState() == Qt::Checked) on.push_back(i);
    return on;
  };
  const std::vector<int> all{0, 1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(box->isEnabled());
  box->click();
  EXPECT_EQ(marked(), all);
  box->click();
  EXPECT_FALSE(box->isChecked());
  EXPECT_TRUE(marked().empty());
  EXPECT_TRUE(wizard_->step2()->presenter().marks() == Marks{});

  // Marking all seven by hand ticks the box; clearing one clears it and keeps the other six.
  for (int i = 0; i < kComponentCount; ++i) {
    EXPECT_FALSE(box->isChecked()) << i;
    list->item(i)->setCheckState(Qt::Checked);
  }
  EXPECT_TRUE(box->isChecked());
  list->item(kAgent)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(marked(), (std::vector<int>{0, 1, 2, 4, 5, 6}));
  // The script's command is the same click.
  EXPECT_EQ(RunScriptCommand(*wizard_, "selectall"), "");
  EXPECT_EQ(marked(), all);
  EXPECT_EQ(RunScriptCommand(*wizard_, "selectall off"), "");
  EXPECT_TRUE(marked().empty());
}

TEST_F(Wizard, TheWindowsCarryTheSetupIcon) {
  EXPECT_FALSE(wizard_->windowIcon().isNull());
  EXPECT_FALSE(wizard_->windowIcon().pixmap(32, 32).isNull());
  CCopyProgressDlg dialog(wizard_.get());
  EXPECT_FALSE(dialog.windowIcon().isNull());
}

// The script's answer is written by a timer of the windows' own thread: a prompt that blocked
// that thread on standard input would never get it.
TEST(ScriptMode, PromptsWaitWithTheWindowsAliveAndTheInputsEndIsCancel) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* out = ::open_memstream(&text, &length);
  {
    ScriptInput input(fds[0]);
    ScriptPrompts prompts(input, out);
    ScriptProgress progress(out);
    int ticks = 0;
    QTimer::singleShot(0, [&] {
      ++ticks;
      ASSERT_EQ(::write(fds[1], "ok\nno\n", 6), 6);
    });
    EXPECT_TRUE(prompts.OkCancel("Please insert DISK2 into /media/floppy"));
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(prompts.OkCancel("Second\nquestion"));
    progress.Show("Installing", "Please wait");
    prompts.Message("done");
    ::close(fds[1]);
    EXPECT_FALSE(prompts.OkCancel("After the end"));
    EXPECT_TRUE(input.Ended());
  }
  std::fclose(out);
  EXPECT_EQ(std::string(text, length),
            "prompt: Please insert DISK2 into /media/floppy\nprompt: Second\\nquestion\nprogress: Installing\n"
            "message: done\nprompt: After the end\n");
  std::free(text);
  ::close(fds[0]);
}

TEST_F(Wizard, TheCopyProgressWindowShowsItsCaptionAndBar) {
  CCopyProgressDlg dialog(wizard_.get());
  dialog.Show("Copying files for Disk2", "Please wait while copying files to the hard disk...");
  dialog.SetPercent(42);
  QApplication::processEvents();
  EXPECT_EQ(dialog.windowTitle(), "Copying files for Disk2");
  if (const char* dir = std::getenv("KELM_ARTEFACTS")) {
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString((fs::path(dir) / "ostrel-copy-progress.png").string())));
  }
  dialog.Hide();
}

}  // namespace
}  // namespace kelm::setup

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
