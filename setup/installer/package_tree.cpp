/*
 * Parses a package's control paragraph, and stages the package's file tree into a staging
 * directory before moving it into a private root. The tree comes as a tar stream from dpkg-deb,
 * read through TarReader. UnpackPackage spawns the unpacker and feeds its output to Unpack, which
 * checks each member's name with TreePath and hands the member to Stage. Stage makes the entry
 * under the staging descriptor and records it in entries_, with seen_ keeping one entry per path.
 * PlaceInto then runs CheckLinks, which follows every staged link, and every link already in the
 * touched directories of the root, through FollowBeneath over the tree as it will stand. Only then
 * is any entry moved, and every open goes one component at a time without following links.
 */
#include "setup/installer/package_tree.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <set>

extern char** environ;

namespace kelm::setup {

namespace fs = std::filesystem;
using plat::UniqueFd;

namespace {

// Bounds on the whole control text and on one field's value, including what continuation lines add
// to the dependencies.
constexpr std::size_t kMaxControlBytes = 64 * 1024;
constexpr std::size_t kMaxFieldBytes = 4096;
constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";

// Names of 2 to 100 characters made of lower-case letters, digits, '+', '-' and '.'. An upper-case
// first letter passes the first test but fails the loop, so "libc6" passes while "Libc6" and "x"
// do not.
bool packageName(std::string_view s) {
  if (s.size() < 2 || s.size() > 100 || !std::isalnum(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '+' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

// A version starts with a digit and holds at most 100 letters, digits and . + ~ - : characters, so
// "1:2.3~rc1-4" passes and "v1" does not.
bool versionText(std::string_view s) {
  if (s.empty() || s.size() > 100 || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '~' || c == '-' || c == ':'))
      return false;
  return true;
}

// Only the end also drops a carriage return, so control text with CRLF line ends still yields
// clean values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "a (>= 1), b | c:any, d [amd64]" -> a, b, c, d.
plat::Result<std::vector<std::string>> dependNames(std::string_view depends) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  // Splits at every ',' and '|', so alternatives count as names too. The <= bound lets the text
  // after the last separator be read, and an empty list or an empty item between separators adds
  // nothing.
  while (pos <= depends.size()) {
    std::size_t end = depends.find_first_of(",|", pos);
    if (end == std::string_view::npos) end = depends.size();
    std::string_view item = trim(depends.substr(pos, end - pos));
    pos = end + 1;
    if (item.empty()) continue;
    // The name ends at the first blank, parenthesis, '[', '<' or ':', which drops version,
    // architecture and qualifier parts before the name is checked.
    const std::size_t stop = item.find_first_of(" \t([<:");
    std::string_view name = item.substr(0, stop);
    if (!packageName(name)) return plat::Error{EINVAL, "a dependency names no package: '" + std::string(item) + "'"};
    names.emplace_back(name);
  }
  return names;
}

std::string sizeText(std::uint64_t bytes) {
  // Whole mebibytes from 1 MiB on, truncated: the default 1 GiB limit reads "1024 MiB", and 1.5
  // MiB reads "1 MiB".
  return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

// Opens the directory at `path` below `base`, one component at a time, never through a link;
// missing directories are made when `create` is set. Refusals name the path as `shownBase/path`.
plat::Result<UniqueFd> openBeneath(int base, std::string_view path, bool create, const fs::path& shownBase = {}) {
  // A fresh descriptor for `base` itself, so replacing `cur` along the way never closes the
  // caller's; an empty path returns just this one.
  UniqueFd cur(::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur) return plat::errnoError("opening the tree");
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string comp(path.substr(pos, end - pos));
    // Only for messages: the components read so far, shown under shownBase.
    const std::string upTo = (shownBase / std::string(path.substr(0, end))).string();
    pos = end + 1;
    // EEXIST is let through so an existing directory is reused; whether it really is a directory
    // is settled by the open below.
    if (create && ::mkdirat(cur.get(), comp.c_str(), 0755) != 0 && errno != EEXIST)
      return plat::errnoError("making " + upTo);
    UniqueFd next(::openat(cur.get(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // O_NOFOLLOW together with O_DIRECTORY makes a link or a non-directory fail, and both cases
      // are reported as the same refusal.
      if (errno == ELOOP || errno == ENOTDIR)
        return plat::Error{ELOOP, upTo + " is a link or no directory; nothing is placed through it"};
      return plat::errnoError("opening " + upTo);
    }
    cur = std::move(next);
  }
  return cur;
}

// Empty parts are dropped, so "a//b/" gives a and b, and "" gives nothing, the tree's top.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos <= path.size();) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) out.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// "usr/bin/x" gives {"usr/bin", "x"}. A name at the top gives an empty parent, which openBeneath
// takes as the base itself.
std::pair<std::string, std::string> splitParent(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Removes a file or link at the name (not a directory), so that it can be made anew.
plat::Result<void> clearLeaf(int dir, const std::string& leaf, const std::string& path) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW looks at a link itself rather than its target; a missing name needs
  // nothing cleared.
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return plat::success();
    return plat::errnoError("reading " + path);
  }
  // A directory is never removed here: a file or link placed over one is refused instead.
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
  // Reads only the first paragraph. Blank lines before the Package field are skipped, and the
  // first blank line after it ends the parse, so a later paragraph is never read.
  while (pos < control.size()) {
    std::size_t end = control.find('\n', pos);
    if (end == std::string_view::npos) end = control.size();
    const std::string_view line = control.substr(pos, end - pos);
    pos = end + 1;
    if (trim(line).empty()) {
      if (havePackage) break;  // the paragraph's end
      continue;
    }
    // A continuation line extends only Depends or Pre-Depends, whichever was read last, joined
    // with one blank; under any other field it is dropped.
    if (line.front() == ' ' || line.front() == '\t') {
      if (continued) {
        if (continued->size() + line.size() > kMaxFieldBytes) return plat::Error{EFBIG, "a control field is too long"};
        *continued += " ";
        *continued += trim(line);
      }
      continue;
    }
    // Any new field ends the continuation, so a blank-led line after, say, Description adds
    // nothing to the dependencies.
    continued = nullptr;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
      return plat::Error{EINVAL, "a control line without a field name: '" + std::string(line.substr(0, 80)) + "'"};
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (value.size() > kMaxFieldBytes) return plat::Error{EFBIG, "the field " + std::string(name) + " is too long"};
    // Package, Version and Depends may each appear once; Pre-Depends is never passed through this
    // check and may repeat.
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
      // Depends and Pre-Depends share one list joined by ", ", so "Pre-Depends: ab" then "Depends:
      // cd (>= 2)" give ab and cd.
      if (!depends.empty()) depends += ", ";
      depends += value;
      continued = &depends;
    }
  }
  // Checked after the loop, so the fields may come in any order; fields other than these four are
  // passed over.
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
    // Example: "./usr/lib/" yields "usr/lib", and "./", "." or "" yields "", the root, which
    // Unpack requires to be a directory.
    const bool last = end == name.size();
    pos = end + 1;
    // "./" leads every name of a package tree; a directory's name ends with "/".
    if ((comp == "." && first) || (comp.empty() && last)) {
      first = false;
      continue;
    }
    first = false;
    // Only a leading '.' and a final empty part are allowed; any other, as in "a//b" or "a/../b",
    // refuses the whole name.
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
  // The last part is the link's own name; its target is read from the directory that holds it.
  if (!at.empty()) at.pop_back();
  for (std::size_t pos = 0; pos <= target.size();) {
    std::size_t end = target.find('/', pos);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view comp = target.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty() || comp == ".") continue;
    // A '..' that would climb above the tree's top refuses. For "usr/bin/x" to "../lib/y" the walk
    // goes usr/bin, usr, then usr/lib/y, and passes. For "../../../etc" the stack is empty at the
    // third '..'.
    if (comp == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else {
      at.push_back(comp);
    }
  }
  return true;
}

plat::Result<std::string> FollowBeneath(std::string_view from, std::string_view rest, const TreeLookup& lookup) {
  constexpr int kMaxLinks = 40;
  std::vector<std::string> at = components(from);
  std::vector<std::string> todo = components(rest);
  std::reverse(todo.begin(), todo.end());  // the next component last
  int links = 0;
  while (!todo.empty()) {
    const std::string comp = std::move(todo.back());
    todo.pop_back();
    if (comp == ".") continue;
    if (comp == "..") {
      if (at.empty()) return plat::Error{EXDEV, "it climbs above the root"};
      at.pop_back();
      continue;
    }
    at.push_back(comp);
    const TreeNode node = lookup(joined(at));
    if (node.kind != TreeNode::Kind::kLink) continue;
    // A file or a missing name is taken as a directory: it may be one, or a link, by the time
    // anything goes through it, and the links then are followed again.
    at.pop_back();
    // Without this count a link to itself, or two links to each other, would loop forever.
    if (++links > kMaxLinks) return plat::Error{ELOOP, "it passes through more than 40 links"};
    // An absolute or empty target cannot be followed inside the tree, so it refuses.
    if (node.link.empty() || node.link.front() == '/')
      return plat::Error{EXDEV, joined(at).empty() ? "a link leads to " + node.link
                                                   : "the link " + joined(at) + "/" + comp + " leads to " + node.link};
    auto more = components(node.link);
    // The target's parts are pushed in reverse, so they are walked before whatever followed the
    // link. From "usr/lib" with rest "../share/x", where usr/share links to "../opt", the walk
    // reaches "opt/x".
    for (auto it = more.rbegin(); it != more.rend(); ++it) todo.push_back(*it);
  }
  return joined(at);
}

TreeNode LookupIn(int dirFd, const std::string& path) {
  TreeNode node;
  struct stat st {};
  // Any failure, not only a missing name, yields kMissing, which FollowBeneath treats as a
  // directory.
  if (::fstatat(dirFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return node;
  if (S_ISDIR(st.st_mode)) {
    node.kind = TreeNode::Kind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    node.kind = TreeNode::Kind::kLink;
    // One byte more than the longest target accepted, so a full buffer shows the target may have
    // been cut.
    char buf[4097];
    const ssize_t n = ::readlinkat(dirFd, path.c_str(), buf, sizeof buf);
    // A target too long to read counts as one that leads out.
    node.link = n > 0 && n < static_cast<ssize_t>(sizeof buf) ? std::string(buf, static_cast<std::size_t>(n)) : "/";
  } else {
    node.kind = TreeNode::Kind::kOther;
  }
  return node;
}

plat::Result<TreeStager> TreeStager::Open(const fs::path& staging, UnpackLimits limits) {
  // O_PATH suffices: the descriptor only anchors the *at calls of Stage and PlaceInto.
  UniqueFd fd(::open(staging.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return plat::errnoError("opening " + staging.string());
  return TreeStager(staging, std::move(fd), limits);
}

plat::Result<void> TreeStager::Stage(TarReader& reader, const TarMember& m, const std::string& path,
                                     const std::string& package) {
  const auto [parentPath, leaf] = splitParent(path);
  // Missing parent directories are made in the staging tree, so a member may come before its
  // directory; a link or file on the way is refused.
  auto parent = openBeneath(fd_.get(), parentPath, true);
  if (!parent) return plat::prefixed(package, parent.error());
  switch (m.type) {
    case TarMember::Type::kDirectory: {
      // EEXIST lets the same directory come from several packages. Reopening it without create
      // refuses when a file or link holds the name.
      if (::mkdirat(parent->get(), leaf.c_str(), 0755) != 0 && errno != EEXIST) return plat::errnoError("making " + path);
      auto dir = openBeneath(parent->get(), leaf, false, parentPath);
      if (!dir) return plat::prefixed(package, dir.error());
      break;
    }
    case TarMember::Type::kFile: {
      // An earlier file or link at the name, from this or an earlier package, is removed so that
      // the O_EXCL | O_NOFOLLOW open makes a new file instead of writing through a link.
      if (auto cleared = clearLeaf(parent->get(), leaf, path); !cleared) return cleared;
      // Permission bits only: no set-user, set-group or sticky bit comes from a package.
      UniqueFd out(::openat(parent->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            m.mode & 0777));
      if (!out) return plat::errnoError("writing " + path);
      // The member's data is written in full: a short write continues at the offset reached, and
      // EINTR retries.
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
      // The mode is set again because the open's mode is reduced by the umask, while fchmod sets
      // the bits as given.
      if (::fchmod(out.get(), m.mode & 0777) != 0) return plat::errnoError("setting the mode of " + path);
      break;
    }
    case TarMember::Type::kSymlink:
      // This checks the target's text alone; the links it passes through are followed later by
      // CheckLinks, before anything is placed.
      if (!LinkStaysInside(path, m.link))
        return plat::Error{EPERM, package + ": the link " + path + " points out of the package's tree (" + m.link + ")"};
      if (auto cleared = clearLeaf(parent->get(), leaf, path); !cleared) return cleared;
      if (::symlinkat(m.link.c_str(), parent->get(), leaf.c_str()) != 0) return plat::errnoError("linking " + path);
      break;
    // Any member that is not a file, directory or symbolic link refuses the whole package.
    case TarMember::Type::kHardLink:
    case TarMember::Type::kOther:
      return plat::Error{EPERM, package + ": " + path + " is neither a file, a directory nor a symbolic link"};
  }
  // A later package's entry takes the place of an earlier one's.
  const Entry entry{path, m.type, m.type == TarMember::Type::kSymlink ? m.link : std::string(), package};
  // seen_ maps a path to its index in entries_. A repeated path is overwritten in place and keeps
  // the position where it first appeared, which is the order PlaceInto follows.
  if (auto [it, fresh] = seen_.emplace(path, entries_.size()); fresh)
    entries_.push_back(entry);
  else
    entries_[it->second] = entry;
  return plat::success();
}

plat::Result<void> TreeStager::Unpack(int fd, const std::string& package) {
  TarLimits limits;
  // The reader gets only what is left of the shared budget: with the 1 GiB limit and 300 MiB
  // already staged, this package may add 724 MiB. The reader counts every header and every size,
  // so bytes_ and count_ stay within the limits and these differences never wrap.
  limits.maxMemberBytes = limits_.maxBytes - bytes_;
  limits.maxTotalBytes = limits_.maxBytes - bytes_;
  limits.maxMembers = limits_.maxEntries - count_;
  TarReader reader(fd, package, limits);
  for (;;) {
    auto next = reader.Next();
    if (!next) {
      // The reader knows only this package's remaining share, so its EFBIG and E2BIG are reworded
      // with the overall limits.
      if (next.code() == EFBIG)
        return plat::Error{EFBIG, package + ": the packages unpack to more than " + sizeText(limits_.maxBytes)};
      if (next.code() == E2BIG)
        return plat::Error{E2BIG, package + ": the packages hold more than " + std::to_string(limits_.maxEntries) +
                                      " entries"};
      return next.error();
    }
    // An empty optional means the end block was read and the package's tree is complete.
    if (!*next) return plat::success();
    const TarMember& m = **next;
    // Counted as soon as the reader returns the member, before its name or type is checked.
    bytes_ += m.size;
    ++count_;
    auto path = TreePath(m.name);
    if (!path) return plat::prefixed(package, path.error());
    // The tree's own root ("./") is not staged; it only has to be a directory.
    if (path->empty()) {
      if (m.type != TarMember::Type::kDirectory) return plat::Error{EPERM, package + ": the tree's root is no directory"};
      continue;
    }
    if (auto staged = Stage(reader, m, *path, package); !staged) return staged;
  }
}

plat::Result<void> TreeStager::UnpackPackage(const fs::path& deb, const std::string& package) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of other spawned programs. The dup2 onto standard output does
  // not carry the flag, so the unpacker still gets its write end there.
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
  // posix_spawn returns its error instead of setting errno, so r is passed on.
  if (r != 0) return plat::errnoError("starting " + program, r);
  // The parent's write end is closed so that the reader sees end of file once the unpacker exits;
  // left open, a short stream would block the read forever.
  writeEnd.reset();
  auto unpacked = Unpack(readEnd.get(), package);
  // A refused stream is not read to its end: its writer is ended.
  if (!unpacked) ::kill(pid, SIGKILL);
  // Closing the read end before waiting makes a writer that is still running fail to write instead
  // of blocking on a full pipe.
  readEnd.reset();
  int status = 0;
  // waitpid is retried after a signal so the child is always reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A refused stream reports why it was refused, not the killed unpacker's status.
  if (!unpacked) return unpacked;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return plat::Error{EIO, program + " --fsys-tarfile " + file + " failed"};
  return plat::success();
}

plat::Result<void> TreeStager::CheckLinks(int rootFd, const fs::path& root, const std::vector<std::string>& watched) const {
  // The tree as it will stand: the staged entries over what the root holds.
  std::map<std::string, const Entry*> staged;
  for (const Entry& e : entries_) staged[e.path] = &e;
  // Staged entries hide whatever the root holds at the same path. A staged file counts as kOther
  // and is only passed through.
  const TreeLookup lookup = [&](const std::string& path) {
    if (auto it = staged.find(path); it != staged.end()) {
      switch (it->second->type) {
        case TarMember::Type::kDirectory:
          return TreeNode{TreeNode::Kind::kDirectory, {}};
        case TarMember::Type::kSymlink:
          return TreeNode{TreeNode::Kind::kLink, it->second->link};
        default:
          return TreeNode{TreeNode::Kind::kOther, {}};
      }
    }
    return LookupIn(rootFd, path);
  };
  // First pass: each staged link is followed from its own directory, this time through the links
  // on its way as well.
  for (const Entry& e : entries_) {
    if (e.type != TarMember::Type::kSymlink) continue;
    if (auto followed = FollowBeneath(splitParent(e.path).first, e.link, lookup); !followed)
      return plat::Error{EPERM, e.package + ": the link " + (root / e.path).string() + " (to " + e.link +
                                    ") does not stay in the root: " + followed.message() + "; nothing is placed"};
  }
  // The links already in the root where the packages place files and where the installed
  // programs write.
  std::set<std::string> dirs(watched.begin(), watched.end());
  // Only the first component of each staged path is taken: "usr/bin/x" adds "usr", and a file at
  // the top adds its own name.
  for (const Entry& e : entries_) dirs.insert(e.path.substr(0, e.path.find('/')));
  // The bound counts names across all walked directories together.
  constexpr std::size_t kMaxWalked = 200000;
  std::size_t walked = 0;
  // The staging tree itself, when it lies in the root, is what is being checked.
  const std::string own = dir_.lexically_normal().lexically_relative(root.lexically_normal()).string();
  for (const auto& dir : dirs) {
    // The directory may itself be a link, such as "lib" leading to "usr/lib"; the walk starts
    // where it really leads.
    auto real = FollowBeneath("", dir, lookup);
    if (!real)
      return plat::Error{EPERM, (root / dir).string() + " does not stay in the root: " + real.message() +
                                    "; nothing is placed"};
    std::vector<std::string> todo{*real};
    while (!todo.empty()) {
      const std::string at = std::move(todo.back());
      todo.pop_back();
      // O_NOFOLLOW keeps a link at the directory's own name from being opened; an empty path opens
      // the root itself.
      UniqueFd fd(at.empty() ? ::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : ::openat(rootFd, at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) continue;  // not there (yet), or no directory: nothing below it
      // fdopendir takes over the descriptor only when it succeeds, so the descriptor is released
      // just after.
      DIR* d = ::fdopendir(fd.get());
      if (!d) continue;
      fd.release();
      // Names are gathered and the stream is closed before any name is looked at, so only one
      // directory stream is open at a time.
      std::vector<std::pair<std::string, unsigned char>> names;
      while (dirent* ent = ::readdir(d)) {
        const std::string name = ent->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name, ent->d_type);
        if (++walked > kMaxWalked) {
          ::closedir(d);
          return plat::Error{E2BIG, (root / dir).string() + " holds more than " + std::to_string(kMaxWalked) +
                                        " entries; nothing is placed"};
        }
      }
      ::closedir(d);
      for (const auto& [name, type] : names) {
        const std::string path = at.empty() ? name : at + "/" + name;
        if (staged.count(path) || path == own) continue;  // replaced by a staged entry, checked above
        const TreeNode node = LookupIn(rootFd, path);
        if (node.kind == TreeNode::Kind::kDirectory) {
          todo.push_back(path);
        } else if (node.kind == TreeNode::Kind::kLink) {
          // A link found in the root is followed from its own directory through the overlay
          // lookup, so links the packages stage count along its way.
          if (auto followed = FollowBeneath(at, node.link, lookup); !followed)
            return plat::Error{EPERM, (root / path).string() + " is a link (to " + node.link +
                                          ") that does not stay in the root: " + followed.message() +
                                          "; nothing is placed"};
        }
      }
    }
  }
  return plat::success();
}

plat::Result<void> TreeStager::PlaceInto(const fs::path& root, const std::vector<std::string>& watched) {
  UniqueFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return plat::errnoError("opening " + root.string());
  // Every check runs before the first move, so a refusal leaves the root as it was.
  if (auto checked = CheckLinks(rootFd.get(), root, watched); !checked) return checked;
  for (const Entry& e : entries_) {
    const auto [parentPath, leaf] = splitParent(e.path);
    const auto refused = [&](const plat::Error& why) {
      return plat::prefixed(e.package + ": placing " + (root / e.path).string(), why);
    };
    // Parents are made in the root as needed, never through a link, so the order of entries need
    // not put a directory before its contents.
    auto into = openBeneath(rootFd.get(), parentPath, true, root);
    if (!into) return refused(into.error());
    // Directories are made rather than moved, which keeps what the root already holds in them; the
    // reopen refuses a name held by a file or link.
    if (e.type == TarMember::Type::kDirectory) {
      if (::mkdirat(into->get(), leaf.c_str(), 0755) != 0 && errno != EEXIST)
        return refused(plat::errnoError("making it"));
      if (auto dir = openBeneath(into->get(), leaf, false, root / parentPath); !dir) return refused(dir.error());
      continue;
    }
    // The staged file or link is renamed straight from the staging tree. rename works only within
    // one file system, so the staging directory must lie on the root's.
    auto from = openBeneath(fd_.get(), parentPath, false);
    if (!from) return refused(from.error());
    // A rename replaces a file or a link in one step, and never follows the one it replaces.
    if (::renameat(from->get(), leaf.c_str(), into->get(), leaf.c_str()) != 0)
      return refused(plat::errnoError("renaming it into place"));
  }
  return plat::success();
}

}  // namespace kelm::setup
