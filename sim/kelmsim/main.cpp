// kelmsim: starts the device simulators in the background in the current KELM_ROOT, prints their
// model, injects faults and stops them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "platform/base/unique_fd.h"
#include "sim/core/daemon.h"
#include "sim/ide/ide_simulator.h"
#include "sim/iop/iop_simulator.h"
#include "sim/serial/serial_simulator.h"

namespace {

// Every simulator kelmsim runs. A new simulator adds its factory here.
const sim::SimulatorFactory kSimulators[] = {
    sim::serial::makeSerialSimulator,
    sim::ide::makeIdeSimulator,
    sim::iop::makeIopSimulator,
};

// The verbs, and every fault of every simulator with its arguments.
constexpr const char kUsage[] =
    "usage: kelmsim start [--scenario FILE] [--stepped-clock]\n"
    "       kelmsim run [--scenario FILE] [--stepped-clock]   (in the foreground)\n"
    "       kelmsim status\n"
    "       kelmsim fault NAME [ARGS]   (NAME or SIMULATOR:NAME)\n"
    "       kelmsim stop\n"
    "       kelmsim --help\n";
// Printed only by help, after kUsage; the simulators are listed in kSimulators' order, the order a
// plain fault name is tried in.
constexpr const char kFaults[] =
    "\n"
    "Faults, one a line with its arguments. A plain NAME goes to the first simulator that\n"
    "knows it, in the order serial, ide, iop: name a later one with its prefix, as in\n"
    "\"kelmsim fault iop:event 0 1 2\".\n"
    "  step MS                                      moves model time (all of it with --stepped-clock)\n"
    "serial: the serial subsystem on dev/ttyS0 (disks by their id)\n"
    "  silence [FRAMES|off]                         no replies (to the next FRAMES frames)\n"
    "  late MS                                      the next reply comes MS late\n"
    "  echo                                         the next reply echoes a wrong code\n"
    "  status [1-255]                               the next reply carries that status\n"
    "  garbage [BYTES]                              garbage bytes before the next reply\n"
    "  unplug                                       pulls the cable\n"
    "  plug                                         plugs it in\n"
    "  replug                                       pulls and plugs it\n"
    "  handshake warm|cold                          how the next link starts\n"
    "  fail-disk ID\n"
    "  add-disk ID [SIZE_MB]                        a new disk, or one in place of a failed or removed member\n"
    "  remove-disk ID\n"
    "  temperature C\n"
    "  fan INDEX RPM\n"
    "  event CODE [SEVERITY [V1 [V2 [V3 [LBA]]]]]\n"
    "ide: the IDE driver (the Marovelt cards)\n"
    "  disk-fail DISK                               DISK is card x 4 + channel x 2 + device\n"
    "  disk-insert DISK [SIZE_MB]                   into an empty slot, or in place of a failed disk\n"
    "  media-error DISK [LBA]\n"
    "  enclosure CHANNEL fan RPM|temperature C|5v VOLTS|12v VOLTS\n"
    "  driver-event CODE [CATEGORY [WORD...]]\n"
    "  wrong-length [COUNT [CODE]]                  the next COUNT answers (to requests of CODE)\n"
    "  short-reply [COUNT [CODE]]\n"
    "  return-code-left [COUNT [CODE]]\n"
    "  fail-requests [COUNT [CODE]]\n"
    "  protocol-clear                               ends the four above\n"
    "  driver-version MAJOR.MINOR\n"
    "  driver-port K                                the ports below K belong to other adapters\n"
    "  no-driver\n"
    "iop: the intelligent-I/O driver (the Palindrex cards, from 0)\n"
    "  disk-fail CARD CH POS\n"
    "  disk-insert CARD CH POS [SIZE_MB]\n"
    "  sensor CARD CH fan|temperature|5v|12v VALUE\n"
    "  event CARD TYPE SEVERITY [ARG...]            up to 16 arguments\n"
    "  command-status COMMAND STATUS\n"
    "  transport-fail [COUNT [CONTROL_CODE]]\n"
    "  identify-fail [COUNT]\n"
    "  short-reply [COUNT [COMMAND]]\n"
    "  long-text LENGTH\n"
    "  long-members EXTRA\n"
    "  second-absent                                IOP2 stops answering\n"
    "  second-present                               IOP2 answers again\n"
    "  path direct|tunnel K|none\n"
    "  foreign-port K|off                           a port of another adapter\n"
    "  clear                                        requests are answered as they should be again\n";

// A bad command line prints the verbs on stderr and exits 2; help prints both texts on stdout and
// exits 0.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int help() {
  std::fputs(kUsage, stdout);
  std::fputs(kFaults, stdout);
  return 0;
}

