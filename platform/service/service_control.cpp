/*
 * Builds, installs and removes a systemd unit file for a daemon, sends sd_notify state lines, and
 * turns the control signals into values a main loop waits on. unitText assembles the unit from a
 * UnitSpec, flattening values with oneLine and quoting them with unitQuoted; installUnit checks
 * the name and writes that text atomically to unitPath. ControlSignals::create blocks SIGTERM,
 * SIGINT, SIGUSR1 and SIGUSR2 and opens a signalfd and an eventfd. wait polls both, plus an
 * optional extra descriptor; wake writes to the eventfd, and the destructor puts the earlier
 * signal mask back.
 */
#include "platform/service/service_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/base/atomic_file.h"
#include "platform/base/paths.h"

namespace plat::service {

namespace fs = std::filesystem;

// The name is used as given; of the callers here, only installUnit checks it before the path is
// built.
fs::path unitPath(std::string_view serviceName) {
  return paths::serviceUnitDir() / (std::string(serviceName) + ".service");
}

namespace {

// A value inside a unit line: quoted with systemd's C-style escapes when it needs it.
std::string unitQuoted(std::string_view v) {
  // An empty value is never plain, so it is written as "" and does not vanish from the line.
  bool plain = !v.empty();
  for (char c : v)
    if (c == ' ' || c == '"' || c == '\\' || c == '\'' || c == '%' || c == '$' || c == '\t') plain = false;
  if (plain) return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    // Inside the quotes a quote or backslash gets a backslash before it, while % and $ are written
    // twice and skip the append below: a b%c$ becomes "a b%%c$$".
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (c == '$') {
      out += "$$";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Text that goes on one unit line: no line breaks or control characters.
std::string oneLine(std::string_view v) {
  std::string out;
  // Each byte below 0x20 (newline, carriage return, tab) becomes a space, so a value cannot end
  // its line and start a new directive; bytes from 0x7F up pass through unchanged.
  for (char c : v) out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  return out;
}

}  // namespace

// The sections come in the order Unit, Service, Install. The text depends on paths::root() and, in
// a private root, on three environment variables read at call time, so the same spec can give
// different text.
std::string unitText(const UnitSpec& spec) {
  std::string t;
  t += "[Unit]\n";
  t += "Description=" + oneLine(spec.description) + "\n";
  // The page is the program's file name: /usr/bin/x gives Documentation=man:x(1). A program path
  // with no file name, such as an empty path or one ending in a separator, leaves the line out.
  if (const std::string page = oneLine(spec.program.filename().string()); !page.empty())
    t += "Documentation=" + unitQuoted("man:" + page + "(1)") + "\n";
  t += "After=network.target\n\n";
  t += "[Service]\n";
  t += "Type=notify\n";
  t += "NotifyAccess=main\n";
  // The path is flattened first and then quoted, so a path with a blank comes out as
  // ExecStart="/opt/my dir/prog".
  t += "ExecStart=" + unitQuoted(oneLine(spec.program.string())) + "\n";
  // A unit installed in a private root runs in that root, on its ports; a machine unit never
  // takes them from whoever installed it.
  if (!paths::root().empty()) {
    // Each variable is copied only when it is set and non-empty, so an unset port base leaves the
    // unit on its defaults.
    for (const char* var : {"KELM_ROOT", "KELM_PORT_BASE", "KELM_BROADCAST"}) {
      if (const char* v = std::getenv(var); v && *v)
        t += "Environment=" + unitQuoted(std::string(var) + "=" + oneLine(v)) + "\n";
    }
  }
  // The folders it writes: on the machine the service manager makes them before the start (the
  // runtime folder is gone after a boot, and the two services share it: it stays when one stops);
  // one that is not there is no error.
  if (paths::root().empty()) {
    t += "StateDirectory=kelm\n";
    t += "LogsDirectory=kelm\n";
    t += "RuntimeDirectory=kelm\n";
    t += "RuntimeDirectoryPreserve=yes\n";
  }
  t += "ReadWritePaths=";
  // Each folder is led by "-", which makes a missing folder no error, and is quoted only when it
  // needs quoting. A blank separates the entries; the runtime folder comes last, and comparing
  // against it puts the newline at the end of the line.
  for (const auto& dir : {paths::stateDir(), paths::logDir(), paths::runtimeDir()})
    t += unitQuoted("-" + oneLine(dir.string())) + (dir == paths::runtimeDir() ? "\n" : " ");
  t += "PrivateTmp=yes\n";
  t += "NoNewPrivileges=yes\n";
  t += "ProtectKernelModules=yes\n";
  t += "ProtectKernelTunables=yes\n";
  t += "ProtectKernelLogs=yes\n";
  t += "ProtectControlGroups=yes\n";
  t += "ProtectClock=yes\n";
  t += "ProtectHostname=yes\n";
  t += "RestrictNamespaces=yes\n";
  t += "RestrictRealtime=yes\n";
  t += "RestrictSUIDSGID=yes\n";
  t += "LockPersonality=yes\n";
  t += "SystemCallArchitectures=native\n";
  t += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";
  // kDevices keeps root's wider reach and takes away the listed capabilities with the ~ form;
  // kNetwork gets the strict profile below.
  if (spec.sandbox == Sandbox::kDevices) {
    // The serial components read their port settings from root's own hive.
    t += "ProtectSystem=full\n";
    t += "ProtectHome=read-only\n";
    // Root for its devices, without what no controller needs.
    t += "CapabilityBoundingSet=~CAP_SYS_PTRACE CAP_SYS_BOOT CAP_SYS_MODULE CAP_SYS_TIME CAP_SYS_PACCT "
         "CAP_LINUX_IMMUTABLE CAP_SETUID CAP_SETGID CAP_SETPCAP CAP_MAC_ADMIN CAP_MAC_OVERRIDE CAP_AUDIT_CONTROL "
         "CAP_AUDIT_READ CAP_AUDIT_WRITE CAP_BPF CAP_BLOCK_SUSPEND CAP_LEASE CAP_SYS_CHROOT CAP_WAKE_ALARM "
         "CAP_SYSLOG\n";
  } else {
    // The strict profile makes the whole file system read-only apart from ReadWritePaths, hides
    // homes and devices, and keeps only the capability to bind low ports. A system call outside
    // @system-service fails with EPERM instead of killing the process.
    t += "ProtectSystem=strict\n";
    t += "ProtectHome=yes\n";
    t += "PrivateDevices=yes\n";
    t += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n";
    t += "SystemCallFilter=@system-service\n";
    t += "SystemCallErrorNumber=EPERM\n";
  }
  // SIGTERM is what wait() maps to Stop; the service then has 30 seconds to end.
  t += "KillSignal=SIGTERM\n";
  t += "TimeoutStopSec=30\n\n";
  t += "[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

// An empty name, a name with a slash (which would place the file in another folder) and a name
// over 200 bytes all give EINVAL. Any error from creating the folder or from the write is returned
// as it is.
Result<void> installUnit(const UnitSpec& spec) {
  if (spec.name.empty() || spec.name.find('/') != std::string::npos || spec.name.size() > 200)
    return Error{EINVAL, "service name not usable as a unit name"};
  const fs::path dir = paths::serviceUnitDir();
  if (auto made = paths::ensureDir(dir); !made) return made;
  const fs::path target = unitPath(spec.name);
  return WriteFileAtomically(target, unitText(spec));
}

Result<void> removeUnit(std::string_view serviceName) {
  const fs::path target = unitPath(serviceName);
  // A file that is already gone counts as removed, so calling this twice succeeds; any other
  // unlink failure is reported with errno.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return errnoError("removing " + target.string());
  return success();
}

Result<void> notify(std::string_view state) {
  const std::string s(state);
  // sd_notify returns a negative errno on failure, zero when NOTIFY_SOCKET is unset and a positive
  // value when the message went, so only r < 0 is an error. The 0 argument leaves NOTIFY_SOCKET in
  // place for later calls.
  const int r = ::sd_notify(0, s.c_str());
  if (r < 0) return errnoError("telling the service manager", -r);
  return success();
}

Result<ControlSignals> ControlSignals::create() {
  sigset_t set, old;
  sigemptyset(&set);
  // pthread_sigmask changes the calling thread's mask only; threads started afterwards inherit it,
  // and the signalfd then receives these signals instead of their default actions running.
  for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&set, sig);
  if (pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return Error{EINVAL, "blocking the control signals"};
  UniqueFd sfd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!sfd) {
    Error e = errnoError("signalfd");
    // Each failure path restores the old mask itself, because no object exists whose destructor
    // could do it.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return e;
  }
  // The counter starts at zero, so the descriptor is not readable until wake() adds to it.
  UniqueFd efd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!efd) {
    Error e = errnoError("eventfd");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return e;
  }
  return ControlSignals(std::move(sfd), std::move(efd), old);
}

ControlSignals::~ControlSignals() {
  // Only an object whose signals_ holds a descriptor restores the mask.
  if (signals_) pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void ControlSignals::wake() const {
  // Adding 1 to the counter makes the eventfd readable. Several wakes before a wait add up and are
  // read back as one Wake; a failed write is ignored.
  std::uint64_t one = 1;
  ssize_t n = ::write(waker_.get(), &one, sizeof one);
  (void)n;
}

Result<Control> ControlSignals::wait(int extraFd) {
  for (;;) {
    // The third slot is filled even when extraFd is negative, but poll is then given only two
    // entries and never looks at it.
    pollfd p[3] = {{signals_.get(), POLLIN, 0}, {waker_.get(), POLLIN, 0}, {extraFd, POLLIN, 0}};
    int n = ::poll(p, extraFd >= 0 ? 3 : 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("waiting for control signals");
    }
    // Signals are checked first, then the waker, then the extra descriptor. When several are ready
    // at once a Stop beats a Wake, and the others are picked up on the next call.
    if (p[0].revents & POLLIN) {
      signalfd_siginfo info{};
      ssize_t r = ::read(signals_.get(), &info, sizeof info);
      // A short read, a failed read or a signal outside the four loops back to poll instead of
      // returning.
      if (r == static_cast<ssize_t>(sizeof info)) {
        switch (info.ssi_signo) {
          case SIGTERM:
          case SIGINT:
            return Control::Stop;
          case SIGUSR1:
            return Control::Pause;
          case SIGUSR2:
            return Control::Continue;
          default:
            break;
        }
      }
      continue;
    }
    if (p[1].revents & POLLIN) {
      std::uint64_t v = 0;
      // Reading resets the eventfd counter to zero, so n wake() calls since the last wait give a
      // single Wake.
      ssize_t r = ::read(waker_.get(), &v, sizeof v);
      (void)r;
      return Control::Wake;
    }
    // The extra descriptor is not read here, and a hang-up or error also counts as Event. The
    // caller must consume or close it, or the next wait returns Event at once.
    if (extraFd >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) return Control::Event;
    // Errors on the object's own two descriptors end the wait with EIO instead of letting the loop
    // spin.
    if ((p[0].revents | p[1].revents) & (POLLERR | POLLNVAL))
      return Error{EIO, "waiting for control signals: their descriptors failed"};
  }
}

}  // namespace plat::service
