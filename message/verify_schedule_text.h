#pragma once
// The verify schedule's value and its text form, as the agent keeps it and the console's settings
// page reads and writes it: "0" when off, else the enabled value, then "@type@hour@minute" (daily),
// "@type@day@hour@minute" (weekly, day 0-6 from Sunday; monthly, day of the month 1-31) or
// "@type@count" (every n minutes or hours). Both sides check the same ranges here, so that what the
// console sends is what the agent accepts.
#include <cstdint>
#include <string>
#include <string_view>

namespace kelm {

struct VerifyScheduleValue {
  enum Type : std::int32_t { kNone = 0, kDaily = 1, kWeekly = 2, kMonthly = 3, kEveryMinutes = 4, kEveryHours = 5 };

  std::int32_t enabled = 0;
  std::int32_t type = kNone;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint16_t day = 0;
  std::int64_t count = 0;

  // Daily: hour 0-23, minute 0-59. Weekly: day 0-6; monthly: day 1-31; then hour and minute. Every n:
  // the count (0 or less turns the schedule off and is accepted). 1 when accepted; 0 (and off) for
  // another type or a value out of range.
  int Set(std::int32_t type, std::int64_t first, std::int64_t second = 0, std::int64_t third = 0);
  // A schedule without a type cannot be on.
  void SetEnabled(std::int32_t flag);
  void Disable() {
    type = kNone;
    enabled = 0;
  }
  std::string Format();
};

enum class ScheduleParse {
  Read,        // the text was understood (one that reads as off included: another type, a field missing)
  OutOfRange,  // a value is out of range: the value given is left as it was
};
ScheduleParse ParseVerifySchedule(std::string_view text, VerifyScheduleValue& value);

}  // namespace kelm
