// The "rebuild_sessions" task: pairs every user's punches into sessions
// again and rewrites every user's daily summary, day by day over a range.
//
// Each day is one write transaction (its sessions deleted and paired
// again, its summaries deleted and every user's written again), every read
// of it on that transaction: a failure anywhere in the day, one user's
// summary included, is logged and rolls the day back, leaving its old
// sessions and summaries as they were; the next day follows and the task
// completes. The last day's commit completes the task.
#pragma once

#include <string>

#include "internal/attendance/calculator.h"
#include "internal/attendance/repository.h"
#include "internal/attendance/tasks/payload.h"
#include "internal/attendance/tasks/sync.h"
#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/user/repository.h"

namespace quelmar::attendance::tasks {

// The most users a day's summaries are written for.
inline constexpr int64_t kMaxUsersPerDay = 10000;

class RebuildSessionsJob {
 public:
  // Everything borrowed must outlive the job.
  RebuildSessionsJob(db::Database& db, AttendanceSessionRepository sessions,
                     AttendanceDailySummaryRepository summaries, const DailySummaryCalculator& calculator,
                     user::UserReaderRepository users, const Clock& local_clock = SystemLocalClock())
      : db_(&db),
        sessionRepo_(sessions),
        dailySummaryRepo_(summaries),
        dailySummaryCalculator_(&calculator),
        userReader_(users),
        clock_(&local_clock) {}

  // The handler. Errors (retried by the queue): a payload that does not
  // read, a day that is not one, a start after the end.
  [[nodiscard]] Status RebuildSessions(const taskqueue::Task& task, const CompleteTask& complete) const;

 private:
  // One day, "YYYY-MM-DD", on `tx`; true when every step went through.
  bool RebuildDay(std::chrono::year_month_day day, const CompleteTask& complete) const;
  [[nodiscard]] Status recalculateDailySummariesForDate(db::Conn& tx, const std::string& day) const;

  db::Database* db_;
  AttendanceSessionRepository sessionRepo_;
  AttendanceDailySummaryRepository dailySummaryRepo_;
  const DailySummaryCalculator* dailySummaryCalculator_;
  user::UserReaderRepository userReader_;
  const Clock* clock_;
};

}  // namespace quelmar::attendance::tasks
