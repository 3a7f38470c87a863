// The report's days kept as rows: after every kind of change to orders,
// their lines, returns, their lines and expenses, in zones on both sides of
// UTC, the report read from the kept rows (with the marked days worked out
// anew, or stored) is the one read from the view itself; and a view the
// kept rows cannot follow is read as it is.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/database/database.h"
#include "internal/pnl/day_figures.h"
#include "internal/pnl/repository.h"
#include "internal/pnl/view_generator.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelmar::testing {
namespace {

std::string Figures(const pnl::PnlFigures& f) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", f.TotalSales, f.TotalDiscount,
                     f.TotalPaidByCustomer, f.TotalOrders, f.TotalCogs, f.TotalReturns, f.TotalReturnQty,
                     f.TotalReturnOrders, f.ReturnCogs, f.TotalExpenses, f.NetSales, f.NetCogs, f.GrossProfit,
                     f.NetProfit, f.GrossProfitMarginPercent, f.NetProfitMarginPercent);
}

// Every day, oldest first, then the summary.
std::string Text(const pnl::PnlAnswer& a) {
  std::string out;
  for (const auto& row : a.Page.Rows) out += row.ReportDate + ":" + Figures(row) + "\n";
  return out + "total " + std::to_string(a.Page.Total) + " summary " + Figures(a.Summary);
}

class PnlDayFigures : public ::testing::Test {
 protected:
  void SetUp() override { Open("shop.db"); }
  // A fresh database in file `name`.
  void Open(const std::string& name) {
    db_.reset();
    ASSERT_TRUE(MigrateUp(dir_.File(name)).ok());
    auto db = db::Database::Open(dir_.File(name));
    ASSERT_TRUE(db.ok()) << db.status().message();
    db_ = std::move(*db);
  }

  void Exec(const std::string& sql) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    Status st = (*conn)->ExecScript(sql);
    ASSERT_TRUE(st.ok()) << st.message() << "\n" << sql;
  }
  std::string One(const std::string& sql) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn.ok());
    auto text = (*conn)->QueryText(sql);
    EXPECT_TRUE(text.ok()) << text.status().message();
    return text.ok() ? *text : "";
  }

  std::string Report() {
    auto answer = pnl::PnlReader(*db_).FindBy({.OrderDirection = "asc"}, 0, 0);
    EXPECT_TRUE(answer.ok()) << answer.status().message();
    return answer.ok() ? Text(*answer) : "";
  }
  // The report read from the view itself: with a trigger missing, the kept
  // rows cannot follow the data, so the reader turns to the view.
  std::string ViewReport() {
    const std::string trigger = One("SELECT sql FROM sqlite_master WHERE name = 'pnl_mark_expenses_delete'");
    Exec("DROP TRIGGER pnl_mark_expenses_delete");
    std::string report = Report();
    Exec(trigger);
    return report;
  }

  TempDir dir_;
  std::unique_ptr<db::Database> db_;
};

