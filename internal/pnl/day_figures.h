// The view's days, kept as rows.
//
// The view daily_pnl sums every order line, return line and expense of all
// time: over a few years of trade one reading costs about half a second of
// processor time. Its rows only change on the days whose documents change,
// so they are kept in table pnl_day_figures, exactly as the view gives them,
// and only changed days are worked out again:
//   - triggers on the five tables the view reads mark the UTC day of every
//     row they add, change or remove (of both the old and the new row) in
//     pnl_changed_days, in the writing transaction itself;
//   - a reading takes the kept rows, with the view days the marked days can
//     reach worked out anew, in the same read transaction, with the view's
//     own query narrowed to them (indexes on the days of the dated columns
//     find their rows): it never waits for a write;
//   - the server's job (DayFiguresJob) stores those days and clears the
//     marks every few seconds, in one write, so the marks stay few;
//   - pnl_day_figures_source holds the statement of the view the rows were
//     worked out from: a view made anew, or a row whose date has no day
//     (mark "*"), has every day worked out again.
// The view itself stays what it is and is still read where the kept rows
// cannot follow it: a view not made by this version, or tables or triggers
// that are missing.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/jobs/scheduler.h"

namespace quelmar::pnl {

class PnlDayFigures : public db::Repository<PnlDayFigures> {
 public:
  using Repository::Repository;

  // The indexes on the days of the dated columns that narrowed readings
  // rely on.
  static std::span<const std::string_view> Indexes();

  // Makes the tables and triggers when missing, then brings the kept rows
  // up to date with the view, if there is one, in one write.
  [[nodiscard]] Status Prepare() const;

  // Stores the marked days anew and clears the marks, in one write; nothing
  // when none is marked.
  [[nodiscard]] Status CatchUp() const;

  // Runs `read` on a connection where `source` (a table or a subquery) holds
  // the view's rows as of that moment: the kept rows with the marked days
  // worked out anew, in a read; every day worked out and stored first, in a
  // write, when the kept rows follow another view or a date without a day
  // was marked; or "daily_pnl" itself.
  [[nodiscard]] Status ReadDays(const std::function<Status(db::Conn&, std::string_view source)>& read) const;

 private:
  [[nodiscard]] static Status CatchUp(db::Conn& c);
};

// Stores the marked days at every tick of the server's scheduler.
class DayFiguresJob : public jobs::Job {
 public:
  explicit DayFiguresJob(db::Database& db) : days_(db) {}
  [[nodiscard]] Status Run(const std::stop_token&) override { return days_.CatchUp(); }

 private:
  PnlDayFigures days_;
};

}  // namespace quelmar::pnl
