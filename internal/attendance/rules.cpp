/*
 * Turns one user's sessions for a work day and their pay settings into that day's counters, hours
 * and pay. ComputeDay drives the rest: it parses the weekly off days, derives an hourly rate from
 * them and the settings, then either charges a deduction for a day without sessions or sums the
 * session times and prices them. The functions keep no state, so a result depends only on the
 * arguments. Malformed day lists and dates raise no error; they fall back to an empty list or the
 * plain hourly rate.
 */
#include "internal/attendance/rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/core/round.h"

namespace quelmar::attendance {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hours;

// Indexed by weekday::c_encoding(), where Sunday is 0. The stored day lists must use these exact
// spellings, since Contains compares case-sensitively.
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

bool Contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// "13:04:05" of a time in its own offset.
std::string Clock(const ZonedTime& t) {
  auto local = t.local();
  const int64_t secs = int64_t(floor<std::chrono::seconds>(local - floor<days>(local)).count());
  return fmt::format("{:02d}:{:02d}:{:02d}", secs / 3600, secs / 60 % 60, secs % 60);
}

// An exit in hour 23 of its offset becomes 21:00 of the same date.
std::optional<ZonedTime> CappedExit(const ZonedTime& exit) {
  // Works on the exit's own local clock: 23:10 becomes 21:00, while 22:59 and 00:30 stay as they
  // are.
  auto local = exit.local();
  auto midnight = floor<days>(local);
  if (floor<hours>(local - midnight) != hours(23)) return std::nullopt;
  return ZonedTime::FromLocal(midnight + hours(21), exit.offset_seconds);
}

}  // namespace

