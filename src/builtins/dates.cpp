// The date_* built-ins. A date is a double: days since 1899-12-30 00:00 UTC, the fraction being the
// time of day. Its calendar fields are local time or UTC by one process-wide flag, the one the
// current_* variables read too.
//
// Only dates from 1970-01-01 00:00 UTC on convert: the C library would go further back, but seconds
// before 1970 fail both ways here, in both modes, and each built-in answers its failure value.
#include <cmath>
#include <cstdint>
#include <ctime>

#include "builtins/builtins_internal.h"
#include "builtins/string_text_internal.h"
#include "instance/game_state.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace builtins {
namespace {

constexpr double kUnixEpochDays = 25569.0;
constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool LocalTime() { return !Game_State().utc; }

int64_t Year(const std::tm& f) { return int64_t(f.tm_year) + 1900; }
bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0); }
int DaysInMonth(int64_t year, int month0) { return kDaysInMonth[month0] + (month0 == 1 && IsLeapYear(year)); }

// The half second makes the way back land on the same second.
double FromSeconds(int64_t t) { return (double(t) + 0.5) / 86400.0 + kUnixEpochDays; }

// The date's fields in the current mode; false for dates before 1970, NaN and infinities.
bool ToFields(double date, std::tm* out) {
  const double seconds = (date - kUnixEpochDays) * 86400.0;
  // Seconds truncate toward zero. Past about 3.6e16 seconds the year would overflow its field.
  if (!(seconds > -1.0 && seconds < 3.6e16)) return false;
  const std::time_t t = std::time_t(seconds);
  return (LocalTime() ? localtime_r(&t, out) : gmtime_r(&t, out)) != nullptr;
}

// Seconds of fields (normalised by the C library), or -1 when the conversion fails or lands
// before 1970.
int64_t ToSeconds(std::tm fields) {
  fields.tm_isdst = -1;
  const std::time_t t = LocalTime() ? std::mktime(&fields) : timegm(&fields);
  return t < 0 ? -1 : int64_t(t);
}

// Adds an amount to a field; false when the sum leaves the field's int range.
bool AddTo(int& field, int64_t amount) {
  const int64_t v = int64_t(field) + amount;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  field = int(v);
  return true;
}

double Arg(const RValue* args, int32_t argc, int32_t n) { return n < argc ? vm::GetArgReal(args, n) : 0.0; }

// Date_SecondsOfYear: the seconds from the year's start to the given fields (month 1-based).
int64_t SecondsOfYear(int64_t year, int month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
  int64_t days = 0;
  for (int m = 0; m < month - 1 && m < 12; ++m) days += DaysInMonth(year, m);
  return ((days + day - 1) * 24 + hour) * 3600 + minute * 60 + second;
}
int64_t SecondsOfYear(const std::tm& f, int64_t dayOffset) {
  return SecondsOfYear(Year(f), f.tm_mon + 1, f.tm_mday + dayOffset, f.tm_hour, f.tm_min, f.tm_sec);
}

// The date plus an amount in one field.
enum Field { kYear, kMonth, kDay, kHour, kMinute, kSecond };
void Increase(RValue& result, int32_t argc, RValue* args, Field field, int64_t scale) {
  std::tm f;
  if (!ToFields(Arg(args, argc, 0), &f)) return SetReal(result, -1);
  const int64_t n = int64_t(IntArg(args, argc, 1)) * scale;
  int* target[] = {&f.tm_year, &f.tm_mon, &f.tm_mday, &f.tm_hour, &f.tm_min, &f.tm_sec};
  if (!AddTo(*target[field], n)) return SetReal(result, -1);
  // A conversion back that fails is a failure too, not a date of -1 seconds.
  const int64_t t = ToSeconds(f);
  SetReal(result, t < 0 ? -1 : FromSeconds(t));
}

void Span(RValue& result, int32_t argc, RValue* args, double scale) {
  SetReal(result, std::fabs(Arg(args, argc, 0) - Arg(args, argc, 1)) * scale);
}

// One field of the date, or the failure value when it does not convert.
template <typename Get>
void Field(RValue& result, int32_t argc, RValue* args, double failure, Get get) {
  std::tm f;
  SetReal(result, ToFields(Arg(args, argc, 0), &f) ? get(f) : failure);
}

template <typename T>
int Compare(T a, T b) {
  return a > b ? 1 : (a < b ? -1 : 0);
}

