// The wizard's Finish with fake services, named objects, prompts, progress window and launcher,
// on real files: the floppy drive is a link that the disk changer swaps when a disk is asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "platform/base/paths.h"
#include "platform/testing/temp_root.h"
#include "setup/core/finish_orchestrator.h"
#include "setup/core/output_lines.h"
#include "setup/tests/fakes.h"

namespace kelm::setup {
namespace {

namespace fs = std::filesystem;
using namespace kelm::setup::testing;

// Real files, with one file whose copy fails.
struct FaultyFiles : RealFiles {
  // Compared with the file name of each source; only the copy of that file fails, and every other
  // copy is a real one.
  std::string failOn;
  plat::Result<void> Copy(const fs::path& from, const fs::path& to,
                          const std::function<void(std::uint64_t)>& progress) override {
    // The text starts with "reading ", which the failed-copy test looks for at the start of the
    // message the administrator gets.
    if (from.filename() == failOn) return plat::Error{EIO, "reading " + from.string() + ": Input/output error"};
    return RealFiles::Copy(from, to, progress);
  }
};

// Marks with every component set, used by the tests that install everything.
Marks all() {
  Marks m{};
  m.fill(true);
  return m;
}

class Finish : public ::testing::Test {
 protected:
  void SetUp() override {
    // The floppy drive is the platform's removable-media path; its parent is created so that a
    // link can be put there.
    floppy_ = plat::paths::removableMediaDir();
    fs::create_directories(floppy_.parent_path());
    // Disk n holds names[n-1], written as 1000 * n copies of the digit n: DISK1 gets Ostrel.exe
    // with 1000 '1's, DISK3 gets data2.cab with 3000 '3's.
    const char* names[] = {"Ostrel.exe", "isSetup.exe", "data2.cab"};
    for (int n = 1; n <= 3; ++n) {
      const fs::path disk = root_.dir() / "volumes" / ("DISK" + std::to_string(n));
      fs::create_directories(disk);
      std::ofstream(disk / names[n - 1]) << std::string(1000 * n, char('0' + n));
    }
    // The second disk has more than one file.
    std::ofstream(root_.dir() / "volumes/DISK2/readme.txt") << "read me";
    // Each test starts with disk 1 in the drive, and every question goes to the disk changer.
    Insert(1);
    prompts_.answer = [this](const std::string& text) { return Changer(text); };
  }

  // Puts disk n into the drive: the drive's link is replaced in one rename.
  void Insert(int n) {
    // The new link is made beside the drive and then renamed over it, so the drive's path always
    // points at some disk. A .next left from an earlier Insert is removed first.
    const fs::path next = floppy_.string() + ".next";
    fs::remove(next);
    fs::create_directory_symlink(root_.dir() / "volumes" / ("DISK" + std::to_string(n)), next);
    fs::rename(next, floppy_);
  }
  // The disk changer answers a disk prompt by inserting the disk asked for.
  bool Changer(const std::string& text) {
    // Only the exact text "Please insert DISKn into " followed by the drive's path changes the
    // disk. Any other question, such as the console prompt or a disk prompt naming another folder,
    // is answered OK with the disk left in.
    for (int n = 1; n <= 3; ++n) {
      if (text == "Please insert DISK" + std::to_string(n) + " into " + floppy_.string()) {
        Insert(n);
        return true;
      }
    }
    return true;
  }

  // world_ serves as the named objects, the service manager and the pacer. files falls back to the
  // fixture's RealFiles when none is given.
  FinishOrchestrator Make(const fs::path& sourceDir, bool fromFloppy, Files* files = nullptr) {
    SetupSystem sys{&world_, &world_, &prompts_, &progress_, &world_, files ? files : &files_, &launcher_};
    return FinishOrchestrator(sys, {sourceDir, fromFloppy}, target());
  }
  // The staging folder that floppy copies go to, and that the installer starts from afterwards.
  fs::path target() const { return plat::paths::windowsDir() / "temp" / "Velka03"; }

