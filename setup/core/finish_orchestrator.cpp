/*
 * Runs the finishing steps of a setup wizard. It checks privilege, waits for the console to close
 * and stops the agent and the message server. When run from the floppy it copies the disk set to
 * disk, then starts the installer and waits for it. Each stop is recorded in stopped_, and every
 * later failure goes through Abandon or RestartStopped, which start again what they can and report
 * the rest. copied_, floppyDir_ and source_.dir track where the installer files are read from:
 * CopyFloppySet points source_.dir at the copy, and RemoveStagedSet points it back at the drive.
 */
#include "setup/core/finish_orchestrator.h"

#include <cerrno>
#include <thread>

#include "agent/core/agent_names.h"
#include "msgserver/pellwick_doc.h"
#include "setup/core/output_lines.h"

namespace kelm::setup {

namespace fs = std::filesystem;

namespace {

// Indexed by disk number minus one, like kCopyCaption.
constexpr const char* kDiskFile[] = {"Ostrel.exe", "isSetup.exe", "data2.cab"};
constexpr const char* kCopyCaption[] = {"Copying files for Disk1", "Copying files for Disk2",
                                        "Copying files for Disk3"};
constexpr const char* kCopyText = "Please wait while copying files to the hard disk...";

// A denied code selects the caller's shorter privilege message in StopService.
bool isDenied(int code) { return code == EACCES || code == EPERM; }

}  // namespace

// The folder is argv0's directory, made absolute against cwd and normalized. Example: argv0
// "setup" with cwd /mnt/floppy gives /mnt/floppy/., which normalizes to /mnt/floppy/ and is
// stripped to /mnt/floppy. Relative to a floppy at /mnt/floppy that is ".", not "..", so
// fromFloppy is true; /mnt/other would give ../other and false.
SourceLocation SourceOf(const std::string& argv0, const fs::path& cwd, const fs::path& floppy) {
  SourceLocation s;
  fs::path program(argv0);
  fs::path dir = program.has_parent_path() ? program.parent_path() : fs::path(".");
  if (dir.is_relative()) dir = cwd / dir;
  dir = dir.lexically_normal();
  // Without a trailing separator, as the messages name it.
  while (dir.has_relative_path() && dir.filename().empty()) dir = dir.parent_path();
  s.dir = dir;
  const fs::path drive = floppy.lexically_normal();
  auto rel = dir.lexically_relative(drive);
  s.fromFloppy = !rel.empty() && *rel.begin() != "..";
  return s;
}

FinishOrchestrator::FinishOrchestrator(SetupSystem system, SourceLocation source, fs::path copyTarget)
    : sys_(system), source_(std::move(source)), target_(std::move(copyTarget)) {}

// kStay keeps the wizard open after a refusal or a halt; kFinished is returned once the installer
// step is reached, whether or not the installer ran.
FinishOrchestrator::Outcome FinishOrchestrator::OnWizardFinish(const Marks& install) {
  // The installer would refuse, after the services were stopped: say so before anything changes.
  if (sys_.machineInstall && !sys_.runsAsRoot) {
    sys_.prompts->Message(kNeedsRootText);
    return Outcome::kStay;
  }
  // The console goes first: halting there leaves every service running.
  if (!WaitForConsole()) return Abandon();
  if (StopsAgent(install) &&
      !StopService(kelm::agent::kServiceName, kelm::agent::kDisplayName,
                   "Error Stopping Agent, No Admin Previlage?", "Error Stopping Agent"))
    return Abandon();
  if (StopsServer(install) &&
      !StopService(kelm::msgserver::kServiceName, kelm::msgserver::kDisplayName,
                   "Error Stopping Server, No Admin Previlage?", "Error Stopping Server"))
    return Abandon();
  if (!CopyFloppySet()) return Abandon();
  // This runs after the copy, so disk 1's file is looked for in the copied folder when a copy was
  // made, and in the source folder otherwise.
  if (!CheckDisk(1)) return Abandon();

  auto installer = sys_.files->Find(source_.dir, "issetup.exe");
  if (!installer) {
    RemoveStagedSet();
    sys_.prompts->Message(kInstallerMissingText + RestartStopped());
    return Outcome::kFinished;
  }
  // The installer runs in the source folder with one argument naming the chosen parts; ENOENT from
  // the launch is reported the same way as an installer that was not found.
  auto started = sys_.launcher->Start(*installer, {PartArgument(install)}, source_.dir);
  if (!started) {
    RemoveStagedSet();
    if (started.code() == ENOENT)
      sys_.prompts->Message(kInstallerMissingText + RestartStopped());
    else
      sys_.prompts->Message("Unable to start " + installer->string() + ": " + started.message() + RestartStopped());
    return Outcome::kFinished;
  }
  AwaitInstaller();
  return Outcome::kFinished;
}

void FinishOrchestrator::AwaitInstaller() {
  sys_.progress->Show(kInstallCaption, kInstallText);
  sys_.progress->SetPercent(0);
  std::optional<ProgramOutcome> ended;
  // waited grows by kInstallPollMs each round, so the limit is reached after about kInstallWaitMs
  // / kInstallPollMs pauses; a value from Poll ends the loop.
  for (std::uint32_t waited = 0; !(ended = sys_.launcher->Poll()); waited += kInstallPollMs) {
    if (waited >= kInstallWaitMs) {
      // It may still be reading the staged set: that stays.
      sys_.progress->Hide();
      sys_.prompts->Message("The installer has not ended within " + std::to_string(kInstallWaitMs / 60000) +
                            " minutes; it goes on by itself. Look at the installed components when it has ended.");
      return;
    }
    sys_.pacer->Pause(kInstallPollMs);
  }
  sys_.progress->SetPercent(100);
  sys_.progress->Hide();
  RemoveStagedSet();
  // A message box holds a screenful: the installer's own lines whole, then the end of what the
  // package tools said, where their failure shows.
  const std::string said = InstallerAccount(ended->output, kInstallerLinesShown, kToolLinesShown);
  // Only a failed run restarts the stopped services and lists them.
  if (ended->exitCode == 0) {
    installed_ = true;
    sys_.prompts->Message("The installation is complete." + (said.empty() ? std::string() : "\n" + said));
  } else {
    sys_.prompts->Message("The installation failed (exit code " + std::to_string(ended->exitCode) + ")." +
                          (said.empty() ? std::string() : "\n" + said) + RestartStopped());
  }
}

void FinishOrchestrator::RemoveStagedSet() {
  // There is nothing to remove unless CopyFloppySet finished a copy. When removal fails, copied_
  // and source_.dir stay on the copy, so a later call tries again.
  if (!copied_) return;
  if (auto removed = sys_.files->RemoveTarget(target_); !removed) {
    sys_.prompts->Message("The copied installation files could not be removed: " + removed.message());
    return;
  }
  // Another copy would come from the drive again.
  source_.dir = floppyDir_;
  copied_ = false;
}

// Services that the service manager ran are started again through it. Those stopped through their
// stop event, or that fail to start, are listed as not running. stopped_ is emptied, so a second
// call returns empty text, and any text returned begins with a newline, ready to append to a
// message.
std::string FinishOrchestrator::RestartStopped() {
  std::string again, down;
  for (const auto& s : stopped_) {
    if (s.managed && sys_.services->Start(s.service)) {
      again += "\n" + s.display;
      continue;
    }
    down += "\n" + s.display;
  }
  stopped_.clear();
  std::string text;
  if (!again.empty()) text += "\nThese services were stopped and have been started again:" + again;
  if (!down.empty()) text += "\nThese services were stopped and are not running now:" + down;
  return text;
}

FinishOrchestrator::Outcome FinishOrchestrator::Abandon() {
  // Says nothing when no service was stopped yet, for example when the console prompt was
  // cancelled.
  if (!stopped_.empty()) sys_.prompts->Message("The installation was halted." + RestartStopped());
  return Outcome::kStay;
}

bool FinishOrchestrator::WaitForConsole() {
  for (;;) {
    // A mutex that cannot be looked at may well be held: ask rather than go on.
    auto held = sys_.objects->MutexHeld(kConsoleMutex);
    // An error and a held mutex both lead to the prompt: Cancel gives false, and OK looks again.
    if (held && !*held) return true;
    if (!sys_.prompts->OkCancel(kConsoleRunningText)) return false;
  }
}

bool FinishOrchestrator::StopService(const std::string& service, const std::string& display,
                                     const char* deniedText, const char* what) {
  // The service holds this mutex while it runs, so its release is the sign that the service has
  // stopped.
  const std::string mutex = service + "-Mutex";
  const auto failed = [&](const plat::Error& e) {
    sys_.prompts->Message(isDenied(e.code) ? std::string(deniedText) : std::string(what) + ": " + e.message);
    return false;
  };
  auto held = sys_.objects->MutexHeld(mutex);
  if (!held) return failed(held.error());
  if (!*held) return true;  // not running: nothing to stop

  // A service that the manager runs is stopped through it; otherwise the running process is asked
  // through its "-ServiceStop" event, and ENXIO there means neither way reaches it.
  auto managed = sys_.services->Runs(service);
  if (!managed) return failed(managed.error());
  if (*managed) {
    if (auto stopped = sys_.services->Stop(service); !stopped) return failed(stopped.error());
  } else if (auto set = sys_.objects->SetEvent(service + "-ServiceStop"); !set) {
    if (set.code() == ENXIO)
      return failed({ENXIO, display + " runs neither under the service manager nor with its stop event"});
    return failed(set.error());
  }

  // Polls the mutex every kStopPollMs until it is released; because waited is checked before each
  // pause, the limit is reached after kStopWaitMs / kStopPollMs pauses.
  for (std::uint32_t waited = 0;; waited += kStopPollMs) {
    auto still = sys_.objects->MutexHeld(mutex);
    if (!still) return failed(still.error());
    if (!*still) break;
    if (waited >= kStopWaitMs) {
      sys_.prompts->Message(std::string(what) + ": " + display + " did not stop within " +
                            std::to_string(kStopWaitMs / 1000) + " seconds.");
      return false;
    }
    sys_.pacer->Pause(kStopPollMs);
  }
  // Recorded only after the service has really stopped, together with whether the manager ran it,
  // so RestartStopped knows which ones it can start again.
  stopped_.push_back({service, display, *managed});
  return true;
}

// disk runs from 1 to 3 and indexes the tables. The loop goes on until the disk's file is found in
// source_.dir or the prompt is cancelled, with %s replaced by that folder.
bool FinishOrchestrator::CheckDisk(int disk) {
  static const char* const kPrompt[] = {"Please insert DISK1 into %s", "Please insert DISK2 into %s",
                                        "Please insert DISK3 into %s"};
  for (;;) {
    if (sys_.files->Find(source_.dir, kDiskFile[disk - 1])) return true;
    std::string text = kPrompt[disk - 1];
    text.replace(text.find("%s"), 2, source_.dir.string());
    if (!sys_.prompts->OkCancel(text)) return false;
  }
}

bool FinishOrchestrator::CopyFloppySet() {
  // Nothing is done when not run from the floppy or when a copy already exists, so a retry after a
  // halt does not copy again.
  if (!source_.fromFloppy || copied_) return true;
  if (auto ready = sys_.files->PrepareTarget(target_); !ready) {
    sys_.prompts->Message("Unable to prepare " + target_.string() + ": " + ready.message());
    return false;
  }
  if (!CheckDisk(1)) return false;
  for (int disk = 1; disk <= 3; ++disk) {
    if (disk > 1 && !CheckDisk(disk)) return false;
    sys_.progress->Show(kCopyCaption[disk - 1], kCopyText);
    sys_.progress->SetPercent(0);
    // The drive gets a moment to settle before it is read.
    sys_.pacer->Pause(2000);
    CopyProgress progress;
    std::atomic<bool> done{false};
    plat::Result<void> result = plat::success();
    // The copy runs on a worker while this thread refreshes the bar every 100 ms from
    // progress.percent; only the worker writes result, and it is read after join.
    std::thread worker([&] {
      result = CopyDisk(*sys_.files, source_.dir, target_, progress);
      done = true;
    });
    while (!done) {
      sys_.pacer->Pause(100);
      sys_.progress->SetPercent(progress.percent);
    }
    worker.join();
    if (!result) {
      sys_.progress->Hide();
      sys_.prompts->Message(std::string(kCopyCaption[disk - 1]) + " failed: " + result.message());
      return false;
    }
    // Disk 1 leaves the bar at the worker's last percent; disks 2 and 3 show 99.
    sys_.progress->SetPercent(disk > 1 ? 99 : progress.percent.load());
    sys_.progress->Hide();
  }
  // Set only after all three disks: floppyDir_ remembers the drive folder, and source_.dir moves
  // to the copy, so CheckDisk and the installer read from it.
  floppyDir_ = source_.dir;
  source_.dir = target_;
  copied_ = true;
  return true;
}

}  // namespace kelm::setup
