#include "internal/pnl/day_figures.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "internal/pnl/view_generator.h"

namespace quelmar::pnl {
namespace {

constexpr std::string_view kView = "daily_pnl";
constexpr std::string_view kKept = "pnl_day_figures";

constexpr char kColumns[] =
    "report_date, total_sales, total_discount, total_paid_by_customer, total_orders, total_cogs, total_returns, "
    "total_return_qty, total_return_orders, return_cogs, total_expenses, net_sales, net_cogs, gross_profit, "
    "net_profit, gross_profit_margin_percent, net_profit_margin_percent";

// The kept rows' columns have no type, so every value stays as the view
// gave it (whole numbers as integers, the rest as reals).
constexpr char kTables[] = R"(
CREATE TABLE IF NOT EXISTS pnl_day_figures (
  report_date, total_sales, total_discount, total_paid_by_customer, total_orders, total_cogs, total_returns,
  total_return_qty, total_return_orders, return_cogs, total_expenses, net_sales, net_cogs, gross_profit,
  net_profit, gross_profit_margin_percent, net_profit_margin_percent);
CREATE INDEX IF NOT EXISTS pnl_day_figures_report_date ON pnl_day_figures (report_date);
CREATE TABLE IF NOT EXISTS pnl_changed_days (day TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS pnl_day_figures_source (view_sql TEXT NOT NULL);
)";

// A table the view reads: the columns its figures come from (a change of
// any other column changes no day), and the query giving the stored day of
// a row {r} (NEW or OLD), "*" when its date has none. A line marks the day
// of its document, and nothing when it has none (the view skips it).
struct Source {
  std::string_view table;
  std::string_view columns;
  std::string_view day_of;
};

constexpr Source kSources[] = {
    {"sales_orders", "id, date, order_total, discount, paid_by_customer", "SELECT COALESCE(DATE({r}.date), '*')"},
    {"sales_order_items", "order_id, qty, cost_price_at_sale",
     "SELECT COALESCE(DATE(date), '*') FROM sales_orders WHERE id = {r}.order_id"},
    {"sales_returns", "id, return_date, total_qty, total_amount", "SELECT COALESCE(DATE({r}.return_date), '*')"},
    {"sales_return_items", "return_id, qty, cost_price_at_return",
     "SELECT COALESCE(DATE(return_date), '*') FROM sales_returns WHERE id = {r}.return_id"},
    {"expenses", "date, amount, deleted_at", "SELECT COALESCE(DATE({r}.date), '*')"},
};

constexpr std::string_view kEvents[] = {"insert", "update", "delete"};

std::string TriggerName(std::string_view table, std::string_view event) {
  return fmt::format("pnl_mark_{}_{}", table, event);
}

std::string Mark(const Source& s, std::string_view row) {
  return fmt::format("INSERT OR IGNORE INTO pnl_changed_days (day) {};",
                     fmt::format(fmt::runtime(s.day_of), fmt::arg("r", row)));
}

std::string Triggers() {
  std::string out;
  for (const Source& s : kSources) {
    out += fmt::format("CREATE TRIGGER IF NOT EXISTS {} AFTER INSERT ON {} BEGIN {} END;\n",
                       TriggerName(s.table, "insert"), s.table, Mark(s, "NEW"));
    // Only a change of value marks: writes that set a column to what it
    // held (a whole row saved again) change no day.
    std::string changed;
    for (std::string_view rest = s.columns; !rest.empty();) {
      const size_t comma = rest.find(", ");
      const std::string_view column = rest.substr(0, comma);
      changed += fmt::format("{0}OLD.{1} IS NOT NEW.{1}", changed.empty() ? "" : " OR ", column);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    out += fmt::format("CREATE TRIGGER IF NOT EXISTS {} AFTER UPDATE OF {} ON {} WHEN {} BEGIN {} {} END;\n",
                       TriggerName(s.table, "update"), s.columns, s.table, changed, Mark(s, "OLD"), Mark(s, "NEW"));
    out += fmt::format("CREATE TRIGGER IF NOT EXISTS {} AFTER DELETE ON {} BEGIN {} END;\n",
                       TriggerName(s.table, "delete"), s.table, Mark(s, "OLD"));
  }
  return out;
}

// The names of every table and trigger the kept rows need.
db::Params KeptObjects() {
  db::Params names = {std::string(kKept), "pnl_changed_days", "pnl_day_figures_source"};
  for (const Source& s : kSources) {
    for (std::string_view event : kEvents) names.emplace_back(TriggerName(s.table, event));
  }
  return names;
}

struct State {
  std::optional<std::string> view;      // the view's stored statement
  std::optional<std::string> modifier;  // its days' modifier, when this version made it
  bool kept = false;                    // every table and trigger is there
  std::optional<std::string> source;    // the statement the kept rows follow
  bool changed = false;                 // a day is marked
  bool whole = false;                   // a mark without a day

  bool Followable() const { return view && modifier && kept; }
  bool UpToDate() const { return source == view && !changed; }
};

Result<State> LoadState(db::Conn& c) {
  State s;
  QUELMAR_RETURN_IF_ERROR(c.Query("SELECT sql FROM sqlite_master WHERE type = 'view' AND name = ?",
                                  {std::string(kView)}, [&](const db::Row& row) {
                                    s.view = row.Text(0);
                                    return Status::OK();
                                  }));
  if (s.view) s.modifier = ModifierOfView(*s.view);
  const db::Params names = KeptObjects();
  std::string marks;
  for (size_t i = 0; i < names.size(); ++i) marks += i == 0 ? "?" : ", ?";
  auto present = c.QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE name IN (" + marks + ")", names);
  if (!present.ok()) return present.status();
  s.kept = *present == static_cast<int64_t>(names.size());
  if (!s.Followable()) return s;
  QUELMAR_RETURN_IF_ERROR(c.Query("SELECT view_sql FROM pnl_day_figures_source", {}, [&](const db::Row& row) {
    s.source = row.Text(0);
    return Status::OK();
  }));
  QUELMAR_RETURN_IF_ERROR(c.Query(
      "SELECT EXISTS (SELECT 1 FROM pnl_changed_days), EXISTS (SELECT 1 FROM pnl_changed_days WHERE day = '*')", {},
      [&](const db::Row& row) {
        s.changed = row.Int(0) != 0;
        s.whole = row.Int(1) != 0;
        return Status::OK();
      }));
  return s;
}

// Brings the kept rows of a followable state up to date, in the caller's
// write: every day when they follow another statement or a date without a
// day was marked, else only the view days the marks reach.
Status Follow(db::Conn& c, const State& s) {
  if (s.source != s.view || s.whole) {
    QUELMAR_RETURN_IF_ERROR(c.Exec("DELETE FROM pnl_day_figures").status());
    QUELMAR_RETURN_IF_ERROR(
        c.Exec(fmt::format("INSERT INTO pnl_day_figures ({0}) SELECT {0} FROM daily_pnl", kColumns)).status());
    QUELMAR_RETURN_IF_ERROR(c.Exec("DELETE FROM pnl_day_figures_source").status());
    QUELMAR_RETURN_IF_ERROR(c.Exec("INSERT INTO pnl_day_figures_source (view_sql) VALUES (?)", {*s.view}).status());
  } else {
    QUELMAR_RETURN_IF_ERROR(
        c.Exec(fmt::format("DELETE FROM pnl_day_figures WHERE report_date IN {}", ChangedViewDays())).status());
    QUELMAR_RETURN_IF_ERROR(
        c.Exec(fmt::format("INSERT INTO pnl_day_figures ({}) {}", kColumns, ChangedDaysStatement(*s.modifier)))
            .status());
  }
  return c.Exec("DELETE FROM pnl_changed_days").status();
}

}  // namespace

std::span<const std::string_view> PnlDayFigures::Indexes() {
  static constexpr std::string_view kIndexes[] = {
      "CREATE INDEX IF NOT EXISTS pnl_sales_orders_day ON sales_orders (DATE(date))",
      "CREATE INDEX IF NOT EXISTS pnl_sales_returns_day ON sales_returns (DATE(return_date))",
      "CREATE INDEX IF NOT EXISTS pnl_expenses_day ON expenses (DATE(date))",
  };
  return kIndexes;
}

Status PnlDayFigures::Prepare() const {
  return Write([&](db::Conn& c) -> Status {
    QUELMAR_RETURN_IF_ERROR(c.ExecScript(kTables));
    QUELMAR_RETURN_IF_ERROR(c.ExecScript(Triggers()));
    return CatchUp(c);
  });
}

Status PnlDayFigures::CatchUp() const {
  // A look first, in a read: most ticks find nothing to store, and take no
  // turn in the write line.
  bool due = false;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    auto state = LoadState(c);
    if (!state.ok()) return state.status();
    due = state->Followable() && !state->UpToDate();
    return Status::OK();
  }));
  if (!due) return Status::OK();
  return Write([&](db::Conn& c) { return CatchUp(c); });
}

