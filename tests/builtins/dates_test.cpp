// The date built-ins in UTC and in local time (TZ two hours east of UTC), dates before 1970 and
// dates that are no numbers, and the current_* variables reading the same time-zone flag.
#include <cstdlib>
#include <ctime>

#include "builtins_test_util.h"
#include "instance/game_state.h"
#include "instance/with_iterator.h"
#include "vm/bytecode.h"

namespace btest {
namespace {

// Saves and restores the TZ variable around each test, since it belongs to the whole process.
// Expected dates are built with the date built-ins too, so they follow the zone and the UTC flag
// in force at that moment.
class DatesTest : public BuiltinsTest {
 protected:
  void SetUp() override {
    BuiltinsTest::SetUp();
    const char* tz = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable. The separate flag keeps an unset TZ apart from an empty one.
    savedTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    SetZone("UTC0");
    GameState_Reset();
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    GameState_Reset();
    BuiltinsTest::TearDown();
  }
  static void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    // The C library's zone data is refreshed here, so a changed TZ takes effect at once.
    tzset();
  }
  static double Real(const char* name, std::vector<Val> args = {}) { return Call(name, std::move(args)).real(); }
  // Converts through the built-in, so the same fields give a different number after a change of
  // zone or flag.
  static double Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return Real("date_create_datetime", {Num(y), Num(mo), Num(d), Num(h), Num(mi), Num(s)});
  }
  static void UseUtc() { Call("date_set_timezone", {Num(1)}); }

