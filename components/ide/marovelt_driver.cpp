/*
 * Talks to the controller driver through SCSI miniport control requests and keeps its own copies
 * of the driver's array, disk and controller tables. Each request opens a fresh handle, either the
 * one Win9x device or the first of the NT SCSI ports whose driver answers a recent enough version,
 * and records the open status that DriverVersionMessage reports. ReadDriverState rereads every
 * table and tells a registered listener which rows changed, while DetectDiskChange and
 * PollActivity are the lighter reads made each poll tick. Rebuild and synchronise requests block
 * while the driver works, so they run on worker threads; activityMutex_ guards the activity table,
 * the task flags and the in-flight handles that Shutdown interrupts. Adapter settings live as
 * "NAME=VALUE;" text in one registry value.
 */
#include "components/ide/marovelt_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "components/framework/version_info.h"
#include "platform/base/paths.h"
#include "platform/registry/registry.h"

namespace tirrow {

namespace {

// Ports 0 to 9 are tried in order, so PortName(0) through PortName(9) are the only NT devices ever
// opened.
constexpr int kNtPorts = 10;
constexpr const char* kWin9xName = "\\\\.\\Quellix";
constexpr const char* kSettingsKey = "SYSTEM\\CurrentControlSet\\Services\\Marovelt\\Parameters\\Device";
// Every adapter setting shares this one string value under kSettingsKey; ReadAdapterSetting and
// WriteAdapterSetting both split it on ';'.
constexpr const char* kSettingsValue = "DriverParameter";
// Both limits bind reading and writing alike: ParseSettings keeps at most 32 entries and cuts
// names and values to 63 characters, and WriteAdapterSetting refuses a 33rd entry and any name
// longer than 63.
constexpr std::size_t kMaxSettingEntries = 32;
constexpr std::size_t kMaxSettingText = 63;
// Ordinary requests answer at once; a driver that stays silent this long is treated as failed.
constexpr std::chrono::milliseconds kRequestTimeout{10000};

// PortName(3), for example, gives the device path "\\.\Scsi3:".
std::string PortName(int port) { return "\\\\.\\Scsi" + std::to_string(port) + ":"; }

// Empty parts still add a separator once the output has text, so {"a", "", "b"} gives "a; ; b".
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// Several failures of one operation as one: the first one's code, every message.
plat::Error Combined(const std::vector<plat::Error>& errors) {
  std::vector<std::string> texts;
  for (const auto& e : errors) texts.push_back(e.message);
  // errors.front() needs at least one error; every caller checks its list is non-empty before
  // calling.
  return plat::Error{errors.front().code, Join(texts)};
}

// Strips trailing blanks and NUL bytes only, so padding from fixed-width identify text goes while
// leading spaces stay.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// "%i": decimal, 0x hexadecimal or 0 octal, with a sign; the longest valid prefix.
bool ParsePercentI(std::string_view text, int* out) {
  // For example "  -0x1F;" gives -31, "017" gives 15, "12abc" gives 12, and "" or "abc" returns
  // false with *out untouched.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  // std::from_chars accepts no "0x" prefix, so the prefix is skipped here and only the base is
  // kept; a lone "0" is read in base 8 and still gives 0.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < text.size() && text[i] == '0') {
    base = 8;
  }
  long long v = 0;
  // A number too large even for long long fails with result_out_of_range and returns false rather
  // than being clamped.
  auto [p, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v, base);
  if (ec != std::errc()) return false;
  v = negative ? -v : v;
  *out = static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
  return true;
}

// One parsed "NAME=VALUE" item, each side already cut to kMaxSettingText characters.
struct SettingEntry {
  std::string name, value;
};

// "NAME=VALUE;" entries; anything malformed is skipped.
std::vector<SettingEntry> ParseSettings(const std::string& text) {
  std::vector<SettingEntry> out;
  std::size_t start = 0;
  // The entry cap counts kept entries, so skipped malformed items do not use up the 32.
  while (start < text.size() && out.size() < kMaxSettingEntries) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string_view item(text.data() + start, end - start);
    std::size_t eq = item.find('=');
    // An item with no '=' or an empty name is skipped, so "A=1;B;=3;C=0x10" gives {A,"1"} and
    // {C,"0x10"}, while "A=" keeps A with an empty value.
    if (eq != std::string_view::npos && eq > 0) {
      out.push_back({std::string(item.substr(0, std::min(eq, kMaxSettingText))),
                     std::string(item.substr(eq + 1, std::min(item.size() - eq - 1, kMaxSettingText)))});
    }
    // Moving past the ';' ends the loop once the last item has been read, whether or not the text
    // ends with ';'.
    start = end + 1;
  }
  return out;
}

}  // namespace

// --- decoding --------------------------------------------------------------------------------------

int IdentifyInfo::ShownCylinders() const {
  // At 16383 cylinders or more the identify cylinder word no longer gives the size, so the count
  // is derived from the 32-bit sector total; zero heads or sectors keep the stored count rather
  // than divide by zero.
  if (cylinders >= 16383 && heads > 0 && sectors > 0) {
    return static_cast<int>(totalSectors / static_cast<std::uint32_t>(heads) / static_cast<std::uint32_t>(sectors));
  }
  return cylinders;
}

// With totalSectors 20000000, 16 heads and 63 sectors, ShownCylinders is 19841 (the division
// rounds down), so the size is 19841 * 16 * 63 * 512 = 10239860736 bytes.
std::uint64_t IdentifyInfo::SizeBytes() const {
  return static_cast<std::uint64_t>(ShownCylinders()) * static_cast<std::uint64_t>(heads) *
         static_cast<std::uint64_t>(sectors) * 512u;
}

// w points at the identify words of one device; word i is read from byte offset 2*i.
IdentifyInfo ParseIdentify(const std::uint8_t* w) {
  auto word = [w](int i) { return Get16(w + 2 * i); };
  IdentifyInfo id;
  id.cylinders = word(1);
  id.heads = word(3);
  id.sectors = word(6);
  // The sector total spans words 60 and 61, low word first.
  id.totalSectors = static_cast<std::uint32_t>(word(60)) | static_cast<std::uint32_t>(word(61)) << 16;
  id.word49 = word(49);
  id.word53 = word(53);
  id.word63 = word(63);
  id.word88 = word(88);
  std::string model;
  // Words 27 to 46 give 40 model characters, and within each word the byte at the odd offset comes
  // first.
  for (int i = 27; i <= 46; ++i) {
    model.push_back(static_cast<char>(w[2 * i + 1]));
    model.push_back(static_cast<char>(w[2 * i]));
  }
  // Only printable text reaches the tree.
  for (char& c : model) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = ' ';
  }
  id.model = TrimRight(model);
  return id;
}

