// The sealed bar layout: only a state that opens intact reaches the toolkit.
#include <gtest/gtest.h>

#include "console/controls/bar_state.h"

namespace kelm::controls {
namespace {

// Round-trips a state and an empty state, then requires every damaged blob to be refused.
TEST(BarState, OnlyAnIntactSealOpens) {
  const std::vector<std::uint8_t> state{0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0xfd, 0x01, 0x02};
  const std::vector<std::uint8_t> sealed = SealBarState(state);
  EXPECT_EQ(OpenBarState(sealed), state);
  EXPECT_EQ(OpenBarState(SealBarState({})), std::vector<std::uint8_t>{});

  // Flips one bit of a copy at `at`. Index 0 hits the mark, 4 the length, 9 the check value, and
  // size - 2 a byte of the state.
  auto flipped = [&](std::size_t at) {
    auto b = sealed;
    b[at] ^= 0x10;
    return b;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> blob;
  };
  const Case cases[] = {
      {"empty", {}},
      {"the toolkit's own state, as saved before it was sealed", state},
      {"cut short", std::vector<std::uint8_t>(sealed.begin(), sealed.end() - 1)},
      {"with a byte more", [&] { auto b = sealed; b.push_back(0); return b; }()},
      {"a byte of the state changed", flipped(sealed.size() - 2)},
      {"the length changed", flipped(4)},
      {"the check value changed", flipped(9)},
      {"the mark changed", flipped(0)},
      {"only the head", std::vector<std::uint8_t>(sealed.begin(), sealed.begin() + 16)},
  };
  for (const Case& c : cases) EXPECT_FALSE(OpenBarState(c.blob)) << c.what;
}

// The bound is inclusive: exactly kMaxBarState bytes open, while one more is refused even though
// its seal is intact.
TEST(BarState, AStatePastTheBoundIsRefused) {
  const std::vector<std::uint8_t> big(kMaxBarState + 1, 0x5a);
  EXPECT_FALSE(OpenBarState(SealBarState(big)));
  const std::vector<std::uint8_t> most(kMaxBarState, 0x5a);
  EXPECT_EQ(OpenBarState(SealBarState(most)), most);
}

}  // namespace
}  // namespace kelm::controls
