// The installer's one argument comes from whoever starts it: any text is refused with a reason or
// gives distinct known parts in table order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup/installer/part_args.h"
#include "tests/fuzz/fuzz_seeds.h"

using namespace kelm::setup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view arg(reinterpret_cast<const char*>(data), size);
  auto parts = ParsePartArgument(arg);
  if (!parts) {
    if (parts.message().empty()) std::abort();
    return 0;
  }
  if (parts->empty()) std::abort();
  const auto& table = partPackages();
  const PartPackage* last = nullptr;
  for (const PartPackage* p : *parts) {
    if (p < table.data() || p >= table.data() + table.size() || (last && p <= last)) std::abort();
    last = p;
  }
  return 0;
}

void KelmFuzzSeeds(std::vector<std::string>& seeds) {
  for (const char* s : {"-PART=\"$Remote$Local$Server$Agent$I2O$MV$SC\"", "-PART=$Server", "-part=\"$SC$Remote\"",
                        "-PART=\"$Agent$Agent\"", "-PART=\"$Agent", "-PART=\"\"", "-PART=$$", "$Agent"})
    seeds.emplace_back(s);
}
