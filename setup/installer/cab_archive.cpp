/*
 * Extracts the Debian packages from an uncompressed tar archive into a directory. A TarReader with
 * fixed limits walks the members in order. Only regular files whose names pass plainPackageName
 * are written, each to a new file under outDir, with their data streamed through Data's callback.
 * The first failure ends the extraction with its error, and files already written stay in outDir.
 */
#include "setup/installer/cab_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/unique_fd.h"
#include "setup/installer/tar_reader.h"

namespace kelm::setup {

using plat::UniqueFd;

namespace fs = std::filesystem;

namespace {

// Accepts 5 to 200 characters ending in ".deb", not starting with '.' or '-', made only of
// letters, digits and . _ + - ~. Because '/' is refused, members in subdirectories are skipped.
// Example: "a_1.0.deb" passes, "pkgs/a.deb" does not.
bool plainPackageName(const std::string& name) {
  if (name.size() < 5 || name.size() > 200 || name.compare(name.size() - 4, 4, ".deb") != 0) return false;
  if (name[0] == '.' || name[0] == '-') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '+' || c == '-' || c == '~'))
      return false;
  return true;
}

}  // namespace

plat::Result<std::vector<fs::path>> ExtractPackages(const fs::path& archive, const fs::path& outDir) {
  UniqueFd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return plat::errnoError("opening " + archive.string());
  TarReader reader(in.get(), archive.string(),
                   TarLimits{kMaxPackageBytes, kMaxPayloadBytes, kMaxPayloadMembers, 4096});
  std::vector<fs::path> out;
  for (;;) {
    auto next = reader.Next();
    if (!next) return next.error();
    if (!*next) break;
    const TarMember& m = **next;
    // Only plain package names at the top level; every other member is skipped.
    if (m.type != TarMember::Type::kFile || !plainPackageName(m.name)) continue;
    if (out.size() >= kMaxPackages) return plat::Error{E2BIG, archive.string() + " holds too many packages"};
    const fs::path target = outDir / m.name;
    // O_EXCL and O_NOFOLLOW make open fail on a duplicate member name or an existing file or link
    // at the target, so nothing is overwritten.
    UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file) return plat::errnoError("creating " + target.string());
    auto written = reader.Data([&](std::string_view piece) -> plat::Result<void> {
      // Handles partial writes and retries after EINTR. A write of zero bytes counts as a failure,
      // so the loop cannot spin.
      for (std::size_t off = 0; off < piece.size();) {
        const ssize_t w = ::write(file.get(), piece.data() + off, piece.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return plat::errnoError("writing " + target.string());
        off += static_cast<std::size_t>(w);
      }
      return plat::success();
    });
    if (!written) return written.error();
    out.push_back(target);
  }
  if (out.empty()) return plat::Error{ENOENT, archive.string() + " holds no packages"};
  return out;
}

}  // namespace kelm::setup