struct StartOptions {
  std::optional<std::string> scenario;
  bool stepped = false;
};

// Scans from argv[2]; --scenario takes the next word, a repeated one keeps the last, and a
// trailing --scenario with no file or any other word fails the whole parse, so main prints usage.
std::optional<StartOptions> parseStart(int argc, char** argv) {
  StartOptions o;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--scenario" && i + 1 < argc) {
      o.scenario = argv[++i];
    } else if (a == "--stepped-clock") {
      o.stepped = true;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// Builds, configures and starts the daemon.
plat::Result<std::unique_ptr<sim::Daemon>> makeDaemon(const StartOptions& o, sim::ModelClock& clock) {
  // A fresh simulator from each factory, in table order.
  std::vector<std::unique_ptr<sim::Simulator>> sims;
  for (auto factory : kSimulators) sims.push_back(factory());
  auto daemon = std::make_unique<sim::Daemon>(std::move(sims), clock);
  std::optional<std::filesystem::path> scenario;
  if (o.scenario) scenario = *o.scenario;
  // configure must succeed before start; either error is returned and the unstarted daemon is
  // destroyed with the unique_ptr.
  if (auto configured = daemon->configure(scenario); !configured) return configured.error();
  if (auto started = daemon->start(); !started) return started.error();
  return daemon;
}

// A failure here only warns: the daemon still runs, just without a pid file.
void writePidFile() {
  auto path = sim::pidFilePath();
  if (auto made = plat::paths::ensureDir(path.parent_path()); !made) {
    std::fprintf(stderr, "kelmsim: no pid file: %s\n", made.message().c_str());
    return;
  }
  // The stream tests false if the file could not be opened or written.
  if (!(std::ofstream(path) << ::getpid() << "\n")) std::fprintf(stderr, "kelmsim: cannot write %s\n", path.c_str());
}

int runForeground(const StartOptions& o) {
  // The clock is declared before the daemon, so it outlives the daemon that holds it.
  sim::ModelClock clock(plat::systemClock(), o.stepped);
  auto made = makeDaemon(o, clock);
  if (!made) {
    std::fprintf(stderr, "kelmsim: %s\n", made.message().c_str());
    return 1;
  }
  auto daemon = std::move(*made);
  writePidFile();
  auto ran = daemon->run();
  // The daemon is destroyed before the pid file is removed; the error_code overload keeps a
  // missing file from throwing.
  daemon.reset();
  std::error_code ec;
  std::filesystem::remove(sim::pidFilePath(), ec);
  if (!ran) {
    std::fprintf(stderr, "kelmsim: %s\n", ran.message().c_str());
    return 1;
  }
  return 0;
}

int start(const StartOptions& o) {
  // Any reply to a status command means a daemon already answers in this runtime directory.
  if (sim::sendCommand("status", 2000)) {
    std::fprintf(stderr, "kelmsim: already running in %s\n", plat::paths::runtimeDir().c_str());
    return 1;
  }
  // The pipe carries one line from the daemon back to this process: "ok\n", or the error message.
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) {
    std::perror("kelmsim: pipe");
    return 1;
  }
  plat::UniqueFd readEnd(pipefd[0]), writeEnd(pipefd[1]);
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("kelmsim: fork");
    return 1;
  }
  if (pid == 0) {
    // The child drops its read end, so the only read end left is the parent's.
    readEnd.reset();
    ::setsid();
    // The parent's waitpid reaps this intermediate child, which exits at once while its child runs
    // on as the daemon.
    if (::fork() > 0) ::_exit(0);  // the daemon is adopted and never reacquires a terminal
    sim::ModelClock clock(plat::systemClock(), o.stepped);
    auto made = makeDaemon(o, clock);
    std::string word = made ? "ok\n" : made.message() + "\n";
    std::unique_ptr<sim::Daemon> daemon = made ? std::move(*made) : nullptr;
    // The pid file exists before "ok" is reported, so it is there when start returns success.
    if (daemon) writePidFile();
    // A failed write is ignored; the parent then reads nothing and reports that the simulators did
    // not start.
    if (::write(writeEnd.get(), word.data(), word.size()) < 0) {
    }
    // Closing the last write end gives the parent end of file and ends its read loop.
    writeEnd.reset();
    if (!daemon) ::_exit(1);
    // Only after reporting are the standard descriptors pointed at /dev/null; if it cannot be
    // opened they stay as they were.
    plat::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null) {
      ::dup2(null.get(), 0);
      ::dup2(null.get(), 1);
      ::dup2(null.get(), 2);
    }
    ::signal(SIGHUP, SIG_IGN);
    (void)daemon->run();  // nobody is left to tell of a failure: the daemon ends either way
    daemon.reset();
    std::error_code ec;
    // _exit skips atexit handlers and static destructors, so cleanup is done here first.
    std::filesystem::remove(sim::pidFilePath(), ec);
    ::_exit(0);
  }
  // Without closing its own write end the parent would never see end of file.
  writeEnd.reset();
  std::string word;
  pollfd p{readEnd.get(), POLLIN, 0};
  char buf[1024];
  // Each poll waits up to 10 seconds; the loop stops on timeout, poll or read error, end of file,
  // or more than 4096 bytes, and the text gathered must then be exactly "ok\n".
  while (::poll(&p, 1, 10000) > 0) {
    ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n <= 0) break;
    word.append(buf, static_cast<std::size_t>(n));
    if (word.size() > 4096) break;
  }
  readEnd.reset();
  // Reaps the intermediate child, retrying when a signal interrupts the wait.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (word != "ok\n") {
    // Empty means nothing arrived before end of file or timeout.
    std::fprintf(stderr, "kelmsim: %s", word.empty() ? "the simulators did not start\n" : word.c_str());
    return 1;
  }
  std::printf("kelmsim: started in %s\n", plat::paths::runtimeDir().c_str());
  return 0;
}