Status PnlDayFigures::CatchUp(db::Conn& c) {
  auto state = LoadState(c);
  if (!state.ok()) return state.status();
  if (!state->Followable() || state->UpToDate()) return Status::OK();
  return Follow(c, *state);
}

Status PnlDayFigures::ReadDays(const std::function<Status(db::Conn&, std::string_view source)>& read) const {
  // A reading never waits for the write line when it can help it: the kept
  // rows, with the marked days worked out anew in the same read.
  bool read_done = false;
  Status st = db().WithTransaction(db::TxMode::kRead, [&](db::Conn& c) -> Status {
    auto state = LoadState(c);
    if (!state.ok()) return state.status();
    if (!state->Followable()) {
      read_done = true;
      return read(c, kView);
    }
    if (state->source != state->view || state->whole) return Status::OK();  // every day anew: a write
    read_done = true;
    if (!state->changed) return read(c, kKept);
    const std::string live = fmt::format(
        "(SELECT {0} FROM pnl_day_figures WHERE report_date IS NULL OR report_date NOT IN {1}"
        " UNION ALL SELECT {0} FROM ({2}))",
        kColumns, ChangedViewDays(), ChangedDaysStatement(*state->modifier));
    return read(c, live);
  });
  if (!st.ok() || read_done) return st;
  // The kept rows follow another view, or a date without a day was marked:
  // every day is worked out again, and read in the same write.
  return Write([&](db::Conn& c) -> Status {
    QUELMAR_RETURN_IF_ERROR(CatchUp(c));
    auto state = LoadState(c);
    if (!state.ok()) return state.status();
    return read(c, state->Followable() ? kKept : kView);
  });
}

}  // namespace quelmar::pnl
