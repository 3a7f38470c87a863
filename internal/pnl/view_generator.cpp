#include "internal/pnl/view_generator.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "internal/core/text.h"

namespace quelmar::pnl {
namespace {

// Fixed offsets: the view knows no daylight saving.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kZoneOffsets{{
    {"UTC", "utc"},
    {"Asia/Dubai", "+04:00"},
    {"Asia/Kolkata", "+05:30"},
    {"Asia/Karachi", "+05:00"},
    {"Asia/Dhaka", "+06:00"},
    {"Asia/Bangkok", "+07:00"},
    {"Asia/Singapore", "+08:00"},
    {"Asia/Tokyo", "+09:00"},
    {"America/New_York", "-05:00"},
    {"America/Chicago", "-06:00"},
    {"America/Denver", "-07:00"},
    {"America/Los_Angeles", "-08:00"},
    {"Europe/London", "+00:00"},
    {"Europe/Paris", "+01:00"},
    {"Europe/Berlin", "+01:00"},
    {"Australia/Sydney", "+10:00"},
    {"Australia/Melbourne", "+10:00"},
}};

bool TwoDigits(std::string_view text, size_t at, int max) {
  if (!std::isdigit(static_cast<unsigned char>(text[at])) || !std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
    return false;
  }
  return (text[at] - '0') * 10 + (text[at + 1] - '0') <= max;
}

// "+hh:mm" or "-hh:mm" with hours 00 to 14 and minutes 00 to 59.
bool IsOffset(std::string_view text) {
  return text.size() == 6 && (text[0] == '+' || text[0] == '-') && TwoDigits(text, 1, 14) && text[3] == ':' &&
         TwoDigits(text, 4, 59);
}

bool IsUtc(std::string_view text) {
  if (text.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != "utc"[i]) return false;
  }
  return true;
}

// An SQL string literal; the modifiers hold no quote, but a literal is
// always written whole.
std::string Literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Each order's and each return's item cost is summed on its own before the
// days are grouped, so an order of several lines counts once in the day's
// sales; lines without a cost price add nothing. The margins divide as
// real numbers (whole amounts are stored as integers) and only where net
// sales are above 0.
constexpr char kViewTemplate[] = R"(CREATE VIEW daily_pnl AS
WITH
order_costs AS (
  SELECT order_id, SUM(cost_price_at_sale * qty) AS item_cost
  FROM sales_order_items{order_lines}
  GROUP BY order_id
),
sales_days AS (
  SELECT DATE(o.date, {m}) AS day,
         SUM(o.order_total) AS total_sales,
         SUM(o.discount) AS total_discount,
         SUM(o.paid_by_customer) AS total_paid_by_customer,
         COUNT(DISTINCT o.id) AS total_orders,
         COALESCE(SUM(c.item_cost), 0) AS total_cogs
  FROM sales_orders o
  LEFT JOIN order_costs c ON c.order_id = o.id{orders}
  GROUP BY DATE(o.date, {m})
),
return_costs AS (
  SELECT return_id, SUM(cost_price_at_return * qty) AS item_cost
  FROM sales_return_items{return_lines}
  GROUP BY return_id
),
return_days AS (
  SELECT DATE(r.return_date, {m}) AS day,
         SUM(r.total_amount) AS total_returns,
         SUM(r.total_qty) AS total_return_qty,
         COUNT(DISTINCT r.id) AS total_return_orders,
         COALESCE(SUM(c.item_cost), 0) AS return_cogs
  FROM sales_returns r
  LEFT JOIN return_costs c ON c.return_id = r.id{returns}
  GROUP BY DATE(r.return_date, {m})
),
expense_days AS (
  SELECT DATE(e.date, {m}) AS day,
         SUM(e.amount) AS total_expenses
  FROM expenses e
  WHERE e.deleted_at IS NULL{expenses}
  GROUP BY DATE(e.date, {m})
),
days AS (
  SELECT COALESCE(s.day, r.day, e.day) AS report_date,
         COALESCE(s.total_sales, 0) AS total_sales,
         COALESCE(s.total_discount, 0) AS total_discount,
         COALESCE(s.total_paid_by_customer, 0) AS total_paid_by_customer,
         COALESCE(s.total_orders, 0) AS total_orders,
         COALESCE(s.total_cogs, 0) AS total_cogs,
         COALESCE(r.total_returns, 0) AS total_returns,
         COALESCE(r.total_return_qty, 0) AS total_return_qty,
         COALESCE(r.total_return_orders, 0) AS total_return_orders,
         COALESCE(r.return_cogs, 0) AS return_cogs,
         COALESCE(e.total_expenses, 0) AS total_expenses
  FROM sales_days s
  FULL OUTER JOIN return_days r ON r.day = s.day
  FULL OUTER JOIN expense_days e ON e.day = COALESCE(s.day, r.day)
),
figures AS (
  SELECT *,
         total_sales - total_returns AS net_sales,
         total_cogs - return_cogs AS net_cogs,
         (total_sales - total_returns) - (total_cogs - return_cogs) AS gross_profit,
         (total_sales - total_returns) - (total_cogs - return_cogs) - total_expenses AS net_profit
  FROM days
)
SELECT report_date, total_sales, total_discount, total_paid_by_customer, total_orders, total_cogs,
       total_returns, total_return_qty, total_return_orders, return_cogs, total_expenses,
       net_sales, net_cogs, gross_profit, net_profit,
       CASE WHEN net_sales > 0 THEN CAST(gross_profit AS REAL) / net_sales * 100 ELSE 0 END
         AS gross_profit_margin_percent,
       CASE WHEN net_sales > 0 THEN CAST(net_profit AS REAL) / net_sales * 100 ELSE 0 END
         AS net_profit_margin_percent
