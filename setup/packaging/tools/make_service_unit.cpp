// Writes a service's systemd unit as the package ships it, with the same text the program's own
// -SvcInstall writes, for the machine: no private root, ports or broadcast address.
//   make_service_unit NAME DISPLAY_NAME PROGRAM OUT
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/service/service_control.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_service_unit NAME DISPLAY_NAME PROGRAM OUT\n");
    return 2;
  }
  for (const char* var : {"KELM_ROOT", "KELM_PORT_BASE", "KELM_BROADCAST"}) ::unsetenv(var);
  std::ofstream out(argv[4]);
  out << plat::service::unitText({argv[1], argv[2], argv[3]});
  if (!out) {
    std::fprintf(stderr, "make_service_unit: cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}
