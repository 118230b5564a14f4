// ostrel: the setup wizard. It chooses what to install, stops the running agent and message
// server, copies a floppy set to the hard disk and starts the installer beside it.
//   ostrel [--script]   (--script: answers on standard input, questions on standard output)
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/base/paths.h"
#include "setup/core/finish_orchestrator.h"
#include "setup/core/medium_files.h"
#include "setup/core/system_platform.h"
#include "setup/ostrel/ostrel_wizard.h"
#include "setup/ostrel/script_mode.h"

int main(int argc, char** argv) {
  using namespace kelm::setup;
  bool scripted = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--script") == 0) {
      scripted = true;
    } else if (std::strcmp(argv[i], "-Embedding") == 0 || std::strcmp(argv[i], "-Automation") == 0) {
      return 0;  // nothing to serve: started for embedding or automation, it ends at once
    } else {
      std::fprintf(stderr, "usage: ostrel [--script]\n");
      return 2;
    }
  }
  // The source folder is where the program was started from, links kept: a floppy drive
  // reached through a link is still the floppy drive.
  std::error_code ec;
  const SourceLocation source = SourceOf(argv[0], std::filesystem::current_path(ec), plat::paths::removableMediaDir());

  QApplication app(argc, argv);
  app.setWindowIcon(SetupIcon());
  RealNamedObjects objects;
  SystemdServices services;
  QtPacer pacer;
  RealFiles files;
  SpawnLauncher launcher;
  // The administrator's answers and the copy's progress: windows, or lines when scripted.
  std::unique_ptr<ScriptInput> script;
  std::unique_ptr<Prompts> prompts;
  std::unique_ptr<ProgressWindow> progress;
  QtPrompts* windowPrompts = nullptr;
  if (scripted) {
    script = std::make_unique<ScriptInput>(STDIN_FILENO);
    prompts = std::make_unique<ScriptPrompts>(*script, stdout);
    progress = std::make_unique<ScriptProgress>(stdout);
  } else {
    auto qtPrompts = std::make_unique<QtPrompts>(nullptr);
    windowPrompts = qtPrompts.get();
    prompts = std::move(qtPrompts);
    // The progress window stays a window of its own (modal): the wizard does not own it.
    progress = std::make_unique<CCopyProgressDlg>(nullptr);
  }
  SetupSystem system{&objects, &services, prompts.get(), progress.get(), &pacer, &files, &launcher,
                     plat::paths::root().empty(), ::geteuid() == 0};
  auto finish = std::make_unique<FinishOrchestrator>(system, source, plat::paths::windowsDir() / "temp" / "Velka03");
  COstrelWizard wizard(std::move(finish), *prompts, ProbeInstalledDriver(driversDir()));
  if (windowPrompts) windowPrompts->setParent(&wizard);

  // Commands run as their lines arrive; a command that waits (a prompt, the Finish) takes the
  // lines it needs itself, and the rest wait for it. The input's end is Cancel.
  bool running = false;
  if (script) {
    script->SetOnInput([&] {
      if (running) return;
      running = true;
      while (wizard.isVisible()) {
        auto line = script->TakeLine();
        if (!line) {
          if (script->Ended()) wizard.reject();
          break;
        }
        if (line->empty()) continue;
        const std::string error = RunScriptCommand(wizard, *line);
        if (!error.empty()) WriteScriptLine(stdout, "error", error);
        std::printf("page: %d\n", wizard.currentId());
        std::fflush(stdout);
      }
      running = false;
    });
  }
  QObject::connect(&wizard, &QDialog::finished, &app, &QApplication::quit);
  wizard.show();
  app.exec();
  return wizard.finished() && wizard.finish().installed() ? 0 : 1;
}
