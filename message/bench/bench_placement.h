#pragma once
// Where a benchmark's processes run. A round trip between two processes costs a few microseconds
// when both stay on warm processors and ten times that when each wake-up crosses to a sleeping
// one; left to the scheduler, which one a run gets is chance. So a benchmark pins every process
// (each of its threads) to a core of its own, the same cores for the floor and the measured path,
// and runs a second pass with every process on one core.
#include <dirent.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kelm::bench {

// The processors this process may run on, in order.
inline std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// One thread (a task id; 0 is the calling thread) onto one processor.
inline bool PinTask(pid_t tid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::sched_setaffinity(tid, sizeof set, &set) == 0;
}

// Every thread of a process onto one processor; threads it starts later inherit it.
inline bool PinProcess(pid_t pid, int cpu) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool ok = true, any = false;
  while (const dirent* e = ::readdir(d)) {
    const long tid = std::strtol(e->d_name, nullptr, 10);
    if (tid <= 0) continue;
    any = true;
    ok = PinTask(static_cast<pid_t>(tid), cpu) && ok;
  }
  ::closedir(d);
  return ok && any;
}

// A pass: the processor of each role (the client, the peer it talks to, the peer's own peer).
struct Placement {
  const char* name;
  int client, server, third;
};

// The two passes: each role on a core of its own (the last cores allowed, away from the first
// ones that interrupts favour), then all on one. Fewer than three processors allowed: the
// cross-core pass shares what there is.
inline std::vector<Placement> Passes() {
  std::vector<int> cpus = AllowedCpus();
  if (cpus.empty()) cpus.push_back(0);
  const std::size_t n = cpus.size();
  auto at = [&](std::size_t fromEnd) { return cpus[n - 1 - (fromEnd % n)]; };
  return {{"one core", at(0), at(0), at(0)}, {"pinned, cross-core", at(2), at(1), at(0)}};
}

inline void PrintPlacement(const Placement& p) {
  std::printf("-- pass: %s (client on cpu %d, peer on cpu %d, its peer on cpu %d)\n", p.name, p.client, p.server,
              p.third);
}

// CPU time (user and system) a process, or one thread of it, has used so far, in seconds;
// negative when unreadable.
inline double CpuSeconds(pid_t pid, pid_t tid = 0) {
  const std::string path =
      "/proc/" + std::to_string(pid) + (tid ? "/task/" + std::to_string(tid) : std::string()) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace kelm::bench
