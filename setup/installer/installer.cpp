#include "setup/installer/installer.h"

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
#include "setup/installer/package_tree.h"

namespace kelm::setup {

namespace fs = std::filesystem;

namespace {

struct Package {
  fs::path file;
  std::string version;
  std::vector<std::string> depends;  // package names only
};

// A staging directory under the state directory (the same file system as the root, so files are
// renamed into place), removed when done.
class Staging {
 public:
  static plat::Result<Staging> make() {
    const fs::path state = plat::paths::stateDir();
    if (auto made = plat::paths::ensureDir(state); !made) return made.error();
    std::string tmpl = (state / "setup-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return plat::errnoError("creating a staging directory in " + state.string());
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

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Runs a step; its failure names the program, its exit code and what it said.
plat::Result<std::string> step(const std::vector<std::string>& argv, bool searchPath = false) {
  auto ran = plat::process::Run(argv, {{}, false, searchPath});
  if (!ran) return ran.error();
  if (ran->exitCode != 0)
    return plat::Error{EIO, argv[0] + " " + (argv.size() > 1 ? argv[1] : std::string()) + " failed (exit code " +
                                std::to_string(ran->exitCode) + ")" +
                                (ran->output.empty() ? std::string() : ": " + trimmed(ran->output))};
  return ran->output;
}

// The package's control fields, read by Debian's own tool and checked by ours.
plat::Result<PackageFields> packageFields(const fs::path& deb) {
  auto out = step({"dpkg-deb", "-f", deb.string()}, true);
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
  const bool agent = chose(parts, "$Agent"), server = chose(parts, "$Server");
  // A running program would keep its old files and refuse to write its unit.
  if (agent && plat::kernel::NamedMutex::exists(std::string(kelm::agent::kServiceName) + "-Mutex"))
    return plat::Error{EBUSY, "the Message Agent is running; stop it before installing"};
  if (server && plat::kernel::NamedMutex::exists(std::string(kelm::msgserver::kServiceName) + "-Mutex"))
    return plat::Error{EBUSY, "the Message Server is running; stop it before installing"};

  auto staging = Staging::make();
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

  if (machine) {
    std::vector<std::string> argv{"apt-get", "install", "-y", "--reinstall"};
    for (const auto& name : order) argv.push_back(index[name].file.string());
    if (auto done = step(argv, true); !done) return done.error();
  } else {
    // Everything is unpacked first, bounded and checked: a package that fails to unpack changes
    // nothing under the root.
    const fs::path tree = staging->dir() / "tree";
    if (auto made = plat::paths::ensureDir(tree); !made) return made.error();
    auto stager = TreeStager::Open(tree);
    if (!stager) return stager.error();
    for (const auto& name : order)
      if (auto done = stager->UnpackPackage(index[name].file, name); !done) return done.error();
    if (auto placed = stager->PlaceInto(root); !placed) return placed.error();
  }

  const fs::path prefix = (machine ? fs::path("/") : root) / "usr";
  const fs::path bin = prefix / "bin";
  for (const PartPackage* p : parts) {
    if (!p->library) continue;
    if (auto done = step({(bin / "kelmregsvr").string(), "-s", (prefix / "lib/kelm" / p->library).string()}); !done)
      return done.error();
  }
  if (agent) {
    for (const char* word : {"-RegServer", "-SvcInstall"})
      if (auto done = step({(bin / "halvorn").string(), word}); !done) return done.error();
  }
  if (server) {
    if (auto done = step({(bin / "pellwick").string(), "-SvcInstall"}); !done) return done.error();
  }
  if (machine && (agent || server)) {
    if (auto done = step({"systemctl", "daemon-reload"}, true); !done) return done.error();
    std::vector<std::string> argv{"systemctl", "enable", "--now"};
    if (agent) argv.push_back(std::string(kelm::agent::kServiceName) + ".service");
    if (server) argv.push_back(std::string(kelm::msgserver::kServiceName) + ".service");
    if (auto done = step(argv, true); !done) return done.error();
  }

  std::vector<std::string> lines;
  for (const PartPackage* p : parts)
    lines.push_back(std::string(p->word) + ": " + p->title + " installed (" + p->package + " " +
                    index[p->package].version + ")");
  return lines;
}

}  // namespace kelm::setup