  plat::testing::TempRoot root_;
  fs::path floppy_;
  FakeWorld world_;
  FakePrompts prompts_;
  FakeProgress progress_;
  FakeLauncher launcher_;
  RealFiles files_;
};

TEST_F(Finish, StagesTheThreeFloppiesAndStartsTheInstallerFromTheHardDisk) {
  // Set-user and set-group bits on the medium: the staged copies carry permission bits only.
  ASSERT_EQ(::chmod((root_.dir() / "volumes/DISK2/isSetup.exe").c_str(), 04755), 0);
  ASSERT_EQ(::chmod((root_.dir() / "volumes/DISK2/readme.txt").c_str(), 02640), 0);
  ASSERT_EQ(::chmod((root_.dir() / "volumes/DISK3/data2.cab").c_str(), 04600), 0);
  std::map<std::string, mode_t> staged;
  // The modes are read while the installer is still polled, because once it has finished the
  // staged set is gone.
  launcher_.onPoll = [&] {
    for (const auto& e : fs::directory_iterator(target())) {
      struct stat st {};
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      staged[e.path().filename().string()] = st.st_mode & 07777;
    }
    // The installer runs with the copy window up.
    EXPECT_TRUE(progress_.shown);
  };
  auto finish = Make(floppy_, true);
  ASSERT_EQ(finish.OnWizardFinish(all()), FinishOrchestrator::Outcome::kFinished);
  EXPECT_EQ(prompts_.questions, (std::vector<std::string>{"Please insert DISK2 into " + floppy_.string(),
                                                          "Please insert DISK3 into " + floppy_.string()}));
  EXPECT_EQ(progress_.captions, (std::vector<std::string>{"Copying files for Disk1", "Copying files for Disk2",
                                                          "Copying files for Disk3", kInstallCaption}));
  // The bar as each window was hidden: once for each disk copy, then once for the install window.
  EXPECT_EQ(progress_.lastPercent, (std::vector<int>{100, 99, 99, 100}));
  EXPECT_EQ(prompts_.messages, std::vector<std::string>{"The installation is complete.\n$Server: Message Server "
                                                        "installed (kelm-server 1.0.0)"});
  EXPECT_TRUE(finish.installed());
  EXPECT_EQ(staged, (std::map<std::string, mode_t>{
                        {"Ostrel.exe", 0644}, {"isSetup.exe", 0755}, {"readme.txt", 0644}, {"data2.cab", 0644}}));
  ASSERT_EQ(launcher_.starts.size(), 1u);
  EXPECT_EQ(launcher_.starts[0].program, target() / "isSetup.exe");
  // With every mark set, the argument lists each component's tag in this order.
  EXPECT_EQ(launcher_.starts[0].args, std::vector<std::string>{"-PART=\"$Remote$Local$Server$Agent$I2O$MV$SC\""});
  EXPECT_EQ(launcher_.starts[0].workingDir, target());
  // runningPolls is 2, so two polls find the installer still running and the third gets its
  // outcome.
  EXPECT_EQ(launcher_.polls, 3);
  // At least 2000 ms for each of the three disks, plus the two poll waits while the installer ran.
  EXPECT_GE(world_.pausedMs, 3 * 2000u + 2 * kInstallPollMs);  // the drive's pause before each disk
  // The installer has read the staged set: it is gone.
  EXPECT_FALSE(fs::exists(target()));
}

// The first finish copies all three disks and then halts; the second must start from the staged
// set without copying again.
TEST_F(Finish, ASecondFinishAfterAHaltedOneDoesNotCopyAgain) {
  auto finish = Make(floppy_, true);
  // The staged first disk goes missing before the disk-1 check, and its prompt is cancelled.
  progress_.onHide = [&] {
    // The third hide closes the Disk3 copy window, so the staged Ostrel.exe is removed just before
    // disk 1 is checked in the target.
    if (progress_.captions.size() == 3) fs::remove(target() / "Ostrel.exe");
  };
  prompts_.answer = [this](const std::string& text) {
    // Only the disk-1 prompt that names the target is cancelled; the floppy prompts still go to
    // the changer.
    return text != "Please insert DISK1 into " + target().string() && Changer(text);
  };
  ASSERT_EQ(finish.OnWizardFinish(all()), FinishOrchestrator::Outcome::kStay);
  EXPECT_TRUE(finish.copied());
  // After a complete copy the source becomes the target, so a later finish reads the staged set.
  EXPECT_EQ(finish.sourceDir(), target());
  EXPECT_TRUE(launcher_.starts.empty());

  // With Ostrel.exe back, the second finish shows only the install window and asks nothing.
  std::ofstream(target() / "Ostrel.exe") << "x";
  progress_.captions.clear();
  prompts_.questions.clear();
  ASSERT_EQ(finish.OnWizardFinish(all()), FinishOrchestrator::Outcome::kFinished);
  EXPECT_EQ(progress_.captions, std::vector<std::string>{kInstallCaption});
  EXPECT_TRUE(prompts_.questions.empty());
  ASSERT_EQ(launcher_.starts.size(), 1u);
  EXPECT_EQ(launcher_.starts[0].workingDir, target());
  EXPECT_FALSE(fs::exists(target()));
}

// GCC 12 at -O3 takes the strings of this test's nested table for uninitialised (a known false alarm).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(Finish, TheInstallersFailureReachesTheAdministrator) {
  // A source on the hard disk (fromFloppy is false), so nothing is staged and nothing is removed.
  const fs::path medium = root_.dir() / "medium";
  fs::create_directories(medium);
  std::ofstream(medium / "Ostrel.exe") << "x";
  std::ofstream(medium / "isSetup.exe") << "x";
  // The installer's own lines are shown whole, up to thirty.
  std::string many, firstThirty;
  // 40 lines of output; the message keeps the first 30 and notes that the other 10 were left out.
  for (int i = 1; i <= 40; ++i) {
    many += "line " + std::to_string(i) + "\n";
    if (i <= 30) firstThirty += "\nline " + std::to_string(i);
  }
  // After a full disk: apt's and dpkg's lines, ended by "\r\n" (dpkg writes through a terminal),
  // a progress line redrawn with "\r", and the tools' last twenty lines.
  std::string tools, lastTwenty;
  for (int i = 1; i <= 30; ++i) {
    tools += "Unpacking kelm-" + std::to_string(i) + " ...\r\n";
    if (i > 12) lastTwenty += "\nUnpacking kelm-" + std::to_string(i) + " ...";
  }
  // The "\r" in the middle redraws the line, so only "Progress: [ 20%]" is expected to remain.
  tools += "Progress: [ 10%]\rProgress: [ 20%]\r\nE: Sub-process /usr/bin/dpkg returned an error code (1)\r\n";
  lastTwenty += "\nProgress: [ 20%]\nE: Sub-process /usr/bin/dpkg returned an error code (1)";
  struct Case {
    ProgramOutcome outcome;
    std::string message;
    bool installed;
  };
  // Cases: one failure line, a kill with no output, too many lines, tool output after the heading,
  // and a success whose "\r\n" endings are shown without the "\r".
  const std::vector<Case> cases = {
      {{1, "issetup: the installation failed: kelm-agent: no such file\n"},
       "The installation failed (exit code 1).\nissetup: the installation failed: kelm-agent: no such file", false},
      {{137, ""}, "The installation failed (exit code 137).", false},
      {{1, many}, "The installation failed (exit code 1)." + firstThirty + "\n(10 more lines left out)", false},
      {{1, "issetup: the installation failed: /usr/bin/apt-get install failed (exit code 100)\n" +
               std::string(kToolOutputHeading) + "\n" + tools},
       "The installation failed (exit code 1).\nissetup: the installation failed: /usr/bin/apt-get install failed "
       "(exit code 100)\n" +
           std::string(kToolOutputHeading) + "\n(12 earlier lines left out)" + lastTwenty,
       false},
      {{0, "$Agent: Message Agent installed (kelm-agent 1.0.0)\r\n$SC: Sorventic Component installed\n"},
       "The installation is complete.\n$Agent: Message Agent installed (kelm-agent 1.0.0)\n$SC: Sorventic Component "
       "installed",
       true},
  };
  // Each case gets a new orchestrator from the same medium, which must still be there afterwards.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    prompts_.messages.clear();
    launcher_.outcome = c.outcome;
    auto finish = Make(medium, false);
    EXPECT_EQ(finish.OnWizardFinish(all()), FinishOrchestrator::Outcome::kFinished);
    EXPECT_EQ(prompts_.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(finish.installed(), c.installed);
    // Installed from where it lies: the medium is no staged set and stays.
    EXPECT_TRUE(fs::exists(medium / "isSetup.exe"));
  }
}
#pragma GCC diagnostic pop

TEST_F(Finish, AMachineInstallWithoutRootIsRefusedBeforeAnythingIsStopped) {
  world_.held = {kAgentMutex, kServerMutex};
  // Both mutexes are held, yet the refusal has to come before any stop event, service stop, window
  // or start.
  SetupSystem sys{&world_, &world_, &prompts_, &progress_, &world_, &files_, &launcher_, true, false};
  FinishOrchestrator finish(sys, {floppy_, true}, target());
  EXPECT_EQ(finish.OnWizardFinish(all()), FinishOrchestrator::Outcome::kStay);
  EXPECT_EQ(prompts_.messages, std::vector<std::string>{kNeedsRootText});
  EXPECT_TRUE(world_.events.empty());
  EXPECT_TRUE(world_.stops.empty());
  EXPECT_TRUE(progress_.captions.empty());
  EXPECT_TRUE(launcher_.starts.empty());

  // As root it goes on.
  prompts_.messages.clear();
  // The same system with runsAsRoot set goes on through the stops to the installer.
  sys.runsAsRoot = true;
  FinishOrchestrator asRoot(sys, {floppy_, true}, target());
  EXPECT_EQ(asRoot.OnWizardFinish(all()), FinishOrchestrator::Outcome::kFinished);
  EXPECT_EQ(launcher_.starts.size(), 1u);
}

TEST_F(Finish, EmptiesTheTargetOfAnEarlierRunFirst) {
  fs::create_directories(target());
  std::ofstream(target() / "old-installer.bin") << "stale";
  bool stale = true;
  // Checked while the installer runs, so the file must already be gone from the target when the
  // installer starts.
  launcher_.onPoll = [&] { stale = fs::exists(target() / "old-installer.bin"); };
  auto finish = Make(floppy_, true);
  ASSERT_EQ(finish.OnWizardFinish(all()), FinishOrchestrator::Outcome::kFinished);
  EXPECT_FALSE(stale);
}

TEST_F(Finish, ACancelledDiskPromptOrAFailedCopyLeavesTheSetNotCopied) {
  {
    // Every prompt is cancelled, so the finish halts at the DISK2 prompt before the set is
    // complete.
    prompts_.answer = [](const std::string&) { return false; };
    auto finish = Make(floppy_, true);
    EXPECT_EQ(finish.OnWizardFinish(all()), FinishOrchestrator::Outcome::kStay);
    EXPECT_FALSE(finish.copied());
    EXPECT_TRUE(launcher_.starts.empty());
  }
  prompts_.answer = [this](const std::string& text) { return Changer(text); };
  // Disk 1 goes back into the drive, whatever the first part left in it, so the second finish
  // starts from the first disk.
  Insert(1);
  FaultyFiles faulty;
  faulty.failOn = "isSetup.exe";
  auto finish = Make(floppy_, true, &faulty);
  EXPECT_EQ(finish.OnWizardFinish(all()), FinishOrchestrator::Outcome::kStay);
  EXPECT_FALSE(finish.copied());
  // Because the copy of disk 2 failed, the source stays the floppy drive and the partial copy of
  // isSetup.exe is not kept.
  EXPECT_EQ(finish.sourceDir(), floppy_);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].rfind("Copying files for Disk2 failed: reading ", 0), 0u) << prompts_.messages[0];
  EXPECT_TRUE(launcher_.starts.empty());
  EXPECT_FALSE(fs::exists(target() / "isSetup.exe"));
}

