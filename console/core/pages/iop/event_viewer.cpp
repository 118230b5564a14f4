/*
 * Reads a node's event log in pages through ReadEvent invokes and turns each reply line into a
 * display row. Every sent invoke is queued in sent_; a final status or an echo of the oldest
 * matching entry ends the pending read. The end-of-page record supplies the next start position
 * and the marker passed with the following read. The rows can be exported as padded text columns
 * and written to a file the user picks.
 */
#include "console/core/pages/iop/event_viewer.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "console/core/document.h"
#include "console/core/pages/common/page_support.h"
#include "console/core/strings.h"
#include "message/message.h"
#include "platform/base/atomic_file.h"

namespace kelm::console::pages {

namespace {

constexpr int kStrClearEvents = 195;
constexpr int kStrError = 181;
constexpr std::size_t kColumnCap = 512;

// A whole decimal field of [lo, hi]; nothing else (no sign unless lo < 0, no blanks).
template <typename T>
bool Field(std::string_view s, T lo, T hi, T& out) {
  if (s.empty()) return false;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole field must parse: "12" passes, but "12 " or "+12" fails, and so does any value
  // outside [lo, hi].
  if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Cuts the text at its first '@': the part before, and the rest behind it in text.
std::string_view Cut(std::string_view& text) {
  // For "a@b@c" this returns "a" and leaves "b@c"; with no '@' the whole text is returned and text
  // becomes empty.
  const std::size_t at = text.find('@');
  std::string_view head = text.substr(0, at);
  text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  return head;
}

std::string Column(const std::string& s) { return s.substr(0, kColumnCap); }

}  // namespace

EventRow MakeEventRow(std::string_view record) {
  EventRow row;
  // Records are "code@time@severity@name@description"; the description keeps any further '@'.
  Cut(record);  // the event code is not shown
  const std::string_view time = Cut(record);
  const std::string_view severity = Cut(record);
  row.name = std::string(Cut(record));
  row.description = std::string(record);
  std::int64_t seconds = 0;
  std::tm tm{};
  // A time that is not a plain non-negative number of seconds cannot be converted.
  bool converted = Field<std::int64_t>(time, 0, 0xFFFFFFFFLL, seconds);
  if (converted) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    converted = ::localtime_r(&t, &tm) != nullptr;
  }
  char buf[64];
  if (converted) {
    // Dates come out as month/day/two-digit year, for example 03/07/24.
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
    row.date = buf;
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    row.time = buf;
  } else {
    row.date = "na/na/na";
    row.time = "na:na:na";
  }
  int level = 0;
  if (!Field<int>(severity, 0, 1000000, level)) level = 0;
  // Severities 1 to 3 take the three strings starting at kStrError and images 0 to 2; anything
  // else, including an unparsable severity, takes the fourth string and no image.
  if (level >= 1 && level <= 3) {
    row.level = std::string(LoadString(kStrError + level - 1));
    row.image = level - 1;
  } else {
    row.level = std::string(LoadString(kStrError + 3));
    row.image = -1;
  }
  return row;
}

EventReply ParseEventReply(std::string_view text) {
  EventReply out;
  // Only "ReadEvent@0@<record>" and "ReadEvent@255@256@<position>@<marker>" parse; anything else
  // stays None.
  if (Cut(text) != "ReadEvent") return out;
  const std::string_view kind = Cut(text);
  if (kind == "0") {
    out.kind = EventReply::Record;
    out.row = MakeEventRow(text);
    return out;
  }
  if (kind != "255") return out;
  int tag = 0, position = 0;
  std::int64_t marker = 0;
  if (!Field<int>(Cut(text), 0, 0x7FFFFFFF, tag) || tag != 256) return out;
  if (!Field<int>(Cut(text), 0, 0x7FFFFFFF, position)) return out;
  // The agent writes its 32-bit cookie signed; either reading is the same marker.
  if (!Field<std::int64_t>(text, -0x80000000LL, 0xFFFFFFFFLL, marker)) return out;
  out.kind = EventReply::EndOfPage;
  out.position = position;
  // Both "-1" and "4294967295" pass the range check and become the same 32-bit marker.
  out.marker = static_cast<int>(static_cast<std::uint32_t>(marker));
  return out;
}

std::string EventExportText(const std::vector<EventRow>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const EventRow& r = rows[i];
    if (i) out += '\n';
    // Each column is cut to 512 characters; the first four are padded to 10, 10, 15 and 15
    // characters plus a space, so a longer value pushes the following columns right.
    const std::string c[5] = {Column(r.date), Column(r.time), Column(r.level), Column(r.name), Column(r.description)};
    auto pad = [&](const std::string& s, std::size_t w) {
      out += s;
      if (s.size() < w) out.append(w - s.size(), ' ');
      out += ' ';
    };
    pad(c[0], 10);
    pad(c[1], 10);
    pad(c[2], 15);
    pad(c[3], 15);
    out += c[4];
  }
  return out;
}

bool WriteReplacing(const std::string& path, std::string_view text) {
  // A new file is made as any saved file is (the umask decides); one that exists keeps its mode.
  plat::AtomicWriteOptions o;
  o.modeIfNew = 0666;
  return plat::WriteFileAtomically(path, text, o).ok();
}

std::string EventSaveFailureText(const std::string& fullPath) {
  // Only a path beginning with a drive letter A, in either case, followed by a colon gets the
  // write-protection wording.
  const bool floppy = fullPath.size() >= 2 && (fullPath[0] == 'A' || fullPath[0] == 'a') && fullPath[1] == ':';
  return "Unable to open " + fullPath +
         (floppy ? ", maybe Write Protected, or Disk Full" : ", maybe no Permission, or Disk Full");
}

