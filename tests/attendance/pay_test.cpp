// A day's hours and pay, from check-ins through the stored summary row, and
// the rules on their own where their log notes and edge values show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/attendance/rules.h"
#include "tests/attendance/attendance_fixture.h"

namespace quelmar::attendance {
namespace {

using quelmar::testing::AttendanceDb;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The -1 values mean that no row was read. No case expects them, so a summary that was never
// written can't pass for a day of zeros.
struct Stored {
  int64_t sessions = -1;
  double worked = -1, overtime = -1, pay = -1;
};

// Reads the four figures of one user and day straight from the table. The indexes in the callback
// follow the order of the SELECT list, so the two have to change together. If no row fits, the
// callback doesn't run and the -1 values are returned.
Stored StoredSummary(AttendanceDb& t, int64_t user, const std::string& day) {
  Stored s;
  auto conn = t.db().Acquire();
  EXPECT_TRUE(conn.ok());
  Status st = (*conn)->Query(
      "SELECT total_sessions, total_worked_hours, total_overtime_hours, total_daily_pay FROM "
      "attendance_daily_summary WHERE user_id = ? AND work_date = ?",
      {user, day}, [&](const db::Row& row) {
        s = {row.Int(0), row.Double(1), row.Double(2), row.Double(3)};
        return Status::OK();
      });
  EXPECT_TRUE(st.ok()) << st.message();
  return s;
}

// An overtime_rate of nullopt means that no separate rate is set and the hourly rate is used,
// whereas 0 is a rate and pays nothing. An overtime_cap of 0 means no cap. A limit of 0 leaves no
// regular hours, so what is worked counts as overtime if that is allowed and is lost if not.
user::UserSettings Pay(double hourly, double limit, bool overtime, std::optional<double> overtime_rate,
                       double overtime_cap = 0) {
  user::UserSettings s;
  s.HourlyRate = hourly;
  s.MaxDailyHours = limit;
  s.AllowOvertime = overtime;
  s.OvertimeRate = overtime_rate;
  s.MaxDailyOverTimeHours = overtime_cap;
  return s;
}

// Fixes the daily limit at 8 hours and allows no overtime, so a full day's pay is 8 times the rate
// that was chosen, salary or hourly.
user::UserSettings Salaried(double salary, double hourly, const std::string& off_days) {
  user::UserSettings s = Pay(hourly, 8, false, std::nullopt);
  s.MonthlySalary = salary;
  s.WeeklyOffDays = off_days;
  return s;
}

// days is the text of a JSON list of weekday names, on which a day without sessions costs pay.
user::UserSettings Deducting(double hourly, double limit, const std::string& days) {
  user::UserSettings s = Pay(hourly, limit, false, std::nullopt);
  s.DoubleSalaryDeductionDays = days;
  return s;
}

// Check-ins at the wall times of `punches` on `day` in +05:00 (the pinned
// server zone and the business zone); a case without punches is
// summarised directly, as the rebuild does for every user.
struct PayCase {
  const char* name;
  // nullopt creates a user without a settings row, which is a different case from settings full of
  // zeros.
  std::optional<user::UserSettings> settings;
  const char* day;
  // Punches alternate between entry and exit, so an odd count leaves the last session open.
  std::vector<const char*> punches;
  int64_t sessions;
  // Hours and pay as stored, rounded to two decimals: 8 hours 59 minutes is 8.98, paid at 100 as
  // 898.
  double worked, overtime, pay;
};

// An exit in the hour from 23:00 counts as 21:00, so 14:00 to 23:10 gives 7 hours, while 22:59 is
// left alone. An absence on a deduction day costs the hourly rate times the daily limit, or times
// 8 if there is no limit: 100 x 6 = 600, or 800. Any session on that day is paid as usual and
// nothing is taken off.
TEST(DailyPay, StoredSummaryOfEachCase) {
  // 4 hours and 5.5 hours. With a limit of 8 this splits into 8 regular hours and 1.5 of overtime:
  // 8 x 100 + 1.5 x 150 = 1025, or 8 x 100 + 1 x 150 = 950 when overtime is capped at 1.
  const std::vector<const char*> day_of_9_5_hours = {"09:00", "13:00", "14:00", "19:30"};
  // For a salary the rate is salary / (working days x 8), and the higher of that and the hourly
  // rate applies: 20800 / (26 x 8) = 100 beats 50 but not 120. An off-day list that can't be read
  // or matches no weekday leaves all 30 days: 20800 / 240 x 8 = 693.33. With every day off there
  // is nothing to divide by, and the hourly rate is used.
  const std::vector<PayCase> cases = {
      {"overtime at its rate", Pay(100, 8, true, 150), "2025-03-12", day_of_9_5_hours, 2, 8, 1.5, 1025},
      {"overtime not allowed", Pay(100, 8, false, 150), "2025-03-12", day_of_9_5_hours, 2, 8, 0, 800},
      {"overtime capped at 1", Pay(100, 8, true, 150, 1), "2025-03-12", day_of_9_5_hours, 2, 8, 1, 950},
      {"overtime at the hourly rate", Pay(100, 8, true, std::nullopt), "2025-03-12", day_of_9_5_hours, 2, 8, 1.5, 950},
      {"overtime rate 0 is a rate", Pay(100, 8, true, 0), "2025-03-12", day_of_9_5_hours, 2, 8, 1.5, 800},
      {"no limit, no overtime", Pay(100, 0, false, 150), "2025-03-12", day_of_9_5_hours, 2, 0, 0, 0},
      {"no limit, all overtime", Pay(100, 0, true, 150), "2025-03-12", day_of_9_5_hours, 2, 0, 9.5, 1425},
      {"exactly at the limit is no overtime", Pay(100, 8, true, 150), "2025-03-12", {"09:00", "17:00"}, 1, 8, 0, 800},
      {"exit 23:10 counts to 21:00", Pay(100, 8, false, std::nullopt), "2025-03-12", {"14:00", "23:10"}, 1, 7, 0, 700},
      {"exit 22:59 stays", Pay(100, 10, false, std::nullopt), "2025-03-12", {"14:00", "22:59"}, 1, 8.98, 0, 898},
      {"22:30 to 23:30 adds nothing", Pay(100, 8, false, std::nullopt), "2025-03-12", {"22:30", "23:30"}, 1, 0, 0, 0},
      {"an open session adds nothing", Pay(100, 8, false, std::nullopt), "2025-03-12", {"09:00"}, 1, 0, 0, 0},
      {"a third punch opens a session", Pay(100, 8, false, std::nullopt), "2025-03-12", {"09:00", "12:00", "13:00"},
       2, 3, 0, 300},
      {"no settings row", std::nullopt, "2025-03-12", {"09:00", "17:00"}, 1, 0, 0, 0},
      // April 2025: 30 days, four Sundays, 26 working days of 8 hours.
      {"salary rate above hourly", Salaried(20800, 50, R"(["Sunday"])"), "2025-04-14", {"09:00", "17:00"}, 1, 8, 0, 800},
      {"hourly above salary rate", Salaried(20800, 120, R"(["Sunday"])"), "2025-04-14", {"09:00", "17:00"}, 1, 8, 0,
       960},
      {"\"sunday\" is no weekday name", Salaried(20800, 50, R"(["sunday"])"), "2025-04-14", {"09:00", "17:00"}, 1, 8,
       0, 693.33},
      {"every day off: hourly", Salaried(20800, 50,
                                         R"(["Sunday","Monday","Tuesday","Wednesday","Thursday","Friday","Saturday"])"),
       "2025-04-14", {"09:00", "17:00"}, 1, 8, 0, 400},
      {"off days not JSON", Salaried(20800, 50, "Sunday"), "2025-04-14", {"09:00", "17:00"}, 1, 8, 0, 693.33},
      // 2025-03-14 is a Friday.
      {"absent on a deduction day, no limit", Deducting(100, 0, R"(["Friday"])"), "2025-03-14", {}, 0, 0, 0, -800},
      {"absent on a deduction day, limit 6", Deducting(100, 6, R"(["Friday"])"), "2025-03-14", {}, 0, 0, 0, -600},
      {"absent on a deduction day, rate 0", Deducting(0, 8, R"(["Friday"])"), "2025-03-14", {}, 0, 0, 0, 0},
      {"absent on another day", Deducting(100, 8, R"(["Friday"])"), "2025-03-13", {}, 0, 0, 0, 0},
      {"deduction days not JSON", Deducting(100, 8, "Friday"), "2025-03-14", {}, 0, 0, 0, 0},
      {"deduction days in lower case", Deducting(100, 8, R"(["friday"])"), "2025-03-14", {}, 0, 0, 0, 0},
      {"present on a deduction day", Deducting(100, 8, R"(["Friday"])"), "2025-03-14", {"09:00", "13:00"}, 1, 4, 0,
       400},
  };
  // One database serves all cases; each case gets a user of its own, so days that repeat between
  // cases don't mix.
  AttendanceDb t;
  int n = 0;
  for (const PayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer refers to the settings inside the case, which outlive the call; nullptr stands
    // for no settings row.
    const int64_t user = t.AddUser("worker" + std::to_string(++n), c.settings ? &*c.settings : nullptr);
    // No explicit summary call follows the punches: the row read below was written by the
    // check-ins themselves.
    for (const char* hhmm : c.punches) t.MustPunch(user, std::string(c.day) + " " + hhmm + "+05:00");
    // Without punches nothing would write a row, so the summary is requested directly. This also
    // shows that a day without sessions is stored.
    if (c.punches.empty()) ASSERT_TRUE(t.calculator->UpdateDailySummary(user, c.day).ok());
    Stored s = StoredSummary(t, user, c.day);
    EXPECT_EQ(s.sessions, c.sessions);
    EXPECT_DOUBLE_EQ(s.worked, c.worked);
    EXPECT_DOUBLE_EQ(s.overtime, c.overtime);
    // EXPECT_DOUBLE_EQ allows just a few units in the last place, so an unrounded 693.3333 would
    // fail against 693.33.
    EXPECT_DOUBLE_EQ(s.pay, c.pay);
  }
}

// Two paid days and one deduction. 12 and 13 March 2025 are a Wednesday and a Thursday, so the
// deduction rule for Friday touches just the 14th.
TEST(DailyPay, AMonthAddsEarningsAndDeductions) {
  AttendanceDb t;
  user::UserSettings s = Deducting(100, 8, R"(["Friday"])");
  const int64_t user = t.AddUser("ann", &s, "Ann Lee");
  for (const char* day : {"2025-03-12", "2025-03-13"}) {
    t.MustPunch(user, std::string(day) + " 09:00+05:00");
    t.MustPunch(user, std::string(day) + " 17:00+05:00");
  }
  // Nobody punches on the Friday, so its deduction exists only once the day is summarised.
  ASSERT_TRUE(t.calculator->UpdateDailySummary(user, "2025-03-14").ok());
  EXPECT_THAT(t.Query("SELECT work_date, total_daily_pay FROM attendance_daily_summary WHERE user_id = ? "
                      "ORDER BY work_date",
                      {user}),
              ElementsAre("2025-03-12|800", "2025-03-13|800", "2025-03-14|-800"));
  auto month = t.repo->GetMonthlySummary({.UserID = user});
  ASSERT_TRUE(month.ok()) << month.status().message();
  ASSERT_EQ(month->Summaries.size(), 1u);
  const MonthlySummary& m = month->Summaries[0];
  EXPECT_EQ(m.MonthYear, "2025-03");
  EXPECT_EQ(m.FullName, "Ann Lee");
  EXPECT_EQ(m.TotalSessions, 2);
  EXPECT_EQ(m.CompletedSessions, 2);
  EXPECT_DOUBLE_EQ(m.TotalWorkedHours, 16);
  // Earnings and deductions are summed apart, and deductions are reported as a positive number: 2
  // x 800 = 1600 earned, 800 deducted, 800 left.
  EXPECT_DOUBLE_EQ(m.TotalEarned, 1600);
  EXPECT_DOUBLE_EQ(m.TotalDeductions, 800);
  EXPECT_DOUBLE_EQ(m.TotalMonthlyPay, 800);
  // Pay per hour is taken after deductions: 800 / 16 = 50, half the hourly rate.
  EXPECT_DOUBLE_EQ(m.PerHourPay, 50);
  // The absent Friday counts as well, so this is the number of summarised days and not of days
  // worked.
  EXPECT_EQ(m.WorkingDays, 3);
}

// A day has one summary row, which later runs rewrite in place: the id and created_at stay,
// updated_at and the figures move.
TEST(DailyPay, SummarisingAgainKeepsTheRowAndItsCreation) {
  AttendanceDb t;
  user::UserSettings s = Pay(100, 8, false, std::nullopt);
  const int64_t user = t.AddUser("ann", &s);
  t.MustPunch(user, "2025-03-12 09:00+05:00");
  // The first punch alone already wrote the row. Its pay is 0 because the session is open, and
  // both stamps are the fixture's fixed time.
  auto first = t.Query("SELECT id, created_at, updated_at, total_daily_pay FROM attendance_daily_summary");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], "1|2025-03-14 04:00:00+00:00|2025-03-14 04:00:00+00:00|0");

