// pellwick: the RAID message server.
#include <malloc.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "msgserver/pellwick_app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // One descriptor per agent and per console: up to the caps, beyond a low default limit.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
#ifdef __GLIBC__
  // Consoles' request texts of up to 1 MiB come and go: a block that large gets a mapping of its
  // own, returned when it is freed. Left alone, the allocator raises this threshold once the first
  // such block is freed and then keeps every freed one in its heap, so the memory a console's
  // queue took stayed with the server after the console went.
  (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  kelm::msgserver::CPellwickApp app;
  return app.InitInstance(args);
}
