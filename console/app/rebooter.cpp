/*
 * Reboots the machine by asking the login manager over the system bus and, if that fails, by
 * running systemctl. A private root makes every path refuse before either way is tried.
 */
#include "console/app/rebooter.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <memory>

#include "platform/base/paths.h"
#include "platform/base/process.h"

namespace kelm::console::ui {

namespace {

bool UnderPrivateRoot() { return !plat::paths::root().empty(); }

plat::Error Refusal() {
  return plat::Error{EPERM, "not rebooting: KELM_ROOT is set (" + plat::paths::root().string() +
                                "), so this is a demo or a test and the machine is not the console's to restart"};
}

// Each way checks the root again itself: the choice alone must never be what stands between a
// test and the machine.
plat::Result<void> AskLoginManager() {
  if (UnderPrivateRoot()) return Refusal();
  sd_bus* raw = nullptr;
  int r = sd_bus_open_system(&raw);
  if (r < 0) return plat::errnoError("opening the system bus", -r);
  // From here on, the bus is flushed, closed and released on every return path.
  std::unique_ptr<sd_bus, sd_bus* (*)(sd_bus*)> bus(raw, &sd_bus_flush_close_unref);
  // A polkit question may hold the call; it is bounded all the same.
  (void)sd_bus_set_method_call_timeout(bus.get(), 30'000'000);
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The single boolean argument is true, which lets the login manager ask interactively for
  // authorisation.
  r = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "Reboot", &err, &reply, "b", 1);
  // The message is copied first, because sd_bus_error_free releases the string it points to.
  const std::string why = err.message ? err.message : "";
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  if (r < 0) {
    // r holds a negative errno. The bus error's text is used when there is one.
    return why.empty() ? plat::errnoError("asking the login manager to reboot", -r)
                       : plat::Error{-r, "asking the login manager to reboot: " + why};
  }
  return plat::success();
}

plat::Result<void> RunSystemctl() {
  if (UnderPrivateRoot()) return Refusal();
  auto ran = plat::process::Run({"systemctl", "reboot"}, {{}, false, true});
  if (!ran) return ran.error();
  // A nonzero exit is reported as ECANCELED, with the exit code in the message.
  if (ran->exitCode != 0) {
    return plat::Error{ECANCELED, "systemctl reboot ended with " + std::to_string(ran->exitCode)};
  }
  return plat::success();
}

}  // namespace

SystemRebooter::SystemRebooter() : ways_{UnderPrivateRoot, AskLoginManager, RunSystemctl} {}

// The root is checked here before either way runs. If both ways fail, the result keeps systemctl's
// error code and joins the two messages with "; ", login manager first.
plat::Result<void> SystemRebooter::Reboot() {
  if (ways_.privateRoot()) return Refusal();
  auto asked = ways_.loginManager();
  if (asked) return asked;
  auto ran = ways_.systemctl();
  if (ran) return ran;
  return plat::Error{ran.code(), asked.message() + "; " + ran.message()};
}

}  // namespace kelm::console::ui
