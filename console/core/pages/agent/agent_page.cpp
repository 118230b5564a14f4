/*
 * Implements the agent settings page, the RAID system page and the text helpers they use for
 * notice lists, recipients and addresses. The agent page fills its controls from the shown node's
 * held values and sends the list and schedule reads. Each final reply is matched to the oldest
 * entry in sent_, so final replies must come in the order of the successful Invoke calls. Partial
 * replies fill the notice marks and the schedule unless the user has touched them. The RAID page
 * shows the serial port's state, and after Connect it shows a wait until a single-shot timer
 * reloads the node.
 */
#include "console/core/pages/agent/agent_page.h"

#include <algorithm>
#include <cctype>

#include "console/core/document.h"
#include "console/core/pages/serial/serial_pages.h"
#include "console/core/strings.h"
#include "console/core/verify_schedule.h"
#include "message/message.h"

namespace kelm::console::pages {

namespace {

constexpr int kStrAddressInvalid = 180;
constexpr int kStrDash = 185;
constexpr int kStrScheduleInvalid = 200;
constexpr int kStrProtectionOff = 61204;

// An empty value shows as the dash string.
std::string OrDash(std::string text) { return text.empty() ? std::string(LoadString(kStrDash)) : text; }

// Reads up to nine leading digits, so the value fits an int. The digits must end the text or be
// followed by '@', which is consumed too. For "12@7", out is 12 and text becomes "7"; "12x" or an
// empty text fails and leaves text unchanged.
bool ReadInt(std::string_view& text, int& out) {
  std::size_t i = 0;
  int v = 0;
  while (i < text.size() && i < 9 && std::isdigit(static_cast<unsigned char>(text[i]))) v = v * 10 + (text[i++] - '0');
  if (i == 0 || (i < text.size() && text[i] != '@')) return false;
  out = v;
  // The min covers digits that end the text, where there is no '@' to drop.
  text.remove_prefix(std::min(text.size(), i + 1));
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

// Writes the count of marked events, then '@' and each marked code in table order. With rows 0 and
// 2 marked and codes 5 and 9, the text is "2@5@9"; with none marked it is "0".
std::string NoticeListText(const std::array<bool, kNoticeEvents.size()>& marks) {
  std::string codes;
  int n = 0;
  for (std::size_t i = 0; i < kNoticeEvents.size(); ++i) {
    if (!marks[i]) continue;
    ++n;
    codes += '@';
    codes += std::to_string(kNoticeEvents[i].code);
  }
  return std::to_string(n) + codes;
}

// All or nothing. A count above the table size, an unknown code, or a missing or extra field
// leaves marks untouched. Rows not listed come out false.
bool ParseNoticeList(std::string_view text, std::array<bool, kNoticeEvents.size()>& marks) {
  int count = 0;
  if (!ReadInt(text, count) || count > static_cast<int>(kNoticeEvents.size())) return false;
  std::array<bool, kNoticeEvents.size()> out{};
  for (int i = 0; i < count; ++i) {
    int code = 0;
    if (text.empty() || !ReadInt(text, code)) return false;
    const auto it = std::find_if(kNoticeEvents.begin(), kNoticeEvents.end(), [&](auto& e) { return e.code == code; });
    if (it == kNoticeEvents.end()) return false;
    out[static_cast<std::size_t>(it - kNoticeEvents.begin())] = true;
  }
  if (!text.empty()) return false;
  marks = out;
  return true;
}

std::vector<std::string> SplitRecipients(std::string_view list) {
  std::vector<std::string> out;
  std::string part;
  bool quoted = false;
  const auto flush = [&] {
    const std::string_view t = Trim(part);
    if (!t.empty()) out.emplace_back(t);
    part.clear();
  };
  for (char ch : list) {
    if (ch == '"') quoted = !quoted;
    if (ch == ',' && !quoted) {
      flush();
    } else {
      part += ch;
    }
  }
  flush();
  return out;
}

bool MailAddressValid(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) return false;
  const std::size_t open = text.find('<');
  if (open == std::string_view::npos) return false;
  const std::size_t close = text.find('>', open + 1);
  if (close == std::string_view::npos) return false;
  const std::string_view address = Trim(text.substr(open + 1, close - open - 1));
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || address.front() == '.') return false;
  return address.find('.', at + 1) != std::string_view::npos;
}

// One to five ASCII digits, nothing else.
bool TestEventFieldValid(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// --- the agent's settings page ---

AgentSettingsPage::~AgentSettingsPage() { Listen(nullptr); }

// One counter is shared by every page in the process.
int& AgentSettingsPage::TestCounter() {
  static int counter = 0;
  return counter;
}

// Changing node moves the listener and forgets the requests still queued for the old node.
void AgentSettingsPage::Listen(CVirtualFolder* node) {
  if (listening_.get() == node) return;
  if (listening_) listening_->RemoveListener(this);
  listening_ = PeaRef<CVirtualFolder>(node);
  sent_.clear();
  if (node) node->AddListener(this);
}

void AgentSettingsPage::OnShowNode() {
  CVirtualFolder* node = GetFolder();
  Listen(node);
  // When shown_.Again reports a repeat showing of the node, Fill keeps what is being typed and
  // touched.
  Fill(!shown_.Again(node));
}

void AgentSettingsPage::Fill(bool everything) {
  CVirtualFolder* node = GetFolder();
  // A full fill resets the touch flags, the edit fields and all controls, so the marks and the
  // schedule come from the next replies.
  if (everything) {
    touched_ = 0;
    for (auto* v : {&emailId_, &smtpServer_, &testEvent_}) v->Reset();
    interval_.Reset();
    c_ = Controls();
  }
  if (!node) return;
  c_.name = OrDash(node->name());
  c_.version = OrDash(node->GetProperty("FileVersion", ""));
  c_.autoSave = node->GetIntProperty("bAutoSave", 0) != 0;
  // Permissions are rebuilt at each fill: each method the node allows sets its bit, which
  // enables() reads.
  perms_ = 0;
  const struct {
    const char* method;
    std::uint32_t bit;
  } rights[] = {{"SetProperty", kPermSetProperty},
                {"AddReceiptor", kPermAddReceiptor},
                {"DelReceiptor", kPermDelReceiptor},
                {"SetEmailNoticeList", kPermNoticeLists},
                {"SetVerifySchedule", kPermSchedule}};
  for (const auto& r : rights) {
    if (MethodAllowed(node, r.method)) perms_ |= r.bit;
  }
  c_.emailEnable = node->GetIntProperty("bEmailEnable", 0) != 0;
  c_.recipients = SplitRecipients(node->GetProperty("ReceiptorList", ""));
  if (std::find(c_.recipients.begin(), c_.recipients.end(), c_.selectedRecipient) == c_.recipients.end()) {
    c_.selectedRecipient.clear();
  }
  smtpServer_.Load(node->GetProperty("SMTPServer", ""));
  emailId_.Load(node->GetProperty("EmailID", ""));
  c_.ipAddress = node->GetProperty("IPAddress", "");
  c_.ntEventLog = node->GetIntProperty("NTEventLog", 0) != 0;
  interval_.Load(node->GetIntProperty("GetEmailInterval", 1));
  c_.protection = node->GetIntProperty("EmailProtection", 0) != 0;
  testEvent_.Load(std::to_string(node->GetIntProperty("TestEvent", 0)));
  // The lists and the schedule come as partial replies. The node's reload, which a failed read
  // itself brings about, shows the page again: a read that failed is not asked again by that, and
  // one still unanswered is not asked twice.
  if (!everything && readFailed_) return;
  readFailed_ = false;
  for (const char* read : {"GetEmailNoticeList", "GetReportNoticeList", "GetVerifySchedule"}) {
    if (std::none_of(sent_.begin(), sent_.end(), [&](const auto& s) { return s.first == read; })) Send(read, "");
  }
}

void AgentSettingsPage::OnUpdate(int hint, CPea* node) {
  // A value of the shown node changed: the read-only texts and the switches follow it; what is being
  // typed stays.
  if (hint != kHintValuesChanged || !node || node != GetFolder()) return;
  CVirtualFolder* f = GetFolder();
  c_.emailEnable = f->GetIntProperty("bEmailEnable", 0, true) != 0;
  c_.ntEventLog = f->GetIntProperty("NTEventLog", 0, true) != 0;
  c_.protection = f->GetIntProperty("EmailProtection", 0, true) != 0;
  c_.recipients = SplitRecipients(f->GetProperty("ReceiptorList", "", true));
  // A recipient that left the list is no longer the one Delete acts on.
  if (std::find(c_.recipients.begin(), c_.recipients.end(), c_.selectedRecipient) == c_.recipients.end()) {
    c_.selectedRecipient.clear();
  }
  Changed();
}

void AgentSettingsPage::OnSetRefused(int result) {
  // A time-out has its own message; any other refusal is told, and the reload shows the agent's value.
  if (result == kResultTimeOut) return;
  MessageText(document(), "The agent refused the setting: " + FormatResult(result), MsgIcon::Exclamation);
}

// The method is queued in sent_ only when Invoke returns 0, so a failed send never waits for a
// final reply. With no node, or a node out of the tree, E_FAIL is returned and nothing is sent.
int AgentSettingsPage::Send(const char* method, const std::string& args) {
  CVirtualFolder* node = GetFolder();
  if (!node || !NodeInTree()) return plat::E_FAIL;
  const int r = node->Invoke(method, args);
  if (r == 0) sent_.emplace_back(method, args);
  return r;
}

void AgentSettingsPage::OnInvokeReply(int status, const std::string& text) {
  // A final reply names no method, so it is paired with the oldest queued request.
  if (status == kStatusFinal) {
    if (sent_.empty()) return;
    const std::string method = sent_.front().first;
    sent_.pop_front();
    Final(method, ParseResultCode(text));
    return;
  }
  if (status != kStatusPartial) return;
  // A partial reply reads method@number@payload. Only part 0 is used, and text with fewer than two
  // '@' is ignored.
  const std::size_t a = text.find('@');
  const std::size_t b = a == std::string::npos ? a : text.find('@', a + 1);
  if (b == std::string::npos) return;
  const std::string_view method = std::string_view(text).substr(0, a);
  const std::string_view number = std::string_view(text).substr(a + 1, b - a - 1);
  const std::string_view payload = std::string_view(text).substr(b + 1);
  if (number != "0") return;
  if (method == "GetEmailNoticeList" || method == "GetReportNoticeList") {
    if (touched_ & kTNotice) return;  // marks being set are not overwritten
    auto& marks = method == "GetEmailNoticeList" ? c_.email : c_.popup;
    if (ParseNoticeList(payload, marks)) Changed();
  } else if (method == "GetVerifySchedule") {
    if (touched_ & kTSchedule) return;
    ReadSchedule(payload);
    Changed();
  }
}

// An unknown type falls to default, which shows the schedule off with type 0. Daily reads the
// short value but keeps the shown days; weekly and monthly store it as weekday or month day.
void AgentSettingsPage::ReadSchedule(std::string_view payload) {
  CVerifySchedule s;
  s.Parse(payload);
  int type = 0;
  s.GetType(&type);
  c_.scheduleEnabled = s.IsEnabled();
  c_.scheduleType = type;
  std::uint8_t hour = 0, minute = 0;
  std::uint16_t day = 0;
  int count = 0;
  switch (type) {
    case CVerifySchedule::kDaily:
    case CVerifySchedule::kWeekly:
    case CVerifySchedule::kMonthly:
      s.GetTime(&hour, &minute);
      c_.hour = hour;
      c_.minute = minute;
      s.GetShortValue(&day);
      if (type == CVerifySchedule::kWeekly) c_.weekday = day;
      if (type == CVerifySchedule::kMonthly) c_.monthDay = day;
      break;
    case CVerifySchedule::kMinutes:
    case CVerifySchedule::kHours:
      s.GetIntValue(&count);
      (type == CVerifySchedule::kMinutes ? c_.minutes : c_.hours) = count;
      break;
    default:
      c_.scheduleType = 0;
      c_.scheduleEnabled = false;
  }
}

void AgentSettingsPage::Final(const std::string& method, int result) {
  const bool ok = result == kResultFunctional;
  // A failed read sets readFailed_, so the refill after the reload does not send the reads again.
  if (!ok && method.rfind("Get", 0) == 0) readFailed_ = true;
  if (method == "AddReceiptor" || method == "DelReceiptor") {
    if (ok) {
      if (method == "AddReceiptor") {
        c_.newRecipient.clear();
      } else {
        c_.selectedRecipient.clear();
      }
      // On success the field just used is cleared and the node reloaded, so the list is read
      // again.
      if (CVirtualFolder* node = GetFolder()) node->Reload();
    } else if (result == kResultInvalidArgument) {
      Message(document(), kStrAddressInvalid, MsgIcon::Exclamation);
    } else {
      MessageText(document(),
                  method == "AddReceiptor" ? "The agent did not add the recipient (already listed, or not stored)."
                                           : "The agent did not delete the recipient.",
                  MsgIcon::Exclamation);
    }
    Changed();
  } else if (!ok && (method == "SetEmailNoticeList" || method == "SetReportNoticeList" ||
                     method == "SetVerifySchedule")) {
    MessageText(document(), "The agent refused the setting: " + FormatResult(result), MsgIcon::Exclamation);
  }
}

AgentSettingsPage::Enables AgentSettingsPage::enables() const {
  Enables e;
  // Each control needs its permission bit, and the mail controls also need mail on. With only
  // kPermSetProperty and mail off, just the NT event log, mail enable and test event are enabled.
  const bool set = perms_ & kPermSetProperty;
  e.ntEventLog = set;  // this system is never Windows 9x
  e.emailEnable = set;
  e.emailFields = c_.emailEnable && set;
  e.addRecipient = c_.emailEnable && (perms_ & kPermAddReceiptor);
  e.delRecipient = c_.emailEnable && (perms_ & kPermDelReceiptor) && !c_.selectedRecipient.empty();
  e.protection = c_.emailEnable && set;
  e.interval = c_.emailEnable && c_.protection && set;
  e.noticeList = perms_ & kPermNoticeLists;
  e.noticeApply = e.noticeList && (touched_ & kTNotice);
  e.scheduleEnabled = perms_ & kPermSchedule;
  e.scheduleApply = e.scheduleEnabled && (touched_ & kTSchedule);
  e.testEvent = set;
  return e;
}

void AgentSettingsPage::Touch(std::uint32_t t) {
  touched_ |= t;
  Changed();
}

// Stored with SetLocalIntProperty, without the NodeInTree check the other switches make;
// SaveAgentProfile reads it on close.
void AgentSettingsPage::SetAutoSave(bool on) {
  c_.autoSave = on;
  if (CVirtualFolder* node = GetFolder()) node->SetLocalIntProperty("bAutoSave", on ? 1 : 0);
  Changed();
}

void AgentSettingsPage::SetEmailEnable(bool on) {
  c_.emailEnable = on;
  if (CVirtualFolder* node = GetFolder(); node && NodeInTree()) node->SetIntProperty("bEmailEnable", on ? 1 : 0);
  Changed();
}

void AgentSettingsPage::SetNtEventLog(bool on) {
  c_.ntEventLog = on;
  if (CVirtualFolder* node = GetFolder(); node && NodeInTree()) node->SetIntProperty("NTEventLog", on ? 1 : 0);
  Changed();
}

void AgentSettingsPage::SetProtection(bool on) {
  // The folder is held across the modal question, and the shown node is checked again after it,
  // since the user may switch node meanwhile.
  PeaRef<CVirtualFolder> hold(GetFolder());
  if (!hold) return;
  if (!on && c_.protection &&
      Message(document(), kStrProtectionOff, MsgIcon::Question, MsgButtons::OkCancel) != kIdOk) {
    Changed();  // the box shows it on again
    return;
  }
  if (hold.get() != GetFolder() || !NodeInTree()) return;
  c_.protection = on;
  hold->SetIntProperty("EmailProtection", on ? 1 : 0);
  Changed();
}

void AgentSettingsPage::TypeEmailId(const std::string& text) {
  emailId_.Set(text);
  Changed();
}

void AgentSettingsPage::LeaveEmailId() {
  PeaRef<CVirtualFolder> hold(GetFolder());
  if (!hold || !emailId_.touched()) return;
  // An invalid or too long address shows a message and the node's held value comes back. A valid
  // one is set only while the node is in the tree. Either way the field counts as untouched
  // afterwards.
  if (!MailAddressValid(c_.emailId) || c_.emailId.size() > kMailAddressMax) {
    Message(document(), kStrAddressInvalid, MsgIcon::Exclamation);
    if (hold.get() != GetFolder()) return;
    c_.emailId = hold->GetProperty("EmailID", "", true);
  } else if (NodeInTree()) {
    hold->SetProperty("EmailID", c_.emailId);
  }
  emailId_.Reset();
  Changed();
}

void AgentSettingsPage::TypeSmtpServer(const std::string& text) {
  smtpServer_.Set(text);
  Changed();
}

void AgentSettingsPage::SetInterval(int hours) {
  // 0 becomes 1 and 30 becomes 24.
  interval_.Set(std::clamp(hours, 1, 24));
  Changed();
}

void AgentSettingsPage::ApplyServer() {
  CVirtualFolder* node = GetFolder();
  if (!node || !NodeInTree()) return;
  // A too long name stops both settings, the interval too.
  if (c_.smtpServer.size() > kSmtpServerMax) {
    MessageText(document(), "The SMTP server's name can have at most 255 characters.", MsgIcon::Exclamation);
    return;
  }
  node->SetProperty("SMTPServer", c_.smtpServer);
  node->SetIntProperty("GetEmailInterval", c_.interval);
  smtpServer_.Reset();
  interval_.Reset();
  c_.smtpServer = node->GetProperty("SMTPServer", "", true);
  Changed();
}

void AgentSettingsPage::TypeNewRecipient(const std::string& text) {
  c_.newRecipient = text;
  Changed();
}

void AgentSettingsPage::AddRecipient() {
  if (!MailAddressValid(c_.newRecipient) || c_.newRecipient.size() > kMailAddressMax) {
    Message(document(), kStrAddressInvalid, MsgIcon::Exclamation);
    return;  // the typed text stays to be mended
  }
  if (Send("AddReceiptor", c_.newRecipient) != 0) ConnectionError(document());
  Changed();
}

void AgentSettingsPage::SelectRecipient(const std::string& text) {
  c_.selectedRecipient = text;
  Changed();
}

void AgentSettingsPage::DeleteRecipient() {
  if (c_.selectedRecipient.empty()) return;
  if (Send("DelReceiptor", c_.selectedRecipient) != 0) ConnectionError(document());
  Changed();
}

void AgentSettingsPage::SetEmailMark(std::size_t row, bool on) {
  if (row >= c_.email.size()) return;
  c_.email[row] = on;
  Touch(kTNotice);
}

void AgentSettingsPage::SetPopupMark(std::size_t row, bool on) {
  if (row >= c_.popup.size()) return;
  c_.popup[row] = on;
  Touch(kTNotice);
}

void AgentSettingsPage::SetAllEmail(bool on) {
  c_.allEmail = on;
  Touch(kTNotice);
}

void AgentSettingsPage::SetAllPopup(bool on) {
  c_.allPopup = on;
  Touch(kTNotice);
}

void AgentSettingsPage::ApplyNoticeLists() {
  CVirtualFolder* node = GetFolder();
  if (!node || !(perms_ & kPermNoticeLists)) return;
  // If the first send fails the second is not tried; if the second fails the first is already out.
  // Either way kTNotice stays set, so Apply stays enabled.
  if (Send("SetEmailNoticeList", NoticeListText(c_.email)) != 0 ||
      Send("SetReportNoticeList", NoticeListText(c_.popup)) != 0) {
    ConnectionError(document());
    return;
  }
  touched_ &= ~kTNotice;
  bool reload = false;
  // Each All box sends its own request. If either went out, the node is reloaded; otherwise the
  // lists are asked for again directly.
  if (c_.allEmail) reload |= Send("AllEmailEvent", "") == 0;
  if (c_.allPopup) reload |= Send("AllPopupEvent", "") == 0;
  c_.allEmail = c_.allPopup = false;
  if (reload) {
    readFailed_ = false;  // the reload shows the page again, which reads the new lists
    node->Reload();
  } else {
    Send("GetEmailNoticeList", "");
    Send("GetReportNoticeList", "");
  }
  Changed();
}

void AgentSettingsPage::TypeTestEvent(const std::string& text) {
  testEvent_.Set(text);
  Changed();
}

void AgentSettingsPage::SendTestEvent() {
  CVirtualFolder* node = GetFolder();
  if (!node || !NodeInTree()) return;
  if (!TestEventFieldValid(c_.testEvent)) {
    MessageText(document(), "The test event is an event code of 1 to 5 digits.", MsgIcon::Exclamation);
    return;
  }
  // Code "42" with counter 3 goes out as "42@3", so two tests of the same code differ in value.
  const int n = ++TestCounter();
  node->SetProperty("TestEvent", c_.testEvent + "@" + std::to_string(n));
}

void AgentSettingsPage::SetScheduleType(int type) {
  // The type is kept within 0 to 5.
  c_.scheduleType = std::clamp(type, 0, 5);
  Touch(kTSchedule);
}
void AgentSettingsPage::SetScheduleEnabled(bool on) {
  c_.scheduleEnabled = on;
  Touch(kTSchedule);
}
void AgentSettingsPage::SetScheduleTime(int hour, int minute) {
  c_.hour = hour;
  c_.minute = minute;
  Touch(kTSchedule);
}
void AgentSettingsPage::SetScheduleWeekday(int day) {
  c_.weekday = day;
  Touch(kTSchedule);
}
void AgentSettingsPage::SetScheduleMonthDay(int day) {
  c_.monthDay = day;
  Touch(kTSchedule);
}
void AgentSettingsPage::SetScheduleCount(int count) {
  (c_.scheduleType == CVerifySchedule::kHours ? c_.hours : c_.minutes) = count;
  Touch(kTSchedule);
}

void AgentSettingsPage::ApplySchedule() {
  if (!GetFolder()) return;
  // Without the schedule right the type is taken as 0.
  const int type = (perms_ & kPermSchedule) ? c_.scheduleType : 0;
  CVerifySchedule s;
  switch (type) {
    case CVerifySchedule::kDaily: s.Set(type, c_.hour, c_.minute); break;
    case CVerifySchedule::kWeekly: s.Set(type, c_.weekday, c_.hour, c_.minute); break;
    case CVerifySchedule::kMonthly: s.Set(type, c_.monthDay, c_.hour, c_.minute); break;
    case CVerifySchedule::kMinutes: s.Set(type, c_.minutes); break;
    case CVerifySchedule::kHours: s.Set(type, c_.hours); break;
    default: s.Set(CVerifySchedule::kNone, 0); break;
  }
  const int asked = c_.scheduleEnabled ? 1 : 0;
  // SetEnabled returns the state it took. If that differs from the one asked for, the
  // invalid-schedule message shows and nothing is sent.
  if (s.SetEnabled(asked) != asked) {
    Message(document(), kStrScheduleInvalid, MsgIcon::Exclamation);
    return;
  }
  // "None" goes out too ("0"), so that turning the schedule off reaches the agent.
  if (Send("SetVerifySchedule", s.Format()) != 0) {
    ConnectionError(document());
    return;
  }
  // On success the touch flag is cleared and the schedule read back, so the page shows what the
  // agent stored.
  touched_ &= ~kTSchedule;
  Send("GetVerifySchedule", "");
  Changed();
}

// --- the RAID system page ---

void RaidSystemPage::OnShowNode() {
  // The wait belongs to the node it was started for.
  wait_.stop();
  waitNode_ = PeaRef<CVirtualFolder>();
  ticks_ = 0;
  // Resetting the controls also drops a please-wait status, so Fill reads the port status afresh.
  c_ = Controls();
  Fill();
}

void RaidSystemPage::Fill() {
  CVirtualFolder* node = GetFolder();
  if (!node) return;
  // While the wait text shows, the held port status is not read and both port buttons stay off.
  const bool waiting = c_.portStatus == kPleaseWait;
  c_.type = OrDash(node->GetProperty("Type", ""));
  if (!waiting) c_.portStatus = node->GetProperty("ComportStatus", "");
  c_.version = OrDash(node->GetProperty("FileVersion", ""));
  c_.portControls = c_.type == kSerialType;
  c_.connect = c_.portControls && !waiting && c_.portStatus != "Connected";
  c_.disconnect = c_.portControls && !waiting && c_.portStatus == "Connected";
}

void RaidSystemPage::RefreshPage() {
  if (!GetFolder()) return;
  Fill();
  // Only a serial system reloads, once every kReloadEveryTicks refreshes, and never during the
  // wait.
  if (c_.portControls && ++ticks_ % kReloadEveryTicks == 0 && !waiting()) GetFolder()->Reload();
  Changed();
}

void RaidSystemPage::OnUpdate(int hint, CPea* node) {
  if ((hint == kHintValuesChanged || hint == kHintChildArrived) && node &&
      (node == GetFolder() || node->GetParent() == GetFolder())) {
    Fill();
    Changed();
  }
}

void RaidSystemPage::Wait() {
  waitNode_ = PeaRef<CVirtualFolder>(GetFolder());
  // The timer takes the held node and acts only if it is still shown and in the tree. It clears
  // the wait text so that Fill, after the reload, reads the real port status.
  wait_ = document().loop().singleShot(kConnectWait, [this] {
    PeaRef<CVirtualFolder> node = std::move(waitNode_);
    wait_.stop();
    if (!node || node.get() != GetFolder() || !NodeInTree()) return;
    c_.portStatus.clear();
    node->Reload();
    Fill();
    Changed();
  });
}

void RaidSystemPage::Connect() {
  CVirtualFolder* node = GetFolder();
  if (!node || !NodeInTree() || waiting()) return;
  if (node->Invoke("connectComPort", kPortArgument) != 0) {
    ConnectionError(document());
    return;
  }
  // The status is set before Fill, so Fill sees the wait and turns both buttons off.
  c_.portStatus = kPleaseWait;
  Fill();
  Wait();
  Changed();
}

void RaidSystemPage::Disconnect() {
  CVirtualFolder* node = GetFolder();
  if (!node || !NodeInTree() || waiting()) return;
  if (node->Invoke("disconnectComPort", kPortArgument) != 0) {
    ConnectionError(document());
    return;
  }
  // Disconnect has no wait: the node is reloaded at once.
  node->Reload();
  Changed();
}

}  // namespace kelm::console::pages
