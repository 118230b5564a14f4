/*
 * Implements the setup platform's named objects, service manager and launcher against the running
 * system. Named-object calls hand off to the kernel wrappers. Service calls open a new system
 * D-Bus connection on each call, ask systemd's manager, and map policy refusals to EACCES through
 * BusError. The launcher runs one program at a time without a shell, with its standard output and
 * error on one non-blocking pipe. Start must succeed before Poll reports anything; the caller
 * polls until an outcome comes back, and only then may it call Start again.
 */
#include "setup/core/system_platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/base/paths.h"
#include "platform/kernel/named_objects.h"

// The spawned program inherits the wizard's own environment through this.
extern char** environ;

namespace kelm::setup {

namespace {

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

// Flushes queued messages before the connection is closed and released, so every return path below
// lets go of the bus.
struct BusDeleter {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

// Starts as the empty sd_bus_error and is freed when it leaves scope, so a failed call may fill it
// without leaking.
struct BusError {
  sd_bus_error e{};  // no name, no message: the empty error
  ~BusError() { sd_bus_error_free(&e); }
  // Refusals by policy are the caller's missing rights.
  plat::Error error(const std::string& what, int r) const {
    const bool denied = sd_bus_error_has_name(&e, SD_BUS_ERROR_ACCESS_DENIED) ||
                        sd_bus_error_has_name(&e, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED);
    // The reply's message comes first; strerror(-r) is used only when the reply had none, because
    // sd-bus returns negative errno values. Example: r = -ENOENT with no message gives "what: No
    // such file or directory" and code ENOENT.
    std::string text = what + ": " + (e.message ? e.message : std::strerror(-r));
    return plat::Error{denied ? EACCES : -r, text};
  }
};

// Example: "foo" becomes "foo.service", the name systemd's manager knows the unit by.
std::string unitOf(std::string_view service) { return std::string(service) + ".service"; }

}  // namespace

plat::Result<bool> RealNamedObjects::MutexHeld(std::string_view name) {
  return plat::kernel::NamedMutex::held(name);
}

// An error from opening the event is passed back as it is, and the event is not set.
plat::Result<void> RealNamedObjects::SetEvent(std::string_view name) {
  auto ev = plat::kernel::NamedEvent::open(name);
  if (!ev) return ev.error();
  return ev->set();
}

plat::Result<bool> SystemdServices::Runs(std::string_view service) {
  // A non-empty root is a private root, and no service of the system's manager belongs to it.
  if (!plat::paths::root().empty()) return false;
  sd_bus* raw = nullptr;
  // No system bus: nothing runs under systemd.
  if (sd_bus_open_system(&raw) < 0) return false;
  Bus bus(raw);
  BusError err;
  sd_bus_message* reply = nullptr;
  const std::string unit = unitOf(service);
  // GetUnit gives the unit's object path only when the unit is loaded; the second call below reads
  // that object's ActiveState.
  int r = sd_bus_call_method(bus.get(), kSystemd, kManagerPath, kManager, "GetUnit", &err.e, &reply, "s",
                             unit.c_str());
  if (r < 0) {
    // A unit that is not loaded is not running; a refused question is no answer.
    if (sd_bus_error_has_name(&err.e, "org.freedesktop.systemd1.NoSuchUnit")) return false;
    return err.error("asking systemd for " + unit, r);
  }
  const char* objectPath = nullptr;
  r = sd_bus_message_read(reply, "o", &objectPath);
  // The path is copied before the reply is released, because objectPath points into the reply's
  // memory.
  std::string pathText = r >= 0 && objectPath ? objectPath : "";
  sd_bus_message_unref(reply);
  if (pathText.empty()) return plat::Error{EPROTO, "systemd gave no object for " + unit};
  char* state = nullptr;
  BusError perr;
  r = sd_bus_get_property_string(bus.get(), kSystemd, pathText.c_str(), "org.freedesktop.systemd1.Unit",
                                 "ActiveState", &perr.e, &state);
  if (r < 0) return perr.error("asking systemd for the state of " + unit, r);
  // The string sd-bus returns is allocated by it, so it is copied and then freed.
  const std::string active = state;
  std::free(state);
  // A unit that is starting or reloading counts as running; "inactive", "failed" or "deactivating"
  // give false.
  return active == "active" || active == "activating" || active == "reloading";
}

namespace {

// StopUnit or StartUnit of the service's unit, replacing a job queued for it.
plat::Result<void> unitJob(const char* method, std::string_view service, const char* doing) {
  sd_bus* raw = nullptr;
  // Unlike Runs, a missing system bus is an error here, because nothing can be stopped or started
  // without it.
  int r = sd_bus_open_system(&raw);
  if (r < 0) return plat::errnoError("connecting to the system bus", -r);
  Bus bus(raw);
  BusError err;
  sd_bus_message* reply = nullptr;
  const std::string unit = unitOf(service);
  // "replace" mode replaces a conflicting job already queued for the unit. A successful call only
  // means the job was queued, not that it finished.
  r = sd_bus_call_method(bus.get(), kSystemd, kManagerPath, kManager, method, &err.e, &reply, "ss", unit.c_str(),
                         "replace");
  sd_bus_message_unref(reply);
  if (r < 0) return err.error(doing + (" " + unit), r);
  return plat::success();
}

}  // namespace

plat::Result<void> SystemdServices::Stop(std::string_view service) { return unitJob("StopUnit", service, "stopping"); }

plat::Result<void> SystemdServices::Start(std::string_view service) {
  return unitJob("StartUnit", service, "starting");
}

plat::Result<void> SpawnLauncher::Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const std::filesystem::path& workingDir) {
  // pid_ stays positive until Poll has reaped the child.
  if (pid_ > 0) return plat::Error{EBUSY, "a program started earlier still runs"};
  int fds[2];
  // Both ends are close-on-exec, so the child keeps only the copies that dup2 puts on 1 and 2.
  // When Start returns, the parent's write end closes, so end of file arrives once the child and
  // anything it leaves behind close theirs.
  if (::pipe2(fds, O_CLOEXEC) != 0) return plat::errnoError("making a pipe for " + program.string());
  plat::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // cargv is filled only after argv stops growing, so the pointers into its strings stay valid
  // through posix_spawn.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  // A session of its own: the installer is never ended by the wizard's terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so program must be a path. It returns the error number
  // instead of setting errno.
  const int r = ::posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return plat::errnoError("starting " + program.string(), r);
  ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
  pid_ = pid;
  output_ = std::move(readEnd);
  collected_.clear();
  return plat::success();
}

// Reads until the pipe is empty, reaches its end or fails. At the end or on an error, output_ is
// closed so later calls return at once.
void SpawnLauncher::Drain() {
  if (!output_) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(output_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The end, or nothing more for now; an error ends the reading.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) output_.reset();
      return;
    }
    // Bytes past kMaxOutput are still read and then dropped, so the child never stalls on a full
    // pipe. Example: with 65,000 bytes kept, room is 536, so a 4096-byte read adds 536 bytes.
    const std::size_t room = kMaxOutput - std::min(kMaxOutput, collected_.size());
    collected_.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
}

std::optional<ProgramOutcome> SpawnLauncher::Poll() {
  if (pid_ <= 0) return std::nullopt;
  // The pipe is drained before waitpid, so a child blocked on writing can go on and exit.
  Drain();
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  // An interrupted wait counts as still running, and the next Poll asks again.
  if (r == 0 || (r < 0 && errno == EINTR)) return std::nullopt;
  // From here the child is no longer tracked, whatever waitpid reported.
  pid_ = -1;
  // What it wrote before it ended; a child it left behind holding the pipe is not waited for.
  Drain();
  output_.reset();
  ProgramOutcome outcome;
  // When waitpid fails, the output collected so far is replaced by the reason.
  if (r < 0)
    outcome = {-1, "cannot tell how the installer ended: " + std::string(std::strerror(errno))};
  else
    outcome = {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), std::move(collected_)};
  collected_.clear();
  return outcome;
}

}  // namespace kelm::setup
