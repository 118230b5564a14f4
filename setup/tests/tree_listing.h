#pragma once
// For tests: what a folder holds, to show that nothing appeared where nothing may.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kelm::setup::testing {

// Every file below `dir` but those below `except`, links not followed, sorted.
inline std::vector<std::string> Listing(const std::filesystem::path& dir, const std::filesystem::path& except = {}) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == except) {
      it.disable_recursion_pending();
      continue;
    }
    out.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What `after` lists and `before` does not, and what went: "+name" and "-name".
inline std::vector<std::string> Changes(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<std::string> out;
  for (const auto& a : after)
    if (!std::binary_search(before.begin(), before.end(), a)) out.push_back("+" + a);
  for (const auto& b : before)
    if (!std::binary_search(after.begin(), after.end(), b)) out.push_back("-" + b);
  return out;
}

}  // namespace kelm::setup::testing