int stop() {
  auto reply = sim::sendCommand("stop");
  if (!reply) {
    std::fprintf(stderr, "kelmsim: not running\n");
    return 1;
  }
  // Wait (bounded) for the daemon to take its devices and socket down, so a following start finds them free.
  std::error_code ec;
  // Up to 1000 checks 10 ms apart, about 10 seconds; symlink_status tests the socket path itself
  // without following it.
  for (int i = 0; i < 1000 && std::filesystem::exists(std::filesystem::symlink_status(sim::controlSocketPath(), ec));
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::fputs(reply->c_str(), stdout);
  return 0;
}

int send(const std::string& line) {
  auto reply = sim::sendCommand(line);
  if (!reply) {
    std::fprintf(stderr, "kelmsim: not running\n");
    return 1;
  }
  std::fputs(reply->c_str(), stdout);
  // The exit status is 1 when the reply begins with "error", else 0; rfind from position 0 is a
  // prefix test.
  return reply->rfind("error", 0) == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string verb = argv[1];
  // help is accepted only with no further arguments.
  if ((verb == "--help" || verb == "help") && argc == 2) return help();
  if (verb == "start" || verb == "run") {
    auto o = parseStart(argc, argv);
    if (!o) return usage();
    return verb == "start" ? start(*o) : runForeground(*o);
  }
  if (verb == "status" && argc == 2) return send("status");
  if (verb == "stop" && argc == 2) return stop();
  if (verb == "fault" && argc >= 3) {
    std::string line = "fault";
    for (int i = 2; i < argc; ++i) {
      // Any argument over 256 characters fails with usage before anything is sent; the rest are
      // joined after "fault" by single spaces.
      if (std::strlen(argv[i]) > 256) return usage();
      line += " ";
      line += argv[i];
    }
    return send(line);
  }
  return usage();
}
