#pragma once
// Writing a file that must survive a crash: the new content goes to a temporary file beside the
// target, is synced, and is renamed over the target; the directory is synced after. A crash at any
// moment leaves the old content or the new, never a torn file.
//
// The target is what the name leads to: a symbolic link is followed to its target (the link stays a
// link), a regular file keeps its mode (and its owner, where this process may keep it), and a target
// that is no regular file (a named pipe, a device) is written in place, as a plain write would.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace plat {

// The steps of a write, in order, as the test hook sees them.
enum class AtomicStep { Open, Mode, Write, Sync, Close, Rename, SyncDir };

struct AtomicWriteOptions {
  // The mode of a file that does not exist yet (the umask narrows it, as for any new file).
  mode_t modeIfNew = 0644;
  // When set, the file gets exactly this mode whatever the target had and whatever the umask says.
  std::optional<mode_t> mode;
  // A fixed name for the temporary file, for a writer that serialises its writes with a lock of its
  // own: a leftover of an interrupted write under this name is removed first. Without it every write
  // takes a fresh name, so writers in several processes never share a temporary file.
  std::string tempName;
  // Once the rename is done the new file is the file, so a directory that cannot be synced after it
  // is no failure; this is told that the rename may not survive a crash.
  std::function<void(const std::string&)> warn;
  // For tests: called before each step (Write before each write call); an errno answered makes the
  // step fail with it as the system call would have, 0 lets it run.
  std::function<int(AtomicStep)> before;
};

// Hands one piece of the content to the file being written.
using AtomicSink = std::function<Result<void>(const void* data, std::size_t size)>;

// Writes what `produce` hands to its sink as the new content of `target`. A failure of `produce`
// or of any step leaves the target as it was and no temporary file behind; the error names the
// step and the file.
Result<void> WriteFileAtomically(const std::filesystem::path& target,
                                 const std::function<Result<void>(const AtomicSink&)>& produce,
                                 const AtomicWriteOptions& options = {});
Result<void> WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                                 const AtomicWriteOptions& options = {});

}  // namespace plat
