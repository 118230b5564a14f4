#include "platform/base/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using plat::AtomicStep;
using plat::AtomicWriteOptions;
using plat::WriteFileAtomically;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, static_cast<fs::perms>(mode));
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

AtomicWriteOptions withTempName(const std::string& name) {
  AtomicWriteOptions o;
  o.tempName = name;
  return o;
}
AtomicWriteOptions withModeIfNew(mode_t mode) {
  AtomicWriteOptions o;
  o.modeIfNew = mode;
  return o;
}
AtomicWriteOptions withMode(mode_t mode) {
  AtomicWriteOptions o;
  o.mode = mode;
  return o;
}

// Sets the umask for one test and puts the old one back.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

class AtomicFileTest : public ::testing::Test {
 protected:
  plat::testing::TempRoot root_;
  fs::path dir_ = root_.dir();
  fs::path file_ = dir_ / "target.conf";
  std::string fresh_ = std::string(100000, 'n');
  // The new content in ten pieces, so that a failure or a crash can fall between two of them.
  std::function<plat::Result<void>(const plat::AtomicSink&)> pieces_ = [this](const plat::AtomicSink& sink) {
    for (std::size_t off = 0; off < fresh_.size(); off += 10000)
      if (auto w = sink(fresh_.data() + off, 10000); !w) return w;
    return plat::success();
  };
};

// A failed step leaves the old content, the old mode and nothing beside it; the error says which
// step failed and on which file. A directory that cannot be synced after the rename is only said.
TEST_F(AtomicFileTest, AFailureAtAnyStepLeavesTheOldFileAndNoTemporary) {
  struct Case {
    AtomicStep step;
    int err;
    const char* said;
  } cases[] = {
      {AtomicStep::Open, EACCES, "creating"},  {AtomicStep::Mode, EPERM, "setting the mode"},
      {AtomicStep::Write, ENOSPC, "writing"},  {AtomicStep::Sync, EIO, "syncing"},
      {AtomicStep::Close, EDQUOT, "closing"},  {AtomicStep::Rename, EXDEV, "replacing"},
  };
  Umask umask(022);
  for (const Case& c : cases) {
    for (int nth : {1, 3}) {  // the first call of its kind, and a later write
      if (nth > 1 && c.step != AtomicStep::Write) continue;
      const std::string what = std::string(c.said) + " #" + std::to_string(nth);
      put(file_, "old", 0640);
      AtomicWriteOptions o;
      int seen = 0;
      o.before = [&](AtomicStep s) { return s == c.step && ++seen == nth ? c.err : 0; };
      auto r = WriteFileAtomically(file_, pieces_, o);
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.code(), c.err) << what;
      EXPECT_NE(r.message().find(c.said), std::string::npos) << what << ": " << r.message();
      EXPECT_NE(r.message().find(std::strerror(c.err)), std::string::npos) << what << ": " << r.message();
      EXPECT_EQ(slurp(file_), "old") << what;
      EXPECT_EQ(modeOf(file_), 0640u) << what;
      EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"target.conf"}) << what;
    }
  }

  put(file_, "old", 0640);
  AtomicWriteOptions o;
  o.before = [](AtomicStep s) { return s == AtomicStep::SyncDir ? EIO : 0; };
  std::vector<std::string> warned;
  o.warn = [&](const std::string& text) { warned.push_back(text); };
  auto r = WriteFileAtomically(file_, fresh_, o);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(slurp(file_), fresh_);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("was replaced"), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find(dir_.string()), std::string::npos) << warned[0];
}

// A process that dies at any step leaves the old file or the new one, and the next write works.
TEST_F(AtomicFileTest, ACrashAtAnyStepLeavesTheOldOrTheNewFile) {
  for (const std::string& tempName : {std::string(), std::string("TARGET.TM_")}) {
    int steps = 0;
    for (int n = 1;; ++n) {
      put(file_, "old", 0600);
      const int code = plat::testing::runInChild([&] {
        AtomicWriteOptions o;
        o.tempName = tempName;
        int call = 0;
        o.before = [&](AtomicStep) {
          if (++call == n) ::_exit(99);
          return 0;
        };
        return WriteFileAtomically(file_, pieces_, o) ? 0 : 1;
      });
      const std::string content = slurp(file_);
      EXPECT_TRUE(content == "old" || content == fresh_) << "killed before call " << n;
      EXPECT_EQ(modeOf(file_), 0600u) << n;
      ASSERT_TRUE(WriteFileAtomically(file_, "after", withTempName(tempName))) << n;
      EXPECT_EQ(slurp(file_), "after");
      if (!tempName.empty()) {
        EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"target.conf"}) << n;
      }
      for (const auto& name : namesIn(dir_))
        if (name != "target.conf") fs::remove(dir_ / name);  // a fresh name's leftover
      if (code != 99) {
        EXPECT_EQ(code, 0);
        break;
      }
      ++steps;
    }
    EXPECT_GE(steps, 7) << "open, mode, writes, sync, close, rename, directory sync";
  }
}

