#include "platform/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/base/unique_fd.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit for a path

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

int injected(const AtomicWriteOptions& o, AtomicStep step) { return o.before ? o.before(step) : 0; }

// Follows symbolic links from `target` to the name that is finally written, which need not exist yet
// (a dangling link is written through, creating what it names).
Result<fs::path> followLinks(const fs::path& target) {
  fs::path p = target;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      return errnoError("examining " + quoted(p));
    }
    if (!S_ISLNK(st.st_mode)) return p;
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(p.c_str(), to.data(), to.size());
    if (n < 0) return errnoError("reading the link " + quoted(p));
    if (static_cast<std::size_t>(n) >= to.size()) return errnoError("reading the link " + quoted(p), ENAMETOOLONG);
    to.resize(static_cast<std::size_t>(n));
    const fs::path next(to);
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return errnoError("following the links of " + quoted(target), ELOOP);
}

// A sink that writes everything it is handed to fd, naming `name` when it fails.
AtomicSink sinkTo(int fd, const fs::path& name, const AtomicWriteOptions& o) {
  return [fd, name, &o](const void* data, std::size_t size) -> Result<void> {
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
      if (int e = injected(o, AtomicStep::Write)) return errnoError("writing " + quoted(name), e);
      const ssize_t n = ::write(fd, p + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errnoError("writing " + quoted(name));
      if (n == 0) return errnoError("writing " + quoted(name), EIO);
      done += static_cast<std::size_t>(n);
    }
    return success();
  };
}

// A named pipe or a device takes the content where it is: replacing it would break whoever uses it.
Result<void> writeInPlace(const fs::path& file, const std::function<Result<void>(const AtomicSink&)>& produce,
                          const AtomicWriteOptions& o) {
  if (int e = injected(o, AtomicStep::Open)) return errnoError("opening " + quoted(file), e);
  // Only the open must not wait (a pipe nobody reads fails here); the writes wait as any write would.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errnoError("opening " + quoted(file));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errnoError("opening " + quoted(file));
  if (auto made = produce(sinkTo(fd.get(), file, o)); !made) return made;
  if (int e = injected(o, AtomicStep::Close)) return errnoError("closing " + quoted(file), e);
  if (auto closed = fd.close(); !closed) return errnoError("closing " + quoted(file), closed.code());
  return success();
}

Result<UniqueFd> createTemp(const fs::path& dir, const fs::path& file, mode_t mode, const AtomicWriteOptions& o,
                            fs::path& temp) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    if (!o.tempName.empty()) {
      temp = dir / o.tempName;
      ::unlink(temp.c_str());  // a leftover of an interrupted write
    } else {
      temp = dir / (file.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1)));
    }
    if (int e = injected(o, AtomicStep::Open)) return errnoError("creating " + quoted(temp), e);
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd) return fd;
    // A fresh name taken by a leftover of a process that had this id before: the next one.
    if (errno != EEXIST || !o.tempName.empty() || attempt >= 8) return errnoError("creating " + quoted(temp));
  }
}

}  // namespace

Result<void> WriteFileAtomically(const fs::path& target, const std::function<Result<void>(const AtomicSink&)>& produce,
                                 const AtomicWriteOptions& o) {
  auto followed = followLinks(target);
  if (!followed) return followed.error();
  const fs::path file = *followed;
  struct stat old {};
  const bool exists = ::stat(file.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return errnoError("examining " + quoted(file));
  if (exists && !S_ISREG(old.st_mode)) return writeInPlace(file, produce, o);

  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  // Until its mode is set the copy is readable by its owner alone.
  const bool setMode = o.mode || exists;
  fs::path temp;
  auto made = createTemp(dir, file, setMode ? 0600 : o.modeIfNew, o, temp);
  if (!made) return made.error();
  UniqueFd fd = std::move(*made);
  const auto fail = [&](Error e) {
    ::unlink(temp.c_str());
    return e;
  };
  if (setMode) {
    if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
      // Keeping another owner needs privileges this process may not have; the content matters more.
      if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      }
    }
    const mode_t mode = o.mode ? *o.mode : (old.st_mode & 07777);
    if (int e = injected(o, AtomicStep::Mode)) return fail(errnoError("setting the mode of " + quoted(temp), e));
    if (::fchmod(fd.get(), mode) != 0) return fail(errnoError("setting the mode of " + quoted(temp)));
  }
  if (auto produced = produce(sinkTo(fd.get(), temp, o)); !produced) return fail(produced.error());
  if (int e = injected(o, AtomicStep::Sync)) return fail(errnoError("syncing " + quoted(temp), e));
  if (::fsync(fd.get()) != 0) return fail(errnoError("syncing " + quoted(temp)));
  if (int e = injected(o, AtomicStep::Close)) return fail(errnoError("closing " + quoted(temp), e));
  if (auto closed = fd.close(); !closed) return fail(errnoError("closing " + quoted(temp), closed.code()));
  const std::string replacing = "replacing " + quoted(file) + " with " + quoted(temp);
  if (int e = injected(o, AtomicStep::Rename)) return fail(errnoError(replacing, e));
  if (::rename(temp.c_str(), file.c_str()) != 0) return fail(errnoError(replacing));

  // Until the directory is synced the rename itself may be lost in a crash.
  int err = injected(o, AtomicStep::SyncDir);
  if (!err) {
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd || ::fsync(dirFd.get()) != 0) err = errno;
  }
  if (err && o.warn) {
    o.warn(quoted(file) + " was replaced but its directory " + quoted(dir) +
           " cannot be synced: " + std::strerror(err));
  }
  return success();
}

Result<void> WriteFileAtomically(const fs::path& target, std::string_view content, const AtomicWriteOptions& o) {
  return WriteFileAtomically(
      target, [content](const AtomicSink& sink) { return sink(content.data(), content.size()); }, o);
}

}  // namespace plat
