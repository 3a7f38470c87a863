// The daily summary of one user and work day: computed from the day's
// sessions and the user's pay settings (rules.h) and written in one upsert.
#pragma once

#include <cstdint>
#include <string>

#include "internal/attendance/repository.h"
#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/user/repository.h"

namespace quelmar::attendance {

// Holds copies of its repositories and nothing else; shared by every
// request and worker. Unbound, UpdateDailySummary reads and writes in one
// write transaction of its own; WithTx gives a copy that works inside the
// caller's transaction.
class DailySummaryCalculator {
 public:
  // `db` must outlive the calculator.
  DailySummaryCalculator(db::Database& db, Repository repo, user::UserReaderRepository user_reader,
                         user::UserWriterRepository user_writer)
      : db_(&db), repo_(repo), user_reader_(user_reader), user_writer_(user_writer) {}

  // A copy whose reads and writes run on the caller's transaction `tx`.
  [[nodiscard]] DailySummaryCalculator WithTx(db::Conn& tx) const;

  // The summary of the user's day ("YYYY-MM-DD"); writes nothing. Errors:
  // "failed to get sessions: ...", "failed to get user settings: ...",
  // "failed to get user: ..." (a missing user included).
  [[nodiscard]] Result<DailySummary> CalculateDailySummary(int64_t user_id, const std::string& day) const;
  // Computes and stores the summary; the capping and skipping notes go to
  // the plain log. Errors: "failed to calculate summary: ...", "failed to
  // upsert summary: ...".
  [[nodiscard]] Status UpdateDailySummary(int64_t user_id, const std::string& day) const;
  // Rewrites the summary of every (user, day) that has a completed or
  // auto-logout session, each in a transaction of its own; the first
  // failure ends the run. Errors: "failed to get user-date combinations:
  // ...", "failed to update summary for user N, date D: ...".
  [[nodiscard]] Status RecalculateAllSummaries() const;

 private:
  Status Update(int64_t user_id, const std::string& day) const;

  db::Database* db_;
  Repository repo_;
  user::UserReaderRepository user_reader_;
  user::UserWriterRepository user_writer_;
  bool bound_ = false;
};

[[nodiscard]] inline DailySummaryCalculator NewDailySummaryCalculator(db::Database& db, Repository repo,
                                                                      user::UserReaderRepository user_reader,
                                                                      user::UserWriterRepository user_writer) {
  return DailySummaryCalculator(db, repo, user_reader, user_writer);
}

}  // namespace quelmar::attendance
