// The pieces of a list query: its conditions with their bound values, its
// order from a fixed column map, its page, and the rows of related tables
// loaded for a page's ids.
//
//     db::Where where("warehouses.deleted_at IS NULL");
//     where.Equal("warehouses.id", filter.ID).Contains("warehouses.name", filter.Name);
//     std::string sql = "SELECT ... FROM warehouses" + where.Sql() +
//                       kWarehouseSort.OrderBy(filter.OrderBy, filter.OrderDirection) +
//                       db::LimitOffset(limit, offset, params);
//
// Only statement texts written in the code reach SQL: conditions and columns
// are literals of the caller, every value is bound.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/core/timefmt.h"
#include "internal/database/database.h"

namespace quelmar::db {

// How a time column was written, so that a bound is compared in the same
// offset: UTC for creation stamps, the machine's local time for the columns
// the system writes in local time.
enum class StoredIn { kUtc, kLocalTime };

// When a range's end at exactly midnight (in its own offset) is read as the
// end of that day.
enum class MidnightEnd {
  kAlways,
  kWhenBothBounds,  // an end given alone stays at midnight
};

// The conditions of a query, joined by AND, with their values in order.
class Where {
 public:
  Where() = default;
  // A condition that always holds (typically the soft-deletion test).
  explicit Where(std::string_view first);

  // `condition` with its `?` placeholders bound to `values`, in order.
  Where& Add(std::string_view condition, Params values = {});
  // "column = ?" when the id is above 0.
  Where& Equal(std::string_view column, int64_t id);
  // "column = ?" when the text is not empty.
  Where& Equal(std::string_view column, const std::string& text);
  // "column = ?" when the flag is given.
  Where& Equal(std::string_view column, const std::optional<bool>& flag);
  // "column LIKE %text%" when the text is not empty ("%" and "_" in the text
  // act as wildcards, as they always have).
  Where& Contains(std::string_view column, const std::string& text);
  // A time range on a column stored as text: `from` <= column and column up
  // to `to`. An end at midnight of its own offset means the whole day (as
  // `midnight` says); such an end is compared as "before the next midnight",
  // so a stamp with a fraction in the day's last second stays in its day.
  Where& TimeRange(std::string_view column, const std::optional<ZonedTime>& from,
                   const std::optional<ZonedTime>& to, StoredIn stored, MidnightEnd midnight);

  bool empty() const { return sql_.empty(); }
  // " WHERE a AND b", or "" without conditions.
  std::string Sql() const { return sql_.empty() ? std::string() : " WHERE " + sql_; }
  const Params& params() const { return params_; }

 private:
  std::string sql_;
  Params params_;
};

// A bound time as the text it is compared with: the instant shown in the
// offset its column was written in.
std::string TimeBound(const ZonedTime& t, StoredIn stored);

// The sort keys of a list and the SQL expression each orders by, in the
// order the API documents them. The repository owns its map; the request
// decoder checks keys against Keys().
class SortColumns {
 public:
  SortColumns(std::initializer_list<std::pair<std::string_view, std::string_view>> columns);

  std::vector<std::string> Keys() const;
  // The expression of a key, or nullptr.
  const std::string* Find(std::string_view key) const;

  // " ORDER BY <expression> ASC|DESC, <id> ASC|DESC" for a known key (the
  // id breaks ties, so that pages neither skip nor repeat rows), else
  // " ORDER BY " + `otherwise`.
  std::string OrderBy(std::string_view key, bool ascending, std::string_view id_column,
                      std::string_view otherwise) const;

