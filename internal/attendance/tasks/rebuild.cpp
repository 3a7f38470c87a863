/*
 * Rebuilds sessions and daily summaries for a range of days. RebuildSessions reads and cuts the
 * range, then calls RebuildDay for one day after another; that runs the delete and rebuild steps
 * in a transaction of its own and ends with recalculateDailySummariesForDate. Failures within a
 * day stop at RebuildDay, which turns them into false, so only a bad payload reaches the caller as
 * an error.
 */
#include "internal/attendance/tasks/rebuild.h"

#include <fmt/format.h>

#include "internal/attendance/tasks/log.h"
#include "internal/core/plain_log.h"

namespace quelmar::attendance::tasks {
namespace {

namespace p = pictogram;

// A step's failure, already logged with the step's own line.
inline const ErrorKind kStepFailed{"rebuild step failed"};

// Marks the status with kStepFailed so that RebuildDay, seeing it come back from the transaction,
// does not log the same failure twice.
Status Logged(const std::string& line, const Status& cause) {
  PlainLog(line);
  return cause.WrapAs(kStepFailed, "logged");
}

}  // namespace

Status RebuildSessionsJob::RebuildSessions(const taskqueue::Task& task, const CompleteTask& complete) const {
  auto asked = ReadRange(task.payload, "rebuild sessions");
  if (!asked.ok()) return asked.status();
  // Today is read once, so the range stays fixed even if midnight passes while the days are being
  // rebuilt.
  const std::optional<DayRange> range = UpToToday(*asked, LocalToday(*clock_));
  if (!range) {
    PlainLogf("{}Nothing to do: {} is after today", p::kSkip, asked->StartText());
    // Returns without calling complete, since there is no day's transaction for it to run on.
    return Status::OK();
  }
  PlainLogf("{}Starting session rebuild for date range: {} to {}", p::kStart, range->StartText(), range->EndText());
  int processed = 0;
  const std::chrono::sys_days last(range->end);
  // Counting in sys_days carries the loop over month ends, 31 January plus one day being 1
  // February. The last day is included, and UpToToday has made sure that the start is not after
  // it.
  for (std::chrono::sys_days day(range->start); day <= last; day += std::chrono::days(1)) {
    // Only the last day gets the real callback; the others get an empty one, which RebuildDay
    // skips. Passing it earlier would mark the task done with days still to go.
    if (RebuildDay(std::chrono::year_month_day(day), day == last ? complete : CompleteTask())) ++processed;
  }
  PlainLogf("{}Session rebuild completed. Total dates processed: {}", p::kCompleted, processed);
  return Status::OK();
}

bool RebuildSessionsJob::RebuildDay(std::chrono::year_month_day day, const CompleteTask& complete) const {
  const std::string text = DayText(day);
  // Midnight of the server's local zone: its work day is that very date.
  const ZonedTime midnight = Zone::Local().FromLocal(std::chrono::local_days(day));
  PlainLogf("{}Processing date: {}", p::kDay, text);
  Status st = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    // These lines are logged as the steps run, so they stay in the log even when the day is rolled
    // back.
    PlainLogf("{}Deleting existing sessions for {}", p::kDelete, text);
    Status step = sessionRepo_.WithTx(tx).DeleteSessionsByWorkDate(midnight);
    if (!step.ok()) {
      return Logged(fmt::format("{}Failed to delete sessions for {}: {}", p::kFailure, text, step.message()), step);
    }

    PlainLogf("{}Rebuilding sessions for {}", p::kRebuild, text);
    // Must follow the delete above, which would otherwise remove the sessions just paired, and
    // come before the summaries, which are computed from them.
    step = sessionRepo_.WithTx(tx).RebuildSessionsByWorkDate(midnight);
    if (!step.ok()) {
      return Logged(fmt::format("{}Failed to rebuild sessions for {}: {}", p::kFailure, text, step.message()), step);
    }

    PlainLogf("{}Deleting existing daily summaries for {}", p::kDelete, text);
    step = dailySummaryRepo_.WithTx(tx).DeleteDailySummaryByWorkDate(midnight);
    if (!step.ok()) {
      return Logged(
          fmt::format("{}Failed to delete daily summaries for {}: {}", p::kFailure, text, step.message()), step);
    }

    PlainLogf("{}Recalculating daily summaries for {}", p::kSummaries, text);
    step = recalculateDailySummariesForDate(tx, text);
    if (!step.ok()) {
      return Logged(
          fmt::format("{}Failed to recalculate daily summaries for {}: {}", p::kFailure, text, step.message()), step);
    }
    // The task is done with its last day's commit; should that not work,
    // the pool completes it afterwards.
    if (complete) complete(tx).IgnoreError();
    return Status::OK();
  });
  if (!st.ok()) {
    // A failure without the mark came from outside the four steps, such as the commit, and has not
    // been logged yet.
    if (!st.Is(kStepFailed)) PlainLogf("{}Failed to save the rebuild of {}: {}", p::kFailure, text, st.message());
    return false;
  }
  // Logged only once the transaction has returned OK, so the day's new rows are committed by then.
  PlainLogf("{}Successfully processed {}", p::kSuccess, text);
  return true;
}

Status RebuildSessionsJob::recalculateDailySummariesForDate(db::Conn& tx, const std::string& day) const {
  // An empty filter and offset 0 ask for the users from the first one on, up to the limit, in a
  // single page.
  auto users = userReader_.WithTx(tx).FindBy({}, kMaxUsersPerDay, 0);
  if (!users.ok()) return users.status().Wrap("failed to get users");
  // A copy bound to this transaction, so the summaries are computed from the sessions paired a
  // moment ago and not yet committed.
  const DailySummaryCalculator calculator = dailySummaryCalculator_->WithTx(tx);
  int updated = 0;
  for (const user::User& u : users->Users) {
    Status st = calculator.UpdateDailySummary(u.ID, day);
    if (!st.ok()) {
      PlainLogf("{}Failed to update daily summary for user {} on {}: {}", p::kFailure, u.ID, day, st.message());
      // The first failing user ends the loop and fails the whole day. The log then holds two lines
      // for it: the one above naming the user, and RebuildDay's for the day.
      return st.Wrap(fmt::format("failed to update daily summary for user {}", u.ID));
    }
    PlainLogf("{}Updated daily summary for user {} ({}) on {}", p::kSuccess, u.ID, u.Username, day);
    ++updated;
  }
  PlainLogf("{}Recalculated daily summaries for {} users on {}", p::kSummaries, updated, day);
  return Status::OK();
}

}  // namespace quelmar::attendance::tasks
