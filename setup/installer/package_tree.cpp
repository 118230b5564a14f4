#include "setup/installer/package_tree.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

extern char** environ;

namespace kelm::setup {

namespace fs = std::filesystem;
using plat::UniqueFd;

namespace {

constexpr std::size_t kMaxControlBytes = 64 * 1024;
constexpr std::size_t kMaxFieldBytes = 4096;
constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";

bool packageName(std::string_view s) {
  if (s.size() < 2 || s.size() > 100 || !std::isalnum(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '+' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

bool versionText(std::string_view s) {
  if (s.empty() || s.size() > 100 || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '~' || c == '-' || c == ':'))
      return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "a (>= 1), b | c:any, d [amd64]" -> a, b, c, d.
plat::Result<std::vector<std::string>> dependNames(std::string_view depends) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos <= depends.size()) {
    std::size_t end = depends.find_first_of(",|", pos);
    if (end == std::string_view::npos) end = depends.size();
    std::string_view item = trim(depends.substr(pos, end - pos));
    pos = end + 1;
    if (item.empty()) continue;
    const std::size_t stop = item.find_first_of(" \t([<:");
    std::string_view name = item.substr(0, stop);
    if (!packageName(name)) return plat::Error{EINVAL, "a dependency names no package: '" + std::string(item) + "'"};
    names.emplace_back(name);
  }
  return names;
}

std::string sizeText(std::uint64_t bytes) {
  return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

// Opens the directory at `path` below `base`, one component at a time, never through a link;
// missing directories are made when `create` is set.
plat::Result<UniqueFd> openBeneath(int base, std::string_view path, bool create) {
  UniqueFd cur(::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur) return plat::errnoError("opening the tree");
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string comp(path.substr(pos, end - pos));
    const std::string upTo(path.substr(0, end));
    pos = end + 1;
    if (create && ::mkdirat(cur.get(), comp.c_str(), 0755) != 0 && errno != EEXIST)
      return plat::errnoError("making " + upTo);
    UniqueFd next(::openat(cur.get(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno == ELOOP || errno == ENOTDIR)
        return plat::Error{ELOOP, upTo + " is a link or no directory; nothing is placed through it"};
      return plat::errnoError("opening " + upTo);
    }
    cur = std::move(next);
  }
  return cur;
}

std::pair<std::string, std::string> splitParent(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Removes a file or link at the name (not a directory), so that it can be made anew.
plat::Result<void> clearLeaf(int dir, const std::string& leaf, const std::string& path) {
  struct stat st {};
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return plat::success();
    return plat::errnoError("reading " + path);
  }
  if (S_ISDIR(st.st_mode)) return plat::Error{EISDIR, path + " is a directory"};
  if (::unlinkat(dir, leaf.c_str(), 0) != 0) return plat::errnoError("replacing " + path);
  return plat::success();
}

}  // namespace

plat::Result<PackageFields> ParsePackageFields(std::string_view control) {
  if (control.size() > kMaxControlBytes) return plat::Error{EFBIG, "the control fields are too long"};
  PackageFields f;
  bool havePackage = false, haveVersion = false, haveDepends = false;
  std::string depends;
  std::string* continued = nullptr;
  std::size_t pos = 0;
  while (pos < control.size()) {
    std::size_t end = control.find('\n', pos);
    if (end == std::string_view::npos) end = control.size();
    const std::string_view line = control.substr(pos, end - pos);
    pos = end + 1;
    if (trim(line).empty()) {
      if (havePackage) break;  // the paragraph's end
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (continued) {
        if (continued->size() + line.size() > kMaxFieldBytes) return plat::Error{EFBIG, "a control field is too long"};
        *continued += " ";
        *continued += trim(line);
      }
      continue;
    }
    continued = nullptr;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
      return plat::Error{EINVAL, "a control line without a field name: '" + std::string(line.substr(0, 80)) + "'"};
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (value.size() > kMaxFieldBytes) return plat::Error{EFBIG, "the field " + std::string(name) + " is too long"};
    const auto once = [&](bool& have) -> plat::Result<void> {
      if (have) return plat::Error{EINVAL, "the field " + std::string(name) + " is given twice"};
      have = true;
      return plat::success();
    };
    if (name == "Package") {
      if (auto first = once(havePackage); !first) return first.error();
      f.name = value;
    } else if (name == "Version") {
      if (auto first = once(haveVersion); !first) return first.error();
      f.version = value;
    } else if (name == "Depends" || name == "Pre-Depends") {
      if (name == "Depends")
        if (auto first = once(haveDepends); !first) return first.error();
      if (!depends.empty()) depends += ", ";
      depends += value;
      continued = &depends;
    }
  }
  if (!havePackage || !packageName(f.name)) return plat::Error{EINVAL, "no well-formed Package field"};
  if (!haveVersion || !versionText(f.version))
    return plat::Error{EINVAL, "package " + f.name + " has no well-formed Version field"};
  auto names = dependNames(depends);
  if (!names) return plat::prefixed("package " + f.name, names.error());
  f.depends = std::move(*names);
  return f;
}

plat::Result<std::string> TreePath(std::string_view name) {
  if (!name.empty() && name.front() == '/') return plat::Error{EPERM, "an absolute name: " + std::string(name)};
  std::string out;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= name.size()) {
    std::size_t end = name.find('/', pos);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view comp = name.substr(pos, end - pos);
    const bool last = end == name.size();
    pos = end + 1;
    // "./" leads every name of a package tree; a directory's name ends with "/".
    if ((comp == "." && first) || (comp.empty() && last)) {
      first = false;
      continue;
    }
    first = false;
    if (comp.empty() || comp == "." || comp == "..")
      return plat::Error{EPERM, "a name with an empty, '.' or '..' part: " + std::string(name)};
    if (!out.empty()) out += '/';
    out += comp;
  }
  return out;
}

bool LinkStaysInside(std::string_view path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // The link's own directory, then each part of the target.
  std::vector<std::string_view> at;
  for (std::size_t pos = 0; pos < path.size();) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    at.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  if (!at.empty()) at.pop_back();
  for (std::size_t pos = 0; pos <= target.size();) {
    std::size_t end = target.find('/', pos);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view comp = target.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else {
      at.push_back(comp);
    }
  }
  return true;
}

plat::Result<TreeStager> TreeStager::Open(const fs::path& staging, UnpackLimits limits) {
  UniqueFd fd(::open(staging.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return plat::errnoError("opening " + staging.string());
  return TreeStager(staging, std::move(fd), limits);
}

plat::Result<void> TreeStager::Stage(TarReader& reader, const TarMember& m, const std::string& path,
                                     const std::string& package) {
  const auto [parentPath, leaf] = splitParent(path);
  auto parent = openBeneath(fd_.get(), parentPath, true);
  if (!parent) return parent.error();
  switch (m.type) {
    case TarMember::Type::kDirectory: {
      if (::mkdirat(parent->get(), leaf.c_str(), 0755) != 0 && errno != EEXIST) return plat::errnoError("making " + path);
      auto dir = openBeneath(parent->get(), leaf, false);
      if (!dir) return dir.error();
      break;
    }
    case TarMember::Type::kFile: {
      if (auto cleared = clearLeaf(parent->get(), leaf, path); !cleared) return cleared;
      // Permission bits only: no set-user, set-group or sticky bit comes from a package.
      UniqueFd out(::openat(parent->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            m.mode & 0777));
      if (!out) return plat::errnoError("writing " + path);
      auto written = reader.Data([&](std::string_view piece) -> plat::Result<void> {
        for (std::size_t off = 0; off < piece.size();) {
          const ssize_t w = ::write(out.get(), piece.data() + off, piece.size() - off);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) return plat::errnoError("writing " + path);
          off += static_cast<std::size_t>(w);
        }
        return plat::success();
      });
      if (!written) return written;
      if (::fchmod(out.get(), m.mode & 0777) != 0) return plat::errnoError("setting the mode of " + path);
      break;
    }
    case TarMember::Type::kSymlink:
      if (!LinkStaysInside(path, m.link))
        return plat::Error{EPERM, package + ": the link " + path + " points out of the package's tree (" + m.link + ")"};
      if (auto cleared = clearLeaf(parent->get(), leaf, path); !cleared) return cleared;
      if (::symlinkat(m.link.c_str(), parent->get(), leaf.c_str()) != 0) return plat::errnoError("linking " + path);
      break;
    case TarMember::Type::kHardLink:
    case TarMember::Type::kOther:
      return plat::Error{EPERM, package + ": " + path + " is neither a file, a directory nor a symbolic link"};
  }
  if (seen_.insert(path).second) entries_.push_back({path, m.type});
  return plat::success();
}

plat::Result<void> TreeStager::Unpack(int fd, const std::string& package) {
  TarLimits limits;
  limits.maxMemberBytes = limits_.maxBytes - bytes_;
  limits.maxTotalBytes = limits_.maxBytes - bytes_;
  limits.maxMembers = limits_.maxEntries - count_;
  TarReader reader(fd, package, limits);
  for (;;) {
    auto next = reader.Next();
    if (!next) {
      if (next.code() == EFBIG)
        return plat::Error{EFBIG, package + ": the packages unpack to more than " + sizeText(limits_.maxBytes)};
      if (next.code() == E2BIG)
        return plat::Error{E2BIG, package + ": the packages hold more than " + std::to_string(limits_.maxEntries) +
                                      " entries"};
      return next.error();
    }
    if (!*next) return plat::success();
    const TarMember& m = **next;
    bytes_ += m.size;
    ++count_;
    auto path = TreePath(m.name);
    if (!path) return plat::prefixed(package, path.error());
    if (path->empty()) {
      if (m.type != TarMember::Type::kDirectory) return plat::Error{EPERM, package + ": the tree's root is no directory"};
      continue;
    }
    if (auto staged = Stage(reader, m, *path, package); !staged) return staged;
  }
}

plat::Result<void> TreeStager::UnpackPackage(const fs::path& deb, const std::string& package) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return plat::errnoError("making a pipe");
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  std::string program = kDpkgDeb, word = "--fsys-tarfile", file = deb.string();
  char* argv[] = {program.data(), word.data(), file.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  pid_t pid = -1;
  const int r = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return plat::errnoError("starting " + program, r);
  writeEnd.reset();
  auto unpacked = Unpack(readEnd.get(), package);
  // A refused stream is not read to its end: its writer is ended.
  if (!unpacked) ::kill(pid, SIGKILL);
  readEnd.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!unpacked) return unpacked;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return plat::Error{EIO, program + " --fsys-tarfile " + file + " failed"};
  return plat::success();
}

plat::Result<void> TreeStager::PlaceInto(const fs::path& root) {
  UniqueFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return plat::errnoError("opening " + root.string());
  for (const Entry& e : entries_) {
    const auto [parentPath, leaf] = splitParent(e.path);
    auto into = openBeneath(rootFd.get(), parentPath, true);
    if (!into) return plat::prefixed("placing " + e.path, into.error());
    if (e.type == TarMember::Type::kDirectory) {
      if (::mkdirat(into->get(), leaf.c_str(), 0755) != 0 && errno != EEXIST)
        return plat::errnoError("making " + (root / e.path).string());
      if (auto dir = openBeneath(into->get(), leaf, false); !dir) return plat::prefixed("placing " + e.path, dir.error());
      continue;
    }
    auto from = openBeneath(fd_.get(), parentPath, false);
    if (!from) return plat::prefixed("placing " + e.path, from.error());
    // A rename replaces a file or a link in one step, and never follows the one it replaces.
    if (::renameat(from->get(), leaf.c_str(), into->get(), leaf.c_str()) != 0)
      return plat::errnoError("placing " + (root / e.path).string());
  }
  return plat::success();
}

}  // namespace kelm::setup
