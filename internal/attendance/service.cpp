/*
 * Stores a check-in, has the user's work day paired and summarised after it, and writes the
 * attendance answers as JSON. CreateEvent opens the one write transaction and hands it through
 * SessionBuilder to BuildSessionFromEvent, so the repositories have to be bound to it with WithTx
 * before each use. The Describe texts name the request or build in the errors wrapped on the way
 * out. The ToJson methods only read their rows and change no state.
 */
#include "internal/attendance/service.h"

#include <fmt/format.h>

#include "internal/attendance/business_zone.h"
#include "internal/attendance/errors.h"
#include "internal/core/describe.h"

namespace quelmar::attendance {

std::string Describe(const CreateEventRequest& r) {
  // The qualified name is needed: inside this namespace the plain one finds the attendance
  // overloads, which hide the function of quelmar and take no text.
  return quelmar::Describe("attendance.CreateEventRequest")
      .Field("UserID", r.UserID)
      .Raw("EventTime", FormatRfc3339(r.EventTime))
      .Field("Source", r.Source)
      .Done();
}

std::string Describe(const BuildSession& b) {
  return quelmar::Describe("attendance.BuildSession")
      .Field("UserID", b.UserID)
      .Field("Notes", b.Notes)
      .Raw("Time", FormatRfc3339(b.Time))
      .Field("Source", b.Source)
      .Done();
}

Result<CreateEventResponse> AttendanceEventService::CreateEvent(const CreateEventRequest& request) const {
  // Declared outside the lambda because the answer is built from it once the transaction has
  // ended.
  AttendanceEvent event;
  Status st = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    auto user = users_.WithTx(tx).FindByID(request.UserID);
    if (!user.ok()) {
      // Only a missing row becomes ErrUserNotFound; another failure of the lookup keeps its own
      // cause, so a database error does not read as an unknown user.
      if (!user.status().Is(db::kNoRows)) return user.status().Wrap("failed to get user");
      return Status::Coded(ErrUserNotFound, 0, fmt::format("user with ID {} not found", request.UserID));
    }
    // Each run of the lambda starts from a blank event, so no ID or CreatedAt of an earlier run
    // can reach the answer.
    event = AttendanceEvent{};
    event.UserID = request.UserID;
    event.Source = request.Source.empty() ? "system" : request.Source;
    // Only the instant is taken and the request's own offset is dropped: 08:00+02:00 and 06:00Z
    // have the same utc and so give the same EventTime. The zone is read on the transaction too.
    event.EventTime = BusinessZone(settings_.WithTx(tx)).At(request.EventTime.utc);
    // A duplicate is no error here: the event keeps ID 0 and an empty CreatedAt, and control goes
    // on to the pairing as for a new punch.
    QUELMAR_RETURN_IF_ERROR(
        repo_.WithTx(tx).CreateAttendanceEventIgnoreDuplicate(event).Wrap("failed to create attendance event"));
    if (builder_ == nullptr) return Status::OK();
    // The builder gets the time and source from the event, not from the request, so it works with
    // the values as stored.
    return builder_->BuildSessionFromEvent(tx, BuildSession{request.UserID, std::nullopt, event.EventTime, event.Source})
        .Wrap(fmt::format("failed to build attendance session for req {}", Describe(request)), " : ");
  });
  if (!st.ok()) return st;
  CreateEventResponse answer;
  answer.ID = event.ID;
  answer.UserID = event.UserID;
  answer.EventTime = event.EventTime;
  answer.Source = event.Source;
  answer.CreatedAt = event.CreatedAt;
  return answer;
}

