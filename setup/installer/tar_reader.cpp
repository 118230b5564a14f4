/*
 * Reads a tar stream from a descriptor one 512-byte block at a time and hands out members through
 * Next, bounded in count, member size, total size and name length. Next returns a member's header
 * and leaves its data pending in pendingData_ and pendingPad_. The caller may read that data
 * through Data, and the next call to Next skips whatever is left, which keeps the stream aligned
 * on headers. GNU long-name and long-link headers and pax extended headers are read in place and
 * applied to the member that follows; global pax headers are skipped. After the zero end block,
 * ended_ makes every later Next report the end.
 */
#include "setup/installer/tar_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelm::setup {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::uint64_t kMaxPaxBytes = 64 * 1024;

// An octal field: blanks, digits, then NUL or blanks. Base-256 sizes are refused.
bool octal(const char* field, std::size_t width, std::uint64_t& out) {
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  std::uint64_t v = 0;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v > (UINT64_MAX >> 3)) return false;
    v = (v << 3) | static_cast<unsigned>(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i)
    if (field[i] != '\0' && field[i] != ' ') return false;
  out = v;
  return any;
}

// A full field holds no NUL, so the name field may give all 100 bytes.
std::string field(const char* f, std::size_t width) { return std::string(f, strnlen(f, width)); }

// The padding up to the next block: 1000 bytes need 24, while 1024 and 0 need none.
std::uint64_t padOf(std::uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

}  // namespace

TarReader::TarReader(int fd, std::string what, TarLimits limits)
    : fd_(fd), what_(std::move(what)), limits_(limits) {}

plat::Error TarReader::Fail(int code, const std::string& why) const { return plat::Error{code, what_ + " " + why}; }

plat::Result<void> TarReader::ReadExact(char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd_, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return plat::prefixed(what_, plat::errnoError("reading"));
    // Used for data and padding, where the stream must not end.
    if (r == 0) return Fail(EPROTO, "ends inside a member");
    got += static_cast<std::size_t>(r);
  }
  return plat::success();
}