 private:
  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(DatesTest, CalendarInUtc) {
  UseUtc();
  const double epoch = Date(1970, 1, 1);
  // Dates count days, with 25569 for 1 January 1970. The fraction is half a second, 0.5 / 86400,
  // which a created date carries on top of its whole seconds.
  EXPECT_DOUBLE_EQ(epoch, 25569.000005787037);
  EXPECT_EQ(Real("date_get_second", {Num(epoch)}), 0);
  EXPECT_EQ(Real("date_get_year", {Num(epoch)}), 1970);
  EXPECT_EQ(Real("date_get_weekday", {Num(epoch)}), 4);  // a Thursday

  const double jan31 = Date(2021, 1, 31, 10, 20, 30);
  // There is no 31 February: the surplus days run on, and 31 - 28 = 3 gives 3 March 2021.
  const double inc = Real("date_inc_month", {Num(jan31), Num(1)});
  EXPECT_EQ(Real("date_get_month", {Num(inc)}), 3);
  EXPECT_EQ(Real("date_get_day", {Num(inc)}), 3);
  EXPECT_EQ(Real("date_get_hour", {Num(inc)}), 10);
  const double back = Real("date_inc_day", {Num(Date(2020, 3, 1)), Num(-1)});
  EXPECT_EQ(Real("date_get_month", {Num(back)}), 2);
  EXPECT_EQ(Real("date_get_day", {Num(back)}), 29);
  EXPECT_DOUBLE_EQ(Real("date_inc_week", {Num(Date(2020, 1, 1)), Num(2)}), Date(2020, 1, 15));
  EXPECT_DOUBLE_EQ(Real("date_inc_second", {Num(Date(2020, 1, 1)), Num(86400)}), Date(2020, 1, 2));

  struct Valid {
    int y, mo, d, h;
    double expected;
  };
  // Besides the calendar rules, years before 1970 count as invalid, which is why 31 December 1969
  // gives 0. Hours run from 0 to 23.
  for (const Valid& v : {Valid{2021, 2, 29, 0, 0}, Valid{2020, 2, 29, 0, 1}, Valid{1969, 12, 31, 0, 0},
                         Valid{2020, 1, 1, 24, 0}, Valid{2020, 1, 1, -1, 0}, Valid{2020, 13, 1, 0, 0},
                         Valid{2000, 2, 29, 23, 1}, Valid{1900, 2, 29, 0, 0}})
    EXPECT_EQ(Real("date_valid_datetime", {Num(v.y), Num(v.mo), Num(v.d), Num(v.h), Num(0), Num(0)}), v.expected)
        << v.y << "-" << v.mo << "-" << v.d << " " << v.h;

  const double jan1 = Date(2021, 1, 1, 5);
  EXPECT_EQ(Real("date_get_day_of_year", {Num(jan1)}), 1);
  EXPECT_EQ(Real("date_get_week", {Num(jan1)}), 0);
  EXPECT_EQ(Real("date_get_hour_of_year", {Num(jan1)}), 5);
  EXPECT_EQ(Real("date_get_week", {Num(Date(2021, 1, 7))}), 1);
  EXPECT_EQ(Real("date_get_day_of_year", {Num(Date(2020, 12, 31))}), 366);
  // One full day is 1440 minutes, plus 3 on the second day.
  EXPECT_EQ(Real("date_get_minute_of_year", {Num(Date(2021, 1, 2, 0, 3))}), 1443);
  EXPECT_EQ(Real("date_get_second_of_year", {Num(Date(2021, 1, 1, 0, 0, 7))}), 7);
  EXPECT_EQ(Real("date_days_in_month", {Num(Date(2020, 2, 10))}), 29);
  // 2100 is divisible by 100 but not by 400, so it has no leap day; 2000 has one.
  EXPECT_EQ(Real("date_days_in_year", {Num(Date(2100, 6, 1))}), 365);
  EXPECT_EQ(Real("date_leap_year", {Num(Date(2000, 6, 1))}), 1);

  // A year counts as 365.25 days here, so a difference of exactly that gives 1.
  EXPECT_DOUBLE_EQ(Real("date_year_span", {Num(100), Num(465.25)}), 1);
  EXPECT_EQ(Real("date_day_span", {Num(3.5), Num(1)}), Real("date_day_span", {Num(1), Num(3.5)}));
  EXPECT_EQ(Real("date_hour_span", {Num(1), Num(1.5)}), 12);
  EXPECT_EQ(Real("date_compare_datetime", {Num(2), Num(1)}), 1);
  // Only the whole day is compared, and both numbers fall on day 2.
  EXPECT_EQ(Real("date_compare_date", {Num(2.9), Num(2.1)}), 0);
  // Only the time of day counts: 05:00 is later than 04:00 although its date is the earlier one.
  EXPECT_EQ(Real("date_compare_time", {Num(Date(2020, 1, 1, 5)), Num(Date(2021, 6, 1, 4))}), 1);
  EXPECT_DOUBLE_EQ(Real("date_date_of", {Num(Date(2020, 5, 6, 7, 8, 9))}), Date(2020, 5, 6));
  // The time of day is returned as a moment on 1 January 1970.
  EXPECT_DOUBLE_EQ(Real("date_time_of", {Num(Date(2020, 5, 6, 7, 8, 9))}), Date(1970, 1, 1, 7, 8, 9));
  EXPECT_NE(Call("date_datetime_string", {Num(Date(2020, 5, 6))}).text(), "invalid time");
  EXPECT_EQ(Real("date_is_today", {Num(Real("date_current_datetime"))}), 1);
  EXPECT_EQ(Real("date_is_today", {Num(Date(2001, 1, 1))}), 0);

  EXPECT_EQ(Real("date_get_timezone"), 1);
  // A value other than 0 or 1 is not taken over: the flag still reads 1 afterwards.
  EXPECT_EQ(Real("date_set_timezone", {Num(5)}), 0);
  EXPECT_EQ(Real("date_get_timezone"), 1);
  Call("date_set_timezone", {Num(0)});
  EXPECT_EQ(Real("date_get_timezone"), 0);
  EXPECT_TRUE(g_Errors.empty()) << LastError();
}

TEST_F(DatesTest, LocalTimeTwoHoursEast) {
  // POSIX zone strings count hours west of UTC, so -2 means two hours east.
  SetZone("<+02>-2");
  EXPECT_EQ(Real("date_get_timezone"), 0);
  EXPECT_EQ(Real("date_get_hour", {Num(25569.0)}), 2);
  const double local = Date(2020, 1, 1, 1);
  // 01:00 on 1 January 1970 here is still 1969 in UTC: it does not convert.
  EXPECT_EQ(Real("date_time_of", {Num(local)}), -1);
  // 03:00 here is 01:00 UTC, which falls inside 1970: one hour is 1 / 24 of a day, plus the half
  // second.
  EXPECT_DOUBLE_EQ(Real("date_time_of", {Num(Date(2020, 1, 1, 3))}), 25569 + 1 / 24.0 + 0.5 / 86400);
  UseUtc();
  // The stored number does not change with the flag, only its reading: 01:00 local on 1 January is
  // 23:00 UTC on 31 December.
  EXPECT_EQ(Real("date_get_hour", {Num(local)}), 23);
  EXPECT_EQ(Real("date_get_day", {Num(local)}), 31);
}

TEST_F(DatesTest, CurrentVariablesFollowTheFlag) {
  SetZone("<+02>-2");
  vm::Variable_BuiltIn_Init();
  Instance_InstallHooks();
  const int32_t slot = vm::Variable_BuiltIn_Find("current_hour");
  ASSERT_GE(slot, 0);
  // Takes the expected hour straight from the C library, so the check does not depend on the date
  // built-ins.
  auto hourNow = [](bool utc) {
    const std::time_t t = std::time(nullptr);
    std::tm f;
    if (utc) gmtime_r(&t, &f);
    else localtime_r(&t, &f);
    return f.tm_hour;
  };
  for (const bool utc : {false, true}) {
    Call("date_set_timezone", {Num(utc ? 1 : 0)});
    // Read between two clock readings, again when an hour turned in between.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int before = hourNow(utc);
      RValue cell;
      RValue_SetUndefined(&cell);
      ASSERT_TRUE(vm::Variable_BuiltIn_Get(nullptr, slot, vm::kNoArrayIndex, &cell));
      // An hour that turned between the two readings makes the value ambiguous, so the attempt is
      // dropped and repeated.
      if (hourNow(utc) != before) continue;
      EXPECT_EQ(cell.val, before) << (utc ? "utc" : "local");
      break;
    }
  }
}

