#include "tests/system/agent/agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/base/paths.h"
#include "platform/kernel/module_path.h"
#include "tests/system/eventually.h"

namespace kelm::systest {

namespace fs = std::filesystem;

namespace {
// The build tree's directories: named by the test environment, else beside the running program.
fs::path envDir(const char* var, const char* besideSelf) {
  const char* v = std::getenv(var);
  if (v && *v) return fs::path(v);
  return plat::kernel::modulePath().valueOr({}).parent_path() / besideSelf;
}
}  // namespace

fs::path AgentRoot::bin(const std::string& program) { return envDir("KELM_TEST_BIN", ".") / program; }
fs::path AgentRoot::lib(const std::string& library) { return envDir("KELM_TEST_LIB", "../lib") / library; }

namespace {
// Starts a program with these arguments (the first is its path), its standard output (and, with
// `withErrors`, its standard error) on `out` when that is a descriptor.
pid_t Spawn(const std::vector<std::string>& argv, int out = -1, bool withErrors = false) {
  // A loaded machine may refuse a fork for a moment (for at most a few seconds here); a failure is
  // never taken for a child.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (out >= 0) ::dup2(out, STDOUT_FILENO);
      if (out >= 0 && withErrors) ::dup2(out, STDERR_FILENO);
      std::vector<char*> a;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      ::execv(a[0], a.data());
      ::_exit(127);
    }
    if (pid > 0 || errno != EAGAIN || std::chrono::steady_clock::now() >= deadline) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int ExitCode(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// Waits for the child until the deadline, then kills it: its exit code (128 + SIGKILL when it was
// killed), -1 for a child that was never started.
int Reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  if (pid <= 0) return -1;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) return ExitCode(st);
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      return 128 + SIGKILL;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
}  // namespace

int AgentRoot::Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  return Reap(Spawn(argv), deadline);
}

int AgentRoot::Output(const std::vector<std::string>& argv, std::string& out, bool withErrors,
                      std::chrono::milliseconds limit) {
  constexpr std::size_t kMost = 1 << 20;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  plat::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  const pid_t pid = Spawn(argv, writeEnd.get(), withErrors);
  writeEnd.reset();
  out.clear();
  if (pid <= 0) return -1;
  // Read until the end of the output, or until the program has ended and nothing more is waiting:
  // a daemon it started may hold the pipe open for as long as it runs.
  std::optional<int> code;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{readEnd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 20);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, std::min(static_cast<std::size_t>(n), kMost - std::min(kMost, out.size())));
      continue;
    }
    if (code) break;  // ended, and quiet since
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) code = ExitCode(st);
  }
  return code ? *code : Reap(pid, deadline);
}

int AgentRoot::Kelmsim(const std::string& args, std::string* out) {
  std::vector<std::string> argv{bin("kelmsim").string()};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  std::string text;
  const int rc = Output(argv, text, true);
  if (out) *out = std::move(text);
  return rc;
}

namespace {
// Whether a port of this kind can be bound on any address now.
bool PortFree(std::uint16_t port, int type) {
  plat::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  return fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}


// Holds a base for this process as long as the descriptor lives: a lock file per base in a
// directory every test run of the machine shares. Two runs that find the same ports free at the
// same moment thus never both take them (a port found free is only taken when the agent starts).
plat::UniqueFd ReserveBase(std::uint16_t base) {
  const fs::path dir = fs::temp_directory_path() / "kelm-port-bases";
  std::error_code ec;
  if (fs::create_directory(dir, ec)) fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit, ec);
  const fs::path file = dir / std::to_string(base);
  plat::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
  return fd;
}
}  // namespace

AgentRoot::AgentRoot(const std::vector<fs::path>& components) {
  // A base of its own for each run, whose ports nobody holds or has reserved, so that tests and
  // benchmarks running side by side never share ports. The bases stay below the kernel's
  // ephemeral range (32768 and up): a port found free there can be taken a moment later as the
  // local end of another test's outgoing connection, and the agent's bind then fails.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    base_ = static_cast<std::uint16_t>(10000 + ((unsigned(::getpid()) * 7919u + attempt * 104729u) % 5500u) * 4u);
    plat::UniqueFd reserved = ReserveBase(base_);
    if (!reserved) continue;
    if (PortFree(base_, SOCK_STREAM) && PortFree(base_ + 1, SOCK_STREAM) && PortFree(base_ + 2, SOCK_DGRAM) &&
        PortFree(base_ + 3, SOCK_DGRAM)) {
      baseLock_ = std::move(reserved);
      break;
    }
  }
  ::setenv("KELM_PORT_BASE", std::to_string(base_).c_str(), 1);
  ::setenv("KELM_BROADCAST", "127.0.0.1", 1);
  for (const auto& c : components) Run({bin("kelmregsvr").string(), "-s", c.string()});
}

AgentRoot::~AgentRoot() {
  ::unsetenv("KELM_PORT_BASE");
  ::unsetenv("KELM_BROADCAST");
}

AgentProcess::AgentProcess(const AgentRoot& root, std::vector<std::string> args, bool waitReady,
                           const fs::path& program)
    : root_(root) {
  args.insert(args.begin(), (program.empty() ? AgentRoot::bin("halvorn") : program).string());
  pid_ = Spawn(args);
  if (pid_ <= 0) {
    exited_ = true;  // never started: nothing to wait for or to stop
    return;
  }
  if (!waitReady) return;
  // Ready once it accepts on its TCP port (bounded: a broken start fails the test, not hangs it).
  const bool answered = eventually(
      [&] {
        if (Tcp()) return true;
        int st = 0;
        exited_ = exited_ || ::waitpid(pid_, &st, WNOHANG) == pid_;
        return exited_;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(10));
  ready_ = answered && !exited_;
}

AgentProcess::~AgentProcess() {
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

std::unique_ptr<AgentClient> AgentProcess::Tcp() const {
  return AgentClient::Tcp(root_.port(plat::paths::kAgentPort));
}

std::unique_ptr<AgentClient> AgentProcess::Local() const {
  // The local channel opens just after the TCP port the readiness check saw.
  std::unique_ptr<AgentClient> c;
  eventually([&] { return (c = AgentClient::Local(plat::paths::runtimeDir() / "com" / "ComSocket.sock")) != nullptr; });
  return c;
}

std::optional<int> AgentProcess::Wait(int timeoutMs) {
  if (exited_) return std::nullopt;
  std::optional<int> code;
  eventually(
      [&] {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
        exited_ = true;
        code = ExitCode(st);
        return true;
      },
      std::chrono::milliseconds(timeoutMs));
  return code;
}

long AgentProcess::ResidentKb() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

SteppedSimulators::SteppedSimulators()
    : started_(AgentRoot::Run({AgentRoot::bin("kelmsim").string(), "start", "--stepped-clock"}) == 0) {}

SteppedSimulators::~SteppedSimulators() {
  if (started_) AgentRoot::Run({AgentRoot::bin("kelmsim").string(), "stop"});
}

}  // namespace kelm::systest
