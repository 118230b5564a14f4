/*
 * Wraps the agent's VerifyScheduleValue for the console. Set, Parse and Format go to that value
 * and its text functions. Each getter copies one field through its pointer, skips a null pointer
 * and answers 1.
 */
#include "console/core/verify_schedule.h"

#include <climits>

namespace kelm::console {

int CVerifySchedule::Set(int type, int first, int second, int third) { return v_.Set(type, first, second, third); }

int CVerifySchedule::SetEnabled(int flag) {
  v_.SetEnabled(flag);
  return v_.enabled;
}

int CVerifySchedule::Parse(std::string_view text) {
  // Any outcome other than Read disables the value and answers 0, so Format then gives "0".
  if (ParseVerifySchedule(text, v_) == ScheduleParse::Read) return 1;
  v_.Disable();
  return 0;
}

std::string CVerifySchedule::Format() { return v_.Format(); }

int CVerifySchedule::GetType(int* type) const {
  if (type) *type = v_.type;
  return 1;
}

int CVerifySchedule::GetTime(std::uint8_t* hour, std::uint8_t* minute) const {
  if (hour) *hour = v_.hour;
  if (minute) *minute = v_.minute;
  return 1;
}

int CVerifySchedule::GetShortValue(std::uint16_t* value) const {
  if (value) *value = v_.day;
  return 1;
}

int CVerifySchedule::GetIntValue(int* value) const {
  // A count above INT_MAX is capped before the cast, so it reads as 2147483647.
  if (value) *value = static_cast<int>(v_.count > INT_MAX ? INT_MAX : v_.count);
  return 1;
}

}  // namespace kelm::console
