/*
 * Runs the message server as a service whose work all happens on one worker thread. OnServiceStart
 * launches WorkerMain and blocks until the worker reports through a promise, where an empty string
 * means ready and any other text is the failure. The worker builds an event loop and reads its
 * caps from the registry and the module's version block. Under a private root it also takes timing
 * from the environment. It then builds and starts the document and runs the loop with a repeating
 * timer that ticks the document. loop_ is shared under mutex_, so StopWorker and SetPaused reach
 * the loop only while it exists.
 */
#include "msgserver/pellwick_app.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>

#include "msgserver/virtual_folder.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/kernel/module_path.h"
#include "platform/kernel/version_block.h"
#include "platform/registry/registry.h"

namespace kelm::msgserver {

using plat::service::EventType;

// Starts from DocOptions' defaults. A cap is replaced only by a registry DWORD that is present and
// nonzero, so MaxAgents=0 keeps the default. A missing key or value is silent, while any other
// read failure is reported through warn and leaves the cap alone.
DocOptions ConfiguredOptions(const std::function<void(const std::string&)>& warn) {
  DocOptions o;
  const auto unreadable = [&](const plat::Error& e) {
    if (warn) warn("a limit is left at its default: " + e.message);
  };
  if (auto key = plat::reg::Key::open(plat::reg::Hive::LocalMachine, kServerKey)) {
    const std::pair<const char*, std::size_t*> caps[] = {
        {"MaxAgents", &o.maxAgents}, {"MaxConsoles", &o.maxConsoles}, {"MaxQueuedRequests", &o.maxQueuedPerFolder}};
    for (const auto& [name, cap] : caps) {
      auto v = key->getDword(name);
      if (v && *v) *cap = *v;
      // Not-found is the normal case on an unconfigured host, so only other failures warn.
      if (!v && !plat::reg::isNotFound(v)) unreadable(v.error());
    }
  } else if (!plat::reg::isNotFound(key)) {
    unreadable(key.error());
  }
  // A failed module path gives an empty path, whose read then fails and leaves fileVersion at its
  // default. Only the first string table is searched, and if FileVersion appears twice there the
  // later one wins.
  if (auto block = plat::kernel::readVersionBlock(plat::kernel::modulePath().valueOr({}))) {
    if (auto info = plat::kernel::decodeVersionBlock(*block); info && !info->tables.empty()) {
      for (const auto& [name, value] : info->tables.front().strings)
        if (name == "FileVersion") o.fileVersion = value;
    }
  }
  return o;
}

// Acts only under a private root. Each variable must be a whole decimal number inside its range,
// or it is reported and ignored. For example "50ms" fails the *end check and "5" is below the
// tick's minimum of 10.
void ApplyTestRootTiming(DocOptions& o, const std::function<void(const std::string&)>& warn) {
  if (plat::paths::root().empty()) return;
  const auto read = [&](const char* name, long min, long max) -> std::optional<long> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    char* end = nullptr;
    // Cleared first so that an ERANGE left by an earlier call is not taken for this conversion's
    // overflow.
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    if (end == v || *end != '\0' || errno != 0 || n < min || n > max) {
      if (warn) warn(plat::format("%s is ignored: not a number from %ld to %ld", name, min, max));
      return std::nullopt;
    }
    return n;
  };
  if (auto ms = read("KELM_PELLWICK_TICK_MS", 10, 1000)) o.tick = std::chrono::milliseconds(*ms);
  // The upper bound is the default time-out, so this setting can only shorten it, and the range
  // also makes the int cast exact.
  if (auto ticks = read("KELM_PELLWICK_FOLDER_TICKS", 1, CVirtualFolder::kBusyTimeoutTicks))
    o.folderTimeoutTicks = static_cast<int>(*ticks);
}

CPellwickApp::CPellwickApp() : CServiceApp({kServiceName, kDisplayName, plat::service::Sandbox::kNetwork}) {}

CPellwickApp::~CPellwickApp() { StopWorker(); }

// Blocks the service start until the worker has either started the document or given up. On
// failure the worker has already returned after setting the promise, so the join is short, and
// specific=1 marks a start failure of this server's own.
std::uint32_t CPellwickApp::OnServiceStart(const std::vector<std::string>&, std::uint32_t& specific) {
  std::promise<std::string> ready;
  auto started = ready.get_future();
  // ready lives on this frame. The worker may hold the reference because get() below waits until
  // the worker has set the value, and the worker never uses it afterwards.
  worker_ = std::thread([this, &ready] { WorkerMain(ready); });
  const std::string failure = started.get();
  if (failure.empty()) {
    started_ = true;
    return 0;
  }
  if (worker_.joinable()) worker_.join();
  RequestStop("the worker did not start: " + failure);
  specific = 1;
  return 1;
}

void CPellwickApp::WorkerMain(std::promise<std::string>& ready) {
  std::unique_ptr<plat::EventLoop> loop;
  std::unique_ptr<CPellwickDoc> doc;
  std::chrono::milliseconds tick{1000};
  try {
    auto made = plat::makeEpollLoop();
    if (!made) {
      ready.set_value("Windows sockets initialization failed. " + made.message());
      return;
    }
    loop = std::move(*made);
    const auto warn = [this](const std::string& text) { Log(EventType::Warning, text); };
    DocOptions o = ConfiguredOptions(warn);
    ApplyTestRootTiming(o, warn);
    tick = o.tick;
    o.loop = loop.get();
    o.log = warn;
    doc = std::make_unique<CPellwickDoc>(std::move(o));
    doc->Close();
    doc->Start();
  } catch (const std::exception& e) {
    // An exception with an empty what() would otherwise read as success, since an empty string
    // means ready.
    ready.set_value(e.what()[0] ? e.what() : "failure");
    return;
  }
  {
    // loop_ is published only once the document has started, so a stop or pause arriving earlier
    // finds no loop and does nothing.
    std::lock_guard<std::mutex> lock(mutex_);
    loop_ = loop.get();
  }
  ready.set_value(std::string());
  std::string died;
  try {
    // Repeats every tick. The captured raw document pointer stays valid because doc is destroyed
    // only after run() returns.
    plat::Timer ticking = loop->timer(tick, true, [this, d = doc.get()] {
      if (!paused_) d->OnTimerTick();
    });
    if (auto ran = loop->run(); !ran) died = ran.message();
  } catch (const std::exception& e) {
    died = e.what();
  }
  {
    // Cleared before the loop is destroyed, so StopWorker and SetPaused cannot reach a loop that
    // is going away.
    std::lock_guard<std::mutex> lock(mutex_);
    loop_ = nullptr;
  }
  // The document goes first because it was given loop.get() and may still use the loop while it
  // closes.
  doc.reset();
  loop.reset();
  // A loop ended by StopWorker's quit leaves died empty. Only an error or an exception asks the
  // service to stop.
  if (!died.empty()) RequestStop("the worker ended: " + died);
}

// The quit is sent under the lock, but the join happens outside it, because the worker takes
// mutex_ to clear loop_ before it can return. Joining while holding the lock would deadlock.
void CPellwickApp::StopWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loop_) loop_->quit();
  }
  if (worker_.joinable()) worker_.join();
}

int CPellwickApp::OnServiceStop() {
  StopWorker();
  return 0;
}

// The flag is changed on the loop's thread, where the timer reads it. With no loop running, the
// request is dropped and 0 is still returned.
int CPellwickApp::SetPaused(bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (loop_) loop_->post([this, paused] { paused_ = paused; });
  return 0;
}

}  // namespace kelm::msgserver