TEST_F(Finish, FromAHardDiskStartsTheInstallerInItsOwnFolderWithoutAPrompt) {
  const fs::path medium = root_.dir() / "medium";
  fs::create_directories(medium);
  // Upper-case and lower-case names are both found; the program is started under the medium's own
  // spelling.
  std::ofstream(medium / "OSTREL.EXE") << "x";
  std::ofstream(medium / "issetup.exe") << "x";
  auto finish = Make(medium, false);
  Marks server{};
  // Only the server mark is set, so the argument carries just "$Server".
  server[kServer] = true;
  ASSERT_EQ(finish.OnWizardFinish(server), FinishOrchestrator::Outcome::kFinished);
  EXPECT_TRUE(prompts_.questions.empty());
  EXPECT_EQ(progress_.captions, std::vector<std::string>{kInstallCaption});
  ASSERT_EQ(launcher_.starts.size(), 1u);
  EXPECT_EQ(launcher_.starts[0].program, medium / "issetup.exe");
  EXPECT_EQ(launcher_.starts[0].args, std::vector<std::string>{"-PART=\"$Server\""});
  EXPECT_EQ(launcher_.starts[0].workingDir, medium);
}

TEST_F(Finish, AMissingOrUnstartableInstallerIsNamedAndTheWizardCloses) {
  const fs::path medium = root_.dir() / "medium";
  fs::create_directories(medium);
  std::ofstream(medium / "Ostrel.exe") << "x";
  {
    auto finish = Make(medium, false);
    // With no isSetup.exe the wizard still closes, after naming the file.
    EXPECT_EQ(finish.OnWizardFinish(all()), FinishOrchestrator::Outcome::kFinished);
    EXPECT_EQ(prompts_.messages, std::vector<std::string>{"Unable to find isSetup.exe file"});
    EXPECT_TRUE(launcher_.starts.empty());
  }
  std::ofstream(medium / "isSetup.exe") << "x";
  // A start failing with ENOENT is reported like a missing file; EACCES gives the whole error
  // text.
  for (int err : {ENOENT, EACCES}) {
    prompts_.messages.clear();
    launcher_.error = err;
    auto finish = Make(medium, false);
    EXPECT_EQ(finish.OnWizardFinish(all()), FinishOrchestrator::Outcome::kFinished);
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0], err == ENOENT ? "Unable to find isSetup.exe file"
                                                  : "Unable to start " + (medium / "isSetup.exe").string() +
                                                        ": starting " + (medium / "isSetup.exe").string() +
                                                        ": Permission denied");
  }
}