std::vector<std::string> ParseDayList(std::string_view json_text) {
  if (json_text.empty() || json_text == "[]") return {};
  // With exceptions turned off, bad JSON gives a discarded value, which fails the array test
  // below.
  auto parsed = nlohmann::json::parse(json_text, nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : parsed) {
    // A single non-string entry voids the whole list, including names already collected.
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Accepts only "YYYY-MM-DD". A work_date read back in RFC 3339 form fails the length test, so it
// has to pass through WorkDay() first.
std::optional<std::chrono::year_month_day> ParseDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t from, size_t len) -> std::optional<int> {
    int v = 0;
    for (size_t i = from; i < from + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day day{std::chrono::year(*y), std::chrono::month(unsigned(*m)),
                                  std::chrono::day(unsigned(*d))};
  // Rejects well-formed but impossible dates such as 2025-02-30.
  if (!day.ok()) return std::nullopt;
  return day;
}

std::string WeekdayName(std::chrono::year_month_day day) {
  return kWeekdays[std::chrono::weekday(std::chrono::sys_days(day)).c_encoding()];
}

// Counts the days of the whole month containing `day`. March 2025 with Friday off gives 31 - 4 =
// 27.
int WorkingDaysInMonth(std::chrono::year_month_day day, const std::vector<std::string>& off_days) {
  const std::chrono::year_month_day_last last{day.year(), std::chrono::month_day_last(day.month())};
  int count = 0;
  for (auto d = std::chrono::sys_days(day.year() / day.month() / 1); d <= std::chrono::sys_days(last);
       d += days(1)) {
    if (!Contains(off_days, WeekdayName(std::chrono::year_month_day(d)))) ++count;
  }
  return count;
}

double DailyHours(const user::UserSettings& settings) {
  return settings.MaxDailyHours > 0 ? settings.MaxDailyHours : kDefaultDailyHours;
}

// The higher of the hourly rate and the rate implied by the monthly salary. A salary of 4400 over
// 22 working days of 8 hours gives 25, which replaces an hourly rate of 20 but not one of 30.
double EffectiveHourlyRate(const std::vector<std::string>& off_days, std::string_view day,
                           const user::UserSettings& settings) {
  if (!settings.MonthlySalary || *settings.MonthlySalary <= 0) return settings.HourlyRate;
  auto date = ParseDay(day);
  if (!date) return settings.HourlyRate;
  const int working_days = WorkingDaysInMonth(*date, off_days);
  // Every weekday is off, so the division below would be by zero.
  if (working_days == 0) return settings.HourlyRate;
  const double salary_rate = *settings.MonthlySalary / (working_days * DailyHours(settings));
  return salary_rate > settings.HourlyRate ? salary_rate : settings.HourlyRate;
}

bool IsWeekdayInDeductionDays(std::string_view day, const std::vector<std::string>& days) {
  auto date = ParseDay(day);
  return date && Contains(days, WeekdayName(*date));
}

double DeductionFor(double rate, const user::UserSettings& settings) {
  if (rate == 0) return 0;
  return Round2(DailyHours(settings) * rate);
}

DayFigures ComputeDay(int64_t user_id, std::string_view day, const std::vector<AttendanceSession>& sessions,
                      const user::UserSettings& settings) {
  DayFigures out;
  const std::vector<std::string> off_days = ParseDayList(settings.WeeklyOffDays);
  const double rate = EffectiveHourlyRate(off_days, day, settings);

  if (sessions.empty()) {
    if (IsWeekdayInDeductionDays(day, ParseDayList(settings.DoubleSalaryDeductionDays))) {
      const double deduction = DeductionFor(rate, settings);
      // Avoids storing a negative zero when there is nothing to deduct.
      out.TotalDailyPay = deduction == 0 ? 0 : -deduction;
    }
    return out;
  }

  double hours_worked = 0;
  for (const AttendanceSession& s : sessions) {
    ++out.TotalSessions;
    if (s.Status == "completed") ++out.CompletedSessions;
    if (s.Status == "auto_logout") ++out.AutoLogoutSessions;
    // An open session is counted above but adds no hours.
    if (!s.ExitTime || !s.EntryTime) continue;
    ZonedTime exit = *s.ExitTime;
    if (auto capped = CappedExit(exit)) {
      out.Notes.push_back(fmt::format("⏰ Capping exit time for user {} on {} - from {} to {}", user_id, day,
                                      Clock(exit), Clock(*capped)));
      exit = *capped;
    }
    // Capping can move the exit before the entry: 21:30 to 23:15 becomes 21:30 to 21:00, which
    // adds a note instead of negative hours.
    if (s.EntryTime->utc < exit.utc) {
      hours_worked += double((exit.utc - s.EntryTime->utc).count()) / 3.6e12;
    } else {
      out.Notes.push_back(fmt::format(
          "⏭️  Skipping hours calculation for user {} on {} - entry time ({}) is not before adjusted exit time ({})",
          user_id, day, Clock(*s.EntryTime), Clock(exit)));
    }
  }

  // Unlike DailyHours, no default applies here: without a positive maximum the limit is 0, and all
  // hours fall to overtime if that is allowed.
  const double limit = settings.MaxDailyHours > 0 ? settings.MaxDailyHours : 0;
  out.TotalWorkedHours = Round2(std::min(hours_worked, limit));
  if (settings.AllowOvertime && hours_worked > limit) {
    double overtime = hours_worked - limit;
    if (settings.MaxDailyOverTimeHours > 0) overtime = std::min(overtime, settings.MaxDailyOverTimeHours);
    out.TotalOvertimeHours = Round2(overtime);
  }
  // An overtime rate that is set applies even when it is 0; only an absent one falls back to the
  // effective rate.
  const double overtime_rate = settings.OvertimeRate ? *settings.OvertimeRate : rate;
  // Pay uses the rounded hours. With 10 hours worked, a limit of 8, overtime capped at 1.5 and
  // rates of 10 and 15, it is 1.5 * 15 + 8 * 10 = 102.5.
  out.TotalDailyPay = Round2(out.TotalOvertimeHours * overtime_rate + out.TotalWorkedHours * rate);
  return out;
}

}  // namespace quelmar::attendance
