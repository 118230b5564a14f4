/*
 * Seals the toolkit's bar state into one blob and opens it back. The blob holds a four-byte mark,
 * a four-byte little-endian length, an eight-byte FNV-1a check of the state, and then the state
 * itself. OpenBarState returns the state only when the mark, the kMaxBarState bound, the exact
 * blob size and the check all agree.
 */
#include "console/controls/bar_state.h"

#include <algorithm>
#include <iterator>

namespace kelm::controls {

namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'B', 'S', '1'};
constexpr std::size_t kHead = 4 + 4 + 8;  // magic, length, check value

std::uint64_t Check(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 14695981039346656037ull;  // 64-bit FNV-1a
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// Writes the low `bytes` bytes of v, least significant first: Put(out, 0x0102, 4) appends 02 01 00
// 00. Get reads the same order back.
void Put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t Get(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

std::vector<std::uint8_t> SealBarState(const std::vector<std::uint8_t>& state) {
  std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
  Put(out, state.size(), 4);
  Put(out, Check(state.data(), state.size()), 8);
  out.insert(out.end(), state.begin(), state.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> OpenBarState(const std::vector<std::uint8_t>& blob) {
  if (blob.size() < kHead || !std::equal(std::begin(kMagic), std::end(kMagic), blob.begin())) return std::nullopt;
  const std::uint64_t length = Get(blob.data() + 4, 4);
  // The head's size is checked first, so blob.size() - kHead cannot wrap. Any byte missing or
  // added after the state changes the size, and the blob is refused.
  if (length > kMaxBarState || length != blob.size() - kHead) return std::nullopt;
  // The check covers only the state bytes, not the head. A changed length is caught by the size
  // test above.
  if (Get(blob.data() + 8, 8) != Check(blob.data() + kHead, length)) return std::nullopt;
  return std::vector<std::uint8_t>(blob.begin() + kHead, blob.end());
}

}  // namespace kelm::controls
