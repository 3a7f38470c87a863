// The view `daily_pnl`: one row per business day with a sales order, a
// sales return or a live expense, with the day's figures, profits and
// margins, unrounded. It is made at server start when the database lacks
// it, its days cut in the business time zone of that moment, and is never
// replaced afterwards (a later change of the zone reaches it only when the
// view has been dropped and the server starts again).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/settings/repository.h"

namespace quelmar::pnl {

// The zone an empty setting or a missing settings row stands for.
inline constexpr char kDefaultTimezone[] = "Asia/Karachi";

// The date modifier that cuts days in `timezone`, one of a few validated
// forms only, since it becomes part of the view's statement: an offset
// "+hh:mm" or "-hh:mm" (hours 00 to 14, minutes 00 to 59) as written;
// "utc" for "utc" in any letter case; the fixed offset of a zone of the
// table below; "utc" for anything else.
[[nodiscard]] std::string convertTimezoneToOffset(std::string_view timezone);

// The statement that creates the view, its days cut with the modifier of
// `timezone`.
[[nodiscard]] std::string generatePnlViewSQL(std::string_view timezone);

// The modifier a view made by generatePnlViewSQL cuts its days with, read
// back from the view's stored statement; none when `view_sql` is not
// exactly such a statement (a view made by hand, or by another version).
[[nodiscard]] std::optional<std::string> ModifierOfView(std::string_view view_sql);

// The view's query (no CREATE) for modifier `modifier`, over only the rows
// of the view days that the stored days in table pnl_changed_days can
// reach: the rows the view gives for those days, and no others.
[[nodiscard]] std::string ChangedDaysStatement(std::string_view modifier);

// The view days that the marks in table pnl_changed_days can reach, as a
// subquery.
[[nodiscard]] std::string_view ChangedViewDays();

class DynamicViewGenerator : public db::Repository<DynamicViewGenerator> {
 public:
  explicit DynamicViewGenerator(db::Database& db) : Repository(db), settings_(db) {}

  // Creates the view when the database lacks it; an existing one stays as
  // it is. Errors: "failed to check if view exists: <cause>" and those of
  // GeneratePnlView.
  [[nodiscard]] Status CheckAndGenerateView() const;
  // Reads the zone, then drops any view of that name and creates it, both
  // in one write: a failure leaves the database as it was. Errors:
  // "failed to get timezone from settings: <getTimezoneFromSettings's
  // error>", "failed to drop existing view: <cause>", "failed to create P&L
  // view: <cause>".
  [[nodiscard]] Status GeneratePnlView() const;
  // The `timezone` of the settings row; kDefaultTimezone when it is empty
  // or there is no row. A NULL value or a failed read is the error "failed
  // to get timezone from settings: <cause>".
  [[nodiscard]] Result<std::string> getTimezoneFromSettings() const;
  // "DROP VIEW IF EXISTS daily_pnl" on `conn`.
  [[nodiscard]] static Status dropExistingView(db::Conn& conn);

 private:
  settings::SettingsReaderRepository settings_;
};

[[nodiscard]] inline DynamicViewGenerator NewDynamicViewGenerator(db::Database& db) {
  return DynamicViewGenerator(db);
}

}  // namespace quelmar::pnl
