/*
 * Reads and writes the verify schedule's '@'-separated text. ParseVerifySchedule splits the text
 * with Fields, reads each field with LeadingDecimal, decides from the type field how many fields
 * it needs, and fills a fresh value through Set, copying it into the caller's value only when Set
 * accepts it. Set, SetEnabled and Format each turn a value off when it is enabled but has no type
 * from kDaily to kEveryHours. Format writes the same layout the parser reads.
 */
#include "message/verify_schedule_text.h"

#include <cstdio>
#include <limits>
#include <vector>

namespace kelm {
namespace {

// The decimal value at the start of a field as the C library reads it (blanks, a sign, digits;
// anything else ends it, nothing gives 0), held within 32 bits instead of overflowing.
std::int32_t LeadingDecimal(std::string_view field) {
  // Skips spaces and '\t' through '\r', the C locale's white space, then takes an optional sign.
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  std::int64_t value = 0;
  // 2^31, the magnitude of INT32_MIN: clamping at it keeps the 64-bit sum from overflowing on a
  // long run of digits, so "-99999999999" gives INT32_MIN and "99999999999" gives INT32_MAX.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    value = value * 10 + (field[i] - '0');
    if (value > kLimit) value = kLimit;
  }
  // value is at most 2^31 here, so its negation fits in 32 bits.
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value >= kLimit ? kLimit - 1 : value);
}

// Splits at each '@' and drops nothing: "1@@5" gives "1", "" and "5", and text without '@', the
// empty text included, gives one field.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find('@', start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

}  // namespace

// On success only type and the fields it uses change; enabled is left for the caller. Out of
// range, e.g. a weekly day of 7 or a monthly day of 0, turns the value off and returns 0.
int VerifyScheduleValue::Set(std::int32_t t, std::int64_t first, std::int64_t second, std::int64_t third) {
  switch (t) {
    case kDaily:
      if (first < 0 || first > 23 || second < 0 || second > 59) break;
      type = t;
      hour = static_cast<std::uint8_t>(first);
      minute = static_cast<std::uint8_t>(second);
      return 1;
    case kWeekly:
    case kMonthly:
      if ((t == kWeekly ? first < 0 || first > 6 : first < 1 || first > 31) || second < 0 || second > 23 ||
          third < 0 || third > 59)
        break;
      type = t;
      day = static_cast<std::uint16_t>(first);
      hour = static_cast<std::uint8_t>(second);
      minute = static_cast<std::uint8_t>(third);
      return 1;
    case kEveryMinutes:
    case kEveryHours:
      // A count of 0 or less is accepted but turns the schedule off.
      if (first <= 0) {
        Disable();
        return 1;
      }
      type = t;
      count = first;
      return 1;
    default:
      break;
  }
  Disable();
  return 0;
}

void VerifyScheduleValue::SetEnabled(std::int32_t flag) {
  enabled = flag;
  // Turning on a value without a valid type turns it off instead.
  if (enabled != 0 && (type < kDaily || type > kEveryHours)) Disable();
}

std::string VerifyScheduleValue::Format() {
  if (enabled != 0 && (type < kDaily || type > kEveryHours)) Disable();
  // Five 32-bit values at up to 11 characters each plus four '@' take 59 bytes, and the count form
  // at most 44, so 96 holds any output.
  char buf[96];
  if (enabled == 0) {
    std::snprintf(buf, sizeof buf, "%d", enabled);
  } else if (type == kDaily) {
    std::snprintf(buf, sizeof buf, "%d@%d@%d@%d", enabled, type, hour, minute);
  } else if (type == kWeekly || type == kMonthly) {
    std::snprintf(buf, sizeof buf, "%d@%d@%d@%d@%d", enabled, type, day, hour, minute);
  } else {
    std::snprintf(buf, sizeof buf, "%d@%d@%lld", enabled, type, static_cast<long long>(count));
  }
  return buf;
}

ScheduleParse ParseVerifySchedule(std::string_view text, VerifyScheduleValue& value) {
  const auto f = Fields(text);
  // No '@': the whole text is only the enabled flag, and the type already held is kept, so "1"
  // turns on only a value that already has a type.
  if (f.size() == 1) {
    value.SetEnabled(LeadingDecimal(text));
    return ScheduleParse::Read;
  }
  const std::int32_t enabled = LeadingDecimal(f[0]);
  // Off keeps the previous type and times.
  if (enabled == 0) {
    value.SetEnabled(0);
    return ScheduleParse::Read;
  }
  const std::int32_t type = LeadingDecimal(f[1]);
  std::size_t need = 0;
  if (type == VerifyScheduleValue::kDaily) need = 4;
  if (type == VerifyScheduleValue::kWeekly || type == VerifyScheduleValue::kMonthly) need = 5;
  if (type == VerifyScheduleValue::kEveryMinutes || type == VerifyScheduleValue::kEveryHours) need = 3;
  // Another type, or a field missing, reads as "off"; a field present but empty is 0.
  if (need == 0 || f.size() < need) {
    // E.g. "1@1@5", daily without a minute field, has 3 of the 4 fields it needs and lands here.
    value.Disable();
    return ScheduleParse::Read;
  }
  // Built apart so that an out-of-range value leaves the caller's value untouched.
  VerifyScheduleValue next;
  int accepted = 0;
  if (need == 4) accepted = next.Set(type, LeadingDecimal(f[2]), LeadingDecimal(f[3]));
  if (need == 5) accepted = next.Set(type, LeadingDecimal(f[2]), LeadingDecimal(f[3]), LeadingDecimal(f[4]));
  if (need == 3) accepted = next.Set(type, LeadingDecimal(f[2]));
  if (!accepted) return ScheduleParse::OutOfRange;
  // A count of 0 or less left next without a type, so "1@4@0" reads as off; otherwise the parsed
  // enabled value, whatever non-zero number it is, is kept.
  next.SetEnabled(next.type == VerifyScheduleValue::kNone ? 0 : enabled);
  value = next;
  return ScheduleParse::Read;
}

}  // namespace kelm
