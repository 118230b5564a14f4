/*
 * Simulates the control interface of a controller driver. request() takes a handle, a path, a
 * control code, the input bytes and an output capacity. It first applies any injected transport
 * failure, then sends direct calls to identify, api or params, and tunnelled calls to tunnel(). A
 * tunnelled call wraps one of those same calls in a fixed header block and places the reply back
 * into a copy of that block. identify records in bound_ which card a handle speaks to, and api and
 * params refuse any handle that was never bound or that names another card or target. Each fault
 * counter in faults_ is decremented when it fires, so a fault affects only as many requests as it
 * counts.
 */
#include "sim/iop/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace sim::iop {
namespace {

// An identify request is exactly four 32-bit words: controller, target, function and a fourth word
// that must be 1.
constexpr std::size_t kIdentifyRequest = 16;
// An API message starts with the controller (32 bits), then the target, function and command (16
// bits each), so its request data begins at byte 10.
constexpr std::size_t kApiHeader = 10;
constexpr std::uint32_t kIdentifyFunction = 33;
constexpr std::uint16_t kFieldGet = 1;
constexpr std::uint16_t kTableGet = 5;
// kAllFields in the field-count word asks for every field and fixes the request at 18 bytes; any
// other count must be from 1 to kMaxFields.
constexpr std::uint16_t kAllFields = 0xFFFF;
constexpr std::uint16_t kMaxFields = 64;
// This single word is the whole reply to a command that findCommand does not know; the call itself
// still succeeds with status 0.
constexpr std::uint32_t kUnknownCommand = 5;

// An error Answer has no output bytes, so callers can test only the status.
Answer error(int status) { return Answer{status, {}}; }

// Copies at most width bytes of text and zero-fills the rest. Text longer than width is cut and
// gets no terminator. For example, 17 characters in a width of 32 are followed by 15 zero bytes.
void putText(std::vector<std::uint8_t>& b, const char* text, std::size_t width) {
  std::size_t n = std::min(std::strlen(text), width);
  b.insert(b.end(), text, text + n);
  b.insert(b.end(), width - n, 0);
}

// Fixed-width text fields of the module tables are padded with blanks, not terminated.
void putPadded(std::vector<std::uint8_t>& b, const char* text, std::size_t width) {
  std::size_t n = std::min(std::strlen(text), width);
  b.insert(b.end(), text, text + n);
  b.insert(b.end(), width - n, ' ');
}

}  // namespace