plat::Result<bool> TarReader::ReadBlock(char* block) {
  std::size_t got = 0;
  while (got < kBlock) {
    const ssize_t r = ::read(fd_, block + got, kBlock - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return plat::prefixed(what_, plat::errnoError("reading"));
    if (r == 0) {
      // A clean end on a block boundary is no error here; Next decides what it means.
      if (got == 0) return false;
      return Fail(EPROTO, "ends inside a block");
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

plat::Result<void> TarReader::Data(const TarSink& sink) {
  char buf[64 * 1024];
  while (pendingData_ > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pendingData_, sizeof buf));
    if (auto read = ReadExact(buf, n); !read) return read;
    pendingData_ -= n;
    // Without a sink the data is only read and dropped, which is how Next skips a member.
    if (sink)
      if (auto taken = sink(std::string_view(buf, n)); !taken) return taken;
  }
  // The padding is under 512 bytes, so one read into the same buffer clears it.
  while (pendingPad_ > 0) {
    const std::size_t n = static_cast<std::size_t>(pendingPad_);
    if (auto read = ReadExact(buf, n); !read) return read;
    pendingPad_ = 0;
  }
  return plat::success();
}

plat::Result<std::string> TarReader::ReadLongName(std::uint64_t size) {
  if (size == 0 || size > limits_.maxNameBytes) return Fail(ENAMETOOLONG, "holds a name that is too long");
  std::string name;
  if (auto read = Data([&](std::string_view piece) {
        name.append(piece);
        return plat::success();
      });
      !read)
    return read.error();
  // The name stops at its first NUL, which drops any trailing NUL counted in the size.
  name.resize(strnlen(name.data(), name.size()));
  return name;
}

plat::Result<void> TarReader::ReadPax(std::uint64_t size, std::string& path, std::string& link) {
  if (size > kMaxPaxBytes) return Fail(EFBIG, "holds attributes that are too long");
  std::string text;
  if (auto read = Data([&](std::string_view piece) {
        text.append(piece);
        return plat::success();
      });
      !read)
    return read;
  // Records "LENGTH key=value\n", LENGTH counting the whole record.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0, i = pos;
    // The digit loop stops once the number passes the text's length, so a long run of digits
    // cannot overflow.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && length <= text.size())
      length = length * 10 + static_cast<std::size_t>(text[i++] - '0');
    // Example: "13 path=a/bc" with its newline is 13 bytes, the length counting its own digits,
    // the blank and the newline. A record that does not end in a newline exactly where its length
    // says is refused.
    if (i == pos || i >= text.size() || text[i] != ' ' || length <= i - pos || length > text.size() - pos ||
        text[pos + length - 1] != '\n')
      return Fail(EPROTO, "has damaged attributes");
    const std::string_view record(text.data() + i + 1, pos + length - 1 - (i + 1));
    pos += length;
    const std::size_t eq = record.find('=');
    if (eq == std::string_view::npos) return Fail(EPROTO, "has damaged attributes");
    const std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
    // A later path or linkpath record replaces an earlier one, and any long name read before it.
    if (key == "path" || key == "linkpath") {
      if (value.empty() || value.size() > limits_.maxNameBytes || value.find('\0') != std::string_view::npos)
        return Fail(ENAMETOOLONG, "holds a name that is too long");
      (key == "path" ? path : link) = std::string(value);
    } else if (key == "size") {
      // Sizes past the header's own field are far beyond any bound here.
      return Fail(EFBIG, "holds a member that is too large");
    }
  }
  return plat::success();
}

plat::Result<std::optional<TarMember>> TarReader::Next() {
  if (ended_) return std::optional<TarMember>();
  if (auto skipped = Data(nullptr); !skipped) return skipped.error();
  std::string longName, longLink;
  for (;;) {
    char h[kBlock];
    auto got = ReadBlock(h);
    if (!got) return got.error();
    if (!*got) return Fail(EPROTO, "ends without its end blocks");
    if (std::all_of(h, h + kBlock, [](char c) { return c == 0; })) {
      ended_ = true;
      return std::optional<TarMember>();
    }
    // Every header counts here, long-name and pax headers included.
    if (++members_ > limits_.maxMembers) return Fail(E2BIG, "holds too many members");
    std::uint64_t sum = 0, stored = 0, size = 0, mode = 0;
    // The checksum sums every byte as unsigned, with its own eight-byte field taken as blanks.
    for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    if (!octal(&h[148], 8, stored) || stored != sum) return Fail(EPROTO, "has a damaged header");
    if (!octal(&h[124], 12, size)) return Fail(EPROTO, "has a damaged size");
    if (!octal(&h[100], 8, mode)) mode = 0;
    if (size > limits_.maxMemberBytes) return Fail(EFBIG, "holds a member that is too large");
    // min keeps the subtraction from wrapping once total_ has reached the bound.
    if (size > limits_.maxTotalBytes - std::min(total_, limits_.maxTotalBytes))
      return Fail(EFBIG, "unpacks to more than " + std::to_string(limits_.maxTotalBytes >> 20) + " MiB");
    total_ += size;
    // Set before the type is known, so ReadLongName, ReadPax and Data consume this header's own
    // data.
    pendingData_ = size;
    pendingPad_ = padOf(size);

    const char type = h[156];
    if (type == 'L' || type == 'K') {
      auto name = ReadLongName(size);
      if (!name) return name.error();
      (type == 'L' ? longName : longLink) = std::move(*name);
      continue;
    }
    if (type == 'x') {
      auto applied = ReadPax(size, longName, longLink);
      if (!applied) return applied.error();
      continue;
    }
    if (type == 'g') {  // global pax attributes: none is used
      if (auto skipped = Data(nullptr); !skipped) return skipped.error();
      continue;
    }
    TarMember m;
    const bool ustar = std::memcmp(&h[257], "ustar", 5) == 0;
    const std::string prefix = ustar ? field(&h[345], 155) : std::string();
    // A long name wins over the header's fields, and the prefix field is read only when the magic
    // says ustar.
    m.name = !longName.empty() ? longName : (prefix.empty() ? "" : prefix + "/") + field(&h[0], 100);
    m.link = !longLink.empty() ? longLink : field(&h[157], 100);
    // Only the permission, set-id and sticky bits are kept; Stage keeps the permission bits alone.
    m.mode = static_cast<std::uint32_t>(mode & 07777);
    m.size = size;
    switch (type) {
      // '0', NUL and '7' all count as regular files.
      case '0':
      case '\0':
      case '7':
        m.type = TarMember::Type::kFile;
        break;
      case '5':
        m.type = TarMember::Type::kDirectory;
        break;
      case '2':
        m.type = TarMember::Type::kSymlink;
        break;
      case '1':
        m.type = TarMember::Type::kHardLink;
        break;
      default:
        m.type = TarMember::Type::kOther;
        break;
    }
    if (m.name.empty()) return Fail(EPROTO, "holds a member without a name");
    if (m.name.size() > limits_.maxNameBytes || m.link.size() > limits_.maxNameBytes)
      return Fail(ENAMETOOLONG, "holds a name that is too long");
    return std::optional<TarMember>(std::move(m));
  }
}

}  // namespace kelm::setup