void Format(RValue& result, int32_t argc, RValue* args, const char* format) {
  std::tm f;
  if (!ToFields(Arg(args, argc, 0), &f)) return SetText(result, "invalid time", 12);
  char buf[1024];
  const size_t n = std::strftime(buf, sizeof buf, format, &f);
  SetText(result, buf, n);
}

}  // namespace

void F_DateCurrentDatetime(RValue& result, void*, void*, int32_t, RValue*) {
  SetReal(result, FromSeconds(int64_t(std::time(nullptr))));
}

void F_DateCreateDatetime(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const int64_t year = IntArg(args, argc, 0);
  std::tm f{};
  f.tm_year = int(year > 1900 ? year - 1900 : 0);
  f.tm_mday = IntArg(args, argc, 2);
  f.tm_hour = IntArg(args, argc, 3);
  f.tm_min = IntArg(args, argc, 4);
  f.tm_sec = IntArg(args, argc, 5);
  const bool month = AddTo(f.tm_mon, int64_t(IntArg(args, argc, 1)) - 1);
  const int64_t t = month ? ToSeconds(f) : -1;
  if (t < 0) {
    vm::RuntimeError("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    return SetReal(result, 0);
  }
  SetReal(result, FromSeconds(t));
}

void F_DateValidDatetime(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const int32_t y = IntArg(args, argc, 0), mo = IntArg(args, argc, 1), d = IntArg(args, argc, 2);
  const bool valid = y >= 1970 && mo >= 1 && mo <= 12 && d >= 1 && d <= DaysInMonth(y, mo - 1) &&
                     uint32_t(IntArg(args, argc, 3)) < 24 && uint32_t(IntArg(args, argc, 4)) < 60 &&
                     uint32_t(IntArg(args, argc, 5)) < 60;
  SetReal(result, valid ? 1 : 0);
}

void F_DateIncYear(RValue& r, void*, void*, int32_t c, RValue* a) { Increase(r, c, a, kYear, 1); }
void F_DateIncMonth(RValue& r, void*, void*, int32_t c, RValue* a) { Increase(r, c, a, kMonth, 1); }
void F_DateIncWeek(RValue& r, void*, void*, int32_t c, RValue* a) { Increase(r, c, a, kDay, 7); }
void F_DateIncDay(RValue& r, void*, void*, int32_t c, RValue* a) { Increase(r, c, a, kDay, 1); }
void F_DateIncHour(RValue& r, void*, void*, int32_t c, RValue* a) { Increase(r, c, a, kHour, 1); }
void F_DateIncMinute(RValue& r, void*, void*, int32_t c, RValue* a) { Increase(r, c, a, kMinute, 1); }
void F_DateIncSecond(RValue& r, void*, void*, int32_t c, RValue* a) { Increase(r, c, a, kSecond, 1); }

void F_DateGetYear(RValue& r, void*, void*, int32_t c, RValue* a) { Field(r, c, a, -1, [](const std::tm& f) { return double(Year(f)); }); }
void F_DateGetMonth(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, -1, [](const std::tm& f) { return double(f.tm_mon + 1); });
}
void F_DateGetDay(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, -1, [](const std::tm& f) { return double(f.tm_mday); });
}
void F_DateGetHour(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, -1, [](const std::tm& f) { return double(f.tm_hour); });
}
void F_DateGetMinute(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, -1, [](const std::tm& f) { return double(f.tm_min); });
}
void F_DateGetSecond(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, -1, [](const std::tm& f) { return double(f.tm_sec); });
}
void F_DateGetWeekday(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, -1, [](const std::tm& f) { return double(f.tm_wday); });
}
// The day of the year counts from 1; weeks from 0 (1 to 6 January are week 0).
void F_DateGetWeek(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, -1, [](const std::tm& f) { return double(SecondsOfYear(f, 1) / 86400 / 7); });
}
void F_DateGetDayOfYear(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, 0, [](const std::tm& f) { return double(SecondsOfYear(f, 1) / 86400); });
}
void F_DateGetHourOfYear(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, 0, [](const std::tm& f) { return double(SecondsOfYear(f, 0) / 3600); });
}
void F_DateGetMinuteOfYear(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, 0, [](const std::tm& f) { return double(SecondsOfYear(f, 0) / 60); });
}
void F_DateGetSecondOfYear(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, 0, [](const std::tm& f) { return double(SecondsOfYear(f, 0)); });
}
void F_DateDaysInMonth(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, 0, [](const std::tm& f) { return double(DaysInMonth(Year(f), f.tm_mon)); });
}
void F_DateDaysInYear(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, 365, [](const std::tm& f) { return IsLeapYear(Year(f)) ? 366.0 : 365.0; });
}
void F_DateLeapYear(RValue& r, void*, void*, int32_t c, RValue* a) {
  Field(r, c, a, 0, [](const std::tm& f) { return IsLeapYear(Year(f)) ? 1.0 : 0.0; });
}

