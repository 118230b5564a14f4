// issetup: installs the parts the setup wizard chose, from data2.cab beside it.
//   issetup -PART="$Remote$Local$Server$Agent$I2O$MV$SC"
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "setup/core/medium_files.h"
#include "setup/core/output_lines.h"
#include "setup/installer/installer.h"
#include "setup/installer/part_args.h"

int main(int argc, char** argv) {
  using namespace kelm::setup;
  if (argc != 2) {
    std::fprintf(stderr, "usage: issetup -PART=\"$Part$Part...\"  (parts: $Remote $Local $Server $Agent $I2O $MV $SC)\n");
    return 2;
  }
  auto parts = ParsePartArgument(argv[1]);
  if (!parts) {
    std::fprintf(stderr, "issetup: %s\n", parts.message().c_str());
    return 2;
  }
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  auto payload = FindFileNoCase(here, "data2.cab");
  if (ec || !payload) {
    std::fprintf(stderr, "issetup: no data2.cab in %s\n", here.c_str());
    return 1;
  }
  auto lines = InstallParts(*parts, *payload);
  if (!lines) {
    // Our own line first and whole; then the end of what the tools said, where their failure
    // shows, without the configuration front end's notices.
    const std::string& why = lines.message();
    const auto nl = why.find('\n');
    std::fprintf(stderr, "issetup: the installation failed: %s\n", why.substr(0, nl).c_str());
    if (nl != std::string::npos) {
      std::vector<std::string> said;
      for (auto& l : OutputLines(std::string_view(why).substr(nl + 1)))
        if (l.rfind("debconf: ", 0) != 0) said.push_back(std::move(l));
      constexpr std::size_t kToolLines = 20;
      std::fprintf(stderr, "%s\n", kToolOutputHeading);
      for (std::size_t i = said.size() > kToolLines ? said.size() - kToolLines : 0; i < said.size(); ++i)
        std::fprintf(stderr, "%s\n", said[i].c_str());
    }
    return 1;
  }
  for (const auto& line : *lines) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return 0;
}
