#pragma once
// What follows the unpacking of the packages: their own configure scripts where dpkg does not run
// them (a private root), and what the administrator is told about the services and the first
// account. The tools are run by their absolute paths with an environment of our own, never the
// caller's (the machine install runs as root).
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace kelm::setup {

inline constexpr const char* kAptGet = "/usr/bin/apt-get";
inline constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";
inline constexpr const char* kSystemctl = "/usr/bin/systemctl";
// The agent keeps its accounts in the state directory under its own program name.
inline constexpr const char* kAgentAccountFile = "halvorn.PWD";
// The search path the tools and the packages' scripts get.
inline constexpr const char* kToolPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// The environment of a tool run for the installer: the search path, the C locale, extras.
std::vector<std::string> ToolEnvironment(const std::vector<std::string>& extra = {});

// Runs a tool; its failure names the program and its exit code on its first line, and what the
// tool wrote (standard output and error) on the lines after it.
plat::Result<std::string> RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// The packages in an order where each comes after those it depends on (among the given ones).
std::vector<std::string> DependencyOrder(const std::vector<std::string>& names,
                                         const std::map<std::string, std::vector<std::string>>& depends);

// In a private root the packages' scripts run as the installer's user, outside any confinement:
// only the scripts this installer's own packages carry are run there, known by heart.
// Takes each package's control files into `scratch`/NAME and refuses a package with a maintainer
// script (preinst, postinst, prerm, postrm, config) that is not, to the byte, the one the
// package of that name carries on the medium it was built with.
plat::Result<void> ReadScripts(const std::vector<std::pair<std::string, std::filesystem::path>>& packages,
                               const std::filesystem::path& scratch);
// Then each package's postinst with "configure", as dpkg would run it with DPKG_ROOT set to the
// root, in the given order.
plat::Result<void> ConfigureInRoot(const std::filesystem::path& root, const std::vector<std::string>& packages,
                                   const std::filesystem::path& scratch);

// On the machine, what became of each service unit: running or not where systemd runs, and the
// skipped start said plainly where it does not.
struct ServiceProbe {
  bool systemdRuns = false;
  std::function<bool(const std::string& unit)> isActive;
};
ServiceProbe MachineServiceProbe();
struct ServiceUnit {
  std::string unit;     // "ZODUzAve.service"
  std::string program;  // "halvorn", which runs in the foreground with -win98
};
std::vector<std::string> ServiceLines(const std::vector<ServiceUnit>& units, const ServiceProbe& probe);

// The step that makes the first administrator when the agent has no account yet.
std::optional<std::string> AccountLine(const std::filesystem::path& accountFile);

}  // namespace kelm::setup