TEST_F(PnlDayFigures, FollowTheViewThroughEveryKindOfChange) {
  // Documents around the midnights of 4 to 6 March (UTC), some stored with
  // other offsets or none; costs missing on some lines.
  const char* kDocuments = R"(
    INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, status, date) VALUES
      (1, 1000, 50, 900, 'done', '2025-03-04 23:30:00+00:00'),
      (2, 500.25, 0, 500.25, 'cancelled', '2025-03-05 00:30:00+00:00'),
      (3, 120, 5, 110, 'done', '2025-03-05T12:00:00Z'),
      (4, 75.5, 0, 70, 'done', '2025-03-05T20:30:00-05:00'),
      (5, 10, 0, 10, 'done', '2025-03-06 13:59:00');
    INSERT INTO sales_order_items (id, order_id, qty, cost_price_at_sale) VALUES
      (1, 1, 2, 100), (2, 1, 3, NULL), (3, 2, 1, 50.125), (4, 3, 4, 10), (5, 4, 1.5, 20), (6, 5, 1, NULL);
    INSERT INTO sales_returns (id, order_id, return_date, total_qty, total_amount) VALUES
      (1, 1, '2025-03-05 01:00:00+00:00', 2, 200), (2, 3, '2025-03-05 22:00:00+00:00', 1, 30.5);
    INSERT INTO sales_return_items (id, order_id, return_id, order_item_id, product_id, qty, cost_price_at_return)
      VALUES (1, 1, 1, 1, 1, 2, 100), (2, 3, 2, 4, 1, 1, 10);
    INSERT INTO expenses (id, amount, date) VALUES
      (1, 300, '2025-03-04 18:45:00+00:00'), (2, 12.75, '2025-03-05 23:59:59+00:00'), (3, 40, '2025-03-06 10:00:00');
    INSERT INTO expenses (id, amount, date, deleted_at) VALUES (4, 1000, '2025-03-05 12:00:00+00:00', '2025-03-06');
  )";
  // Each change, in turn, on the documents above.
  const char* kChanges[] = {
      // a new order near midnight, with two lines
      "INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, status, date) VALUES"
      " (6, 60, 0, 60, 'done', '2025-03-06 23:45:00+00:00');"
      "INSERT INTO sales_order_items (id, order_id, qty, cost_price_at_sale) VALUES (7, 6, 1, 7), (8, 6, 2, 9);",
      // an order's figures, then its date moved three days back
      "UPDATE sales_orders SET order_total = 1100, paid_by_customer = 1000 WHERE id = 1",
      "UPDATE sales_orders SET date = '2025-03-01 23:30:00+00:00' WHERE id = 3",
      // lines: a cost and a quantity changed, one removed, one moved to another order
      "UPDATE sales_order_items SET cost_price_at_sale = 11, qty = 5 WHERE id = 4",
      "DELETE FROM sales_order_items WHERE id = 2",
      "UPDATE sales_order_items SET order_id = 5 WHERE id = 5",
      // returns: a new one with a line, an amount, a line removed, one deleted
      "INSERT INTO sales_returns (id, order_id, return_date, total_qty, total_amount) VALUES"
      " (3, 6, '2025-03-07 00:15:00+00:00', 1, 7);"
      "INSERT INTO sales_return_items (id, order_id, return_id, order_item_id, product_id, qty, cost_price_at_return)"
      " VALUES (3, 6, 3, 7, 1, 1, 7);",
      "UPDATE sales_returns SET total_amount = 45.5, return_date = '2025-03-04 02:00:00+00:00' WHERE id = 2",
      "DELETE FROM sales_return_items WHERE id = 1",
      "DELETE FROM sales_returns WHERE id = 1",
      // expenses: deleted softly, brought back on another day, changed, removed
      "UPDATE expenses SET deleted_at = '2025-03-07' WHERE id = 2",
      "UPDATE expenses SET deleted_at = NULL, date = '2025-03-02 03:00:00+00:00' WHERE id = 4",
      "UPDATE expenses SET amount = 301 WHERE id = 1",
      "DELETE FROM expenses WHERE id = 3",
      // an order and its lines removed
      "DELETE FROM sales_order_items WHERE order_id = 6; DELETE FROM sales_orders WHERE id = 6",
      // a line of an order that does not exist counts nowhere
      "INSERT INTO sales_order_items (id, order_id, qty, cost_price_at_sale) VALUES (9, 999, 1, 5)",
      // a whole order saved again with a new status but the same figures
      "UPDATE sales_orders SET status = 'returned', date = date, order_total = order_total WHERE id = 1",
      // a date without a day: the view gives a day of NULL; then mended
      "UPDATE sales_orders SET date = 'soon' WHERE id = 5",
      "UPDATE sales_orders SET date = '2025-03-06 01:00:00+00:00' WHERE id = 5",
  };
  const char* kZones[] = {"UTC", "Asia/Kolkata", "America/Los_Angeles", "+14:00", "-12:00"};
  for (size_t z = 0; z < std::size(kZones); ++z) {
    const char* zone = kZones[z];
    SCOPED_TRACE(zone);
    Open(fmt::format("shop-{}.db", z));
    Exec(fmt::format("UPDATE settings SET timezone = '{}';", zone) + kDocuments);
    ASSERT_TRUE(pnl::NewDynamicViewGenerator(*db_).CheckAndGenerateView().ok());
    ASSERT_TRUE(pnl::PnlDayFigures(*db_).Prepare().ok());
    // The kept rows follow this version's view.
    EXPECT_EQ(One("SELECT view_sql FROM pnl_day_figures_source"),
              One("SELECT sql FROM sqlite_master WHERE name = 'daily_pnl'"));
    EXPECT_EQ(Report(), ViewReport());
    for (const char* change : kChanges) {
      SCOPED_TRACE(change);
      Exec(change);
      // The line of no order and the order saved with the same figures mark nothing.
      const bool marks = change != kChanges[15] && change != kChanges[16];
      EXPECT_EQ(One("SELECT COUNT(*) FROM pnl_changed_days") != "0", marks);
      // Read with the marked days worked out anew, then with them stored.
      const std::string view = ViewReport();
      EXPECT_EQ(Report(), view);
      ASSERT_TRUE(pnl::PnlDayFigures(*db_).CatchUp().ok());
      EXPECT_EQ(One("SELECT COUNT(*) FROM pnl_changed_days"), "0");
      EXPECT_EQ(Report(), view);
    }
  }
}

