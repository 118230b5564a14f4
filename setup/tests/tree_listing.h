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

}  // namespace kelm::setup::testing
