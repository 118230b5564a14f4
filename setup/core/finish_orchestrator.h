#pragma once
// The wizard's Finish: makes sure the console is closed, stops the agent and the message server
// the installation replaces, copies a floppy set to the hard disk, and starts the installer with
// the chosen parts.
#include <filesystem>
#include <string>
#include <vector>

#include "setup/core/medium_files.h"
#include "setup/core/setup_model.h"
#include "setup/core/setup_platform.h"

namespace kelm::setup {

struct SetupSystem {
  NamedObjects* objects = nullptr;
  ServiceManager* services = nullptr;
  Prompts* prompts = nullptr;
  ProgressWindow* progress = nullptr;
  Pacer* pacer = nullptr;
  Files* files = nullptr;
  Launcher* launcher = nullptr;
  // An installation onto this machine (no private root), and whether this process may make it.
  bool machineInstall = false;
  bool runsAsRoot = false;
};

// Where the wizard was started from.
struct SourceLocation {
  std::filesystem::path dir;  // absolute, links kept
  bool fromFloppy = false;
};
// The directory of the program as it was started (argv[0]), made absolute without resolving links,
// and whether it lies in the floppy drive.
SourceLocation SourceOf(const std::string& argv0, const std::filesystem::path& cwd,
                        const std::filesystem::path& floppy);

inline constexpr const char* kConsoleMutex = "Ombrisk-Mutex";
inline constexpr const char* kConsoleRunningText =
    "You seem to be re-installing Kelm on this system. However, Kelm is already active.  Click OK button to close the "
    "Kelm utility and continue with re-installation. Click Cancel to halt re-installation of Kelm.";
inline constexpr const char* kInstallerMissingText = "Unable to find isSetup.exe file";
inline constexpr const char* kNeedsRootText =
    "Installing on this machine needs root rights. Start Ostrel again as root; nothing was changed.";
inline constexpr const char* kInstallCaption = "Installing";
inline constexpr const char* kInstallText = "Please wait while the selected components are installed...";
// How long the installer may run, and how often it is looked at meanwhile.
inline constexpr std::uint32_t kInstallWaitMs = 60 * 60 * 1000;
inline constexpr std::uint32_t kInstallPollMs = 100;
// How many of the installer's own lines are shown, and of the package tools' last lines.
inline constexpr std::size_t kInstallerLinesShown = 30;
inline constexpr std::size_t kToolLinesShown = 20;
// How long a stopped service may take to go away, and how often it is looked at meanwhile.
inline constexpr std::uint32_t kStopWaitMs = 30000;
inline constexpr std::uint32_t kStopPollMs = 200;

class FinishOrchestrator {
 public:
  FinishOrchestrator(SetupSystem system, SourceLocation source, std::filesystem::path copyTarget);

  enum class Outcome { kFinished, kStay };
  Outcome OnWizardFinish(const Marks& install);

  const std::filesystem::path& sourceDir() const { return source_.dir; }
  bool copied() const { return copied_; }
  // Whether the installer ran and reported success.
  bool installed() const { return installed_; }

 private:
  bool WaitForConsole();
  bool StopService(const std::string& service, const std::string& display, const char* deniedText,
                   const char* what);
  bool CheckDisk(int disk);
  bool CopyFloppySet();
  Outcome Abandon();
  // Waits for the started installer with the progress window up, then says how it went.
  void AwaitInstaller();
  // The staged set has served once the installer has ended (or could not be started).
  void RemoveStagedSet();

  SetupSystem sys_;
  SourceLocation source_;
  std::filesystem::path target_;
  std::filesystem::path floppyDir_;
  bool copied_ = false;
  bool installed_ = false;
  // What this run stopped: a failed or abandoned finish starts again what the service manager
  // ran, and names what it cannot start (a foreground program, or a refused start).
  struct Stopped {
    std::string service;
    std::string display;
    bool managed;
  };
  std::vector<Stopped> stopped_;
  // Starts again what was stopped; what the administrator is told of it.
  std::string RestartStopped();
};

}  // namespace kelm::setup
