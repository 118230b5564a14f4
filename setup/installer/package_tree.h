#pragma once
// A package's control fields and its files, for an installation into a private root: the files
// are unpacked by our own bounded reader into a staging tree, then moved into the root. No path
// leaves the tree or passes through a link, no link points out of it, and the whole is bounded.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "setup/installer/tar_reader.h"

namespace kelm::setup {

struct PackageFields {
  std::string name;
  std::string version;
  std::vector<std::string> depends;  // package names only, alternatives included
};
// The fields of a package's control paragraph ("Name: value" lines, continuation lines start
// with a blank). Package and Version must be there and well formed.
plat::Result<PackageFields> ParsePackageFields(std::string_view control);

struct UnpackLimits {
  std::uint64_t maxBytes = 1ull << 30;  // every package's files together
  std::size_t maxEntries = 20000;       // every package's entries together
};

class TreeStager {
 public:
  // Stages into `staging` (an empty directory made by the caller).
  static plat::Result<TreeStager> Open(const std::filesystem::path& staging, UnpackLimits limits = {});

  // Unpacks one package's file tree, read as a tar stream from `fd`.
  plat::Result<void> Unpack(int fd, const std::string& package);
  // Runs Debian's unpacker for the package's file tree as a tar stream and unpacks that.
  plat::Result<void> UnpackPackage(const std::filesystem::path& deb, const std::string& package);
  // Moves every staged entry to the same place under `root`; a directory or a link on the way
  // in the root is refused, never followed. First, with nothing placed yet, every link the tree
  // will hold (the staged ones, and those already in the root below the directories the packages
  // place into and below `watched`, the root's directories the installed programs write) is
  // followed through the links of the tree as it will stand: one that leads out of the root
  // refuses the whole placing.
  plat::Result<void> PlaceInto(const std::filesystem::path& root, const std::vector<std::string>& watched = {});

  std::uint64_t bytes() const { return bytes_; }

 private:
  struct Entry {
    std::string path;  // relative, checked
    TarMember::Type type;
    std::string link;  // a link's target
    std::string package;
  };
  plat::Result<void> CheckLinks(int rootFd, const std::filesystem::path& root,
                                const std::vector<std::string>& watched) const;
  TreeStager(std::filesystem::path dir, plat::UniqueFd fd, UnpackLimits limits)
      : dir_(std::move(dir)), fd_(std::move(fd)), limits_(limits) {}
  plat::Result<void> Stage(TarReader& reader, const TarMember& m, const std::string& path,
                           const std::string& package);

  std::filesystem::path dir_;
  plat::UniqueFd fd_;
  UnpackLimits limits_;
  std::uint64_t bytes_ = 0;
  std::size_t count_ = 0;
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t> seen_;  // path -> its entry
};

// A member's name made relative ("./usr/bin/x" -> "usr/bin/x"); an error for an absolute name, a
// ".." or "." component or an empty one. The tree's own root gives "".
plat::Result<std::string> TreePath(std::string_view name);
// Whether a link at `path` with this target stays inside the tree by its text (relative, never
// above it), the links it passes through left aside.
bool LinkStaysInside(std::string_view path, std::string_view target);

// What a path of a tree is, its components not followed.
struct TreeNode {
  enum class Kind { kMissing, kDirectory, kLink, kOther };
  Kind kind = Kind::kMissing;
  std::string link;  // a link's target
};
using TreeLookup = std::function<TreeNode(const std::string& path)>;
// Follows `rest` from the directory `from` (both relative to the tree's top) the way the kernel
// would, through every link of the tree `lookup` tells of; a missing name counts as a directory
// (something may be made there later). The path it reaches, relative; EXDEV when it leads above
// the top or to an absolute target, ELOOP after 40 links.
plat::Result<std::string> FollowBeneath(std::string_view from, std::string_view rest, const TreeLookup& lookup);
// What the directory `dirFd` holds at `path`, nothing followed.
TreeNode LookupIn(int dirFd, const std::string& path);

}  // namespace kelm::setup
