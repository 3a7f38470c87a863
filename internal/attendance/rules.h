// The pay rules of one user's day, as pure functions of the day's sessions
// and the user's pay settings. Hours and pay are rounded to 2 decimals,
// halves away from zero; pay is computed on the rounded hours.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/attendance/repository.h"
#include "internal/user/repository.h"

namespace quelmar::attendance {

// The hours of a working day where the settings give no daily limit.
inline constexpr double kDefaultDailyHours = 8;

// A JSON list of texts (the weekly off days, the deduction days); an empty
// text, "[]" and anything that is not such a list give no days.
[[nodiscard]] std::vector<std::string> ParseDayList(std::string_view json_text);

// A day written exactly "YYYY-MM-DD" that exists in the calendar.
[[nodiscard]] std::optional<std::chrono::year_month_day> ParseDay(std::string_view text);

// The English name of the day's weekday, "Sunday" ... "Saturday".
[[nodiscard]] std::string WeekdayName(std::chrono::year_month_day day);

// The days of the month of `day` whose weekday is not among `off_days`;
// only the exact English names ("Sunday", ...) count as off days.
[[nodiscard]] int WorkingDaysInMonth(std::chrono::year_month_day day, const std::vector<std::string>& off_days);

// The hours a working day has: max_daily_hours when above 0, else 8.
[[nodiscard]] double DailyHours(const user::UserSettings& settings);

// The hourly rate of a day: the monthly salary spread over the month's
// working days of DailyHours() each, when that is above hourly_rate;
// otherwise (no salary, a day that is no date, a month without working
// days) hourly_rate.
[[nodiscard]] double EffectiveHourlyRate(const std::vector<std::string>& off_days, std::string_view day,
                                         const user::UserSettings& settings);

// Whether the day's weekday name is exactly one of `days`.
[[nodiscard]] bool IsWeekdayInDeductionDays(std::string_view day, const std::vector<std::string>& days);

// What an absence on a deduction day costs: one day's pay at `rate`, 0
// when the rate is 0.
[[nodiscard]] double DeductionFor(double rate, const user::UserSettings& settings);

// The figures of one day.
struct DayFigures {
  int64_t TotalSessions = 0;
  int64_t CompletedSessions = 0;
  int64_t AutoLogoutSessions = 0;
  double TotalWorkedHours = 0;
  double TotalOvertimeHours = 0;
  double TotalDailyPay = 0;
  // The lines to log: exits capped at 21:00, sessions that add no hours.
  std::vector<std::string> Notes;
};

// The figures of user `user_id`'s day `day` ("YYYY-MM-DD") from its
// sessions:
//   - an exit in hour 23 of its own offset counts as 21:00 of that date;
//     a session without exit, or whose entry is not before its (capped)
//     exit, adds no hours;
//   - worked = the hours up to max_daily_hours (0 without a limit);
//     overtime = the hours above it when overtime is allowed, capped at
//     max_daily_over_time_hours when that is above 0;
//   - pay = overtime x (overtime_rate when set, else the day's rate) +
//     worked x the day's rate;
//   - without sessions, a deduction day charges -DeductionFor(rate).
[[nodiscard]] DayFigures ComputeDay(int64_t user_id, std::string_view day,
                                    const std::vector<AttendanceSession>& sessions,
                                    const user::UserSettings& settings);

}  // namespace quelmar::attendance
