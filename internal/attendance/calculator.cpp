/*
 * Builds a user's daily summary by reading the sessions, pay settings and user row, passing the
 * first two to ComputeDay and upserting the result. Calculation alone writes nothing; updating
 * wraps calculation and upsert in a transaction, either the caller's or a new one. Recalculation
 * repeats that update for each stored user and day pair.
 */
#include "internal/attendance/calculator.h"

#include <fmt/format.h>

#include "internal/attendance/rules.h"
#include "internal/core/plain_log.h"

namespace quelmar::attendance {

DailySummaryCalculator DailySummaryCalculator::WithTx(db::Conn& tx) const {
  // The copy keeps db_, but bound_ tells UpdateDailySummary to use the rebound repositories
  // directly instead of opening another transaction.
  DailySummaryCalculator bound = *this;
  bound.repo_ = repo_.WithTx(tx);
  bound.user_reader_ = user_reader_.WithTx(tx);
  bound.user_writer_ = user_writer_.WithTx(tx);
  bound.bound_ = true;
  return bound;
}

Result<DailySummary> DailySummaryCalculator::CalculateDailySummary(int64_t user_id, const std::string& day) const {
  auto sessions = repo_.GetSessionsByUserAndDate(user_id, day);
  if (!sessions.ok()) return sessions.status().Wrap("failed to get sessions");
  auto settings = user_reader_.GetUserSettings(user_id);
  if (!settings.ok()) return settings.status().Wrap("failed to get user settings");
  // The user row supplies only the identity fields of the summary; the figures come from the
  // sessions and settings.
  auto user = user_writer_.FindByID(user_id);
  if (!user.ok()) return user.status().Wrap("failed to get user");

  DayFigures figures = ComputeDay(user_id, day, *sessions, *settings);
  for (const std::string& note : figures.Notes) PlainLog(note);
  DailySummary summary;
  summary.UserID = user->ID;
  summary.Username = user->Username;
  summary.FullName = user->FullName;
  summary.WorkDate = day;
  summary.TotalSessions = figures.TotalSessions;
  summary.CompletedSessions = figures.CompletedSessions;
  summary.AutoLogoutSessions = figures.AutoLogoutSessions;
  summary.TotalWorkedHours = figures.TotalWorkedHours;
  summary.TotalOvertimeHours = figures.TotalOvertimeHours;
  summary.TotalDailyPay = figures.TotalDailyPay;
  return summary;
}

Status DailySummaryCalculator::Update(int64_t user_id, const std::string& day) const {
  auto summary = CalculateDailySummary(user_id, day);
  if (!summary.ok()) return summary.status().Wrap("failed to calculate summary");
  return repo_.UpsertDailySummary(*summary).Wrap("failed to upsert summary");
}

Status DailySummaryCalculator::UpdateDailySummary(int64_t user_id, const std::string& day) const {
  // The caller's transaction already covers both the read and the write here, and committing it
  // stays the caller's job.
  if (bound_) return Update(user_id, day);
  // The sessions read and the summary written in one transaction: a
  // check-in committing meanwhile cannot leave a summary of older sessions.
  return db_->WithTransaction(db::TxMode::kWrite,
                              [&](db::Conn& tx) { return WithTx(tx).Update(user_id, day); });
}

Status DailySummaryCalculator::RecalculateAllSummaries() const {
  auto pairs = repo_.GetAllUserDateCombinations();
  if (!pairs.ok()) return pairs.status().Wrap("failed to get user-date combinations");
  for (const UserDate& pair : *pairs) {
    Status st = UpdateDailySummary(pair.UserID, WorkDay(pair.WorkDate));
    // Stops at the first failure. On an unbound calculator the summaries of earlier pairs are
    // already committed and stay; on a bound one their fate follows the caller's transaction.
    if (!st.ok()) return st.Wrap(fmt::format("failed to update summary for user {}, date {}", pair.UserID, pair.WorkDate));
  }
  return Status::OK();
}

}  // namespace quelmar::attendance