 private:
  std::vector<std::pair<std::string, std::string>> columns_;
};

// " LIMIT ? OFFSET ?", with both values appended to `params`.
std::string LimitOffset(int64_t limit, int64_t offset, Params& params);

// Which limit and offset of a list read every row: each list keeps the
// rule its route has always had.
enum class NoLimit {
  kNever,          // LIMIT and OFFSET as given: a limit of 0 reads no row, a negative one every row
  kAtZeroOrLess,   // a limit of 0 or less reads every row, an offset of 0 or less skips none
  kUnlessEither,   // every row unless the limit or the offset is above 0; then both as given
};

// One page of a list: the statement that counts every match, the statement
// of the matches in their order (the page's LIMIT and OFFSET are added to
// it), the values both bind, and the page's bounds under the list's rule.
//
//     db::PageQuery q{.count = "SELECT COUNT(*) FROM options" + where.Sql(),
//                     .rows = "SELECT id, name FROM options" + where.Sql() + " ORDER BY id DESC",
//                     .params = where.params(), .limit = limit, .offset = offset,
//                     .no_limit = db::NoLimit::kUnlessEither};
//     Status st = ReadPage(q, page.Options, page.Total, ScanOption, LoadValues);  // in a db::Repository
struct PageQuery {
  std::string count = {};
  std::string rows = {};
  Params params = {};
  int64_t limit = 0;
  int64_t offset = 0;
  NoLimit no_limit = NoLimit::kNever;
  // Contexts wrapped around a failing count or row statement; none when empty.
  std::string_view count_error = {};
  std::string_view rows_error = {};
  // A failing count leaves the total at 0 instead of failing the page.
  bool count_may_fail = false;
  // More columns of the count's row (sums taken in the same pass over the
  // matches), handed over when the count has run.
  std::function<void(const Row&)> totals = {};
};

// Runs `q` on `c`: the count of every match into `total`, then each row of
// the page handed to `each`; `reserve(n)` hears first how many rows the
// page holds at most.
Status ReadPageRows(Conn& c, const PageQuery& q, int64_t& total, const std::function<void(size_t)>& reserve,
                    const RowFn& each);
// The same with each row turned into a T by `scan(const Row&)` and
// appended to `rows` (reserved once for the page).
template <typename T, typename Scan>
Status ReadPage(Conn& c, const PageQuery& q, std::vector<T>& rows, int64_t& total, Scan scan) {
  return ReadPageRows(
      c, q, total, [&](size_t expected) { rows.reserve(rows.size() + expected); },
      [&](const Row& row) {
        rows.push_back(scan(row));
        return Status::OK();
      });
}

// The rows of a page by an id they carry (their own, or a foreign key that
// several rows may share), so that the rows of a related table loaded for
// the page's ids find the rows they belong to. Holds pointers into `rows`,
// which must not change size while it is used.
template <typename T>
class ById {
 public:
  template <typename IdOf>
  ById(std::vector<T>& rows, IdOf id_of) {
    for (T& row : rows) {
      int64_t id = id_of(row);
      auto [it, added] = index_.try_emplace(id);
      if (added) ids_.push_back(id);
      it->second.push_back(&row);
    }
  }
  // The distinct ids, in page order.
  const std::vector<int64_t>& ids() const { return ids_; }
  // Calls `fn(T&)` for every row that carries `id`.
  template <typename Fn>
  void Each(int64_t id, Fn&& fn) const {
    auto it = index_.find(id);
    if (it == index_.end()) return;
    for (T* row : it->second) fn(*row);
  }

 private:
  std::vector<int64_t> ids_;
  std::unordered_map<int64_t, std::vector<T*>> index_;
};

// Runs `sql`, which holds "{ids}" where the id list goes (`column IN
// ({ids})`), once for the whole of `ids`, with `more` bound after them.
// The list is bound as one JSON array read by json_each: one statement
// text whatever the length, so it stays prepared, and one statement even
// for a whole catalogue (under the default journal every statement waits
// anew behind a committing writer). Nothing runs for an empty list.
Status QueryByIds(Conn& conn, std::string_view sql, const std::vector<int64_t>& ids, const RowFn& fn,
                  const Params& more = {});

// The ids as a JSON array ("[1,2,3]"), for `json_each(?)`.
std::string JsonIdArray(const std::vector<int64_t>& ids);

}  // namespace quelmar::db