// Unlike IdentifyInfo, the geometry here is taken as stored, with the +1 already applied by
// ParseArrayRecord.
std::uint64_t ArrayInfo::SizeBytes() const {
  return static_cast<std::uint64_t>(cylinders) * static_cast<std::uint64_t>(heads) *
         static_cast<std::uint64_t>(sectors) * 512u;
}

// r points at one kArrayRecordSize record of the array table; slot is its position in that table.
ArrayInfo ParseArrayRecord(int slot, const std::uint8_t* r) {
  ArrayInfo a;
  a.slot = slot;
  a.flags = r[2];
  a.typeCode = r[3];
  a.memberCount = r[4];
  // Cylinders and heads are stored less one, so a heads byte of 15 means 16 heads; sectors is
  // stored as is.
  a.cylinders = Get16(r + 12) + 1;
  a.heads = r[14] + 1;
  a.sectors = r[15];
  a.blockSectors = Get16(r + 28);
  // Eight member entries of 4 bytes each start at byte 32, so member 2 sits at bytes 40 to 43.
  for (int m = 0; m < 8; ++m) {
    const std::uint8_t* e = r + 32 + 4 * m;
    if (e[0] & 0x01) a.present.push_back({m, e[1], e[0]});
    // Members need both bits 0 and 1 of the entry's first byte while present needs only bit 0, so
    // members is always a subset of present.
    if ((e[0] & 0x03) == 0x03) a.members.push_back({m, e[1], e[0]});
  }
  return a;
}

// Maps the record's type code to the number returned, and -1 for any code not listed.
int RaidLevel(int typeCode, int memberCount) {
  switch (typeCode) {
    case 0: return 0;
    // Clearing the low bit of the member count makes 2 and 3 members give 1, and 4 or more give 2.
    case 1: return (memberCount & ~1) < 3 ? 1 : 2;
    case 2: return 4;
    case 6: return 5;
    case 8: return 3;
    default: return -1;
  }
}

// --- opening -----------------------------------------------------------------------------------------

CMaroveltDriver::CMaroveltDriver(plat::EventLoop* loop, DriverPlatform platform) : loop_(loop), platform_(platform) {
  // Without an event loop no workers are made, and StartTask refuses every task.
  if (loop_) {
    taskWorker_ = std::make_unique<plat::BlockingWorker>(*loop_);
    abortWorker_ = std::make_unique<plat::BlockingWorker>(*loop_);
  }
}

CMaroveltDriver::~CMaroveltDriver() { Shutdown(); }

// Called by the destructor as well; a second call finds stopping_ already set, nothing in flight
// and both workers already reset.
void CMaroveltDriver::Shutdown() {
  {
    std::lock_guard lock(activityMutex_);
    stopping_ = true;
    // Each handle RunTask registered is interrupted so that a request blocked in the driver
    // returns.
    for (const auto& [ticket, i] : inFlight_) i.interrupt();
  }
  // Both workers end at once now: their requests were interrupted and no new one opens.
  taskWorker_.reset();
  abortWorker_.reset();
}

// The same buffer is both input and answer, so after a successful call the request's own fields
// hold the driver's reply.
plat::Result<std::size_t> CMaroveltDriver::Send(plat::devio::Handle& handle, CSrbBuffer& request) {
  auto r = plat::devio::ioctl(handle, IOCTL_SCSI_MINIPORT, request.Bytes(), request.Bytes());
  // The failure names the control code read from bytes 16 to 19 of the request buffer.
  if (!r) return plat::prefixed("control code " + std::to_string(Get32(request.Bytes().data() + 16)), r.error());
  return r;
}

namespace {

// The low 16 bits hold the major number and bits 16 to 23 the minor: 0x000B0001 is 1.11 and
// passes, while 0x000A0001 is 1.10 and is too old.
bool VersionTooOld(std::uint32_t v) {
  const unsigned major = v & 0xFFFF;
  const unsigned minor = (v >> 16) & 0xFF;
  return major < 1 || (major == 1 && minor < 11);
}

// Gives the same split as VersionTooOld in decimal, so 0x000B0001 prints "1.11".
std::string VersionText(std::uint32_t v) { return std::to_string(v & 0xFFFF) + "." + std::to_string((v >> 16) & 0xFF); }

}  // namespace

// A return code left at all ones means nothing on this handle answered the version request.
plat::Result<std::uint32_t> CMaroveltDriver::ReadVersion(plat::devio::Handle& handle) {
  CSrbBuffer req(kMpVersion, 0, true);
  if (auto sent = Send(handle, req); !sent) return sent.error();
  const std::uint32_t v = req.ReturnCode();
  if (v == 0xFFFFFFFFu) return plat::Error{ENODEV, "no Marovelt driver answers the version request"};
  return v;
}