TEST_F(PnlDayFigures, AViewTheKeptRowsCannotFollowIsReadAsItIs) {
  Exec("INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, status, date)"
       " VALUES (1, 10, 0, 10, 'done', '2025-03-07 12:00:00+00:00');"
       "UPDATE settings SET timezone = 'UTC'");
  ASSERT_TRUE(pnl::NewDynamicViewGenerator(*db_).CheckAndGenerateView().ok());
  ASSERT_TRUE(pnl::PnlDayFigures(*db_).Prepare().ok());
  EXPECT_EQ(Report().substr(0, 14), "2025-03-07:10|");
  // A view made by hand, with the same columns.
  Exec("DROP VIEW daily_pnl; CREATE VIEW daily_pnl AS SELECT '2030-01-01' AS report_date, 42 AS total_sales,"
       " 0 AS total_discount, 0 AS total_paid_by_customer, 1 AS total_orders, 0 AS total_cogs, 0 AS total_returns,"
       " 0 AS total_return_qty, 0 AS total_return_orders, 0 AS return_cogs, 0 AS total_expenses, 42 AS net_sales,"
       " 0 AS net_cogs, 42 AS gross_profit, 42 AS net_profit, 100.0 AS gross_profit_margin_percent,"
       " 100.0 AS net_profit_margin_percent");
  EXPECT_EQ(Report().substr(0, 14), "2030-01-01:42|");
  EXPECT_EQ(One("SELECT COUNT(*) FROM pnl_day_figures WHERE report_date = '2030-01-01'"), "0");
  // Made anew by this version, the view is followed again from scratch.
  ASSERT_TRUE(pnl::NewDynamicViewGenerator(*db_).GeneratePnlView().ok());
  EXPECT_EQ(Report().substr(0, 14), "2025-03-07:10|");
  EXPECT_EQ(One("SELECT report_date FROM pnl_day_figures"), "2025-03-07");
  // No view at all: the reading fails as the view's would.
  Exec("DROP VIEW daily_pnl");
  auto answer = pnl::PnlReader(*db_).FindBy({}, 20, 0);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.status().message(), "failed to fetch PNL rows: no such table: daily_pnl");
}

TEST(PnlDayStatements, TheModifierIsReadBackOnlyFromThisVersionsView) {
  for (const char* zone : {"UTC", "utc", "Asia/Kolkata", "-08:00", "+14:00", "nowhere"}) {
    EXPECT_EQ(pnl::ModifierOfView(pnl::generatePnlViewSQL(zone)), pnl::convertTimezoneToOffset(zone)) << zone;
  }
  std::string edited = pnl::generatePnlViewSQL("UTC");
  edited.replace(edited.find("SUM(o.order_total)"), 18, "SUM(o.discount)");
  EXPECT_EQ(pnl::ModifierOfView(edited), std::nullopt);
  EXPECT_EQ(pnl::ModifierOfView("CREATE VIEW daily_pnl AS SELECT 1"), std::nullopt);
  // The narrowed query is the view's own, with its rows narrowed.
  const std::string narrowed = pnl::ChangedDaysStatement("+05:30");
  EXPECT_EQ(narrowed.rfind("WITH\n", 0), 0u);
  EXPECT_NE(narrowed.find("DATE(o.date, '+05:30') IN "), std::string::npos);
}

}  // namespace
}  // namespace quelmar::testing
