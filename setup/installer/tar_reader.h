#pragma once
// A bounded reader of a tar stream (ustar, with GNU long names and pax path attributes), read
// from a file descriptor in order. Every header is checked, every name and size bounded; the
// caller sees each member once and reads or skips its data.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace kelm::setup {

struct TarLimits {
  std::uint64_t maxMemberBytes = 1ull << 30;  // one member's data
  std::uint64_t maxTotalBytes = 1ull << 31;   // all members' data together
  std::size_t maxMembers = 4096;              // headers of every kind
  std::size_t maxNameBytes = 4096;            // a name or a link target
};

struct TarMember {
  enum class Type { kFile, kDirectory, kSymlink, kHardLink, kOther };
  Type type = Type::kOther;
  std::string name;  // as stored (the caller checks it)
  std::string link;  // the target of a link
  std::uint32_t mode = 0;
  std::uint64_t size = 0;  // the data that follows
};

// Reads `size` bytes of the member's data into the sink, in pieces; a sink error ends the reading.
using TarSink = std::function<plat::Result<void>(std::string_view piece)>;

class TarReader {
 public:
  TarReader(int fd, std::string what, TarLimits limits = {});

  // The next member; nothing at the archive's end. The member's data must be taken with Data()
  // or is skipped by the next call.
  plat::Result<std::optional<TarMember>> Next();
  // Feeds the current member's data to `sink` (null: skips it).
  plat::Result<void> Data(const TarSink& sink);

 private:
  plat::Result<bool> ReadBlock(char* block);
  plat::Result<void> ReadExact(char* buf, std::size_t n);
  plat::Result<std::string> ReadLongName(std::uint64_t size);
  // A member's pax attributes: its path and link target, when given.
  plat::Result<void> ReadPax(std::uint64_t size, std::string& path, std::string& link);
  plat::Error Fail(int code, const std::string& why) const;

  int fd_;
  std::string what_;
  TarLimits limits_;
  std::uint64_t pendingData_ = 0;  // the current member's data not yet read
  std::uint64_t pendingPad_ = 0;
  std::uint64_t total_ = 0;
  std::size_t members_ = 0;
  bool ended_ = false;
};

}  // namespace kelm::setup