// Fills *status for whichever device was checked last, even when the result is an error; forWorker
// only changes the timeout of the handle returned.
plat::Result<plat::devio::Handle> CMaroveltDriver::OpenChecked(std::uint32_t* status, bool forWorker) const {
  *status = kDriverMissing;
  // Checks one opened device: the status it gives, and why it does not pass.
  auto check = [](plat::devio::Handle& h, std::uint32_t* s) -> plat::Result<void> {
    // Each opened handle gets the request timeout before its first request, so a silent device
    // fails the version check instead of hanging the open.
    h.setTimeout(kRequestTimeout);
    auto v = ReadVersion(h);
    *s = !v ? kDriverMissing : VersionTooOld(*v) ? kDriverTooOld : kDriverOk;
    if (!v) return plat::prefixed(h.name(), v.error());
    if (*s == kDriverTooOld)
      return plat::Error{ENODEV, h.name() + ": driver version " + VersionText(*v) + ", 1.11 or later needed"};
    return plat::success();
  };
  // Win9x has the one device name: it is opened and checked once, with no port loop.
  if (platform_ == DriverPlatform::kWin9x) {
    auto h = plat::devio::open(kWin9xName);
    if (!h) return h.error();
    if (auto passed = check(*h, status); !passed) return passed.error();
    // The zero timeout is set only after the version check passed under kRequestTimeout.
    if (forWorker) h->setTimeout(std::chrono::milliseconds(0));
    return h;
  }
  if (platform_ != DriverPlatform::kWinNT) return plat::Error{ENODEV, "no driver on this platform"};
  // Why the ports that exist did not pass; a port nobody serves is no reason worth naming.
  std::vector<plat::Error> reasons;
  // Ports are tried in order and the first one that passes is returned, so later ports are never
  // opened once one passes.
  for (int port = 0; port < kNtPorts; ++port) {
    auto h = plat::devio::open(PortName(port));
    if (!h) {
      // ENOENT is left out of the reasons, so when no port exists at all the message below says no
      // port is served.
      if (h.code() != ENOENT) reasons.push_back(h.error());
      continue;
    }
    std::uint32_t s = kDriverMissing;
    auto passed = check(*h, &s);
    // A port that answers with an old driver is remembered; a later port may still pass.
    if (s == kDriverTooOld || *status != kDriverTooOld) *status = s;
    if (passed) {
      if (forWorker) h->setTimeout(std::chrono::milliseconds(0));  // a rebuild blocks as long as it runs
      return h;
    }
    reasons.push_back(passed.error());
  }
  if (reasons.empty()) return plat::Error{ENODEV, "no Marovelt driver answered: no SCSI port is served"};
  // With port 0 refused by EACCES and port 1 too old, the code is EACCES and the message names
  // both reasons, joined by "; ".
  const plat::Error all = Combined(reasons);
  // An open that was refused (permission, say) is the code worth acting on.
  return plat::Error{all.code, "no Marovelt driver answered: " + all.message};
}

// Every request goes through here, so status_ always describes the most recent open.
plat::Result<plat::devio::Handle> CMaroveltDriver::OpenDriver() {
  std::uint32_t s = kDriverMissing;
  auto h = OpenChecked(&s, false);
  status_ = s;
  return h;
}

// status_ starts as whatever the header sets and changes only on an open, so the message reflects
// the last request made.
std::string CMaroveltDriver::DriverVersionMessage() const {
  if (status_ == kDriverOk) return "No Error";
  if (status_ == kDriverTooOld) return "This version of Dremmoral utility require driver version 1.11 or later.";
  return "Driver not found";
}

// --- full read ---------------------------------------------------------------------------------------

namespace {

// One table request, tried twice: its data once the answer reports the table's whole length.
plat::Result<void> ReadTable(plat::devio::Handle& h, std::uint32_t code, std::size_t size, const char* what,
                             std::uint8_t* into) {
  // On two failures the second attempt's error is the one reported, prefixed by what.
  plat::Error last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    CSrbBuffer req(code, size);
    if (auto sent = CMaroveltDriver::Send(h, req); !sent) {
      last = sent.error();
    } else if (req.Length() != size) {
      last = plat::Error{EPROTO,
                         "the answer reports Length " + std::to_string(req.Length()) + ", not " + std::to_string(size)};
    } else {
      std::copy_n(req.Data(), size, into);
      return plat::success();
    }
  }
  return plat::prefixed(what, last);
}

}  // namespace

// The table is read into a local copy first, so a failed read leaves arrays_ and arrayCount_ as
// they were.
plat::Result<void> CMaroveltDriver::ReadArrayTable(plat::devio::Handle& h) {
  std::array<std::uint8_t, kArrayTableSize> table{};
  if (auto r = ReadTable(h, kMpArrayTable, kArrayTableSize, "array table", table.data()); !r) return r;
  arrays_ = table;
  arrayCount_ = 0;
  // A slot is counted when bit 0 of byte 2 of its record is set, the same test ArraySlot and Array
  // use.
  for (std::size_t s = 0; s < kArraySlots; ++s) arrayCount_ += (arrays_[s * kArrayRecordSize + 2] & 1) ? 1 : 0;
  return plat::success();
}

// Works like ReadArrayTable, but for the disk table; a disk row is in use when bit 0 of its first
// byte is set.
plat::Result<void> CMaroveltDriver::ReadDiskTable(plat::devio::Handle& h) {
  std::array<std::uint8_t, kDiskTableSize> table{};
  if (auto r = ReadTable(h, kMpDiskTable, kDiskTableSize, "disk table", table.data()); !r) return r;
  disks_ = table;
  diskCount_ = 0;
  for (std::size_t d = 0; d < kDiskSlots; ++d) diskCount_ += (disks_[d * kDiskRecordSize] & 1) ? 1 : 0;
  return plat::success();
}

// Appends to controllers_ without clearing it, so callers empty it first; ReadTables and
// DetectDiskChange both do.
plat::Result<void> CMaroveltDriver::ReadControllers(plat::devio::Handle& h) {
  int count = -1;
  plat::Error countError;
  // The count request is tried at most twice and stops as soon as one gives a count.
  for (int attempt = 0; attempt < 2 && count < 0; ++attempt) {
    CSrbBuffer req(kMpControllerCount, 0, true);
    if (auto sent = Send(h, req); !sent) {
      countError = sent.error();
    } else if (req.ReturnCode() == 0xFFFFFFFFu) {
      countError = plat::Error{EPROTO, "the driver left the return code at -1"};
    } else {
      // A driver reporting more controllers than kMaxControllers has only the first
      // kMaxControllers read.
      count = static_cast<int>(std::min<std::uint32_t>(req.ReturnCode(), kMaxControllers));
    }
  }
  if (count < 0) return plat::prefixed("controller count", countError);
  // The count starts at zero here, so after a count was read it equals the number of records
  // accepted, not the number reported.
  controllerCount_ = 0;
  std::vector<plat::Error> failures;
  for (int c = 0; c < count; ++c) {
    const std::string what = "controller " + std::to_string(c) + " record";
    for (int attempt = 0; attempt < 2; ++attempt) {
      CSrbBuffer req(kMpController, kControllerRecordSize);
      // The controller's index goes in the first 4 bytes of the request data.
      Put32(req.Data(), static_cast<std::uint32_t>(c));
      if (auto sent = Send(h, req); !sent) {
        if (attempt == 1) failures.push_back(plat::prefixed(what, sent.error()));
        continue;
      }
      // Only a send failure is retried; an answer with the wrong length ends the attempts for this
      // controller at once.
      if (req.Length() == kControllerRecordSize) {
        controllers_.emplace_back();
        std::copy_n(req.Data(), kControllerRecordSize, controllers_.back().begin());
        ++controllerCount_;
      } else {
        // Not counted, as the driver's interface has it; still worth saying why it is missing.
        failures.push_back(plat::Error{EPROTO, what + ": the answer reports Length " + std::to_string(req.Length()) +
                                                   ", not " + std::to_string(kControllerRecordSize)});
      }
      break;
    }
  }
  // A controller that failed still lets the later ones be read; their failures come back together
  // while the records that did arrive stay.
  if (!failures.empty()) return Combined(failures);
  return plat::success();
}