TEST_F(Finish, ARunningConsoleIsAskedToCloseOkChecksAgainCancelHalts) {
  world_.held.insert(kConsoleMutex);
  int queries = 0;
  // The console is free from the third query on: the first check and the check after the first OK
  // both find it, which makes two questions.
  world_.onConsoleQuery = [&] {
    if (++queries == 3) world_.held.erase(kConsoleMutex);  // closed after the second question
  };
  const fs::path medium = root_.dir() / "medium";
  fs::create_directories(medium);
  std::ofstream(medium / "Ostrel.exe") << "x";
  std::ofstream(medium / "isSetup.exe") << "x";
  auto finish = Make(medium, false);
  ASSERT_EQ(finish.OnWizardFinish(all()), FinishOrchestrator::Outcome::kFinished);
  EXPECT_EQ(prompts_.questions, std::vector<std::string>(2, kConsoleRunningText));
  EXPECT_EQ(launcher_.starts.size(), 1u);

  // Second run: the console and the agent are held and every answer is Cancel, so the finish halts
  // after one question.
  world_.held.insert(kConsoleMutex);
  world_.held.insert(kAgentMutex);
  world_.onConsoleQuery = nullptr;
  prompts_.questions.clear();
  prompts_.messages.clear();
  prompts_.answer = [](const std::string&) { return false; };
  EXPECT_EQ(finish.OnWizardFinish(all()), FinishOrchestrator::Outcome::kStay);
  EXPECT_EQ(prompts_.questions, std::vector<std::string>{kConsoleRunningText});
  // Halted before anything was stopped.
  EXPECT_TRUE(world_.events.empty());
  // The agent's mutex is still held, which shows that no stop was made.
  EXPECT_TRUE(world_.held.count(kAgentMutex));
  EXPECT_TRUE(prompts_.messages.empty());
  EXPECT_EQ(launcher_.starts.size(), 1u);
}