// Builds the reply for one operation and group pair. The reply is a result count of 1 and a zero
// word, then a 32-bit length in 32-bit words, then the data. An unknown pair returns an empty
// vector, which params turns into EINVAL. The request's field list is never consulted.
std::vector<std::uint8_t> parameterGroup(const Card& card, std::uint16_t operation, std::uint16_t group) {
  std::vector<std::uint8_t> b;
  put16(b, 1);  // one result block
  put16(b, 0);
  if (operation == kFieldGet && group == 0) {
    // Processor description: vendor, product, memories, then the processor type byte at offset 24.
    put32(b, 6);  // words of data that follow, block status 0
    put16(b, 0x1D4C);
    put16(b, static_cast<std::uint16_t>(card.hardware));
    // Card memory, then a second memory of 4 MiB (4 << 20) and a zero word, so the type byte lands
    // at offset 24 (4 + 4 + 2 + 2 + 4 + 4 + 4).
    put32(b, card.memoryBytes);
    put32(b, 4u << 20);
    put32(b, 0);
    b.push_back(card.processorType);
    b.push_back(1);
    put16(b, 0);
    return b;
  }
  if (operation == kTableGet && group == 5) {
    // Module list: a row count, then rows of 40 bytes: the name (24 bytes, blank-padded), the
    // version (4 characters), the release date (8 characters, month, day and year) and the size.
    const struct {
      const char* name;
      const char* version;
      const char* date;
      std::uint32_t size;
    } rows[] = {{"Palindrex I2O Firmware", "0102", "06152002", 512 * 1024},
                {"Palindrex BIOS", "0011", "03012002", 64 * 1024}};
    std::vector<std::uint8_t> data;
    // The row count is taken from the table, so adding a row needs no other change here.
    put16(data, static_cast<std::uint16_t>(std::size(rows)));
    put16(data, 0);
    for (const auto& r : rows) {
      putPadded(data, r.name, 24);
      putPadded(data, r.version, 4);
      putPadded(data, r.date, 8);
      put32(data, r.size);
    }
    // Length in words: the 4-byte count header plus two 40-byte rows is 84 bytes, which gives 21.
    put32(b, static_cast<std::uint32_t>(data.size() / 4));
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
  if (operation == kTableGet && group == 3) {
    // The RAID engine's row: its name (24 bytes), version (4 characters) and size.
    std::vector<std::uint8_t> data;
    put16(data, 1);
    put16(data, 0);
    putPadded(data, "Quorlin RAID Engine", 24);
    putPadded(data, "0300", 4);
    put32(data, 128 * 1024);
    // One row of 24 + 4 + 4 bytes after the 4-byte header is 36 bytes, which gives 9 words.
    put32(b, static_cast<std::uint32_t>(data.size() / 4));
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
  return {};
}

// Returns -1 for a handle that never identified successfully, or whose binding was forgotten.
int Driver::cardOf(std::uint64_t handle) const {
  auto it = bound_.find(handle);
  return it == bound_.end() ? -1 : it->second;
}

// Static, so it needs no bound card. It echoes the input cut to capacity with status 0. Only when
// a whole block is present and its control word at offset 16 is 1 (the tunnel's probe) are the 8
// signature bytes at offset 4 replaced by kForeignSignature, so a probe sees another adapter.
Answer Driver::foreignAnswer(std::span<const std::uint8_t> in, std::size_t capacity) {
  Answer a;
  a.out.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(std::min(in.size(), capacity)));
  if (a.out.size() >= kBlockSize && get32(a.out.data() + 16) == 1) std::memcpy(a.out.data() + 4, kForeignSignature, 8);
  return a;
}

Answer Driver::request(std::uint64_t handle, Path path, std::uint32_t code, std::span<const std::uint8_t> in,
                       std::size_t capacity) {
  std::uint32_t inner = code;
  // For a tunnelled miniport call the fault filter matches on the inner control word at offset 16,
  // so a failCode can single out one tunnelled call. A failCode of 0 matches every call.
  if (path == Path::Tunnel && code == kIoctlMiniport && in.size() >= kBlockSize) inner = get32(in.data() + 16);
  // An injected failure is consumed before any check of the request, so even a malformed request
  // uses up one count.
  if (faults_.fail > 0 && (faults_.failCode == 0 || faults_.failCode == inner)) {
    --faults_.fail;
    return error(EIO);
  }
  if (path == Path::Tunnel) {
    if (code != kIoctlMiniport) return error(EINVAL);
    return tunnel(handle, in, capacity);
  }
  switch (code) {
    case kIoctlIdentify: {
      // The identify request must be exactly 16 bytes, and the caller's buffer must hold the full
      // reply.
      if (in.size() != kIdentifyRequest || capacity < kIdentifyReply) return error(EINVAL);
      return identify(handle, in);
    }
    // The API reply room is capped at kApiRoom even when the caller offers more.
    case kIoctlApi: return api(handle, in, std::min(capacity, kApiRoom));
    case kIoctlParams: {
      std::size_t reqLength = 0;
      Answer a = params(handle, in, capacity, &reqLength);
      // reqLength is only meaningful once params succeeded. A direct request must then be exactly
      // that long: for example, 3 fields need 22 bytes and a 23-byte input is refused.
      if (a.status == 0 && reqLength != in.size()) return error(EINVAL);
      return a;
    }
    default: return error(EINVAL);
  }
}

// The checks run in a set order. The request shape is checked first (target low 12 bits equal to
// 1, function 33, fourth word 1). Next comes the identify fault, so a malformed request does not
// consume it. Last comes the card, so an absent controller still consumes a pending identify
// fault.
Answer Driver::identify(std::uint64_t handle, std::span<const std::uint8_t> req) {
  std::uint32_t controller = get32(req.data());
  std::uint32_t target = get32(req.data() + 4);
  if ((target & 0xFFF) != 1 || get32(req.data() + 8) != kIdentifyFunction || get32(req.data() + 12) != 1)
    return error(EINVAL);
  if (faults_.identifyFail > 0) {
    --faults_.identifyFail;
    return error(EIO);
  }
  if (controller >= kMaxCards || !model_.answers(static_cast<int>(controller))) return error(ENODEV);
  const Card& card = *model_.card(static_cast<int>(controller));
  // A handle that identifies again is rebound to the new controller.
  bound_[handle] = static_cast<int>(controller);
  std::vector<std::uint8_t> r;
  put32(r, controller);
  // The card's 12-bit target id goes in the upper half and function 33 in the lower half; for
  // example, target 0x100 gives 0x01000021.
  put32(r, static_cast<std::uint32_t>(card.targetId & 0xFFF) << 16 | kIdentifyFunction);
  put32(r, card.hardware);
  put32(r, card.memoryBytes);
  putText(r, "PALINDREX I2O IOP", 32);
  // After the four words and the 32-byte name the reply is zero-padded to kIdentifyReply bytes.
  r.resize(kIdentifyReply, 0);
  return Answer{0, std::move(r)};
}

// room is the most output bytes the reply may take. The size and function checks come before the
// binding check, so a bad message gets EINVAL even on an unbound handle.
Answer Driver::api(std::uint64_t handle, std::span<const std::uint8_t> msg, std::size_t room) {
  if (msg.size() < kApiHeader || msg.size() > kApiHeader + kMaxRequestData) return error(EINVAL);
  std::uint32_t controller = get32(msg.data());
  std::uint16_t target = get16(msg.data() + 4);
  std::uint16_t function = get16(msg.data() + 6);
  std::uint16_t command = get16(msg.data() + 8);
  int card = cardOf(handle);
  if (function != kMessageFunction) return error(EINVAL);
  // A handle that never identified has no card; one that did speaks to that card only.
  if (card < 0 || controller != static_cast<std::uint32_t>(card) || !model_.answers(card) ||
      model_.card(card)->targetId != target)
    return error(ENXIO);
  std::vector<std::uint8_t> out;
  const CommandShape* shape = findCommand(command);
  if (!shape) {
    put32(out, kUnknownCommand);
  } else {
    // Request data after the 10-byte header is decoded by the command's request shape; data that
    // does not fit the shape gives EINVAL.
    auto values = unpackRequest(shape->request, msg.subspan(kApiHeader));
    if (!values) return error(EINVAL);
    out = packReply(shape->reply, model_.execute(card, command, *values, room));
  }
  // Overflow is judged on the full reply, before any short-reply fault could shrink it.
  if (out.size() > room) return error(EOVERFLOW);
  // shortCommand 0xFFFF matches any command. A firing fault halves the reply, for example 10 bytes
  // to 5, while still reporting success.
  if (faults_.shortReply > 0 && (faults_.shortCommand == 0xFFFF || faults_.shortCommand == command)) {
    --faults_.shortReply;
    out.resize(out.size() / 2);
  }
  return Answer{0, std::move(out)};
}

// Reads the target (32 bits at 0), a word at 4 that must be 0, a count at 6 that must be 1, and
// then the operation, group and field count at 10, 12 and 14. Bytes 8 and 9 are not read. The
// 18-byte minimum is checked before any field is read.
Answer Driver::params(std::uint64_t handle, std::span<const std::uint8_t> req, std::size_t room,
                      std::size_t* reqLength) {
  if (req.size() < 18) return error(EINVAL);
  std::uint32_t target = get32(req.data());
  std::uint16_t count = get16(req.data() + 6);
  std::uint16_t operation = get16(req.data() + 10);
  std::uint16_t group = get16(req.data() + 12);
  std::uint16_t fields = get16(req.data() + 14);
  if (fields != kAllFields && (fields == 0 || fields > kMaxFields)) return error(EINVAL);
  *reqLength = fields == kAllFields ? 18 : 16 + 2 * std::size_t{fields};
  if (req.size() < *reqLength || count != 1 || get16(req.data() + 4) != 0) return error(EINVAL);
  int card = cardOf(handle);
  // Target 0 accepts whichever card the handle is bound to; any other target must match that
  // card's id.
  if (card < 0 || !model_.answers(card) || (target != 0 && target != model_.card(card)->targetId)) return error(ENXIO);
  auto out = parameterGroup(*model_.card(card), operation, group);
  if (out.empty()) return error(EINVAL);
  if (out.size() > room) return error(EOVERFLOW);
  return Answer{0, std::move(out)};
}

// The header block must start with its own size kBlockSize and the 8-byte kSignature. The control
// word at offset 16 picks the inner call, and the length word at offset 24 must fit that call.
Answer Driver::tunnel(std::uint64_t handle, std::span<const std::uint8_t> in, std::size_t capacity) {
  if (in.size() < kBlockSize || get32(in.data()) != kBlockSize || std::memcmp(in.data() + 4, kSignature, 8) != 0)
    return error(EINVAL);
  std::uint32_t control = get32(in.data() + 16);
  std::uint32_t length = get32(in.data() + 24);
  // Each reply starts as a zeroed buffer of the given size, overlaid with as much of the input as
  // fits, so the header and any request bytes come back. The return code at offset 20 is then
  // cleared.
  auto block = [&](std::size_t size) {
    std::vector<std::uint8_t> b(size, 0);
    std::memcpy(b.data(), in.data(), std::min(in.size(), size));
    set32(b.data() + 20, 0);  // ReturnCode
    return b;
  };
  auto body = in.subspan(kBlockSize);
  switch (control) {
    // Control 1 is a probe with no body, answered with the header alone.
    case 1:
      if (length != 0 || capacity < kBlockSize) return error(EINVAL);
      return Answer{0, block(kBlockSize)};
    case kIoctlIdentify: {
      // The 16-byte identify request is taken from the start of the body. Its reply is copied to
      // offset 44 of a block that has room for 96 bytes after the header.
      if (length != 96 || body.size() < 16 || capacity < kBlockSize + 96) return error(EINVAL);
      Answer a = identify(handle, body.first(16));
      if (a.status) return a;
      auto out = block(kBlockSize + 96);
      std::memcpy(out.data() + 44, a.out.data(), kIdentifyReply);
      return Answer{0, std::move(out)};
    }
    case kIoctlApi: {
      // The input must stay within kTunnelReplyAt. The reply is written at that offset, and api
      // gets exactly the room left before kTunnelApiBuffer ends.
      if (length != 4096 || capacity < kTunnelApiBuffer || in.size() > kTunnelReplyAt) return error(EINVAL);
      Answer a = api(handle, body, kTunnelApiBuffer - kTunnelReplyAt);
      if (a.status) return a;
      auto out = block(kTunnelApiBuffer);
      std::memcpy(out.data() + kTunnelReplyAt, a.out.data(), a.out.size());
      return Answer{0, std::move(out)};
    }
    case kIoctlParams: {
      std::size_t reqLength = 0;
      if (capacity < kBlockSize) return error(EINVAL);
      // Unlike the direct path, body bytes past reqLength are not refused here; the reply is
      // written right after the echoed request and covers them.
      Answer a = params(handle, body, capacity - kBlockSize, &reqLength);
      if (a.status) return a;
      // The caller's length word must cover the request, and the header, the echoed request and
      // the reply together must fit in capacity.
      if (length < reqLength || kBlockSize + reqLength + a.out.size() > capacity) return error(EOVERFLOW);
      auto out = block(kBlockSize + reqLength + a.out.size());
      std::memcpy(out.data() + kBlockSize + reqLength, a.out.data(), a.out.size());
      return Answer{0, std::move(out)};
    }
    default: return error(EINVAL);
  }
}

}  // namespace sim::iop