// True when any array, disk or controller row is marked, which is when ReadDriverState calls the
// listener.
bool TableChanges::Any() const {
  auto any = [](const auto& rows) { return std::find(rows.begin(), rows.end(), true) != rows.end(); };
  return any(arrays) || any(disks) || any(controllers);
}

// Keeps copies of the three tables so that, after the reread, it can tell the listener which rows
// differ.
plat::Result<void> CMaroveltDriver::ReadDriverState() {
  const auto oldArrays = arrays_;
  const auto oldDisks = disks_;
  const auto oldControllers = controllers_;
  auto result = ReadTables();
  // With no listener set the comparison is skipped, and a failed read still returns its error.
  if (!tablesChanged_) return result;
  TableChanges c;
  // ReadTables zeroes every table before reading, so a slot whose read failed compares as zeros
  // and is marked changed if it held data before.
  for (std::size_t s = 0; s < kArraySlots; ++s) {
    c.arrays[s] = !std::equal(oldArrays.begin() + s * kArrayRecordSize, oldArrays.begin() + (s + 1) * kArrayRecordSize,
                              arrays_.begin() + s * kArrayRecordSize);
  }
  for (std::size_t d = 0; d < kDiskSlots; ++d) {
    const auto* before = &oldDisks[d * kDiskRecordSize];
    const auto* after = &disks_[d * kDiskRecordSize];
    c.disks[d] = !std::equal(before, before + kDiskRecordSize, after);
    if (!c.disks[d]) continue;
    // Byte 2 is the disk's global channel, two per controller: a disk that moved from global
    // channel 1 to 3 marks controllers 0 and 1, the old row and the new.
    for (const auto* r : {before, after}) {
      if ((r[0] & 1) && r[2] / 2u < kMaxControllers) c.controllers[r[2] / 2u] = true;
    }
  }
  // A controller is marked when its record appeared, vanished or differs byte for byte.
  for (std::size_t i = 0; i < kMaxControllers; ++i) {
    const bool was = i < oldControllers.size(), is = i < controllers_.size();
    if (was != is || (was && oldControllers[i] != controllers_[i])) c.controllers[i] = true;
  }
  if (c.Any()) {
    auto changed = tablesChanged_;  // the listener may replace itself
    changed(c);
  }
  return result;
}

// Everything is zeroed and each count set to -1 first, so a table that cannot be read reports
// nothing rather than stale rows.
plat::Result<void> CMaroveltDriver::ReadTables() {
  arrays_.fill(0);
  disks_.fill(0);
  controllers_.clear();
  arrayCount_ = controllerCount_ = diskCount_ = -1;
  auto h = OpenDriver();
  if (!h) {
    // Records the missing driver in flags_; the count and lookup methods below return nothing
    // while DriverNotFound reports it.
    flags_ |= kFlagNotFound;
    return h.error();
  }
  flags_ &= static_cast<std::uint8_t>(~kFlagNotFound);
  // Each read goes ahead whatever the one before it came to: what can be read is shown.
  std::vector<plat::Error> failures;
  // The three reads run in the order array, controllers, disks, and a failure in one does not stop
  // the others.
  if (auto r = ReadArrayTable(*h); !r) failures.push_back(r.error());
  if (auto r = ReadControllers(*h); !r) failures.push_back(r.error());
  if (auto r = ReadDiskTable(*h); !r) failures.push_back(r.error());
  if (!failures.empty()) return Combined(failures);
  return plat::success();
}

// --- tables ------------------------------------------------------------------------------------------

int CMaroveltDriver::ArrayCount() const { return DriverNotFound() ? 0 : std::max(arrayCount_, 0); }

// index counts in-use slots only: with slots 0 and 3 in use, index 1 gives slot 3.
int CMaroveltDriver::ArraySlot(int index) const {
  if (index < 0 || index >= ArrayCount()) return -1;
  for (std::size_t s = 0; s < kArraySlots; ++s) {
    // The && makes index count down only on in-use slots, reaching zero at the wanted one.
    if ((arrays_[s * kArrayRecordSize + 2] & 1) && index-- == 0) return static_cast<int>(s);
  }
  return -1;
}

std::optional<ArrayInfo> CMaroveltDriver::Array(int slot) const {
  // An arrayCount_ of -1 marks a failed array read, so no slot is decoded from the zeroed table.
  if (DriverNotFound() || arrayCount_ < 0 || slot < 0 || static_cast<std::size_t>(slot) >= kArraySlots) return std::nullopt;
  const std::uint8_t* r = &arrays_[static_cast<std::size_t>(slot) * kArrayRecordSize];
  if (!(r[2] & 1)) return std::nullopt;
  return ParseArrayRecord(slot, r);
}

int CMaroveltDriver::ControllerCount() const { return DriverNotFound() ? 0 : std::max(controllerCount_, 0); }

const std::uint8_t* CMaroveltDriver::ControllerRecord(int c) const {
  // Uses ControllerCount, which is 0 when the driver was not found or the controller read failed.
  if (c < 0 || c >= ControllerCount()) return nullptr;
  return controllers_[static_cast<std::size_t>(c)].data();
}

bool CMaroveltDriver::DevicePresent(int controller, int channel, int device) const {
  const std::uint8_t* r = ControllerRecord(controller);
  if (!r || channel < 0 || channel > 1 || device < 0 || device > 1) return false;
  // One presence byte per device from offset 764: channel 1, device 1 reads byte 767.
  return r[764 + channel * 2 + device] != 0;
}

std::optional<IdentifyInfo> CMaroveltDriver::Identify(int controller, int channel, int device) const {
  const std::uint8_t* r = ControllerRecord(controller);
  if (!r || channel < 0 || channel > 1 || device < 0 || device > 1) return std::nullopt;
  // Each device has its identify words at 52 + (channel*2 + device) * 178 in the controller
  // record; channel 1, device 0 starts at byte 408.
  return ParseIdentify(r + 52 + (channel * 2 + device) * 178);
}

int CMaroveltDriver::DiskCount() const { return DriverNotFound() ? 0 : std::max(diskCount_, 0); }