class Stopping : public Finish {
 protected:
  void SetUp() override {
    Finish::SetUp();
    medium_ = root_.dir() / "medium";
    fs::create_directories(medium_);
    std::ofstream(medium_ / "Ostrel.exe") << "x";
    std::ofstream(medium_ / "isSetup.exe") << "x";
    // Only the stops' waits count here.
    launcher_.runningPolls = 0;
  }
  FinishOrchestrator::Outcome Run(const Marks& m) { return Make(medium_, false).OnWizardFinish(m); }
  fs::path medium_;
};

TEST_F(Stopping, ForegroundProgramsGetTheirStopEventAndAreWaitedFor) {
  world_.held = {kAgentMutex, kServerMutex};
  // Each program lets go after 3 pauses, and the two are waited for one after the other: 2 * 3 *
  // kStopPollMs.
  world_.releaseAfterPauses = 3;
  ASSERT_EQ(Run(all()), FinishOrchestrator::Outcome::kFinished);
  EXPECT_EQ(world_.events, (std::vector<std::string>{"ZODUzAve-ServiceStop", "REDErUve-ServiceStop"}));
  EXPECT_TRUE(world_.stops.empty());
  EXPECT_TRUE(world_.held.empty());
  EXPECT_EQ(world_.pausedMs, 2 * 3 * kStopPollMs);
  EXPECT_EQ(launcher_.starts.size(), 1u);
}

