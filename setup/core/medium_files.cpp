/*
 * Copies one medium directory's regular files into a staging directory, and finds medium files
 * whatever the case of their names. CopyDisk lists the files and their sizes through a Files
 * object and sums the sizes once. It then copies each file with Files::Copy, whose byte callback
 * keeps the shared CopyProgress percent moving while a file is still being written. RealFiles does
 * the disk work: each copy is an atomic write whose mode keeps only whether the source was a
 * program.
 */
#include "setup/core/medium_files.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/base/atomic_file.h"
#include "platform/base/paths.h"
#include "platform/base/unique_fd.h"

namespace kelm::setup {

using plat::UniqueFd;

namespace fs = std::filesystem;

namespace {

// A medium directory is small; far more entries than this is no installation set.
constexpr std::size_t kMaxEntries = 4096;

// Example: 150 of 400 bytes gives 150*100/400 = 37, and done at or past total gives 100.
int percentOf(std::uint64_t done, std::uint64_t total) {
  // Nothing to copy is all copied.
  if (total == 0 || done >= total) return 100;
  // Multiplying first is exact while done*100 fits; beyond that, total exceeds done, so total/100
  // is never zero.
  if (done <= UINT64_MAX / 100) return static_cast<int>(done * 100 / total);
  return static_cast<int>(done / (total / 100));
}

}  // namespace

// Example: 0750 and 04711 both give 0755, and 0640 gives 0644.
mode_t StagedMode(mode_t medium) { return (medium & 0111) != 0 ? 0755 : 0644; }

std::optional<fs::path> FindFileNoCase(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  const fs::path exact = dir / std::string(name);
  if (fs::exists(exact, ec)) return exact;
  const std::string wanted(name);
  fs::directory_iterator it(dir, ec), end;
  // At most kMaxEntries entries are checked, and a read error ends the scan with no match.
  for (std::size_t n = 0; !ec && it != end && n < kMaxEntries; it.increment(ec), ++n) {
    const std::string entry = it->path().filename().string();
    if (::strcasecmp(entry.c_str(), wanted.c_str()) == 0) return it->path();
  }
  return std::nullopt;
}

std::optional<fs::path> RealFiles::Find(const fs::path& dir, std::string_view name) {
  return FindFileNoCase(dir, name);
}

plat::Result<void> RealFiles::PrepareTarget(const fs::path& dir) {
  if (auto made = plat::paths::ensureDir(dir); !made) return made;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return plat::Error{ec.value(), "cannot read " + dir.string() + ": " + ec.message()};
  for (; !ec && it != end; it.increment(ec)) {
    // Links are removed, not followed, and subdirectories stay; a file that is already gone is no
    // error.
    if (!it->is_regular_file(ec) && !it->is_symlink(ec)) continue;
    if (::unlink(it->path().c_str()) != 0 && errno != ENOENT) return plat::errnoError("removing " + it->path().string());
  }
  if (ec) return plat::Error{ec.value(), "cannot read " + dir.string() + ": " + ec.message()};
  return plat::success();
}

plat::Result<void> RealFiles::RemoveTarget(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return plat::Error{ec.value(), "cannot remove " + dir.string() + ": " + ec.message()};
  return plat::success();
}

plat::Result<std::vector<FileEntry>> RealFiles::ListRegular(const fs::path& dir) {
  std::vector<FileEntry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return plat::Error{ec.value(), "cannot read " + dir.string() + ": " + ec.message()};
  for (; !ec && it != end; it.increment(ec)) {
    // Once kMaxEntries files are listed, any further entry fails the whole listing.
    if (out.size() >= kMaxEntries) return plat::Error{E2BIG, dir.string() + " holds too many files"};
    struct stat st {};
    // stat follows links, so a link to a regular file is listed under its own path with the
    // target's size; entries that cannot be stated are skipped.
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({it->path(), static_cast<std::uint64_t>(st.st_size)});
  }
  if (ec) return plat::Error{ec.value(), "cannot read " + dir.string() + ": " + ec.message()};
  return out;
}

plat::Result<void> RealFiles::Copy(const fs::path& from, const fs::path& to,
                                   const std::function<void(std::uint64_t)>& progress) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return plat::errnoError("opening " + from.string());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return plat::errnoError("reading " + from.string());
  // Only whether the file is a program is taken from the medium: a set-user or set-group bit
  // there must never become a root-owned one here.
  plat::AtomicWriteOptions o;
  o.mode = StagedMode(st.st_mode);
  return plat::WriteFileAtomically(
      to,
      [&](const plat::AtomicSink& sink) -> plat::Result<void> {
        char buf[64 * 1024];
        std::uint64_t copied = 0;
        for (;;) {
          // A read interrupted by a signal is retried, and reaching end of file is the only way to
          // succeed.
          ssize_t n = ::read(in.get(), buf, sizeof buf);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return plat::errnoError("reading " + from.string());
          if (n == 0) return plat::success();
          if (auto w = sink(buf, static_cast<std::size_t>(n)); !w) return w;
          copied += static_cast<std::uint64_t>(n);
          if (progress) progress(copied);
        }
      },
      o);
}

plat::Result<void> CopyDisk(Files& files, const fs::path& from, const fs::path& to, CopyProgress& progress) {
  auto entries = files.ListRegular(from);
  if (!entries) return entries.error();
  std::uint64_t total = 0;
  for (const auto& e : *entries) total += e.size;
  progress.total = total;
  progress.done = 0;
  progress.percent = percentOf(0, total);
  std::uint64_t done = 0;
  for (const auto& e : *entries) {
    // The callback reports the listed sizes of earlier files plus this file's bytes so far. With
    // files of 300 and 100 bytes, 150 bytes into the first shows 37 and its end shows 75.
    auto copied = files.Copy(e.path, to / e.path.filename(), [&](std::uint64_t now) {
      progress.percent = percentOf(done + now, total);
    });
    if (!copied) return copied.error();
    // done grows by the listed size, not by the bytes read, so a file that grew since listing only
    // pushes percent to its cap of 100.
    done += e.size;
    progress.done = done;
    progress.percent = percentOf(done, total);
  }
  progress.percent = 100;
  return plat::success();
}

}  // namespace kelm::setup