std::optional<DiskRecord> CMaroveltDriver::Disk(int diskIndex) const {
  if (DriverNotFound() || diskCount_ < 0) return std::nullopt;
  // The unsigned cast turns a negative index into a large one, so one test rejects both ends.
  if (static_cast<unsigned>(diskIndex) >= kDiskSlots) return std::nullopt;
  const std::uint8_t* r = &disks_[static_cast<std::size_t>(diskIndex) * kDiskRecordSize];
  // The record is cut down to the first byte, the global channel from byte 2 and bit 0 of byte 3
  // as the device.
  return DiskRecord{r[0], r[2], r[3] & 1};
}

// Walks every disk slot and returns the first in-use row with this channel and device, or -1 when
// none matches.
int CMaroveltDriver::FindDisk(int controller, int channel, int device) const {
  for (int d = 0; d < static_cast<int>(kDiskSlots); ++d) {
    auto r = Disk(d);
    // The global channel is controller * 2 + channel, so controller 1, channel 0 matches global
    // channel 2.
    if (r && r->InUse() && r->globalChannel == controller * 2 + channel && r->device == device) return d;
  }
  return -1;
}

std::string CMaroveltDriver::DiskDisplayName(int diskIndex) const {
  auto r = Disk(diskIndex);
  if (!r) return "Unknown";
  std::string model;
  // The global channel splits back into controller and channel; without identify data the model
  // stays empty.
  if (auto id = Identify(r->globalChannel / 2, r->globalChannel % 2, r->device)) model = id->model;
  char buf[160];
  // Global channel 2, device 1 shows as "MODEL (Channel 3, Slave)"; text beyond 159 characters is
  // cut by snprintf.
  std::snprintf(buf, sizeof buf, "%s (%s %d, %s)", model.c_str(), "Channel", r->globalChannel + 1,
                r->device ? "Slave" : "Master");
  return buf;
}

// --- settings requests -------------------------------------------------------------------------------

plat::Result<int> CMaroveltDriver::ReadReturnByte(std::uint32_t code) {
  // Opens the driver for this one request, and any open failure is returned as is.
  auto h = OpenDriver();
  if (!h) return h.error();
  CSrbBuffer req(code, 0, true);
  if (auto sent = Send(*h, req); !sent) return sent.error();
  if (req.ReturnCode() == 0xFFFFFFFFu) {
    return plat::Error{EPROTO, "control code " + std::to_string(code) + ": the driver left the return code at -1"};
  }
  // Only the low byte of the return code is the answer.
  return static_cast<int>(req.ReturnCode() & 0xFF);
}

namespace {

// A setting request's answer: the driver takes the value with return code 0.
plat::Result<void> SettingAnswer(const CSrbBuffer& req) {
  // Any return code other than 0 or all ones is reported as kTaskRefused with its number.
  const std::uint32_t rc = req.ReturnCode();
  if (rc == 0) return plat::success();
  if (rc == 0xFFFFFFFFu) {
    return plat::Error{EPROTO, "control code " + std::to_string(req.ControlCode()) + ": the driver left the return code at -1"};
  }
  return plat::Error{kTaskRefused, "return code " + std::to_string(rc)};
}

}  // namespace

plat::Result<void> CMaroveltDriver::SendByte(std::uint32_t code, int value) {
  // The value travels as a single byte, so anything outside 0 to 255 is refused before the driver
  // is opened.
  if (value < 0 || value > 255) return plat::Error{EINVAL, std::to_string(value) + " does not fit the request's byte"};
  auto h = OpenDriver();
  if (!h) return h.error();
  CSrbBuffer req(code, 4, true);
  req.Data()[0] = static_cast<std::uint8_t>(value);
  if (auto sent = Send(*h, req); !sent) return sent.error();
  return SettingAnswer(req);
}

plat::Result<int> CMaroveltDriver::GetPciThreshold() { return ReadReturnByte(kMpGetPciThreshold); }
plat::Result<void> CMaroveltDriver::SetPciThreshold(int count) { return SendByte(kMpSetPciThreshold, count); }
plat::Result<int> CMaroveltDriver::GetPciMaximum() { return ReadReturnByte(kMpGetPciMaximum); }
plat::Result<void> CMaroveltDriver::SetMaintenanceRate(int rate) { return SendByte(kMpSetMaintenanceRate, rate); }
plat::Result<int> CMaroveltDriver::GetMaintenanceRate() { return ReadReturnByte(kMpGetMaintenanceRate); }

plat::Result<int> CMaroveltDriver::GetSmartEnable() {
  auto h = OpenDriver();
  if (!h) return h.error();
  CSrbBuffer req(kMpGetSmartEnable, 4);
  // The data is seeded with 255 and the return code is not checked, so a driver that writes
  // nothing yields 255.
  Put32(req.Data(), 255);
  if (auto sent = Send(*h, req); !sent) return sent.error();
  return static_cast<int>(Get32(req.Data()));
}

plat::Result<void> CMaroveltDriver::SetSmartEnable(int on) {
  auto h = OpenDriver();
  if (!h) return h.error();
  CSrbBuffer req(kMpSetSmartEnable, 4, true);
  // The whole 32-bit value is sent with no range check, unlike SendByte.
  Put32(req.Data(), static_cast<std::uint32_t>(on));
  if (auto sent = Send(*h, req); !sent) return sent.error();
  return SettingAnswer(req);
}

plat::Result<int> CMaroveltDriver::GetDiskSmart(int controller, int channel, int device) {
  auto h = OpenDriver();
  if (!h) return h.error();
  CSrbBuffer req(kMpDiskSmart, 4);
  req.Data()[0] = static_cast<std::uint8_t>(controller);
  req.Data()[1] = static_cast<std::uint8_t>(channel);
  req.Data()[2] = static_cast<std::uint8_t>(device);
  // Byte 3 is seeded with 255 and read back as the answer, so a driver that leaves it alone gives
  // 255.
  req.Data()[3] = 255;
  if (auto sent = Send(*h, req); !sent) return sent.error();
  return static_cast<int>(req.Data()[3]);
}

plat::Result<HardwareId> CMaroveltDriver::GetHardwareId() {
  auto h = OpenDriver();
  if (!h) return h.error();
  CSrbBuffer req(kMpHardwareId, kHardwareIdSize);
  if (auto sent = Send(*h, req); !sent) return sent.error();
  // The answer's two fields are the 32-bit words at data offsets 0 and 8.
  return HardwareId{Get32(req.Data()), Get32(req.Data() + 8)};
}