TEST_F(Stopping, ServicesTheServiceManagerRunsAreStoppedThroughIt) {
  world_.held = {kAgentMutex, kServerMutex};
  // The service manager runs both, so each is stopped through Stop and neither gets a stop event.
  world_.managed = {"ZODUzAve", "REDErUve"};
  ASSERT_EQ(Run(all()), FinishOrchestrator::Outcome::kFinished);
  EXPECT_EQ(world_.stops, (std::vector<std::string>{"ZODUzAve", "REDErUve"}));
  EXPECT_TRUE(world_.events.empty());
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].rfind("The installation is complete.", 0), 0u) << prompts_.messages[0];
}

TEST_F(Stopping, OnlyWhatIsInstalledIsStoppedAndWhatDoesNotRunIsLeftAlone) {
  world_.held = {kAgentMutex, kServerMutex};
  Marks server{};
  server[kServer] = true;
  // Only the server is marked, so only the server's stop event is set and the agent keeps its
  // mutex.
  ASSERT_EQ(Run(server), FinishOrchestrator::Outcome::kFinished);
  EXPECT_EQ(world_.events, std::vector<std::string>{"REDErUve-ServiceStop"});
  EXPECT_TRUE(world_.held.count(kAgentMutex));
  EXPECT_EQ(launcher_.starts.at(0).args, std::vector<std::string>{"-PART=\"$Server\""});

  world_.held.clear();
  world_.events.clear();
  world_.pausedMs = 0;
  // Nothing is held, so no event is set and no pause is taken.
  ASSERT_EQ(Run(all()), FinishOrchestrator::Outcome::kFinished);
  EXPECT_TRUE(world_.events.empty());
  EXPECT_EQ(world_.pausedMs, 0u);
}

