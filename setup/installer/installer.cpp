#include "setup/installer/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>

#include "agent/core/agent_names.h"
#include "msgserver/pellwick_doc.h"
#include "platform/base/paths.h"
#include "platform/kernel/named_objects.h"
#include "platform/base/process.h"
#include "setup/installer/cab_archive.h"
#include "setup/installer/package_setup.h"
#include "setup/installer/package_tree.h"

namespace kelm::setup {

namespace fs = std::filesystem;

namespace {

struct Package {
  fs::path file;
  std::string version;
  std::vector<std::string> depends;  // package names only
};

// A staging directory, removed when done. In a private root it lies under the root's state
// directory (the same file system as the root, so files are renamed into place); on the machine
// in /var/tmp, so that a failed install leaves no state directory that no package owns.
class Staging {
 public:
  static plat::Result<Staging> make(const fs::path& root) {
    const fs::path parent = root.empty() ? fs::path("/var/tmp") : plat::paths::stateDir();
    if (!root.empty()) {
      // Nothing is made through a link that leads out of the root.
      plat::UniqueFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!rootFd) return plat::errnoError("opening " + root.string());
      auto inside = FollowBeneath("", parent.lexically_relative(root).string(),
                                  [&](const std::string& path) { return LookupIn(rootFd.get(), path); });
      if (!inside) return plat::Error{EPERM, parent.string() + " does not stay in the root: " + inside.message()};
      if (auto made = plat::paths::ensureDir(parent); !made) return made.error();
    }
    std::string tmpl = (parent / "kelm-setup-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return plat::errnoError("creating a staging directory in " + parent.string());
    return Staging(tmpl);
  }
  Staging(Staging&& o) noexcept : dir_(std::move(o.dir_)) { o.dir_.clear(); }
  Staging& operator=(Staging&&) = delete;
  ~Staging() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  explicit Staging(fs::path d) : dir_(std::move(d)) {}
  fs::path dir_;
};

// Runs a step by its absolute path with the installer's own environment.
plat::Result<std::string> step(const std::vector<std::string>& argv) { return RunTool(argv, ToolEnvironment()); }

// The package's control fields, read by Debian's own tool and checked by ours.
plat::Result<PackageFields> packageFields(const fs::path& deb) {
  auto out = step({kDpkgDeb, "-f", deb.string()});
  if (!out) return out.error();
  auto fields = ParsePackageFields(*out);
  if (!fields) return plat::prefixed(deb.filename().string(), fields.error());
  return fields;
}

bool chose(const std::vector<const PartPackage*>& parts, const char* word) {
  return std::any_of(parts.begin(), parts.end(), [&](const PartPackage* p) { return std::string(p->word) == word; });
}

}  // namespace

plat::Result<std::vector<std::string>> InstallParts(const std::vector<const PartPackage*>& parts,
                                                    const fs::path& payload) {
  const fs::path root = plat::paths::root();
  const bool machine = root.empty();
  if (machine && ::geteuid() != 0)
    return plat::Error{EPERM, "installing on this machine needs root (KELM_ROOT names a private root instead)"};
  // A component is loaded by the agent: any family word brings the agent's package and its
  // registration with it.
  const bool agent = chose(parts, "$Agent") || chose(parts, "$I2O") || chose(parts, "$MV") || chose(parts, "$SC");
  const bool server = chose(parts, "$Server");
  // A running program would keep its old files and the components it loaded.
  if (agent && plat::kernel::NamedMutex::exists(std::string(kelm::agent::kServiceName) + "-Mutex"))
    return plat::Error{EBUSY, "the Message Agent is running; stop it before installing"};
  if (server && plat::kernel::NamedMutex::exists(std::string(kelm::msgserver::kServiceName) + "-Mutex"))
    return plat::Error{EBUSY, "the Message Server is running; stop it before installing"};

  auto staging = Staging::make(root);
  if (!staging) return staging.error();
  const fs::path packagesDir = staging->dir() / "packages";
  if (auto made = plat::paths::ensureDir(packagesDir); !made) return made.error();
  auto debs = ExtractPackages(payload, packagesDir);
  if (!debs) return debs.error();

  std::map<std::string, Package> index;
  for (const auto& deb : *debs) {
    auto fields = packageFields(deb);
    if (!fields) return fields.error();
    index[fields->name] = Package{deb, fields->version, fields->depends};
  }

  // The chosen packages and what they need of ours; other needs are the system's.
  std::vector<std::string> order;
  std::set<std::string> wanted;
  std::vector<std::string> todo{kCommonPackage};
  for (const PartPackage* p : parts) todo.push_back(p->package);
  while (!todo.empty()) {
    const std::string name = todo.front();
    todo.erase(todo.begin());
    if (wanted.count(name)) continue;
    auto it = index.find(name);
    if (it == index.end()) return plat::Error{ENOENT, payload.string() + " holds no package " + name};
    wanted.insert(name);
    order.push_back(name);
    for (const auto& d : it->second.depends)
      if (index.count(d)) todo.push_back(d);
  }

  std::map<std::string, std::vector<std::string>> depends;
  for (const auto& name : order) depends[name] = index[name].depends;
  const std::vector<std::string> configureOrder = DependencyOrder(order, depends);
  if (machine) {
    // The packages' own scripts register, enable and start; nothing else is removed for them.
    std::vector<std::string> argv{kAptGet, "install", "-y", "--no-remove", "--reinstall"};
    for (const auto& name : configureOrder) argv.push_back(index[name].file.string());
    if (auto done = step(argv); !done) return done.error();
  } else {
    // Every script is known, and everything is unpacked first, bounded and checked: a package
    // refused here changes nothing under the root.
    std::vector<std::pair<std::string, fs::path>> controls;
    for (const auto& name : configureOrder) controls.emplace_back(name, index[name].file);
    if (auto known = ReadScripts(controls, staging->dir() / "control"); !known) return known.error();
    const fs::path tree = staging->dir() / "tree";
    if (auto made = plat::paths::ensureDir(tree); !made) return made.error();
    auto stager = TreeStager::Open(tree);
    if (!stager) return stager.error();
    for (const auto& name : order)
      if (auto done = stager->UnpackPackage(index[name].file, name); !done) return done.error();
    // Where the installed programs write: no link there may lead out of the root either.
    std::vector<std::string> watched;
    for (const fs::path& dir : {plat::paths::stateDir(), plat::paths::logDir(), plat::paths::runtimeDir(),
                                plat::paths::configDir(), plat::paths::serviceUnitDir(),
                                plat::paths::userConfigDir(), plat::paths::windowsDir()})
      watched.push_back(dir.lexically_relative(root).string());
    if (auto placed = stager->PlaceInto(root, watched); !placed) return placed.error();
    // dpkg does not run here: the packages' configure scripts make their registrations in the root.
    if (auto done = ConfigureInRoot(root, configureOrder, staging->dir() / "control"); !done) return done.error();
  }

  std::vector<std::string> lines;
  for (const PartPackage* p : parts)
    lines.push_back(std::string(p->word) + ": " + p->title + " installed (" + p->package + " " +
                    index[p->package].version + ")");
  if (machine) {
    std::vector<ServiceUnit> units;
    if (agent) units.push_back({std::string(kelm::agent::kServiceName) + ".service", "halvorn"});
    if (server) units.push_back({std::string(kelm::msgserver::kServiceName) + ".service", "pellwick"});
    for (auto& l : ServiceLines(units, MachineServiceProbe())) lines.push_back(std::move(l));
  }
  if (agent)
    if (auto account = AccountLine(plat::paths::stateDir() / kAgentAccountFile)) lines.push_back(*account);
  return lines;
}

}  // namespace kelm::setup