plat::Result<int> CMaroveltDriver::EnclosureRequest(int subFunction, int channel, int device) {
  auto h = OpenDriver();
  if (!h) return h.error();
  CSrbBuffer req(kMpEnclosure, kEnclosureRequestSize);
  req.Data()[0] = static_cast<std::uint8_t>(subFunction);
  req.Data()[1] = static_cast<std::uint8_t>(channel);
  req.Data()[2] = static_cast<std::uint8_t>(device);
  auto sent = Send(*h, req);
  if (!sent) return sent.error();
  // The answered byte count must be exactly header plus request data; anything else is an error,
  // not a partial value.
  if (*sent != kSrbHeaderLength + kEnclosureRequestSize) {
    return plat::Error{EPROTO, "enclosure request " + std::to_string(subFunction) + " on channel " +
                                   std::to_string(channel) + ": the answer is " + std::to_string(*sent) +
                                   " bytes, not " + std::to_string(kSrbHeaderLength + kEnclosureRequestSize)};
  }
  // The value is the 32-bit word at data offset 4, after the sub-function, channel and device
  // bytes.
  return static_cast<int>(Get32(req.Data() + 4));
}

EnclosureSensors CMaroveltDriver::ReadEnclosure(int channel) {
  EnclosureSensors e;
  // A request that fails reads -1, as the driver's own failure value.
  auto read = [&](int subFunction) {
    auto v = EnclosureRequest(subFunction, channel, 0);
    if (!v) e.failures.push_back(v.error());
    return v.valueOr(-1);
  };
  e.type = read(0);
  // Only enclosure types 1 and 17 are asked further; any other type, -1 included, returns after
  // the one request with the rest left at their defaults.
  if (e.type != 1 && e.type != 17) return e;
  const int caps = read(5);
  // -1 has every bit set, so without this test a failed capability read would look like every
  // capability.
  if (caps == -1) return e;
  // Bit 8 of the capabilities adds the fan and temperature reads and bit 4 the two power reads, so
  // a capability value of 12 makes five requests in all.
  if (caps & 8) {
    e.fan = read(1);
    e.temperature = read(2);
  }
  if (caps & 4) {
    e.power5 = read(3);
    e.power12 = read(4);
  }
  return e;
}

// --- events ------------------------------------------------------------------------------------------

plat::Result<std::vector<EventRecordBytes>> CMaroveltDriver::ReadDriverEvents() {
  std::vector<EventRecordBytes> out;
  auto h = OpenDriver();
  if (!h) return h.error();
  CSrbBuffer count(kMpEventCount, 4);
  auto counted = Send(*h, count);
  if (!counted) return counted.error();
  if (*counted != kSrbHeaderLength + 4) {
    return plat::Error{EPROTO, "event count: the answer is " + std::to_string(*counted) + " bytes, not " +
                                   std::to_string(kSrbHeaderLength + 4)};
  }
  // At most kMaxEvents records are asked for, whatever count the driver reports; a count of 0
  // returns an empty list without a second request.
  const std::uint32_t n = std::min<std::uint32_t>(Get32(count.Data()), kMaxEvents);
  if (n == 0) return out;
  CSrbBuffer read(kMpReadEvents, kReadEventsSize);
  Put32(read.Data(), n);
  auto returned = Send(*h, read);
  if (!returned) return plat::prefixed("reading " + std::to_string(n) + " queued events", returned.error());
  // Only records the answer really carries are taken.
  const std::size_t carried =
      *returned > kSrbHeaderLength + 4 ? (*returned - kSrbHeaderLength - 4) / kEventRecordSize : 0;
  // With n 3 but an answer that holds header, 4 bytes and two records, only 2 are taken.
  const std::size_t take = std::min<std::size_t>(n, carried);
  for (std::size_t i = 0; i < take; ++i) {
    EventRecordBytes rec;
    // Records follow the 4-byte count at the start of the data.
    std::copy_n(read.Data() + 4 + i * kEventRecordSize, kEventRecordSize, rec.begin());
    out.push_back(rec);
  }
  return out;
}

// --- activity ----------------------------------------------------------------------------------------

ActivityEntry CMaroveltDriver::Activity(int slot) const {
  std::lock_guard lock(activityMutex_);
  // An out-of-range slot reads a default entry instead of throwing.
  if (slot < 0 || static_cast<std::size_t>(slot) >= kArraySlots) return {};
  return activity_[static_cast<std::size_t>(slot)];
}

int CMaroveltDriver::CurrentPercent() const {
  std::lock_guard lock(activityMutex_);
  return currentPercent_;
}

// Returns 0 when no slot changed, 1 when a running task's percent moved or started at 0, and 2
// when a slot's task type changed or the running task ended.
plat::Result<int> CMaroveltDriver::PollActivity() {
  auto h = OpenDriver();
  if (!h) return h.error();
  CSrbBuffer req(kMpActivity, kActivitySize);
  if (auto sent = Send(*h, req); !sent) return sent.error();
  int result = 0;
  std::lock_guard lock(activityMutex_);
  for (std::size_t s = 0; s < kArraySlots; ++s) {
    const std::uint8_t* e = req.Data() + 4 * s;
    // The percent is capped at 100 before it is compared or stored.
    ActivityEntry now{e[0], static_cast<std::uint8_t>(std::min<int>(e[1], 100)), {e[2], e[3]}};
    ActivityEntry& stored = activity_[s];
    if (now == stored) continue;
    // A type change yields 2, which the max below keeps even when the percent also moved.
    if (now.type != stored.type) result = 2;
    const std::uint8_t oldPercent = stored.percent;
    stored.type = now.type;
    stored.percent = now.percent;
    // Types 1 to 3 count as a running task, and the last such slot seen becomes the running slot.
    if (now.type >= 1 && now.type <= 3) {
      runningSlot_ = static_cast<int>(s);
      runningType_ = now.type;
      // A percent of 0 always reports, so a task that has just started shows on the tick it
      // appears: slot 2 going from type 0 to type 1 at 0 percent gives 2, and a later move to 5
      // percent gives 1.
      if (now.percent != oldPercent || now.percent == 0) {
        currentPercent_ = now.percent;
        result = std::max(result, 1);
      }
    } else if (runningSlot_ == static_cast<int>(s)) {
      // taskEnded_ lets StartTask accept a new start before the blocked worker has returned.
      if (flags_.load() & kFlagWorker) taskEnded_ = true;
      runningSlot_ = -1;
      runningType_ = 0;
      currentPercent_ = 0;  // no task runs: its last percent must not hold the every-tick refresh
      result = 2;
    }
    stored = now;
  }
  return result;
}

