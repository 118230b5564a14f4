#pragma once
// The console's copy of the verify schedule's value and its text form, as the agent settings page
// reads and writes it: "0" when off, else the enabled value, the type and its fields joined by
// '@' (daily: hour, minute; weekly and monthly: day, hour, minute; every n minutes or hours: n).
// The console never runs the schedule, so it keeps no next run. The value, its ranges and its text
// form are the agent's own (message/verify_schedule_text.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "message/verify_schedule_text.h"

namespace kelm::console {

class CVerifySchedule {
 public:
  enum Type : int { kNone = 0, kDaily = 1, kWeekly = 2, kMonthly = 3, kMinutes = 4, kHours = 5 };

  // 1 when accepted. Daily: hour 0-23, minute 0-59; weekly (day 0-6) and monthly (day 1-31): day,
  // hour, minute; every n minutes or hours: n (0 turns the schedule off). Another type or a value out
  // of range turns it off and answers 0.
  int Set(int type, int first, int second = 0, int third = 0);
  // The enabled value afterwards: a schedule without a type cannot be on.
  int SetEnabled(int flag);
  // Reads the text form; anything incomplete or unknown leaves the schedule off and answers 1; a value
  // out of range leaves it off and answers 0.
  int Parse(std::string_view text);
  std::string Format();

  // Each writes the value to the caller's variable and answers 1.
  int GetType(int* type) const;
  int GetTime(std::uint8_t* hour, std::uint8_t* minute) const;
  int GetShortValue(std::uint16_t* value) const;
  int GetIntValue(int* value) const;
  bool IsEnabled() const { return v_.enabled != 0; }

 private:
  VerifyScheduleValue v_;
};

}  // namespace kelm::console