void F_DateYearSpan(RValue& r, void*, void*, int32_t c, RValue* a) { Span(r, c, a, 0.0027378507871321013); }
void F_DateMonthSpan(RValue& r, void*, void*, int32_t c, RValue* a) { Span(r, c, a, 0.03285420944558522); }
void F_DateWeekSpan(RValue& r, void*, void*, int32_t c, RValue* a) { Span(r, c, a, 0.14285714285714285); }
void F_DateDaySpan(RValue& r, void*, void*, int32_t c, RValue* a) { Span(r, c, a, 1.0); }
void F_DateHourSpan(RValue& r, void*, void*, int32_t c, RValue* a) { Span(r, c, a, 24.0); }
void F_DateMinuteSpan(RValue& r, void*, void*, int32_t c, RValue* a) { Span(r, c, a, 1440.0); }
void F_DateSecondSpan(RValue& r, void*, void*, int32_t c, RValue* a) { Span(r, c, a, 86400.0); }

void F_DateCompareDatetime(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, Compare(Arg(args, argc, 0), Arg(args, argc, 1)));
}
void F_DateCompareDate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, Compare(IntArg(args, argc, 0), IntArg(args, argc, 1)));
}
// Dates that do not convert compare as equal.
void F_DateCompareTime(RValue& result, void*, void*, int32_t argc, RValue* args) {
  std::tm a, b;
  if (!ToFields(Arg(args, argc, 0), &a) || !ToFields(Arg(args, argc, 1), &b)) return SetReal(result, 0);
  SetReal(result, Compare(a.tm_hour * 3600 + a.tm_min * 60 + a.tm_sec, b.tm_hour * 3600 + b.tm_min * 60 + b.tm_sec));
}

void F_DateDateOf(RValue& result, void*, void*, int32_t argc, RValue* args) {
  std::tm f;
  if (!ToFields(Arg(args, argc, 0), &f)) return SetReal(result, -1);
  f.tm_hour = f.tm_min = f.tm_sec = 0;
  const int64_t t = ToSeconds(f);
  SetReal(result, t < 0 ? -1 : FromSeconds(t));
}

// The time of day carried on 1 January 1970, not a bare fraction.
void F_DateTimeOf(RValue& result, void*, void*, int32_t argc, RValue* args) {
  std::tm f;
  if (!ToFields(Arg(args, argc, 0), &f)) return SetReal(result, -1);
  f.tm_year = 70;
  f.tm_mon = 0;
  f.tm_mday = 1;
  const int64_t t = ToSeconds(f);
  SetReal(result, t < 0 ? -1 : FromSeconds(t));
}

void F_DateDatetimeString(RValue& r, void*, void*, int32_t c, RValue* a) { Format(r, c, a, "%c"); }
void F_DateDateString(RValue& r, void*, void*, int32_t c, RValue* a) { Format(r, c, a, "%x"); }
void F_DateTimeString(RValue& r, void*, void*, int32_t c, RValue* a) { Format(r, c, a, "%X"); }

void F_DateIsToday(RValue& result, void*, void*, int32_t argc, RValue* args) {
  std::tm d, now;
  const std::time_t t = std::time(nullptr);
  if (!ToFields(Arg(args, argc, 0), &d) || !(LocalTime() ? localtime_r(&t, &now) : gmtime_r(&t, &now)))
    return SetReal(result, 0);
  SetReal(result, d.tm_year == now.tm_year && d.tm_mon == now.tm_mon && d.tm_yday == now.tm_yday ? 1 : 0);
}

void F_DateSetTimezone(RValue& result, void*, void*, int32_t argc, RValue* args) {
  Game_State().utc = IntArg(args, argc, 0) != 0;
  SetReal(result, 0);
}

void F_DateGetTimezone(RValue& result, void*, void*, int32_t, RValue*) { SetReal(result, Game_State().utc ? 1 : 0); }

}  // namespace builtins