EventViewerLayout LayoutEventViewer(int width, int height, int buttonWidth, int buttonHeight) {
  EventViewerLayout l;
  l.listWidth = std::max(0, width - 14);
  l.listHeight = std::max(0, height - buttonHeight - 20);
  // At width 1000 the last column gets 685; below 915 it stays at 600. With buttons 100 wide the
  // gap is (1000-500)/6 = 83, so the buttons start at x 83, 266, 449 and so on.
  l.columns[4] = width >= 915 ? width - 315 : 600;
  l.gap = std::max(0, (width - 5 * buttonWidth) / 6);
  l.buttonY = height - 5 - buttonHeight;
  for (int i = 0; i < 5; ++i) l.buttonX[i] = l.gap + i * (buttonWidth + l.gap);
  return l;
}

EventViewer::EventViewer(CDremmoralDoc& doc, CPea* node) : doc_(doc), node_(AsFolder(node)) {
  if (node_) node_->AddListener(this);
}

EventViewer::~EventViewer() {
  if (node_) node_->RemoveListener(this);
}

void EventViewer::Start() {
  clearEnabled_ = node_ && node_->HasMethod("ClearEvent");
  Read(kPageSize);
}

void EventViewer::NextTen() {
  if (!nextEnabled()) return;
  Read(kPageSize);
}

void EventViewer::GetAll() {
  if (pending_) return;
  // Reading everything restarts at position 0 with an empty list, but the marker from the last
  // page is still sent.
  start_ = previousStart_ = 0;
  rows_.clear();
  Read(kAllSize);
}

bool EventViewer::Send(const std::string& method, const std::string& args) {
  if (!node_ || !doc_.IsInTree(node_.get())) return false;
  if (node_->Invoke(method, args) != 0) return false;
  // Entries are queued in send order, which is the order the replies and echoes are matched in.
  sent_.push_back({nextId_++, method == "ReadEvent", false});
  return true;
}

void EventViewer::Read(int size) {
  char args[64];
  std::snprintf(args, sizeof args, "%d@%d@%d", start_, size, marker_);
  // Pending only once the request went out: nothing would ever answer a refused one.
  if (Send("ReadEvent", args)) {
    pending_ = true;
    sawEnd_ = false;
    pendingId_ = sent_.back().id;
  }
  Changed();
}

void EventViewer::ClearEvents() {
  if (pending_ || !clearEnabled_) return;
  PeaRef<CVirtualFolder> keep(node_.get());
  if (Message(doc_, kStrClearEvents, MsgIcon::Question, MsgButtons::OkCancel) != kIdOk) return;
  if (!Send("ClearEvent", "")) return;
  GetAll();
}

void EventViewer::EndPending() {
  if (!pending_) return;
  pending_ = false;
  // A page that ended without its end-of-page record had no log or a stale marker: only a read
  // from the start, with a new marker, can go on.
  if (!sawEnd_) {
    nextEnabled_ = false;
    marker_ = 0;
  }
  Changed();
}

void EventViewer::OnInvokeReply(int status, const std::string& text) {
  if (status == kStatusFinal) {
    // A final status always pops the oldest entry, and it ends the pending read only if that entry
    // was the read.
    if (sent_.empty()) return;
    const Sent s = sent_.front();
    sent_.pop_front();
    if (s.id == pendingId_) EndPending();
    return;
  }
  if (status != kStatusPartial) return;
  const EventReply r = ParseEventReply(text);
  switch (r.kind) {
    case EventReply::Record:
      if (pending_ && rows_.size() < kMaxRows) {
        rows_.push_back(r.row);
        Changed();
      }
      return;
    case EventReply::EndOfPage:
      if (!pending_) return;
      sawEnd_ = true;
      // A position of 0 means the log has no further page, so Next stays disabled.
      if (r.position != 0) {
        previousStart_ = start_;
        start_ = r.position;
        nextEnabled_ = true;
      } else {
        nextEnabled_ = false;
      }
      marker_ = r.marker;
      EndPending();
      return;
    case EventReply::None:
      break;
  }
  // The echo "<result>@<text>@<method>@<args>" of one of our own invokes, in the order sent.
  std::string_view rest = text;
  std::string_view result = Cut(rest);
  int code = 0;
  if (!Field<int>(result, 0, 0x7FFFFFFF, code)) return;
  Cut(rest);
  const std::string_view method = Cut(rest);
  if (method != "ReadEvent" && method != "ClearEvent") return;
  // Only the oldest entry not yet echoed is checked; if its method differs from the echo's, the
  // echo is dropped and nothing is marked.
  for (Sent& s : sent_) {
    if (s.echoed) continue;
    if (s.readEvent != (method == "ReadEvent")) return;
    s.echoed = true;
    if (s.id == pendingId_) EndPending();
    return;
  }
}

bool EventViewer::SaveToFile() {
  const auto path = doc_.ui().PickSaveFile(kEventSaveName, kEventSaveExt, kEventSaveFilter);
  if (!path) return false;
  return SaveTo(*path);
}

bool EventViewer::SaveTo(const std::string& path) {
  if (WriteReplacing(path, EventExportText(rows_))) return true;
  std::error_code ec;
  // When the absolute path cannot be formed, the message shows the path as given.
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  MessageText(doc_, EventSaveFailureText(ec ? path : full.string()), MsgIcon::Exclamation);
  return false;
}

}  // namespace kelm::console::pages
