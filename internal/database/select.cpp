/*
 * Builds list statements as text with `?` placeholders and, beside it, the values in the same
 * order, then runs them. Conditions gathered one by one supply the text and values that a caller
 * puts into a page query. The page reader runs the count first, then the row statement with the
 * page bounds bound last, and uses the total to size the caller's storage. Rows of related tables
 * are then fetched by id list in a single statement.
 */
#include "internal/database/select.h"

#include <algorithm>
#include <optional>

namespace quelmar::db {

Where::Where(std::string_view first) : sql_(first) {}

// Conditions are joined as they stand, without parentheses, so one that contains OR must bring its
// own. Text and values grow together, which keeps the nth `?` matched to the nth value.
Where& Where::Add(std::string_view condition, Params values) {
  if (!sql_.empty()) sql_ += " AND ";
  sql_ += condition;
  for (Value& v : values) params_.push_back(std::move(v));
  return *this;
}

Where& Where::Equal(std::string_view column, int64_t id) {
  if (id > 0) Add(std::string(column) + " = ?", {id});
  return *this;
}

Where& Where::Equal(std::string_view column, const std::string& text) {
  if (!text.empty()) Add(std::string(column) + " = ?", {text});
  return *this;
}

// A flag set to false still adds its condition; an absent one adds nothing.
Where& Where::Equal(std::string_view column, const std::optional<bool>& flag) {
  if (flag) Add(std::string(column) + " = ?", {*flag});
  return *this;
}

Where& Where::Contains(std::string_view column, const std::string& text) {
  if (!text.empty()) Add(std::string(column) + " LIKE ?", {"%" + text + "%"});
  return *this;
}

namespace {

// The next midnight after `t` when `t` is exactly midnight of its own offset.
std::optional<ZonedTime> NextMidnight(const ZonedTime& t) {
  auto local = t.local();
  auto day = std::chrono::floor<std::chrono::days>(local);
  // The 5th at 00:00:00 gives the 6th at 00:00:00 in the same offset; the 5th at 00:00:01 gives
  // nothing.
  if (local != day) return std::nullopt;
  return ZonedTime::FromLocal(day + std::chrono::days(1), t.offset_seconds);
}

}  // namespace

std::string TimeBound(const ZonedTime& t, StoredIn stored) {
  if (stored == StoredIn::kUtc) return FormatStoredTime(t.In(0));
  // The offset is looked up for the instant itself, not for the present, so a bound from the other
  // side of a clock change gets the offset in force then.
  auto seconds = std::chrono::floor<std::chrono::seconds>(t.utc);
  return FormatStoredTime(t.In(LocalOffsetSeconds(seconds)));
}

Where& Where::TimeRange(std::string_view column, const std::optional<ZonedTime>& from,
                        const std::optional<ZonedTime>& to, StoredIn stored, MidnightEnd midnight) {
  if (from) Add(std::string(column) + " >= ?", {TimeBound(*from, stored)});
  if (!to) return *this;
  std::optional<ZonedTime> day_end;
  if (midnight == MidnightEnd::kAlways || from) day_end = NextMidnight(*to);
  // Midnight is judged in the offset of `to` before conversion: an end of the 5th 00:00 at +02:00
  // becomes "before the 6th 00:00", bound for a UTC column as the 5th 22:00.
  if (day_end) return Add(std::string(column) + " < ?", {TimeBound(*day_end, stored)});
  return Add(std::string(column) + " <= ?", {TimeBound(*to, stored)});
}

SortColumns::SortColumns(std::initializer_list<std::pair<std::string_view, std::string_view>> columns) {
  for (const auto& [key, expression] : columns) columns_.emplace_back(key, expression);
}

std::vector<std::string> SortColumns::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, expression] : columns_) keys.push_back(key);
  return keys;
}

// The pointer refers into this map, so it is valid only while the map lives.
const std::string* SortColumns::Find(std::string_view key) const {
  for (const auto& [k, expression] : columns_) {
    if (k == key) return &expression;
  }
  return nullptr;
}

