// Writes a service's systemd unit as the package ships it, with the same text the program's own
// -SvcInstall writes, for the machine: no private root, ports or broadcast address.
//   make_service_unit NAME DISPLAY_NAME PROGRAM devices|network OUT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/service/service_control.h"

int main(int argc, char** argv) {
  const std::string sandbox = argc == 6 ? argv[4] : "";
  if (sandbox != "devices" && sandbox != "network") {
    std::fprintf(stderr, "usage: make_service_unit NAME DISPLAY_NAME PROGRAM devices|network OUT\n");
    return 2;
  }
  for (const char* var : {"KELM_ROOT", "KELM_PORT_BASE", "KELM_BROADCAST"}) ::unsetenv(var);
  std::ofstream out(argv[5]);
  out << plat::service::unitText({argv[1], argv[2], argv[3],
                                  sandbox == "devices" ? plat::service::Sandbox::kDevices
                                                       : plat::service::Sandbox::kNetwork});
  if (!out) {
    std::fprintf(stderr, "make_service_unit: cannot write %s\n", argv[5]);
    return 1;
  }
  return 0;
}