TEST_F(Stopping, AccessDeniedOrARefusedQueryFailsWithTheWholeText) {
  struct Case {
    const char* what;
    std::function<void(FakeWorld&)> set;
    const char* text;
  } cases[] = {
      {"agent stop refused",
       [](FakeWorld& w) {
         w.held = {kAgentMutex};
         w.managed = {"ZODUzAve"};
         w.stopError["ZODUzAve"] = EACCES;
       },
       kAgentDenied},
      {"agent query refused", [](FakeWorld& w) { w.heldErrors[kAgentMutex] = plat::Error{EACCES, "no"}; },
       kAgentDenied},
      {"server stop refused",
       [](FakeWorld& w) {
         w.held = {kServerMutex};
         w.managed = {"REDErUve"};
         w.stopError["REDErUve"] = EPERM;
       },
       kServerDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with a new world, so no mutex, error or recorded stop carries over from the
    // case before.
    world_ = FakeWorld();
    prompts_.messages.clear();
    c.set(world_);
    EXPECT_EQ(Run(all()), FinishOrchestrator::Outcome::kStay);
    EXPECT_EQ(prompts_.messages, std::vector<std::string>{c.text});
    EXPECT_TRUE(launcher_.starts.empty());
  }
}

TEST_F(Stopping, AProgramThatDoesNotStopTimesOutWithAMessage) {
  world_.held = {kAgentMutex};
  // The agent never lets go, so the whole stop wait runs out: pausedMs equals kStopWaitMs.
  world_.deaf = {"ZODUzAve"};
  EXPECT_EQ(Run(all()), FinishOrchestrator::Outcome::kStay);
  EXPECT_EQ(prompts_.messages,
            std::vector<std::string>{"Error Stopping Agent: Velkari RAID message agent did not stop within 30 seconds."});
  EXPECT_EQ(world_.pausedMs, kStopWaitMs);
  EXPECT_TRUE(launcher_.starts.empty());
}

// A finish that fails after it stopped the services starts again what the service manager ran,
// and names what it cannot start: a foreground program, or a start that is refused.
TEST_F(Stopping, AFailedOrHaltedFinishStartsAgainWhatItStoppedOrNamesWhatIsStopped) {
  const std::string agent = "Velkari RAID message agent", server = "Velkari RAID message server";
  const std::string again = "These services were stopped and have been started again:";
  const std::string down = "These services were stopped and are not running now:";
  const std::string failed =
      "The installation failed (exit code 1).\nissetup: the installation failed: data2.cab holds no package kelm-sc";
  struct Case {
    const char* what;
    std::set<std::string> managed;
    bool serverStopRefused;  // the finish halts there
    std::map<std::string, int> startError;
    int installerExit;
    std::vector<std::string> messages;
    std::vector<std::string> starts;
  };
  // Managed services are started again; a foreground program, or one whose start is refused, is
  // named as not running. A complete install starts nothing.
  const std::vector<Case> cases = {
      {"halted: the agent the service manager ran", {"ZODUzAve", "REDErUve"}, true, {}, 0,
       {kServerDenied, "The installation was halted.\n" + again + "\n" + agent}, {"ZODUzAve"}},
      {"halted: a foreground agent", {"REDErUve"}, true, {}, 0,
       {kServerDenied, "The installation was halted.\n" + down + "\n" + agent}, {}},
      {"failed: one of each", {"ZODUzAve"}, false, {}, 1,
       {failed + "\n" + again + "\n" + agent + "\n" + down + "\n" + server}, {"ZODUzAve"}},
      {"failed: a refused start", {"ZODUzAve", "REDErUve"}, false, {{"ZODUzAve", EACCES}}, 1,
       {failed + "\n" + again + "\n" + server + "\n" + down + "\n" + agent}, {"ZODUzAve", "REDErUve"}},
      {"installed: the packages start what they install", {"ZODUzAve", "REDErUve"}, false, {}, 0,
       {"The installation is complete."}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_ = FakeWorld{};
    world_.held = {kAgentMutex, kServerMutex};
    world_.managed = c.managed;
    // The agent is stopped first and the server's refused stop halts the finish, so only the agent
    // is there to start again or to name.
    if (c.serverStopRefused) world_.stopError["REDErUve"] = EACCES;
    world_.startError = c.startError;
    prompts_.messages.clear();
    // A failing installer exits with 1 and prints the failure line that the expected message
    // quotes.
    launcher_.outcome = {c.installerExit,
                         c.installerExit ? "issetup: the installation failed: data2.cab holds no package kelm-sc\n" : ""};
    EXPECT_EQ(Run(all()), c.serverStopRefused ? FinishOrchestrator::Outcome::kStay
                                              : FinishOrchestrator::Outcome::kFinished);
    EXPECT_EQ(prompts_.messages, c.messages);
    EXPECT_EQ(world_.starts, c.starts);
  }
}

}  // namespace
}  // namespace kelm::setup