// The mode a file had is the mode it keeps; a new file follows the umask; a mode asked for is exact.
TEST_F(AtomicFileTest, ModesKeptNewAndForced) {
  struct Case {
    const char* what;
    std::optional<mode_t> before;  // the target's mode, none for a new file
    mode_t umask;
    AtomicWriteOptions options;
    mode_t after;
  } cases[] = {
      {"private file", 0600, 022, {}, 0600},
      {"executable", 0755, 077, {}, 0755},
      {"new file", std::nullopt, 022, {}, 0644},
      {"new file, narrow umask", std::nullopt, 077, {}, 0600},
      {"new file, own default", std::nullopt, 022, withModeIfNew(0666), 0644},
      {"forced on a wide file", 0644, 022, withMode(0600), 0600},
      {"forced past the umask", std::nullopt, 077, withMode(0755), 0755},
  };
  for (const Case& c : cases) {
    fs::remove(file_);
    if (c.before) put(file_, "old", *c.before);
    Umask umask(c.umask);
    auto r = WriteFileAtomically(file_, "new", c.options);
    ASSERT_TRUE(r) << c.what << ": " << r.message();
    EXPECT_EQ(slurp(file_), "new") << c.what;
    EXPECT_EQ(modeOf(file_), c.after) << c.what;
  }
}

// A link is followed: what it names gets the content and keeps its mode, and the link stays a link.
TEST_F(AtomicFileTest, LinksAreFollowedAndStayLinks) {
  fs::create_directory(dir_ / "real");
  const fs::path real = dir_ / "real" / "data";
  put(real, "old", 0600);
  fs::create_symlink("real/data", dir_ / "hop");  // relative, resolved from the link's directory
  fs::create_symlink(dir_ / "hop", file_);        // absolute, to another link
  ASSERT_TRUE(WriteFileAtomically(file_, "new"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "hop")));
  EXPECT_EQ(slurp(real), "new");
  EXPECT_EQ(modeOf(real), 0600u);
  EXPECT_EQ(namesIn(dir_ / "real"), std::vector<std::string>{"data"});

  // A dangling link creates what it names.
  fs::remove(real);
  ASSERT_TRUE(WriteFileAtomically(file_, "made"));
  EXPECT_EQ(slurp(real), "made");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));

  // A loop of links is an error, not a hang.
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  auto r = WriteFileAtomically(dir_ / "loop-a", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.code(), ELOOP) << r.message();
}

// A named pipe or a device is written in place: it stays what it is, and a full device says so.
TEST_F(AtomicFileTest, PipesAndDevicesAreWrittenInPlace) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    plat::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    ASSERT_TRUE(WriteFileAtomically(fifo, "through the pipe"));
    char buf[64] = {};
    const ssize_t n = ::read(reader.get(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? std::size_t(n) : 0), "through the pipe");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"pipe"});
  }
  // Nobody reads: the write fails at once instead of waiting for a reader.
  auto unread = WriteFileAtomically(fifo, "nobody");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.code(), ENXIO) << unread.message();
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));

  EXPECT_TRUE(WriteFileAtomically("/dev/null", fresh_));
  auto full = WriteFileAtomically("/dev/full", fresh_);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.code(), ENOSPC);
  EXPECT_NE(full.message().find("/dev/full"), std::string::npos) << full.message();

  fs::create_directory(dir_ / "folder");
  auto folder = WriteFileAtomically(dir_ / "folder", "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.code(), EISDIR) << folder.message();
}

// What the caller's producer fails with is the answer, and the old file stays.
TEST_F(AtomicFileTest, AProducerThatFailsLeavesTheOldFile) {
  put(file_, "old", 0644);
  auto r = WriteFileAtomically(file_, [](const plat::AtomicSink& sink) -> plat::Result<void> {
    if (auto w = sink("half", 4); !w) return w;
    return plat::Error{EBADMSG, "the source went away"};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.code(), EBADMSG);
  EXPECT_EQ(r.message(), "the source went away");
  EXPECT_EQ(slurp(file_), "old");
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"target.conf"});
}

}  // namespace