plat::Result<bool> CMaroveltDriver::DetectDiskChange() {
  // previousDisks_ is taken before the read so it can restore the table when the array read fails
  // below.
  previousDisks_ = disks_;
  const int previousDiskCount = diskCount_;
  auto h = OpenDriver();
  if (!h) return h.error();
  if (auto r = ReadDiskTable(*h); !r) return r.error();
  bool changed = false;
  // Only the first 4 bytes of each disk row count here, unlike ReadDriverState, which compares
  // whole rows.
  for (std::size_t d = 0; d < kDiskSlots && !changed; ++d) {
    changed = !std::equal(disks_.begin() + d * kDiskRecordSize, disks_.begin() + d * kDiskRecordSize + 4,
                          previousDisks_.begin() + d * kDiskRecordSize);
  }
  // The array table is read after the disk table, so a task that ends between the two reads shows
  // only there: a changed array table counts as a change too, or the nodes would keep the old state.
  const auto previousArrays = arrays_;
  if (auto r = ReadArrayTable(*h); !r) {
    // Both tables as they were, so that the next look still sees a disk change this one found.
    disks_ = previousDisks_;
    diskCount_ = previousDiskCount;
    return r.error();
  }
  if (changed) {
    // A disk that changed may be another drive (a replacement in a swap bay): its identify data is
    // in the controller records, read again now so that the nodes refreshed for this change show
    // the drive that is there. When they cannot be read, the records stay as they were.
    auto previousControllers = std::move(controllers_);
    const int previousControllerCount = controllerCount_;
    // The moved-from vector is cleared before ReadControllers appends to it.
    controllers_.clear();
    // New records are kept only when the read succeeded and gave as many records as before;
    // otherwise the old ones and their count come back.
    if (!ReadControllers(*h) || controllers_.size() != previousControllers.size()) {
      controllers_ = std::move(previousControllers);
      controllerCount_ = previousControllerCount;
    }
  }
  // True when a disk row's first bytes or any byte of the array table changed.
  return changed || arrays_ != previousArrays;
}

// --- workers -----------------------------------------------------------------------------------------

plat::Result<void> CMaroveltDriver::StartRebuild(int slot, int member, std::uint32_t argument, TaskDone done) {
  auto a = Array(slot);
  if (!a) return plat::Error{ENOENT, "no array in slot " + std::to_string(slot)};
  // Only type code 1 is rebuilt; any other array is refused before anything is queued.
  if (a->typeCode != 1)
    return plat::Error{EINVAL, "only a mirror is rebuilt (RAID type code " + std::to_string(a->typeCode) + ")"};
  return StartTask(kMpRebuild, slot, member, argument, std::move(done));
}

plat::Result<void> CMaroveltDriver::StartSynchronise(int slot, std::uint32_t argument, TaskDone done) {
  if (!Array(slot)) return plat::Error{ENOENT, "no array in slot " + std::to_string(slot)};
  return StartTask(kMpSynchronise, slot, 0, argument, std::move(done));
}

plat::Result<void> CMaroveltDriver::StartTask(std::uint32_t code, int slot, int member, std::uint32_t argument,
                                              TaskDone done) {
  // Checked before the lock, since without a loop the constructor made no workers.
  if (!loop_) return plat::Error{EINVAL, "no event loop to run the request from"};
  // The abort argument skips the busy check and the flag and counter updates, so it can always
  // stop a running task.
  const bool abort = argument == kTaskAbort;
  {
    std::lock_guard lock(activityMutex_);
    // Once stopping, the workers are gone or going.
    if (stopping_ || !taskWorker_ || !abortWorker_) return plat::Error{ECANCELED, "the driver is being released"};
    if (!abort) {
      // One task at a time: a start waits for nothing and is refused while a task runs. A task the
      // driver has ended (stopped) no longer runs, although its worker may not have returned yet:
      // the nodes already show the array without it, and the start queues behind that worker.
      if ((flags_.load() & kFlagWorker) && !taskEnded_) {
        return plat::Error{EBUSY, (flags_.load() & kFlagSync) ? "a synchronise runs" : "a rebuild runs"};
      }
      taskEnded_ = false;
      // Flags are set and tasks_ counted before the worker runs, so a second start during this one
      // is refused at once.
      ++tasks_;
      flags_ = static_cast<std::uint8_t>((flags_.load() & ~(kFlagRebuild | kFlagSync)) | kFlagWorker |
                                         (code == kMpRebuild ? kFlagRebuild : kFlagSync));
      // slot is not range-checked here; both callers looked it up with Array, which rejects slots
      // outside the table.
      activity_[static_cast<std::size_t>(slot)].type = kActivityRequested;
      currentPercent_ = 0;
    }
  }
  // The abort form goes on a worker of its own: the task it stops blocks the other one.
  auto& worker = abort ? *abortWorker_ : *taskWorker_;
  // RunTask runs on the worker; done receives its outcome, and an empty done is simply not called.
  worker.run(std::function<plat::Result<void>()>(
                 [this, code, slot, member, argument, abort] { return RunTask(code, slot, member, argument, abort); }),
             std::function<void(plat::Result<void>)>([done = std::move(done)](plat::Result<void> outcome) {
               if (done) done(outcome);
             }));
  return plat::success();
}

// A stopped task counts as success like a finished one; all ones means the driver never answered,
// and any other code is refused.
plat::Result<void> TaskAnswer(std::uint32_t returnCode) {
  switch (returnCode) {
    case kTaskDone:
    case kTaskStopped:  // the driver's own event tells of the stop
      return plat::success();
    case 0xFFFFFFFFu:
      return plat::Error{EPROTO, "the driver left the return code at -1"};
    default:
      return plat::Error{kTaskRefused, "return code " + std::to_string(returnCode)};
  }
}