  // Moves the fixed clock on by an hour; otherwise the new updated_at would equal the old one and
  // a rewrite couldn't be seen.
  t.stamps.Set({t.stamps.Now().utc + std::chrono::hours(1), 0});
  // A name changed since: the row takes the new one (names are snapshots).
  t.Exec("UPDATE users SET full_name = 'Ann Renamed' WHERE id = ?", {user});
  // This punch closes the session at 4 hours, 4 x 100 = 400. The direct call after it repeats the
  // work and must give the same single row.
  t.MustPunch(user, "2025-03-12 13:00+05:00");
  ASSERT_TRUE(t.calculator->UpdateDailySummary(user, "2025-03-12").ok());
  EXPECT_THAT(t.Query("SELECT id, created_at, updated_at, total_daily_pay, full_name FROM attendance_daily_summary"),
              ElementsAre("1|2025-03-14 04:00:00+00:00|2025-03-14 05:00:00+00:00|400|Ann Renamed"));
}

// The message shows the path of the error, with each layer putting its own text in front. The
// count proves that the failure comes before anything is written.
TEST(DailyPay, ASummaryOfAMissingUserFailsAndWritesNothing) {
  AttendanceDb t;
  Status st = t.calculator->UpdateDailySummary(999, "2025-03-12");
  EXPECT_EQ(st.message(), "failed to calculate summary: failed to get user: record not found");
  EXPECT_THAT(t.Query("SELECT COUNT(*) FROM attendance_daily_summary"), ElementsAre("0"));
}

