#pragma once
// A package's control fields and its files, for an installation into a private root: the files
// are unpacked by our own bounded reader into a staging tree, then moved into the root. No path
// leaves the tree or passes through a link, no link points out of it, and the whole is bounded.
#include <cstdint>
#include <filesystem>
#include <set>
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
  // in the root is refused, never followed.
  plat::Result<void> PlaceInto(const std::filesystem::path& root);

  std::uint64_t bytes() const { return bytes_; }

 private:
  struct Entry {
    std::string path;  // relative, checked
    TarMember::Type type;
  };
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
  std::set<std::string> seen_;
};

// A member's name made relative ("./usr/bin/x" -> "usr/bin/x"); an error for an absolute name, a
// ".." or "." component or an empty one. The tree's own root gives "".
plat::Result<std::string> TreePath(std::string_view name);
// Whether a link at `path` with this target stays inside the tree (relative, never above it).
bool LinkStaysInside(std::string_view path, std::string_view target);

}  // namespace kelm::setup