// Dates before 1970 and dates that are no numbers fail in both modes with the failure values.
TEST_F(DatesTest, FailuresBefore1970AndNonNumbers) {
  for (const bool utc : {true, false}) {
    SetZone(utc ? "UTC0" : "<+02>-2");
    Call("date_set_timezone", {Num(utc ? 1 : 0)});
    // 25568.9 lies 2.4 hours before the start of 1970, just under the limit. The others are far
    // below it, not finite, or too large to convert to a calendar date.
    for (const double bad : {25000.0, 25568.9, double(NAN), double(INFINITY), -double(INFINITY), 1e300}) {
      // Each built-in has its own failure value, such as -1 for the year, 0 for the day of the
      // year and 365 for the days in a year, so a caller cannot test for a single one.
      EXPECT_EQ(Real("date_get_year", {Num(bad)}), -1) << bad;
      EXPECT_EQ(Real("date_get_week", {Num(bad)}), -1);
      EXPECT_EQ(Real("date_get_day_of_year", {Num(bad)}), 0);
      EXPECT_EQ(Real("date_days_in_year", {Num(bad)}), 365);
      EXPECT_EQ(Real("date_days_in_month", {Num(bad)}), 0);
      EXPECT_EQ(Real("date_inc_day", {Num(bad), Num(1)}), -1);
      EXPECT_EQ(Real("date_date_of", {Num(bad)}), -1);
      EXPECT_EQ(Real("date_compare_time", {Num(bad), Num(30000)}), 0);
      EXPECT_EQ(Call("date_time_string", {Num(bad)}).text(), "invalid time");
    }
    // Going back past 1970 is a failure, not a date of -1 seconds.
    EXPECT_EQ(Real("date_inc_year", {Num(25570.5), Num(-1)}), -1);
    EXPECT_EQ(Real("date_inc_day", {Num(30000), Num(2147483647)}), -1);
    // Clears earlier messages so that the one checked below can only come from creating the 1960
    // date, which returns 0 rather than -1.
    g_Errors.clear();
    EXPECT_EQ(Date(1960, 1, 1), 0);
    EXPECT_EQ(LastError(), "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
  }
}

}  // namespace
}  // namespace btest
