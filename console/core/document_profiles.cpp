// The document's saved settings: the display, the agents' logon profiles, the start with the
// system, and the stop of the local agent.
#include "agent/crypto/logon_token.h"
#include "console/core/document.h"
#include "platform/kernel/named_objects.h"
#include "platform/registry/registry.h"

namespace kelm::console {

namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunValue = "Velkari Tech.";
constexpr const char* kStopEvent = "ZODUzAve-ServiceStop";

}  // namespace

// ---- profiles and display settings ----

void CDremmoralDoc::LoadDisplay() {
  display_.sysFont = profile_.getInt("Format", "SysFont", 1) != 0;
  if (!display_.sysFont) {
    auto font = profile_.getBinary("Format", "PaneFont");
    if (font && font->size() == 60) {
      display_.paneFont = *font;
    } else {
      display_.sysFont = true;
    }
  }
  display_.sysBkColor = profile_.getInt("Format", "SysBkColor", 1) != 0;
  display_.backgroundColor = static_cast<std::uint32_t>(profile_.getInt("Format", "BackgroundColor", 0xFFFFFF));
  if (display_.backgroundColor == 0) display_.backgroundColor = 0xFFFFFF;
  display_.sysTxtColor = profile_.getInt("Format", "SysTxtColor", 1) != 0;
  if (!display_.sysTxtColor) {
    display_.foregroundColor = static_cast<std::uint32_t>(profile_.getInt("Format", "ForegroundColor", 0));
  }
}

// The console's own look and logons are saved as it closes, with no one left to tell of a failed
// write. Each section is replaced as a whole, so a write that fails keeps what was saved before
// rather than an emptied section; the next start then shows the old look (or asks for the logon).
void CDremmoralDoc::SaveDisplay() {
  using plat::reg::Value;
  std::vector<Value> format{Value::dword("SysFont", display_.sysFont ? 1 : 0)};
  if (!display_.sysFont) format.push_back(Value::binary("PaneFont", display_.paneFont));
  format.push_back(Value::dword("SysBkColor", display_.sysBkColor ? 1 : 0));
  if (!display_.sysBkColor) format.push_back(Value::dword("BackgroundColor", display_.backgroundColor));
  format.push_back(Value::dword("SysTxtColor", display_.sysTxtColor ? 1 : 0));
  if (!display_.sysTxtColor) format.push_back(Value::dword("ForegroundColor", display_.foregroundColor));
  format.push_back(Value::dword("Initialize", static_cast<std::uint32_t>(initialize_)));
  (void)profile_.replaceSection("Format", format);
  RestrictProfileFile();
}

void CDremmoralDoc::SaveAgentProfile(CVirtualFolder* agent) {
  using plat::reg::Value;
  auto it = profileSections_.find(agent);
  const std::string section = it != profileSections_.end() ? it->second : "MessageServer" + agent->GetPath();
  const bool autoSave = agent->GetIntProperty("bAutoSave", 0, true) == 1;
  std::string token = agent->GetProperty("UserProfile", "", true);
  if (!autoSave && !token.empty()) token = NameOnlyToken(crypto::TokenUserName(token));
  std::vector<Value> entries{Value::string("UserProfile", token)};
  if (autoSave) {
    entries.push_back(Value::string("bValidProfile", agent->GetProperty("bValidProfile", "0", true)));
    entries.push_back(Value::string("bAutoSave", "1"));
  }
  (void)profile_.replaceSection(section, entries);
}

void CDremmoralDoc::SaveProfiles() {
  if (!root_) return;
  std::vector<CVirtualFolder*> stack{root_};
  while (!stack.empty()) {
    CVirtualFolder* f = stack.back();
    stack.pop_back();
    if (f->nodeType() == kNodeAgent) SaveAgentProfile(f);
    CPea::Position pos = f->GetFirstChildPosition();
    while (CPea* child = f->GetNextChild(pos)) {
      if (auto* sub = dynamic_cast<CVirtualFolder*>(child)) stack.push_back(sub);
    }
  }
  RestrictProfileFile();
}

void CDremmoralDoc::RestrictProfileFile() const {
  std::error_code ec;
  const auto file = plat::reg::hiveFile(profile_.hive());
  if (std::filesystem::exists(file, ec)) {
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
  }
}

// ---- run on startup and the agent stop ----

bool CDremmoralDoc::IsRunOnStartup() const {
  auto key = plat::reg::Key::open(plat::reg::Hive::LocalMachine, kRunKey);
  return key && key->getValue(kRunValue).ok();
}

bool CDremmoralDoc::WriteRunOnStartup() const {
  auto key = plat::reg::Key::create(plat::reg::Hive::LocalMachine, kRunKey);
  if (!key) return false;
  std::string path = options_.programPath;
  if (path.find(' ') != std::string::npos) path = "\"" + path + "\"";
  return key->setString(kRunValue, path).ok();
}

bool CDremmoralDoc::DeleteRunOnStartup() const {
  auto key = plat::reg::Key::open(plat::reg::Hive::LocalMachine, kRunKey);
  if (!key) return plat::reg::isNotFound(key);
  auto gone = key->deleteValue(kRunValue);
  return gone || plat::reg::isNotFound(gone);
}

void CDremmoralDoc::StopLocalAgent(const std::function<void(int)>& sleeper) {
  if (agentStopped_) return;
  agentStopped_ = true;
  {
    auto event = plat::kernel::NamedEvent::open(kStopEvent);
    if (!event) return;  // nobody made it: no agent to wait for
    (void)event->set();
  }
  if (sleeper) sleeper(3000);
}

}  // namespace kelm::console
