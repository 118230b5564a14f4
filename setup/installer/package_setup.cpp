/*
 * Helpers the installer runs around Debian's tools. Tools run with a fixed environment, and a
 * nonzero exit becomes an EIO error carrying their output. Packages are ordered so that
 * dependencies come first. In a private root, each package's control scripts are extracted and
 * accepted only if they match, byte for byte, the copies built into the installer, and then their
 * postinst runs with the root named in its environment. ReadScripts must fill the scratch
 * directory before ConfigureInRoot reads it. On the machine, each service's state becomes a line
 * of text.
 */
#include "setup/installer/package_setup.h"

#include <systemd/sd-daemon.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>

#include "platform/base/paths.h"
#include "platform/base/process.h"

namespace kelm::setup {

namespace fs = std::filesystem;

namespace {

// Only trailing newlines and spaces are removed, so the error text does not end in a blank line.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::vector<std::string> ToolEnvironment(const std::vector<std::string>& extra) {
  // The fixed entries come first and extra ones are appended; duplicates are not removed.
  std::vector<std::string> env{kToolPath, "LC_ALL=C", "DEBIAN_FRONTEND=noninteractive"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Standard error is merged into the output, so a failure message shows both. argv must not be
// empty.
plat::Result<std::string> RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  plat::process::SpawnOptions options;
  options.environment = env;
  options.errorsToOutput = true;
  auto ran = plat::process::Run(argv, options);
  if (!ran) return ran.error();
  // Example: argv {tool, "-f", "x.deb"} exiting with 2 gives "tool -f failed (exit code 2)", then
  // a newline and the output; only argv[0] and argv[1] are named.
  if (ran->exitCode != 0)
    return plat::Error{EIO, argv[0] + " " + (argv.size() > 1 ? argv[1] : std::string()) + " failed (exit code " +
                                std::to_string(ran->exitCode) + ")" +
                                (ran->output.empty() ? std::string() : "\n" + trimmed(ran->output))};
  return ran->output;
}

// Each name comes after the given names it depends on; dependencies outside names are ignored.
// Example: names {a, b} with a depending on b gives b, a. A cycle a→b→a also gives b, a, because
// the dependency on a, still being visited, is skipped.
std::vector<std::string> DependencyOrder(const std::vector<std::string>& names,
                                         const std::map<std::string, std::vector<std::string>>& depends) {
  const std::set<std::string> given(names.begin(), names.end());
  std::vector<std::string> order;
  std::set<std::string> placed, visiting;
  // Depth first; a cycle (none among ours) is broken where it is found.
  std::function<void(const std::string&)> place = [&](const std::string& name) {
    // placed keeps a name from being added twice, even when names repeats it; visiting stops
    // recursion around a cycle.
    if (placed.count(name) || visiting.count(name)) return;
    visiting.insert(name);
    if (auto it = depends.find(name); it != depends.end())
      for (const auto& d : it->second)
        if (given.count(d)) place(d);
    visiting.erase(name);
    placed.insert(name);
    order.push_back(name);
  };
  for (const auto& n : names) place(n);
  return order;
}

namespace {

struct KnownScript {
  const char* package;
  const char* script;
  const char* text;
};
// Each entry pairs a package and script name with the script's full text. knownScript scans the
// entries in order and returns the first match.
const KnownScript kKnownScripts[] = {
#include "maintainer_scripts.inc"
};

std::optional<std::string_view> knownScript(const std::string& package, const std::string& script) {
  for (const auto& k : kKnownScripts)
    if (package == k.package && script == k.script) return std::string_view(k.text);
  return std::nullopt;
}

}  // namespace

// For each package, the control part is extracted into scratch/NAME with mode 0700. Each
// maintainer script there must be a known one, a regular file, and equal in size and bytes to the
// known text; otherwise the call fails with EPERM. Scripts that are absent are fine.
plat::Result<void> ReadScripts(const std::vector<std::pair<std::string, fs::path>>& packages, const fs::path& scratch) {
  constexpr std::uintmax_t kMaxScriptBytes = 1 << 20;
  for (const auto& [name, deb] : packages) {
    const fs::path control = scratch / name;
    if (auto made = plat::paths::ensureDir(control, 0700); !made) return made.error();
    if (auto got = RunTool({kDpkgDeb, "--control", deb.string(), control.string()}, ToolEnvironment()); !got)
      return got.error();
    for (const char* script : {"preinst", "postinst", "prerm", "postrm", "config"}) {
      const fs::path file = control / script;
      struct stat st {};
      // lstat is used, so a symbolic link fails S_ISREG below and is refused.
      if (::lstat(file.c_str(), &st) != 0) continue;
      const auto known = knownScript(name, script);
      const auto refused = [&, script = script](const std::string& why) {
        return plat::Error{EPERM, name + ": its " + script + " " + why +
                                      "; in a private root only the scripts of this installer's own packages run"};
      };
      if (!known) return refused("is not one this installer's packages carry");
      // The size is checked before reading, so an oversized file or one of the wrong length is
      // refused without being read.
      if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxScriptBytes ||
          static_cast<std::size_t>(st.st_size) != known->size())
        return refused("differs from the one this installer's " + name + " carries");
      std::ifstream in(file, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text != *known) return refused("differs from the one this installer's " + name + " carries");
    }
  }
  return plat::success();
}

plat::Result<void> ConfigureInRoot(const fs::path& root, const std::vector<std::string>& packages,
                                   const fs::path& scratch) {
  // Packages run in the order given, and the first failure stops the loop; packages configured
  // before it stay configured.
  for (const auto& name : packages) {
    const fs::path postinst = scratch / name / "postinst";
    struct stat st {};
    if (::lstat(postinst.c_str(), &st) != 0) continue;  // nothing to configure
    if (!S_ISREG(st.st_mode)) return plat::Error{EINVAL, name + ": its postinst is not a plain file"};
    // The empty argument stands in the position of the previously configured version.
    auto done = RunTool({postinst.string(), "configure", ""},
                        ToolEnvironment({"DPKG_ROOT=" + root.string(), "KELM_ROOT=" + root.string(),
                                         "DPKG_MAINTSCRIPT_PACKAGE=" + name, "DPKG_MAINTSCRIPT_NAME=postinst"}));
    // The error code is kept, and the message names the package.
    if (!done) return plat::Error{done.error().code, "configuring " + name + ": " + done.message()};
  }
  return plat::success();
}

ServiceProbe MachineServiceProbe() {
  ServiceProbe probe;
  // sd_booted returns a negative value on error, which counts here as no systemd.
  probe.systemdRuns = ::sd_booted() > 0;
  probe.isActive = [](const std::string& unit) {
    plat::process::SpawnOptions options;
    options.environment = ToolEnvironment();
    auto ran = plat::process::Run({kSystemctl, "--quiet", "is-active", unit}, options);
    // systemctl exits with 0 only when the unit is active; a failure to run it counts as not
    // running.
    return ran && ran->exitCode == 0;
  };
  return probe;
}

std::vector<std::string> ServiceLines(const std::vector<ServiceUnit>& units, const ServiceProbe& probe) {
  std::vector<std::string> lines;
  for (const auto& [unit, program] : units) {
    if (!probe.systemdRuns)
      lines.push_back(unit + ": installed, not started: no systemd here; start it with `" + program +
                      " -win98` or under systemd");
    else if (probe.isActive && probe.isActive(unit))
      lines.push_back(unit + ": running");
    else
      lines.push_back(unit + ": not running; systemctl status " + unit + " tells why");
  }
  return lines;
}

std::optional<std::string> AccountLine(const fs::path& accountFile) {
  std::error_code ec;
  // The !ec check matters: on error, file_size returns the largest uintmax_t, which is greater
  // than 0. A missing, empty or unreadable file gives the line.
  if (fs::is_regular_file(accountFile, ec) && fs::file_size(accountFile, ec) > 0 && !ec) return std::nullopt;
  return "No administrator account yet: create the first one, as root, with: halvorn /i NAME PWD";
}

}  // namespace kelm::setup
