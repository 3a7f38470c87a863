/*
 * Reads and writes the holidays table. Single statements run inside the base's Read or Write, the
 * filtered list goes through ReadPage, and rows become Holiday values in ScanHoliday. Look-ups by
 * day compare the day part of the stored date, so a caller may pass a moment at another hour.
 * IsHoliday rests on GetByDate and uses its error kind to tell a free day from a failed query.
 */
#include "internal/attendance/holidays/repository.h"

#include <fmt/format.h>

#include "internal/core/text.h"

namespace quelmar::attendance::holidays {
namespace {

// A holiday matches a day when the day part of its stored date is that day.
constexpr char kDayIs[] = "date(date) = ?";

// Also the list of permitted sort keys: FindBy looks the requested name up here, and the mapped
// expression goes into the SQL, not the caller's text. Dates sort by julianday, that is by instant
// instead of by text.
const db::SortColumns& HolidaySortColumns() {
  static const db::SortColumns columns = {{"id", "id"}, {"date", "julianday(date)"}, {"name", "name"}};
  return columns;
}

Holiday ScanHoliday(const db::Row& row) {
  Holiday h;
  h.ID = row.Int(0);
  // Columns are read by position, so a SELECT that uses this must list id, date, name in that
  // order. A date that gives no time becomes a default ZonedTime and does not fail the row.
  h.Date = row.OptTime(1).value_or(ZonedTime{});
  h.Name = row.Text(2);
  return h;
}

}  // namespace

std::string DayOf(const Holiday& holiday) { return FormatDate(holiday.Date); }

Status HolidayRepository::Create(Holiday& h) const {
  return Write([&](db::Conn& c) -> Status {
           // The UNIQUE date compares this stored text, so two holidays of one day collide only if
           // both come in as the same midnight UTC, which the service's date parsing provides.
           auto id = c.Insert("INSERT INTO holidays (date, name) VALUES (?, ?)", {FormatStoredTime(h.Date), h.Name});
           if (!id.ok()) return id.status();
           h.ID = *id;
           return Status::OK();
         })
      .Wrap("failed to create holiday");
}

Result<Holiday> HolidayRepository::GetByID(int64_t id) const {
  std::optional<Holiday> found;
  Status st = Read([&](db::Conn& c) {
    return c.Query("SELECT id, date, name FROM holidays WHERE id = ?", {id}, [&](const db::Row& row) {
      found = ScanHoliday(row);
      return Status::OK();
    });
  });
  // The status is checked before the row: a failed query leaves `found` empty too and would
  // otherwise be reported as a missing holiday.
  if (!st.ok()) return st.Wrap("failed to get holiday");
  if (!found) return Status::Coded(ErrHolidayNotFound, 0, fmt::format("holiday with ID {} not found", id));
  return *found;
}

Result<Holiday> HolidayRepository::GetByDate(const ZonedTime& day) const {
  // 2025-03-23 23:30 at -05:00 looks for 2025-03-23, although in UTC it is already the 24th.
  const std::string text = FormatDate(day);
  std::optional<Holiday> found;
  Status st = Read([&](db::Conn& c) {
    return c.Query(fmt::format("SELECT id, date, name FROM holidays WHERE {} ORDER BY id LIMIT 1", kDayIs), {text},
                   [&](const db::Row& row) {
                     found = ScanHoliday(row);
                     return Status::OK();
                   });
  });
  if (!st.ok()) return st.Wrap("failed to get holiday");
  if (!found) return Status::Coded(ErrNoHolidayOnDate, 0, fmt::format("holiday on date {} not found", text));
  return *found;
}

Result<HolidayPage> HolidayRepository::FindBy(const HolidayFilter& f, int64_t limit, int64_t offset) const {
  db::Where where;
  if (f.ID) where.Add("id = ?", {*f.ID});
  if (f.Date) where.Add(kDayIs, {*f.Date});
  // strftime gives text, so year and month are bound as text. The month needs its leading zero: 3
  // becomes "03", while "3" would match no row.
  if (f.Year) where.Add("strftime('%Y', date) = ?", {std::to_string(*f.Year)});
  if (f.Month) where.Add("strftime('%m', date) = ?", {fmt::format("{:02d}", *f.Month)});
  // SQLite's LIKE ignores the case of ASCII letters, so "new" finds "New Year". Name and Search
  // are separate conditions, and a row must meet both when both are set.
  if (f.Name) where.Add("name LIKE ?", {"%" + *f.Name + "%"});
  if (f.Search) where.Add("name LIKE ?", {"%" + *f.Search + "%"});
  const std::string key = HolidaySortColumns().Find(f.OrderBy) != nullptr ? f.OrderBy : "date";
  const bool ascending = AsciiLower(f.OrderDir) != "desc";
  // Count and rows share one condition, so the total covers the matches of the filter, not just
  // those of the page.
  const db::PageQuery q{.count = "SELECT COUNT(*) FROM holidays" + where.Sql(),
                        .rows = "SELECT id, date, name FROM holidays" + where.Sql() +
                                HolidaySortColumns().OrderBy(key, ascending, "id", "id"),
                        .params = where.params(),
                        .limit = limit,
                        .offset = offset,
                        .no_limit = db::NoLimit::kNever,
                        .count_error = "failed to count holidays",
                        .rows_error = "failed to get holidays"};
  HolidayPage page;
  QUELMAR_RETURN_IF_ERROR(ReadPage(q, page.Holidays, page.Total, ScanHoliday));
  return page;
}

Status HolidayRepository::Update(const Holiday& h) const {
  return Write([&](db::Conn& c) {
    // Drops the number of rows changed, so an id without a row is still a success. HolidayService
    // looks the row up first for that reason; Delete works the same way.
    return c.Exec("UPDATE holidays SET date = ?, name = ? WHERE id = ?", {FormatStoredTime(h.Date), h.Name, h.ID})
        .status();
  });
}

Status HolidayRepository::Delete(int64_t id) const {
  return Write([&](db::Conn& c) { return c.Exec("DELETE FROM holidays WHERE id = ?", {id}).status(); });
}

Status HolidayRepository::DeleteByDate(const ZonedTime& day) const {
  return Write([&](db::Conn& c) {
           return c.Exec(fmt::format("DELETE FROM holidays WHERE {}", kDayIs), {FormatDate(day)}).status();
         })
      .Wrap("failed to delete holiday by date");
}

Result<std::pair<bool, std::optional<Holiday>>> HolidayRepository::IsHoliday(const ZonedTime& day) const {
  auto found = GetByDate(day);
  // Three outcomes: a row gives true with the holiday, ErrNoHolidayOnDate gives false with none,
  // and other failures are passed on as errors, so a database fault is not taken for a working
  // day.
  if (found.ok()) return std::pair<bool, std::optional<Holiday>>{true, *found};
  if (found.status().Is(ErrNoHolidayOnDate)) return std::pair<bool, std::optional<Holiday>>{false, std::nullopt};
  return found.status();
}

Result<int64_t> HolidayRepository::CountByYearMonth(int year, int month) const {
  Result<int64_t> count = int64_t{0};
  Status st = Read([&](db::Conn& c) {
    count = c.QueryInt("SELECT COUNT(*) FROM holidays WHERE strftime('%Y', date) = ? AND strftime('%m', date) = ?",
                       {std::to_string(year), fmt::format("{:02d}", month)});
    // Handing the query's status back lets Read see the failure; the count itself leaves through
    // the captured variable.
    return count.status();
  });
  if (!st.ok()) return st.Wrap(fmt::format("failed to count holidays for {}-{:02d}", year, month));
  return count;
}

}  // namespace quelmar::attendance::holidays