FROM figures
ORDER BY report_date DESC)";

constexpr std::string_view kCreateView = "CREATE VIEW daily_pnl AS\n";

// Where the first modifier of a statement made from the template stands.
constexpr std::string_view kBeforeModifier = "  SELECT DATE(o.date, ";

// The statement for modifier `m` (unquoted), each source's rows narrowed by
// the filters when given.
struct SourceFilters {
  std::string order_lines, orders, return_lines, returns, expenses;
};

std::string FromTemplate(std::string_view modifier, const SourceFilters& f) {
  return fmt::format(kViewTemplate, fmt::arg("m", Literal(modifier)), fmt::arg("order_lines", f.order_lines),
                     fmt::arg("orders", f.orders), fmt::arg("return_lines", f.return_lines),
                     fmt::arg("returns", f.returns), fmt::arg("expenses", f.expenses));
}

// A modifier moves a time by less than a day either way, so a row stored on
// UTC day D lies on a view day of D-1 to D+1, and a view day's rows are
// stored on its own day or the one either side.
constexpr char kChangedViewDays[] =
    "(SELECT DATE(d.day, s.column1) FROM pnl_changed_days d, (VALUES ('-1 days'), ('+0 days'), ('+1 days')) s)";
constexpr char kChangedStoredDays[] =
    "(SELECT DATE(d.day, s.column1) FROM pnl_changed_days d,"
    " (VALUES ('-2 days'), ('-1 days'), ('+0 days'), ('+1 days'), ('+2 days')) s)";

// Rows whose `column` falls on a changed view day. The test on the stored
// day finds them through an index on DATE(column); the test on the view's
// day keeps exactly the view's rows.
std::string OnChangedDays(std::string_view column, std::string_view modifier) {
  return fmt::format("DATE({0}) IN {1} AND DATE({0}, {2}) IN {3}", column, kChangedStoredDays, Literal(modifier),
                     kChangedViewDays);
}

}  // namespace

std::string convertTimezoneToOffset(std::string_view timezone) {
  if (IsOffset(timezone)) return std::string(timezone);
  if (IsUtc(timezone)) return "utc";
  for (const auto& [zone, offset] : kZoneOffsets) {
    if (zone == timezone) return std::string(offset);
  }
  return "utc";
}

std::string generatePnlViewSQL(std::string_view timezone) {
  return FromTemplate(convertTimezoneToOffset(timezone), {});
}

std::optional<std::string> ModifierOfView(std::string_view view_sql) {
  const size_t at = view_sql.find(kBeforeModifier);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + kBeforeModifier.size();
  if (i >= view_sql.size() || view_sql[i] != '\'') return std::nullopt;
  std::string modifier;
  for (++i; i < view_sql.size(); ++i) {
    if (view_sql[i] != '\'') {
      modifier += view_sql[i];
    } else if (i + 1 < view_sql.size() && view_sql[i + 1] == '\'') {
      modifier += '\'';
      ++i;
    } else {
      break;
    }
  }
  if (FromTemplate(modifier, {}) != view_sql) return std::nullopt;
  return modifier;
}

std::string_view ChangedViewDays() { return kChangedViewDays; }

std::string ChangedDaysStatement(std::string_view modifier) {
  const std::string orders = OnChangedDays("o.date", modifier);
  const std::string returns = OnChangedDays("r.return_date", modifier);
  const std::string statement =
      FromTemplate(modifier, {.order_lines = " WHERE order_id IN (SELECT o.id FROM sales_orders o WHERE " + orders + ")",
                              .orders = " WHERE " + orders,
                              .return_lines =
                                  " WHERE return_id IN (SELECT r.id FROM sales_returns r WHERE " + returns + ")",
                              .returns = " WHERE " + returns,
                              .expenses = " AND " + OnChangedDays("e.date", modifier)});
  return statement.substr(kCreateView.size());
}

Status DynamicViewGenerator::CheckAndGenerateView() const {
  int64_t views = 0;
  Status counted = Read([&](db::Conn& conn) -> Status {
    auto n = conn.QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE type = ? AND name = ?", {"view", "daily_pnl"});
    if (!n.ok()) return n.status();
    views = *n;
    return Status::OK();
  });
  if (!counted.ok()) return counted.Wrap("failed to check if view exists");
  if (views > 0) return Status::OK();
  return GeneratePnlView();
}

Status DynamicViewGenerator::GeneratePnlView() const {
  auto timezone = getTimezoneFromSettings();
  if (!timezone.ok()) return timezone.status().Wrap("failed to get timezone from settings");
  const std::string statement = generatePnlViewSQL(*timezone);
  return Write([&](db::Conn& conn) -> Status {
    QUELMAR_RETURN_IF_ERROR(dropExistingView(conn));
    Status created = conn.ExecScript(statement);
    if (!created.ok()) return created.Wrap("failed to create P&L view");
    return Status::OK();
  });
}

Result<std::string> DynamicViewGenerator::getTimezoneFromSettings() const {
  auto stored = settings_.StoredTimezone();
  if (!stored.ok()) {
    if (stored.status().Is(db::kNoRows)) return std::string(kDefaultTimezone);
    return stored.status().Wrap("failed to get timezone from settings");
  }
  if (!stored->has_value()) {
    return Status::Error("failed to get timezone from settings: the timezone setting is NULL");
  }
  if ((*stored)->empty()) return std::string(kDefaultTimezone);
  return **stored;
}

Status DynamicViewGenerator::dropExistingView(db::Conn& conn) {
  Status dropped = conn.ExecScript("DROP VIEW IF EXISTS daily_pnl");
  if (!dropped.ok()) return dropped.Wrap("failed to drop existing view");
  return Status::OK();
}

}  // namespace quelmar::pnl
