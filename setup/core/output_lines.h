#pragma once
// The installer's account as the administrator reads it: its own lines, then, after a line of its
// own, the last lines the package tools wrote. Lines come without carriage returns: where a tool
// redrew a line (progress), what it showed last.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::setup {

// The line after which the installer puts what the package tools said.
inline constexpr const char* kToolOutputHeading = "The package tools said last:";

// The lines of a program's output, each as a terminal would show it at the end.
std::vector<std::string> OutputLines(std::string_view output);

// The installer's account for the administrator: its own lines first and whole (at most
// `maxOwn`, the rest counted), then the heading and the last `maxTools` lines of the tools
// (the earlier ones counted).
std::string InstallerAccount(std::string_view output, std::size_t maxOwn, std::size_t maxTools);

}  // namespace kelm::setup