// Begins and commits nothing itself: a failure returned from here makes CreateEvent's lambda fail,
// and the stored punch goes with it.
Status AttendanceSessionService::BuildSessionFromEvent(db::Conn& tx, const BuildSession& build) const {
  // Bound to the caller's transaction so that the pairing sees the punch just written there, which
  // is not committed yet.
  const AttendanceSessionRepository sessions = session_repo_.WithTx(tx);
  // Pairing has to come before the summary, whose figures are computed from the day's sessions.
  QUELMAR_RETURN_IF_ERROR(sessions.RebuildSessions(build.UserID, build.Time)
                              .Wrap(fmt::format("fail to rebuild session for user: req, {}", Describe(build)), " "));
  if (calculator_ == nullptr) return Status::OK();
  // The summary is of the work day the pairing used: the server's local
  // date of the punch, whatever offset the punch is stored with.
  auto day = sessions.WorkDayOf(build.Time);
  // A work day that cannot be found and a summary that cannot be written take the same way out,
  // under one message. The return below relies on Wrap leaving an OK status as it is.
  Status st = day.ok() ? calculator_->WithTx(tx).UpdateDailySummary(build.UserID, *day) : day.status();
  return st.Wrap(fmt::format("fail to calculate daily session for user: req, {}", Describe(build)), " ");
}

// The created_at key is written for a repeated punch too, as the zero time, so the set of keys
// does not change.
void CreateEventResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", ID).Member("user_id", UserID).Member("event_time", FormatRfc3339(EventTime));
  w.Member("source", Source).Member("created_at", FormatRfc3339OrZero(CreatedAt)).Member("message", Message);
  w.EndObject();
}

// The answer holds a reference to its row, so it must be written while that row is alive. The same
// goes for the answer forms below.
void EventAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("user_id", row.UserID).Member("event_time", FormatRfc3339OrZero(row.EventTime));
  w.Member("source", row.Source).Member("created_at", FormatRfc3339OrZero(row.CreatedAt));
  w.Member("username", row.Username).Member("full_name", row.FullName);
  w.EndObject();
}

void ActiveSessionAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("user_id", row.UserID).Member("username", row.Username);
  w.Member("full_name", row.FullName).Member("work_date", row.WorkDate);
  w.Member("entry_time", FormatRfc3339OrZero(row.EntryTime)).Member("status", row.Status);
  w.EndObject();
}

void DailySummaryAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("user_id", row.UserID).Member("username", row.Username);
  w.Member("full_name", row.FullName).Member("work_date", row.WorkDate);
  w.Member("total_sessions", row.TotalSessions).Member("completed_sessions", row.CompletedSessions);
  w.Member("auto_logout_sessions", row.AutoLogoutSessions).Member("total_worked_hours", row.TotalWorkedHours);
  w.Member("total_overtime_hours", row.TotalOvertimeHours).Member("total_daily_pay", row.TotalDailyPay);
  w.Member("created_at", FormatRfc3339OrZero(row.CreatedAt)).Member("updated_at", FormatRfc3339OrZero(row.UpdatedAt));
  w.Member("hourly_rate", row.HourlyRate);
  // An unset rate leaves the key out instead of writing 0, which would read as a real rate. The
  // machine user id and the monthly salary below are handled alike.
  if (row.OvertimeRate) w.Member("overtime_rate", *row.OvertimeRate);
  w.Member("allow_overtime", row.AllowOvertime).Member("max_daily_hours", row.MaxDailyHours);
  w.Member("max_daily_over_time_hours", row.MaxDailyOverTimeHours);
  if (row.AttendanceMachineUserID) w.Member("attendance_machine_user_id", *row.AttendanceMachineUserID);
  if (row.MonthlySalary) w.Member("monthly_salary", *row.MonthlySalary);
  w.Member("weekly_off_days", row.WeeklyOffDays);
  w.EndObject();
}

// Copies the row's figures as they stand; nothing is summed or rounded here.
void MonthlySummaryAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("user_id", row.UserID).Member("username", row.Username).Member("full_name", row.FullName);
  w.Member("month_year", row.MonthYear).Member("total_sessions", row.TotalSessions);
  w.Member("completed_sessions", row.CompletedSessions).Member("auto_logout_sessions", row.AutoLogoutSessions);
  w.Member("total_worked_hours", row.TotalWorkedHours).Member("total_overtime_hours", row.TotalOvertimeHours);
  w.Member("total_earned", row.TotalEarned).Member("total_deductions", row.TotalDeductions);
  w.Member("total_monthly_pay", row.TotalMonthlyPay).Member("per_hour_pay", row.PerHourPay);
  w.Member("working_days", row.WorkingDays);
  w.EndObject();
}

}  // namespace quelmar::attendance