TEST(DailyPay, RecalculatingAllRewritesDaysWithClosedSessions) {
  AttendanceDb t;
  user::UserSettings s = Pay(100, 8, false, std::nullopt);
  const int64_t user = t.AddUser("ann", &s);
  t.MustPunch(user, "2025-03-12 09:00+05:00");
  t.MustPunch(user, "2025-03-12 12:00+05:00");
  t.MustPunch(user, "2025-03-13 09:00+05:00");  // open: not recalculated
  // Changes the rate behind the services' back, so the stored pay of 3 x 100 = 300 stays as it is
  // until the recalculation makes it 3 x 200 = 600.
  t.Exec("UPDATE user_settings SET hourly_rate = 200");
  ASSERT_TRUE(t.calculator->RecalculateAllSummaries().ok());
  EXPECT_THAT(t.Query("SELECT work_date, total_daily_pay FROM attendance_daily_summary ORDER BY work_date"),
              ElementsAre("2025-03-12|600", "2025-03-13|0"));
}

// The rules alone: the notes they log and values that no stored day shows.
TEST(PayRules, NotesOfCappedAndSkippedExits) {
  // Builds a session on 2025-03-12 in +05:00 without a database; a null exit gives one that is
  // still open.
  auto session = [](const char* entry, const char* exit) {
    AttendanceSession s;
    s.Status = exit ? "completed" : "active";
    s.EntryTime = AttendanceDb::At(std::string("2025-03-12 ") + entry + "+05:00");
    if (exit) s.ExitTime = AttendanceDb::At(std::string("2025-03-12 ") + exit + "+05:00");
    return s;
  };
  user::UserSettings s = Pay(100, 8, false, std::nullopt);
  // Notes come in the order of the sessions. The second session causes two: its exit is first
  // moved to 21:00, and its entry at 22:30 is then no longer before it. An entry equal to the exit
  // is skipped too, and the open session leaves no note.
  DayFigures f = ComputeDay(7, "2025-03-12", {session("14:00", "23:10"), session("22:30", "23:30"),
                                               session("09:00", nullptr), session("12:00", "12:00")},
                            s);
  EXPECT_THAT(f.Notes,
              ElementsAre("⏰ Capping exit time for user 7 on 2025-03-12 - from 23:10:00 to 21:00:00",
                          "⏰ Capping exit time for user 7 on 2025-03-12 - from 23:30:00 to 21:00:00",
                          "⏭️  Skipping hours calculation for user 7 on 2025-03-12 - entry time (22:30:00) is not "
                          "before adjusted exit time (21:00:00)",
                          "⏭️  Skipping hours calculation for user 7 on 2025-03-12 - entry time (12:00:00) is not "
                          "before adjusted exit time (12:00:00)"));
  EXPECT_EQ(f.TotalSessions, 4);
  // A session skipped for its hours still counts as completed; the 7 worked hours below come from
  // the first session alone, 14:00 to 21:00.
  EXPECT_EQ(f.CompletedSessions, 3);
  EXPECT_DOUBLE_EQ(f.TotalWorkedHours, 7);

  // The hour is read in the exit's own offset: 23:10 at +05:00 is 18:10 UTC.
  AttendanceSession utc_exit;
  utc_exit.EntryTime = AttendanceDb::At("2025-03-12 14:00:00Z");
  utc_exit.ExitTime = AttendanceDb::At("2025-03-12 23:10:00Z");
  // 23:10 in its own offset is capped to 21:00, which leaves 7 hours from 14:00.
  EXPECT_DOUBLE_EQ(ComputeDay(7, "2025-03-12", {utc_exit}, s).TotalWorkedHours, 7);
  utc_exit.ExitTime = utc_exit.ExitTime->In(5 * 3600);  // 04:10 next day at +05:00: not capped
  // The instant is the same, but its hour is now 4, so the full 9 hours 10 minutes count and the
  // daily limit cuts them to 8.
  EXPECT_DOUBLE_EQ(ComputeDay(7, "2025-03-12", {utc_exit}, s).TotalWorkedHours, 8);
  EXPECT_THAT(ComputeDay(7, "2025-03-12", {utc_exit}, s).Notes, IsEmpty());
}

