// A package's control fields come from the medium: any text is refused with a reason or gives a
// well-formed name, version and dependency names.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup/installer/package_tree.h"
#include "tests/fuzz/fuzz_seeds.h"

using namespace kelm::setup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto f = ParsePackageFields(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!f) {
    if (f.message().empty()) std::abort();
    return 0;
  }
  const auto plain = [](const std::string& s) { return !s.empty() && s.find_first_of(" /\n,|") == std::string::npos; };
  if (!plain(f->name) || !plain(f->version)) std::abort();
  for (const auto& d : f->depends)
    if (!plain(d)) std::abort();
  return 0;
}

void KelmFuzzSeeds(std::vector<std::string>& seeds) {
  seeds.emplace_back(
      "Package: kelm-agent\nVersion: 1.0.0\nArchitecture: amd64\nDepends: kelm-common (= 1.0.0), libc6 (>= 2.34),\n"
      " libsystemd0 | systemd:any\nDescription: the agent\n more text\n");
  seeds.emplace_back("Package: kelm-common\nVersion: 1:2.0~rc1-3\nPre-Depends: dpkg\n");
  seeds.emplace_back("Package: ../evil\nVersion: 1.0\n");
  seeds.emplace_back("Package: kelm-a\nPackage: kelm-b\nVersion: 1\n");
}
