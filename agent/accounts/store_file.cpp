/*
 * Guards, reads and replaces the account store file on disk. lock takes a non-blocking exclusive
 * flock on a separate lock file and keeps that descriptor in lockFd_ until unlock or destruction.
 * read loads the whole store, but only after checking that it is a regular file of non-zero,
 * bounded size. commit hands the image to the platform's atomic writer in fixed-size chunks. The
 * write-point hook runs before each atomic step, after each chunk and once after the write
 * returns, so tests can stop the process at each of those points.
 */
#include "agent/accounts/store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "agent/accounts/store_format.h"
#include "platform/base/atomic_file.h"

namespace kelm::accounts {
namespace {

// Size of each piece handed to the atomic sink. A 10000-byte image goes out as 4096, 4096 and 1808
// bytes, with a write point after each.
constexpr std::size_t kWriteChunk = 4096;

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

}  // namespace

plat::Result<void> StoreFile::lock() {
  // A second call on a locked object returns at once. Otherwise a second open and flock would
  // conflict with this object's own lock and report the store as in use.
  if (lockFd_) return plat::success();
  // O_NOFOLLOW refuses a symlink at the lock path. O_CREAT with mode 0600 creates the lock file on
  // first use.
  plat::UniqueFd fd(::open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return plat::errnoError("cannot open the account store's lock " + quoted(lock_));
  // With LOCK_NB, a lock held elsewhere fails at once with EWOULDBLOCK instead of waiting.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before any message is built, because the string work may change it.
    const int err = errno;
    if (err == EWOULDBLOCK)
      return plat::Error{err, "the account store " + quoted(store_) + " is in use by another process"};
    return plat::errnoError("cannot lock the account store's lock " + quoted(lock_), err);
  }
  // The descriptor stays open for as long as the lock should last, since the flock belongs to it.
  lockFd_ = std::move(fd);
  return plat::success();
}

void StoreFile::unlock() {
  if (lockFd_) {
    ::flock(lockFd_.get(), LOCK_UN);
    lockFd_.reset();
  }
}

plat::Result<crypto::Bytes> StoreFile::read() const {
  plat::UniqueFd fd(::open(store_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return plat::errnoError("cannot open the account store " + quoted(store_));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return plat::errnoError("cannot examine the account store " + quoted(store_));
  if (!S_ISREG(st.st_mode)) return plat::Error{EINVAL, "the account store " + quoted(store_) + " is not a file"};
  // A zero or negative size, or one above kMaxStoreSize, is refused before the buffer is
  // allocated.
  if (st.st_size <= 0 || std::size_t(st.st_size) > kMaxStoreSize) {
    return plat::Error{EINVAL, "the account store " + quoted(store_) + " has an impossible size of " +
                                   std::to_string(st.st_size) + " bytes"};
  }
  crypto::Bytes out(std::size_t(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t r = ::read(fd.get(), out.data() + got, out.size() - got);
    // A read interrupted by a signal is retried instead of failing.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return plat::errnoError("cannot read the account store " + quoted(store_));
    // The file ended before the size fstat gave, for example because it shrank; the length check
    // below reports this.
    if (r == 0) break;
    got += std::size_t(r);
  }
  if (got != out.size()) {
    return plat::Error{EIO, "the account store " + quoted(store_) + " ended after " + std::to_string(got) + " of " +
                                std::to_string(out.size()) + " bytes"};
  }
  return out;
}

plat::Result<void> StoreFile::commit(const crypto::Bytes& image, const std::function<void(const std::string&)>& warn) {
  plat::AtomicWriteOptions o;
  o.mode = 0600;  // whatever the umask or an earlier hand says, the store is not for others to read
  // Only the final component of temp_ is passed, as the temporary file's name.
  o.tempName = temp_.filename().string();
  // The writer's warnings get the "the account store" prefix, and are dropped when no warn
  // callback was given.
  o.warn = [&warn](const std::string& text) {
    if (warn) warn("the account store " + text);
  };
  // Runs the write-point hook before every atomic step, whatever the step; each call returns 0.
  o.before = [this](plat::AtomicStep) {
    writePoint();
    return 0;
  };
  auto written = plat::WriteFileAtomically(
      store_,
      [&](const plat::AtomicSink& sink) -> plat::Result<void> {
        for (std::size_t off = 0; off < image.size(); off += kWriteChunk) {
          // min makes the last chunk the remainder, so nothing past the image's end is read. A
          // failed sink write is returned as it is, which ends the write.
          if (auto w = sink(image.data() + off, std::min(kWriteChunk, image.size() - off)); !w) return w;
          writePoint();
        }
        return plat::success();
      },
      o);
  if (!written) return plat::prefixed("the account store", written.error());
  // One last write point, after the atomic write has returned successfully.
  writePoint();
  return plat::success();
}

}  // namespace kelm::accounts
