#include "agent/events/verify_schedule.h"

#include <ctime>

#include "agent/events/event_record.h"
#include "platform/base/format.h"

namespace kelm::events {
namespace {

int daysInMonth(int year, int month) {  // month 0-11, year as in tm (since 1900)
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int y = year + 1900;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return month == 1 && leap ? 29 : kDays[month];
}

// Local wall time back to an instant; the C library decides daylight saving.
std::int64_t instantOf(std::tm tm) {
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// The given day of the month (clamped to its last day) of the month `ahead` months after tm's.
std::tm dayOfMonth(std::tm tm, int day, int ahead) {
  int month = tm.tm_mon + ahead;
  tm.tm_year += month / 12;
  tm.tm_mon = month % 12;
  const int last = daysInMonth(tm.tm_year, tm.tm_mon);
  tm.tm_mday = day < last ? day : last;
  return tm;
}

}  // namespace

int CVerifySchedule::Set(std::int32_t type, std::int64_t first, std::int64_t second, std::int64_t third) {
  return v_.Set(type, first, second, third);
}

std::int32_t CVerifySchedule::SetEnabled(std::int32_t flag) {
  v_.enabled = flag;
  computeNext();
  return v_.enabled;
}

void CVerifySchedule::computeNext() {
  if (v_.enabled == 0) return;
  const std::int64_t now = clock_.wallSeconds();
  switch (v_.type) {
    case kEveryMinutes:
      next_ = now + v_.count * 60;
      return;
    case kEveryHours:
      next_ = now + v_.count * 3600;
      return;
    case kDaily:
    case kWeekly:
    case kMonthly:
      break;
    default:
      disable();
      return;
  }
  const auto t = static_cast<std::time_t>(now);
  std::tm today{};
  if (::localtime_r(&t, &today) == nullptr) {
    disable();
    return;
  }
  today.tm_hour = v_.hour;
  today.tm_min = v_.minute;  // the seconds stay those of now
  const int day = v_.day;
  if (v_.type == kDaily) {
    std::tm tm = today;
    tm.tm_mday += 1;
    next_ = instantOf(tm);
  } else if (v_.type == kWeekly) {
    std::tm tm = today;
    tm.tm_mday += (day - today.tm_wday + 7) % 7;
    next_ = instantOf(tm);
    if (next_ <= now) {
      tm.tm_mday += 7;
      next_ = instantOf(tm);
    }
  } else {
    next_ = instantOf(dayOfMonth(today, day, day < today.tm_mday ? 1 : 0));
    if (next_ <= now) next_ = instantOf(dayOfMonth(today, day, day < today.tm_mday ? 2 : 1));
  }
}

int CVerifySchedule::Parse(std::string_view text) {
  // A value out of range is refused and leaves the schedule as it was.
  VerifyScheduleValue next = v_;
  if (ParseVerifySchedule(text, next) != ScheduleParse::Read) return 0;
  v_ = next;
  SetEnabled(v_.enabled);
  return 1;
}

std::string CVerifySchedule::Format() { return v_.Format(); }

void CVerifySchedule::Tick() {
  if (v_.enabled == 0) {
    ticks_ = 0;
    due_ = 0;
    return;
  }
  due_ = 0;
  if (++ticks_ < 60) return;
  ticks_ = 0;
  if (clock_.wallSeconds() >= next_) {
    due_ = 1;
    computeNext();
  }
}

}  // namespace kelm::events
