// The console's reading and writing of the verify schedule's text.
#include "console/core/verify_schedule.h"

#include <gtest/gtest.h>

namespace kelm::console {
namespace {

// Each case parses a text, reads the fields back through the getters and checks that Format writes
// the canonical text. A text that cannot be read comes back as "0" with type 0.
TEST(VerifySchedule, TextsReadAndWrittenBack) {
  struct Case {
    const char* text;
    bool enabled;
    int type;
    int hour, minute, day, count;
    const char* formatted;
  };
  // The fields follow the type: daily is hour@minute, weekly and monthly are day@hour@minute, and
  // the every-n types take one count. For example "1@3@31@1@0" is monthly, day 31, at 01:00. The
  // last case's count does not fit an int, and both the getter and Format give 2147483647.
  const Case cases[] = {
      {"1@1@2@30", true, 1, 2, 30, 0, 0, "1@1@2@30"},
      {"1@2@0@22@0", true, 2, 22, 0, 0, 0, "1@2@0@22@0"},
      {"1@3@31@1@0", true, 3, 1, 0, 31, 0, "1@3@31@1@0"},
      {"1@4@90", true, 4, 0, 0, 0, 90, "1@4@90"},
      {"1@5@0", false, 0, 0, 0, 0, 0, "0"},
      {"0", false, 0, 0, 0, 0, 0, "0"},
      {"0@1@2@30", false, 0, 0, 0, 0, 0, "0"},
      {"1", false, 0, 0, 0, 0, 0, "0"},          // on, but with no type
      {"1@4", false, 0, 0, 0, 0, 0, "0"},        // no field after the type
      {"1@1@2", false, 0, 0, 0, 0, 0, "0"},      // daily without its minute
      {"1@2@0@22", false, 0, 0, 0, 0, 0, "0"},   // weekly without its minute
      {"1@9@1@1", false, 0, 0, 0, 0, 0, "0"},    // no such type
      {"1@@2@30", false, 0, 0, 0, 0, 0, "0"},
      {"x@1@2@30", false, 0, 0, 0, 0, 0, "0"},
      {"1@5@99999999999", true, 5, 0, 0, 0, 2147483647, "1@5@2147483647"},
  };
  for (const Case& c : cases) {
    CVerifySchedule s;
    // Parse answers 1 even for the incomplete and unknown texts here. Only the out-of-range texts
    // in the next test answer 0.
    EXPECT_EQ(s.Parse(c.text), 1);
    EXPECT_EQ(s.IsEnabled(), c.enabled) << c.text;
    int type = -1, count = -1;
    // Each sentinel differs from every expected value, so a getter that wrote nothing would fail
    // its check.
    std::uint8_t hour = 99, minute = 99;
    std::uint16_t day = 99;
    EXPECT_EQ(s.GetType(&type), 1);
    EXPECT_EQ(type, c.type) << c.text;
    if (c.enabled) {
      s.GetTime(&hour, &minute);
      s.GetShortValue(&day);
      s.GetIntValue(&count);
      // Only the fields the type uses are compared. The others hold whatever the value keeps.
      if (c.type <= 3) {
        EXPECT_EQ(hour, c.hour) << c.text;
        EXPECT_EQ(minute, c.minute) << c.text;
      }
      if (c.type == 2 || c.type == 3) {
        EXPECT_EQ(day, c.day) << c.text;
      }
      if (c.type >= 4) {
        EXPECT_EQ(count, c.count) << c.text;
      }
    }
    EXPECT_EQ(s.Format(), c.formatted) << c.text;
  }
}

// The console checks the ranges the agent checks: what it would send is what the agent accepts.
TEST(VerifySchedule, ValuesOutOfRangeAreRefusedNotCast) {
  struct Case {
    int type, first, second, third;
    int accepted;
  };
  const Case cases[] = {
      {1, 23, 59, 0, 1}, {1, 24, 0, 0, 0},  {1, 300, 0, 0, 0}, {1, 2, 60, 0, 0}, {1, -1, 0, 0, 0},
      {2, 6, 23, 59, 1}, {2, 7, 1, 0, 0},   {3, 1, 0, 0, 1},   {3, 0, 1, 0, 0}, {3, 32, 1, 0, 0},
      {3, 31, 24, 0, 0}, {4, 65535, 0, 0, 1}, {5, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    CVerifySchedule s;
    // Set and SetEnabled agree: a refused Set leaves no type, so enabling also answers 0.
    EXPECT_EQ(s.Set(c.type, c.first, c.second, c.third), c.accepted) << c.type << " " << c.first << " " << c.second;
    EXPECT_EQ(s.SetEnabled(1), c.accepted) << c.type << " " << c.first;
  }
  // An answer out of range reads as off; the 300 never shows as 44.
  for (const char* text : {"1@1@300@0", "1@2@9@1@0", "1@3@0@1@0"}) {
    CVerifySchedule s;
    // Unlike the incomplete texts above, these make Parse answer 0.
    EXPECT_EQ(s.Parse(text), 0) << text;
    EXPECT_FALSE(s.IsEnabled()) << text;
    EXPECT_EQ(s.Format(), "0") << text;
  }
}

TEST(VerifySchedule, SetAndEnable) {
  CVerifySchedule s;
  // A fresh schedule has type 0, and a schedule without a type cannot be switched on.
  EXPECT_EQ(s.SetEnabled(1), 0) << "nothing to run yet";
  EXPECT_EQ(s.Set(1, 9, 0), 1);
  EXPECT_EQ(s.SetEnabled(1), 1);
  EXPECT_EQ(s.Format(), "1@1@9@0");
  // Type 7 is no known type, so the refusal also drops the daily 09:00 set just before.
  EXPECT_EQ(s.Set(7, 1), 0);
  EXPECT_FALSE(s.IsEnabled());
  EXPECT_EQ(s.Format(), "0");
  EXPECT_EQ(s.Set(4, 0), 1) << "a count of 0 is accepted, and turns the schedule off";
  // With a count of 0 the schedule stays off, so enabling fails.
  EXPECT_EQ(s.SetEnabled(1), 0);
}

}  // namespace
}  // namespace kelm::console