std::string SortColumns::OrderBy(std::string_view key, bool ascending, std::string_view id_column,
                                 std::string_view otherwise) const {
  const std::string* expression = Find(key);
  if (expression == nullptr) return " ORDER BY " + std::string(otherwise);
  const char* dir = ascending ? "ASC" : "DESC";
  std::string out = " ORDER BY " + *expression + " " + dir;
  // Sorting by the id itself needs no tie-breaker, so the column is not named twice.
  if (*expression != id_column) out += ", " + std::string(id_column) + " " + dir;
  return out;
}

// Call it after the values of every earlier placeholder are in `params`, since its two must come
// last.
std::string LimitOffset(int64_t limit, int64_t offset, Params& params) {
  params.emplace_back(limit);
  params.emplace_back(offset);
  return " LIMIT ? OFFSET ?";
}

Status ReadPageRows(Conn& c, const PageQuery& q, int64_t& total, const std::function<void(size_t)>& reserve,
                    const RowFn& each) {
  auto counted = [&]() -> Result<int64_t> {
    if (!q.totals) return c.QueryInt(q.count, q.params);
    std::optional<int64_t> n;
    QUELMAR_RETURN_IF_ERROR(c.Query(q.count, q.params, [&](const Row& row) {
      n = row.Int(0);
      q.totals(row);
      return Status::OK();
    }));
    if (!n) return Status::Of(kNoRows);
    return *n;
  }();
  // `total` is written only when the count succeeds; a tolerated failure leaves the caller's
  // value, and the rows are still read.
  if (counted.ok()) {
    total = *counted;
  } else if (!q.count_may_fail) {
    return q.count_error.empty() ? counted.status() : counted.status().Wrap(q.count_error);
  }
  // The bounds the statement takes; no limit is -1, which SQLite reads as none.
  int64_t limit = q.limit;
  int64_t offset = q.offset;
  bool bounded = true;
  switch (q.no_limit) {
    case NoLimit::kNever:
      break;
    case NoLimit::kAtZeroOrLess:
      limit = q.limit > 0 ? q.limit : -1;
      offset = q.offset > 0 ? q.offset : 0;
      break;
    // Limit 0 and offset 0 add no LIMIT clause; limit 0 with offset 20 is bound as given and reads
    // no row.
    case NoLimit::kUnlessEither:
      bounded = q.limit > 0 || q.offset > 0;
      break;
  }
  std::string sql = q.rows;
  // A copy, because the page bounds are appended to it while the query keeps the values shared
  // with the count.
  Params params = q.params;
  if (bounded) sql += LimitOffset(limit, offset, params);
  if (reserve) {
    // With a total of 45, offset 40 and limit 20, this reserves 5. An offset of 60 is clamped to
    // 0, as a negative count would turn huge when cast to size_t.
    int64_t left = std::max<int64_t>(0, total - (bounded ? std::max<int64_t>(0, offset) : 0));
    if (bounded && limit >= 0) left = std::min(left, limit);
    reserve(size_t(left));
  }
  Status read = c.Query(sql, params, each);
  return q.rows_error.empty() ? read : read.Wrap(q.rows_error);
}

Status QueryByIds(Conn& conn, std::string_view sql, const std::vector<int64_t>& ids, const RowFn& fn,
                  const Params& more) {
  std::string text(sql);
  const std::string_view marker = "{ids}";
  size_t at = text.find(marker);
  // Checked before the empty list, so a statement lacking the marker fails even when there are no
  // ids.
  if (at == std::string::npos) return Status::Error("QueryByIds: the statement has no {ids}");
  if (ids.empty()) return Status::OK();
  text.replace(at, marker.size(), "SELECT value FROM json_each(?)");
  Params params;
  params.reserve(1 + more.size());
  // The array is bound first, so the placeholders for `more` must follow {ids} in the statement.
  params.emplace_back(JsonIdArray(ids));
  params.insert(params.end(), more.begin(), more.end());
  return conn.Query(text, params, fn);
}

std::string JsonIdArray(const std::vector<int64_t>& ids) {
  std::string out = "[";
  // Room for about seven digits and a comma per id; longer ids just make the string grow.
  out.reserve(ids.size() * 8 + 2);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

}  // namespace quelmar::db