plat::Result<void> CMaroveltDriver::RunTask(std::uint32_t code, int slot, int member, std::uint32_t argument,
                                            bool abort) {
  // The handle is opened with forWorker, so the blocking request has no timeout; a failed open
  // still goes through the bookkeeping below.
  std::uint32_t status = 0;
  auto h = OpenChecked(&status, true);
  // Each run gets its own ticket, so concurrent task and abort runs register separate entries in
  // inFlight_.
  const std::uint64_t ticket = nextTicket_.fetch_add(1);
  plat::Result<void> outcome = h ? plat::success() : plat::Result<void>(h.error());
  if (h) {
    bool go;
    {
      // Registered before the request, so that a shutdown from now on interrupts it.
      std::lock_guard lock(activityMutex_);
      go = !stopping_;
      if (go) inFlight_[ticket] = h->interrupter();
    }
    // Request layout: the slot in the first 4 bytes, the argument at offset 8 and, for a rebuild
    // only, the member as 16 bits at offset 60.
    CSrbBuffer req(code, kTaskRequestSize, true);
    Put32(req.Data(), static_cast<std::uint32_t>(slot));
    Put32(req.Data() + 8, argument);
    if (code == kMpRebuild) Put16(req.Data() + 60, static_cast<std::uint16_t>(member));
    if (!go) {
      outcome = plat::Error{ECANCELED, "the driver is being released"};
    } else if (auto sent = Send(*h, req); !sent) {  // blocks until the driver finishes the task
      outcome = sent.error();
    } else {
      outcome = TaskAnswer(req.ReturnCode());
    }
    // Closed before the ticket is removed, while Shutdown can still reach its interrupter.
    h->close();
    std::lock_guard lock(activityMutex_);
    inFlight_.erase(ticket);
  }
  // An abort changed no counters or flags when it started, so it returns without touching them.
  if (abort) return outcome;
  std::lock_guard lock(activityMutex_);
  // A task queued behind this one keeps the worker's flags.
  if (--tasks_ == 0) {
    flags_ &= static_cast<std::uint8_t>(~(kFlagWorker | (code == kMpRebuild ? kFlagRebuild : kFlagSync)));
    taskEnded_ = false;
  }
  // Resets the slot's stored type, so the next PollActivity compares the driver's entry against
  // this value rather than against the task that ran.
  activity_[static_cast<std::size_t>(slot)].type = kActivityRequested;
  return outcome;
}

// --- registry settings -------------------------------------------------------------------------------

plat::Result<std::optional<int>> CMaroveltDriver::ReadAdapterSetting(const std::string& name) {
  // A key or a text that is not there holds no entry; one that cannot be read is a failure.
  auto key = plat::reg::Key::open(plat::reg::Hive::LocalMachine, kSettingsKey);
  // A missing key reads as no entry, but any other open failure is returned as an error.
  if (!key) {
    if (plat::reg::isNotFound(key)) return std::optional<int>();
    return key.error();
  }
  auto text = key->getString(kSettingsValue);
  if (!text) {
    if (plat::reg::isNotFound(text)) return std::optional<int>();
    return text.error();
  }
  // The first entry with this name wins; ParseSettings cuts names to 63 characters, so a longer
  // name never matches.
  for (const auto& e : ParseSettings(*text)) {
    if (e.name == name) {
      int v = 0;
      if (!ParsePercentI(e.value, &v)) {
        return plat::Error{EINVAL,
                           std::string(kSettingsValue) + " entry " + name + " is no number: \"" + e.value + "\""};
      }
      return std::optional<int>(v);
    }
  }
  return std::optional<int>();
}

plat::Result<void> CMaroveltDriver::WriteAdapterSetting(const std::string& name, int value) {
  // A name holding '=' or ';', empty or over 63 characters could not be read back, so it is
  // refused.
  if (name.empty() || name.size() > kMaxSettingText || name.find_first_of("=;") != std::string::npos) {
    return plat::Error{EINVAL, "\"" + name + "\" cannot be a setting's name"};
  }
  auto key = plat::reg::Key::create(plat::reg::Hive::LocalMachine, kSettingsKey);
  if (!key) return key.error();
  // Only a missing text starts empty: one that cannot be read must not be replaced by this entry
  // alone, which would lose every other setting.
  auto stored = key->getString(kSettingsValue);
  if (!stored && !plat::reg::isNotFound(stored)) return stored.error();
  // Every other entry stays as it is written, whatever its form: the driver and other tools own them.
  std::vector<std::string> items;
  const std::string text = stored.valueOr("");
  // Items are split on ';' and kept verbatim; empty items are dropped, so "A=1;;B=2" becomes two
  // items.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const std::string entry = name + "=" + std::to_string(value);
  // Matches the first item whose text begins with the name followed by '=': writing B=5 to
  // "A=1;;B=2" stores "A=1;B=5;", and writing C=7 stores "A=1;B=2;C=7;".
  auto it = std::find_if(items.begin(), items.end(), [&](const std::string& item) {
    return item.size() > name.size() && item.compare(0, name.size(), name) == 0 && item[name.size()] == '=';
  });
  if (it != items.end()) {
    *it = entry;
  } else {
    // The cap counts every kept item, malformed ones included, and applies only when a new entry
    // would be added.
    if (items.size() >= kMaxSettingEntries) {
      return plat::Error{ENOSPC, std::string(kSettingsValue) + " holds " + std::to_string(kMaxSettingEntries) +
                                     " entries already; " + name + " is not among them"};
    }
    items.push_back(entry);
  }
  std::string out;
  // Every item is written back with a trailing ';', so the stored text always ends with one.
  for (const auto& item : items) out += item + ";";
  return key->setString(kSettingsValue, out);
}

// --- driver file -------------------------------------------------------------------------------------

std::pair<std::string, std::string> CMaroveltDriver::DriverFileVersion() const {
  // The Windows directory's stand-in under the root prefix.
  const auto root = plat::paths::root();
  // An empty root falls back to the fixed directory; otherwise the files are looked for under
  // root/windows.
  const auto windows = root.empty() ? std::filesystem::path("/var/lib/kelm/windows") : root / "windows";
  const auto file = windows /
                    (platform_ == DriverPlatform::kWin9x ? "system/iosubsys/marovelt.mpd" : "system32/drivers/marovelt.sys");
  std::pair<std::string, std::string> out{"UNKNOWN", "UNKNOWN"};
  kelm::fw::CVersionInfo info;
  if (info.Open(file)) {
    // Only string table 0's FileVersion is read; without it, or when the file cannot be opened,
    // "UNKNOWN" stays.
    if (auto v = info.String("FileVersion", 0)) out.first = *v;
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    std::tm tm{};
    char buf[64];
    // The date is the file's modification time in local time, as month/day/year with hours,
    // minutes and seconds; if stat or the formatting fails, "UNKNOWN" stays.
    if (localtime_r(&st.st_mtime, &tm) && std::strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S", &tm)) out.second = buf;
  }
  return out;
}

}  // namespace tirrow