// ParseDayList is all or nothing: one number among the names empties the whole list, as do an
// object or plain text. Callers therefore can't tell a broken list from an empty one.
TEST(PayRules, DayListsWorkingDaysAndRounding) {
  EXPECT_THAT(ParseDayList(""), IsEmpty());
  EXPECT_THAT(ParseDayList("[]"), IsEmpty());
  EXPECT_THAT(ParseDayList("Friday"), IsEmpty());
  EXPECT_THAT(ParseDayList(R"(["Friday", 3])"), IsEmpty());
  EXPECT_THAT(ParseDayList(R"({"a":"Friday"})"), IsEmpty());
  EXPECT_THAT(ParseDayList(R"(["Friday","Sunday"])"), ElementsAre("Friday", "Sunday"));

  using std::chrono::year;
  // April 2025 has 30 days and four Sundays. The day within the month doesn't matter, only its
  // year and month do.
  EXPECT_EQ(WorkingDaysInMonth(year(2025) / 4 / 14, {"Sunday"}), 26);
  EXPECT_EQ(WorkingDaysInMonth(year(2024) / 2 / 1, {}), 29);
  // February 2025 has 28 days with four Saturdays and four Sundays: 28 - 8 = 20. The lower-case
  // "sunday" matches no day and takes nothing off.
  EXPECT_EQ(WorkingDaysInMonth(year(2025) / 2 / 1, {"Saturday", "Sunday", "sunday"}), 20);

  // ParseDay wants a date that exists, two digits for the month and nothing after the day, not
  // even a blank.
  EXPECT_FALSE(ParseDay("2025-02-30"));
  EXPECT_FALSE(ParseDay("2025-3-14"));
  EXPECT_FALSE(ParseDay("2025-03-14 "));
  user::UserSettings salaried = Salaried(20800, 50, R"(["Sunday"])");
  // 20800 / (26 x 8) = 100 is above the hourly 50. If the day can't be read, or the salary is
  // negative as below, the hourly rate is returned.
  EXPECT_DOUBLE_EQ(EffectiveHourlyRate({"Sunday"}, "2025-04-14", salaried), 100);
  EXPECT_DOUBLE_EQ(EffectiveHourlyRate({"Sunday"}, "not a day", salaried), 50);
  salaried.MonthlySalary = -5;
  EXPECT_DOUBLE_EQ(EffectiveHourlyRate({"Sunday"}, "2025-04-14", salaried), 50);

  // Halves away from zero on the double: 7.125 x 100 = 712.5 -> 713.
  user::UserSettings s = Pay(1, 0, true, std::nullopt);
  AttendanceSession day;
  day.EntryTime = AttendanceDb::At("2025-03-12 09:00:00+05:00");
  day.ExitTime = AttendanceDb::At("2025-03-12 16:07:30+05:00");  // 7.125 hours
  DayFigures f = ComputeDay(1, "2025-03-12", {day}, s);
  // 7.125 has an exact binary form, so this is a true half. Rounding halves to even would give
  // 7.12 instead.
  EXPECT_DOUBLE_EQ(f.TotalOvertimeHours, 7.13);
  EXPECT_DOUBLE_EQ(f.TotalDailyPay, 7.13);
}

}  // namespace
}  // namespace quelmar::attendance
