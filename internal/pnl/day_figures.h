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
//   - a reading that finds marked days first works out the view days those
//     can reach, with the view's own query narrowed to them (indexes on the
//     days of the dated columns find their rows), replaces them, and clears
//     the marks, in one write, then reads there;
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

  // Runs `read` on a connection where table `source` holds the view's rows
  // as of that moment: the kept rows, brought up to date first when days
  // have changed (then in a write), or "daily_pnl" itself.
  [[nodiscard]] Status ReadDays(const std::function<Status(db::Conn&, std::string_view source)>& read) const;
};

}  // namespace quelmar::pnl
