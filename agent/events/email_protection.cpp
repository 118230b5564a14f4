/*
 * Rate-limits events by code, keeping in a profile the '@'-separated list of codes seen and the
 * time the next one may pass. CheckEmailProtection adds an unlisted code, stores the next allowed
 * time and lets the event pass. A listed code passes only once the stored time has run out, which
 * also starts a new interval. Times are kept as local wall time "year@month@day@hour@minute",
 * written by formatWallTime and read back by parseWallTime. Two remembered texts let event 527
 * pass whenever its text differs from both.
 */
#include "agent/events/email_protection.h"

#include <ctime>

#include "agent/events/event_record.h"
#include "platform/base/format.h"

namespace kelm::events {
namespace {

// Matches whole items only: code 5 is not found in "15@25".
bool listsCode(std::string_view list, std::int32_t code) {
  const std::string want = std::to_string(code);
  for (std::string_view item : splitAt(list))
    if (item == want) return true;
  return false;
}

}  // namespace

std::string EmailProtection::formatWallTime(std::int64_t instant) {
  const auto t = static_cast<std::time_t>(instant);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return {};
  // Seconds are dropped, so a stored time is the start of its minute.
  return plat::format("%d@%d@%d@%d@%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::optional<std::int64_t> EmailProtection::parseWallTime(std::string_view text) {
  const auto f = splitAt(text);
  // Needs exactly five all-decimal fields. With tm_isdst -1, mktime lets the local zone decide
  // daylight saving.
  if (f.size() != 5) return std::nullopt;
  for (std::string_view s : f)
    if (!isDecimalNumber(s, true)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = leadingDecimal(f[0]) - 1900;
  tm.tm_mon = leadingDecimal(f[1]) - 1;
  tm.tm_mday = leadingDecimal(f[2]);
  tm.tm_hour = leadingDecimal(f[3]);
  tm.tm_min = leadingDecimal(f[4]);
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

// "NONE" marks an empty slot for the 527 texts.
void EmailProtection::forget() { remembered_[0] = remembered_[1] = "NONE"; }

void EmailProtection::reset() {
  (void)profile_.writeString(kProtectionSection, kRepeatedEventKey, "");
  (void)profile_.writeString(kProtectionSection, kNextActivateTimeKey, "");
  forget();
}

void EmailProtection::Uncount(std::int32_t code) {
  const std::string repeated = profile_.getString(kProtectionSection, kRepeatedEventKey);
  if (!listsCode(repeated, code)) return;
  const std::string drop = std::to_string(code);
  std::string kept;
  // Rebuilds the list without any copy of the code, keeping the rest in order: dropping 7 from
  // "3@7@9" leaves "3@9".
  for (std::string_view item : splitAt(repeated)) {
    if (item == drop) continue;
    if (!kept.empty()) kept += '@';
    kept += item;
  }
  (void)profile_.writeString(kProtectionSection, kRepeatedEventKey, kept);
}

bool EmailProtection::CheckEmailProtection(std::int32_t code, std::string_view text) {
  if (profile_.getInt(kProtectionSection, kProtectionEnableKey, 1) == 0) {
    // With protection off everything passes, and the remembered texts are cleared.
    forget();
    return true;
  }
  int hours = profile_.getInt(kProtectionSection, kActivateIntervalKey, 0);
  // A missing or non-positive interval becomes one hour and is written back.
  if (hours <= 0) {
    hours = 1;
    (void)profile_.writeInt(kProtectionSection, kActivateIntervalKey, hours);
  }
  const std::int64_t now = clock_.wallSeconds();
  // Computed every time, but stored only on the branches that start a new interval.
  const std::string next = formatWallTime(now + std::int64_t{hours} * 3600);
  const auto storeNext = [&] { (void)profile_.writeString(kProtectionSection, kNextActivateTimeKey, next); };

  bool pass = true;
  const std::string repeated = profile_.getString(kProtectionSection, kRepeatedEventKey);
  if (repeated.empty()) {
    (void)profile_.writeString(kProtectionSection, kRepeatedEventKey, std::to_string(code));
    storeNext();
  } else if (!listsCode(repeated, code)) {
    (void)profile_.writeString(kProtectionSection, kRepeatedEventKey, repeated + "@" + std::to_string(code));
    storeNext();
  } else {
    const auto stored = parseWallTime(profile_.getString(kProtectionSection, kNextActivateTimeKey));
    // An unreadable stored time starts a new interval and passes. Otherwise the stored time is
    // compared with now rounded down to the minute (the double modulo floors negative times too):
    // 10:05 stored against 10:05:40 still blocks.
    if (!stored) {
      storeNext();
    } else if (*stored >= now - ((now % 60) + 60) % 60) {
      // The interval has not run out yet (compared to the minute, as the stored time is).
      pass = false;
    } else {
      // The interval has run out: the remembered texts are cleared, a new interval starts and the
      // event passes.
      forget();
      storeNext();
    }
  }

  // Event 527 carries different news in its text: a text not seen lately always passes.
  if (code == 527 && text != remembered_[0] && text != remembered_[1]) {
    // A new 527 text overrides a block and fills the first free slot. With both slots full it
    // still passes but is not remembered.
    pass = true;
    if (remembered_[0] == "NONE")
      remembered_[0] = std::string(text);
    else if (remembered_[1] == "NONE")
      remembered_[1] = std::string(text);
  }
  return pass;
}

}  // namespace kelm::events
