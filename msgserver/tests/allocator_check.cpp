// The message server's allocator setting, checked with the C library's own allocator (this program
// is built without the sanitizers, whose allocator would stand in for it): request texts of up to
// 1 MiB queued for a console and freed when it goes give their memory back, although small blocks
// that stay were allocated between them. Prints what it measured; exits 1 when the memory stayed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "msgserver/allocator.h"

namespace {

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Where each block goes, so that the compiler keeps every allocation and its writes.
void* volatile sink;

void* Touched(std::size_t size) {
  void* p = std::malloc(size);
  if (!p) std::abort();
  std::memset(p, 'r', size);
  sink = p;
  return p;
}

}  // namespace

int main() {
  kelm::msgserver::KeepLargeBlocksMapped();
  constexpr std::size_t kText = (1u << 20) - 16;
  constexpr int kTexts = 48;
  constexpr std::size_t kBetween = 24u << 10;
  constexpr long kMayStayKb = (kTexts * static_cast<long>(kBetween) >> 10) + (4L << 10);
  // A first text that came and went, as on any server that has run a while.
  std::free(Touched(kText));
  const long baseKb = ResidentKb();
  std::vector<void*> texts, kept;
  for (int i = 0; i < kTexts; ++i) {
    texts.push_back(Touched(kText));
    // What else happened meanwhile and stays: a block too large for any hole the program's start
    // left, so it lies after the text.
    kept.push_back(Touched(kBetween));
  }
  const long fullKb = ResidentKb();
  for (void* t : texts) std::free(t);
  const long afterKb = ResidentKb();
  std::printf("allocator: base %ld kB, %d texts of %zu bytes queued %ld kB, freed %ld kB\n", baseKb, kTexts, kText,
              fullKb, afterKb);
  for (void* k : kept) std::free(k);
  if (baseKb < 0 || afterKb - baseKb > kMayStayKb) {
    std::printf("the freed texts' memory stayed with the process (%ld kB over the base, at most %ld kB may)\n",
                afterKb - baseKb, kMayStayKb);
    return 1;
  }
  return 0;
}
