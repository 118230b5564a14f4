/*
 * Turns each event record into its effects. The record is parsed, then mailed when its code is on
 * the mail notice list and mail is set up, forwarded to the notifier when its code is on the
 * report list, and finally appended to its folder's log file and, when the profile switches it on,
 * to the system log. Mail goes through a CMailSender made for each event over the shared settings
 * and the SMTP client owned here. A failed mail comes back later on the loop; the code is then
 * uncounted by protection and the failure is logged as an event of its own in the same folder.
 */
#include "agent/events/event_dispatcher.h"

#include "agent/events/event_words.h"
#include "agent/events/notice_list.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/kernel/module_path.h"
#include "platform/registry/registry.h"

namespace kelm::events {
namespace {

// Profile key in the log-event section; a non-zero value turns the system log on, and it is read
// on every write, so a change applies to the next event.
constexpr std::string_view kNtEventLogKey = "NTEventLog";

}  // namespace

EventDispatcher::EventDispatcher(const plat::reg::Profile& profile, plat::EventLoop* loop, const plat::Clock& clock,
                                 Options options)
    : profile_(profile),
      clock_(clock),
      logRoot_(options.logRoot.empty() ? plat::paths::logDir() : options.logRoot),
      protection_(profile, clock),
      mail_(profile),
      syslog_(std::string(kEventSourceName), plat::service::kFacilityDaemon, clock),
      log_(std::move(options.log)) {
  // Without a loop there is no client, so every mail fails at once and is logged as a mail error.
  if (loop) smtp_ = std::make_unique<SmtpClient>(*loop, clock, options.smtp);
}

EventDispatcher::~EventDispatcher() = default;

std::filesystem::path EventDispatcher::logFileOf(std::string_view folderFullPath) const {
  return eventLogPath(logRoot_, folderFullPath);
}

CEventEntry EventDispatcher::makeEntry(std::string_view record, std::string_view folderFullPath) const {
  CEventEntry e;
  e.folderPath = std::string(folderFullPath);
  e.record = std::string(record);
  e.file = logFileOf(folderFullPath);
  if (auto parsed = parseEventRecord(record)) {
    e.event = std::move(*parsed);
    e.hasRecord = true;
  }
  return e;
}

void EventDispatcher::DispatchEvent(std::string_view record, std::string_view folderFullPath,
                                    std::string_view familyFlag) {
  CEventEntry entry = makeEntry(record, folderFullPath);
  // A record with fewer than three '@' is dropped outright: not mailed, not forwarded and not
  // logged.
  if (!entry.hasRecord) return;
  const EventRecord& ev = entry.event;

  // Protection holds back repeats of what was mailed, so only an event that goes out consults it:
  // events while mail is off, or of codes not on the list, must not keep the first mail after mail
  // is turned on from going out. A mail that fails is taken off again.
  if (noticeListContains(profile_.getString(kLogEventSection, kEmailNoticeKey), ev.code)) {
    // The sender is this event's user of the settings: they are loaded if no other user holds
    // them, so profile edits made between events take effect on the next event.
    CMailSender sender(mail_, smtp_.get());
    // A held-back event gets pass false, which also stops its forwarding below; it is still
    // logged.
    if (sender.mails()) entry.pass = protection_.CheckEmailProtection(ev.code, ev.text);
    if (sender.mails() && entry.pass) {
      sender.setFamilyWord(familyWord(familyFlag));
      const std::string subject = std::string(severityWord(ev.severity)) + "-" + ev.title;
      const std::string body = FormatEventTime(ev.time) + " " + ev.text;
      // The client is a member, so no outcome arrives after the dispatcher has gone.
      sender.SendMail(subject, body, [this, folder = entry.folderPath, code = ev.code](plat::Result<void> sent) {
        if (sent) return;
        // Uncounting first means a repeat after a failed mail is mailed again instead of being
        // held back.
        protection_.Uncount(code);
        mailFailed(folder, sent.message());
      });
    }
  }

  // The record is formatted again, so "523@994730139@testing@AGENTTESTING" is forwarded as
  // "523@994730139@0@@AGENTTESTING".
  if (entry.pass && notify_ && noticeListContains(profile_.getString(kLogEventSection, kReportNoticeKey), ev.code))
    notify_(kForwardedEventCode, entry.folderPath + "@" + formatEventRecord(ev));

  // Logging comes last; with no loop the mail failure has already been logged by now, so its error
  // record comes before the event in the file.
  WriteEventLogFile(entry);
}

void EventDispatcher::mailFailed(const std::string& folderPath, const std::string& error) {
  // Built by hand instead of through DispatchEvent, so a mail failure is not itself mailed,
  // protected or forwarded.
  CEventEntry entry;
  entry.folderPath = folderPath;
  entry.file = logFileOf(folderPath);
  entry.hasRecord = true;
  // Stamped with the clock's wall time at failure, not the event's time, and with severity 1.
  entry.event = EventRecord{kMailErrorCode, static_cast<std::int32_t>(clock_.wallSeconds()), 1,
                            std::string(kMailErrorTitle), error + "."};  // string 1199 "%s."
  entry.record = formatEventRecord(entry.event);
  WriteEventLogFile(entry);
}

int EventDispatcher::WriteEventLogFile(const CEventEntry& entry) {
  // A fresh log file object is made for each write; a failed append is only reported through the
  // optional log callback, and the system-log copy is attempted regardless.
  EventLogFile file(entry.file, clock_);
  const auto appended = file.append(entry.event);
  if (!appended && log_)
    log_("event " + std::to_string(entry.event.code) + " was not written to its log file: " + appended.message());
  WriteNtEventLog(eventMessageId(entry.event.code), entry.event.severity, {entry.event.text});
  return appended.ok() ? 1 : 0;
}

void EventDispatcher::WriteNtEventLog(std::uint32_t messageId, std::int32_t severity,
                                      const std::vector<std::string>& strings) {
  // Off unless the profile holds a non-zero value; the strings are joined with no separator, and
  // the send result is ignored.
  if (profile_.getInt(kLogEventSection, kNtEventLogKey, 0) == 0) return;
  std::string text;
  for (const std::string& s : strings) text += s;
  (void)syslog_.send(eventTypeOf(severity), plat::format("%08X", messageId), text);
}

void EventDispatcher::RegisterAgentEventSource() {
  auto key = plat::reg::Key::create(plat::reg::Hive::LocalMachine, kEventSourceKey);
  if (!key) return;
  const plat::reg::Value values[] = {
      plat::reg::Value::string("EventMessageFile", plat::kernel::modulePath().valueOr({}).string(),
                               plat::reg::Type::ExpandString),
      plat::reg::Value::dword("TypesSupported", 7),
  };
  (void)key->setValues(values);  // best effort: reporting works without the source's description
}

void EventDispatcher::reportServiceStarted() {
  WriteNtEventLog(kServiceStartedId, 3, {std::string(kServiceStartedText)});
}

void EventDispatcher::reportServiceStopped() {
  WriteNtEventLog(kServiceStoppedId, 3, {std::string(kServiceStoppedText)});
}

int EventDispatcher::GetEmailNoticeList(std::string& out) const {
  out = profile_.getString(kLogEventSection, kEmailNoticeKey);
  return 1;
}

int EventDispatcher::GetReportNoticeList(std::string& out) const {
  out = profile_.getString(kLogEventSection, kReportNoticeKey);
  return 1;
}

namespace {

// A list that parseNoticeList refuses is never written, so the stored list keeps its last good
// value; a write failure from the profile is passed through.
plat::Result<void> storeNoticeList(const plat::reg::Profile& profile, std::string_view key, std::string_view text) {
  if (!parseNoticeList(text)) return plat::Error{EINVAL, "not a notice list"};
  return profile.writeString(kLogEventSection, key, text);
}

}  // namespace

plat::Result<void> EventDispatcher::SetEmailNoticeList(std::string_view text) {
  return storeNoticeList(profile_, kEmailNoticeKey, text);
}

plat::Result<void> EventDispatcher::SetReportNoticeList(std::string_view text) {
  return storeNoticeList(profile_, kReportNoticeKey, text);
}

int EventDispatcher::ClearEventLog(std::string_view folderFullPath) {
  // 1 when a log file was removed; a second clear of the same folder returns 0.
  return EventLogFile(logFileOf(folderFullPath), clock_).remove() ? 1 : 0;
}

plat::Result<EventCursor> EventDispatcher::OpenEventCursor(std::string_view folderFullPath, std::int32_t& position,
                                                           std::int32_t& cookie, bool forwards) const {
  return EventCursor::open(logFileOf(folderFullPath), position, cookie, forwards);
}

int EventDispatcher::ReadNextEvent(EventCursor& cursor, std::string& out) {
  EventRecord r;
  if (!cursor.next(r)) return 0;
  out = formatEventRecord(r);
  return 1;
}

void EventDispatcher::CloseEventCursor(EventCursor& cursor, std::int32_t& position, std::int32_t& cookie) {
  cursor.close(position, cookie);
}

}  // namespace kelm::events
