#pragma once
// The frame's saved bar layout in the profile: the toolkit's own state, sealed with its length and
// a check value. The toolkit trusts the state it is given, and a damaged one (a torn write, a
// profile edited by hand) can crash it, so only a state that opens intact is ever restored.
#include <cstdint>
#include <optional>
#include <vector>

namespace kelm::controls {

inline constexpr std::size_t kMaxBarState = 1u << 20;

std::vector<std::uint8_t> SealBarState(const std::vector<std::uint8_t>& state);
// The state inside a sealed blob; none when it is not one, is damaged or is past kMaxBarState.
std::optional<std::vector<std::uint8_t>> OpenBarState(const std::vector<std::uint8_t>& blob);

}  // namespace kelm::controls
