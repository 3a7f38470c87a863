// The daily profit-and-loss view as the server start makes it, over a
// database made by the real migrations: the zone setting turned into the
// modifier that cuts the days, the days each order, return and expense
// falls on, and the figures of a day.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/database/database.h"
#include "internal/pnl/view_generator.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelmar::testing {
namespace {

// Checks the profit-and-loss view in three steps: the zone text alone, the SQL text made from it,
// and the view itself in a migrated database. The fixture gives each view test a database of its
// own, where Exec writes the documents and the zone, Generate makes the view, and Query or Days
// reads it back. The zone must be set before the view is made, because the offset is written into
// the view's SQL and a later change of the setting does not reach it.
TEST(PnlZone, OnlyValidatedFormsBecomeTheModifier) {
  // A named zone stands for one fixed offset all year: New York is -05:00 and Paris +01:00, with
  // no summer time. UTC matches in any letter case, other names only as spelled. The text that
  // closes its quote after +05:00 would add a second date modifier if it were pasted into the SQL,
  // so the form is matched as a whole.
  struct Case {
    const char* timezone;
    const char* modifier;
  } cases[] = {
      {"UTC", "utc"},
      {"utc", "utc"},
      {"uTc", "utc"},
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
      // Offsets as written, within -14:59 to +14:59.
      {"+03:00", "+03:00"},
      {"-09:30", "-09:30"},
      {"+14:00", "+14:00"},
      {"+00:59", "+00:59"},
      // Anything else is an unknown zone: UTC days.
      {"+5:00", "utc"},
      {"+05:60", "utc"},
      {"+15:00", "utc"},
      {"+05:00:00", "utc"},
      {"+05:00 ", "utc"},
      {"05:00", "utc"},
      {"+0a:00", "utc"},
      {"+05:00', 'start of month", "utc"},
      {"'", "utc"},
      {"-", "utc"},
      {"asia/kolkata", "utc"},
      {"Mars/Olympus", "utc"},
      {"Asia/Calcutta", "utc"},
      {"", "utc"},
  };
  for (const auto& k : cases) EXPECT_EQ(pnl::convertTimezoneToOffset(k.timezone), k.modifier) << k.timezone;
}

TEST(PnlZone, TheModifierCutsEveryDayOfTheStatement) {
  const std::string sql = pnl::generatePnlViewSQL("Asia/Kolkata");
  size_t places = 0;
  // The quotes are part of the text searched for, so only an offset standing as a complete SQL
  // literal is counted.
  for (size_t at = sql.find("'+05:30'"); at != std::string::npos; at = sql.find("'+05:30'", at + 1)) ++places;
  // Each kind of document must be cut into days by the same offset. A date expression added to or
  // taken out of the view changes this count, which has to be updated with it.
  EXPECT_EQ(places, 6u);
  // An unknown zone's text is replaced by UTC before the SQL is built, so no part of it may turn
  // up there.
  EXPECT_EQ(pnl::generatePnlViewSQL("x'); DROP TABLE sales_orders; --").find("DROP TABLE"), std::string::npos);
}

class PnlView : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, and a fatal failure here keeps the test body from
  // running. The migrations go first, so the database is opened with its tables already in place.
  void SetUp() override {
    ASSERT_TRUE(MigrateUp(dir_.File("shop.db")).ok());
    auto db = db::Database::Open(dir_.File("shop.db"));
    ASSERT_TRUE(db.ok()) << db.status().message();
    db_ = std::move(*db);
  }

  // Takes several statements in one text. ASSERT returns from this helper only: a failed script
  // marks the test as failed, but the test goes on with its next line.
  void Exec(const std::string& sql) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    Status st = (*conn)->ExecScript(sql);
    ASSERT_TRUE(st.ok()) << st.message() << "\n" << sql;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value.
  std::vector<std::string> Query(const std::string& sql) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn.ok());
    return Rows(**conn, sql);
  }
  // "day:orders:returns:expenses" per row of the view, newest first.
  std::string Days() {
    // The query names no order of its own, so the sequence of days checked through this text is
    // the one the view gives.
    std::string out;
    // In SQL a NULL joined to text makes the whole result NULL. COALESCE keeps such a row
    // readable, with NULL standing where its day should be.
    for (const auto& row :
         Query("SELECT COALESCE(report_date, 'NULL') || ':' || total_orders || ':' || total_return_orders || ':' || "
               "total_expenses FROM daily_pnl")) {
      out += (out.empty() ? "" : " ") + row;
    }
    return out;
  }
  bool ViewExists() {
    // COUNT gives one row even when nothing matches, so front() has a row to read.
    return Query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'view' AND name = 'daily_pnl'").front() == "1";
  }
  // Builds a new generator for each call, so nothing but the database carries over from one call
  // to the next. A view already there is kept, which is why tests that change the zone drop it or
  // call GeneratePnlView instead.
  Status Generate() { return pnl::NewDynamicViewGenerator(*db_).CheckAndGenerateView(); }

  // Declared before db_ so that it is destroyed after it: the database is closed before its
  // directory goes.
  TempDir dir_;
  std::unique_ptr<db::Database> db_;
};

// The two times sit on either side of the day limits. At +05:30 the sale of 20:00 falls at 01:30
// on 8 March; at -05:00 the sale of 02:00 falls at 21:00 on 6 March. At +03:00 the late documents
// are at 23:00, still the 7th, while +04:00 puts them at exactly 00:00, which already counts as
// the 8th.
TEST_F(PnlView, DaysFollowTheBusinessZoneAsItStoodAtCreation) {
  // A sale early and one late on 7 March (UTC), a return and an expense
  // late that day, one stored without an offset.
  const char* kDocuments =
      "INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, status, date) VALUES"
      " (1, 10, 0, 10, 'done', '2025-03-07 02:00:00+00:00'), (2, 20, 0, 20, 'done', '2025-03-07 20:00:00+00:00');"
      "INSERT INTO sales_returns (id, return_date, total_qty, total_amount) VALUES (1, '2025-03-07 20:00:00Z', 1, 5);"
      "INSERT INTO expenses (id, amount, date) VALUES (1, 7, '2025-03-07 20:00:00');";
  struct Case {
    // Whole statements rather than zone names, so that a case can also delete the settings row.
    // Doubled quotes are SQL escapes: the last offset-like case stores +04:00', '-1 day.
    const char* setting;  // SQL that sets the zone
    const char* days;
  } cases[] = {
      {"UPDATE settings SET timezone = 'Asia/Kolkata'", "2025-03-08:1:1:7 2025-03-07:1:0:0"},
      {"UPDATE settings SET timezone = 'Asia/Karachi'", "2025-03-08:1:1:7 2025-03-07:1:0:0"},
      {"UPDATE settings SET timezone = 'America/New_York'", "2025-03-07:1:1:7 2025-03-06:1:0:0"},
      {"UPDATE settings SET timezone = 'UTC'", "2025-03-07:2:1:7"},
      {"UPDATE settings SET timezone = 'utc'", "2025-03-07:2:1:7"},
      {"UPDATE settings SET timezone = 'Mars/Olympus'", "2025-03-07:2:1:7"},
      {"UPDATE settings SET timezone = '+03:00'", "2025-03-07:2:1:7"},
      {"UPDATE settings SET timezone = '+04:00'", "2025-03-08:1:1:7 2025-03-07:1:0:0"},
      {"UPDATE settings SET timezone = '-02:30'", "2025-03-07:1:1:7 2025-03-06:1:0:0"},
      // A text that only looks like an offset gives UTC days, never NULL ones.
      {"UPDATE settings SET timezone = '+5:00'", "2025-03-07:2:1:7"},
      {"UPDATE settings SET timezone = '+15:00'", "2025-03-07:2:1:7"},
      {"UPDATE settings SET timezone = '+04:00'', ''-1 day'", "2025-03-07:2:1:7"},
      // Empty, and no settings row at all: the default zone's +05:00.
      {"UPDATE settings SET timezone = ''", "2025-03-08:1:1:7 2025-03-07:1:0:0"},
      {"DELETE FROM settings", "2025-03-08:1:1:7 2025-03-07:1:0:0"},
  };
  // Written once for all cases. Only the settings row and the view change between them, so
  // differing days come from the zone alone.
  Exec(kDocuments);
  for (const auto& k : cases) {
    // The old view has to go, since Generate would keep it with the previous case's offset. The
    // new settings row gives the UPDATE something to change even after a case that deleted it.
    Exec("DROP VIEW IF EXISTS daily_pnl; DELETE FROM settings; INSERT INTO settings (id) VALUES (1);");
    Exec(k.setting);
    Status st = Generate();
    ASSERT_TRUE(st.ok()) << k.setting << ": " << st.message();
    EXPECT_EQ(Days(), k.days) << k.setting;
  }
}

// NULL is treated apart from an empty zone or a missing row: those two fall back to the default
// zone, while NULL is an error and no view is made.
TEST_F(PnlView, ANullZoneLeavesTheViewMissing) {
  Exec("UPDATE settings SET timezone = NULL");
  Status st = Generate();
  EXPECT_FALSE(st.ok());
  // rfind with position 0 tests for a prefix. The text after it is left open, and the doubled
  // phrase is part of what is expected.
  EXPECT_EQ(st.message().rfind("failed to get timezone from settings: failed to get timezone from settings: ", 0), 0u)
      << st.message();
  EXPECT_FALSE(ViewExists());
  // An existing view is not touched by a start that cannot read the zone.
  Exec("UPDATE settings SET timezone = 'UTC'");
  ASSERT_TRUE(Generate().ok());
  Exec("UPDATE settings SET timezone = NULL");
  // Calls GeneratePnlView directly, since the checking call would leave an existing view alone
  // whatever the zone. The failure to read the zone must come before the old view is dropped.
  EXPECT_FALSE(pnl::NewDynamicViewGenerator(*db_).GeneratePnlView().ok());
  EXPECT_TRUE(ViewExists());
}

// The order at 20:00 UTC is on 7 March in UTC and at 05:00 on 8 March in Tokyo, so the day shown
// tells which zone the view was made with.
TEST_F(PnlView, AnExistingViewIsKeptWhenTheZoneChanges) {
  Exec("INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, status, date)"
       " VALUES (1, 10, 0, 10, 'done', '2025-03-07 20:00:00+00:00');"
       "UPDATE settings SET timezone = 'UTC'");
  ASSERT_TRUE(Generate().ok());
  Exec("UPDATE settings SET timezone = 'Asia/Tokyo'");
  // Succeeds without making anything: finding the view in place is a normal outcome, not an error.
  ASSERT_TRUE(Generate().ok());
  EXPECT_EQ(Days(), "2025-03-07:1:0:0");
  // Made anew, it takes the zone of that moment.
  ASSERT_TRUE(pnl::NewDynamicViewGenerator(*db_).GeneratePnlView().ok());
  EXPECT_EQ(Days(), "2025-03-08:1:0:0");
}

TEST_F(PnlView, FiguresOfADay) {
  // On 1 March sales are 1000 + 500 = 1500, so the cancelled order counts. Cost is 2 x 100 + 1 x
  // 50 = 250, the line without a cost adding nothing, and the returned cost is 2 x 100 = 200. Net
  // sales are 1500 - 200 = 1300, with the discount shown but not taken off, and net cost is 50.
  // Gross profit is then 1250 and net profit 1250 - 300 = 950, the deleted expense being left out.
  Exec(R"(
    UPDATE settings SET timezone = 'UTC';
    -- 1 March: an order of three lines (one without a cost), a cancelled
    -- order without any cost, a return with its cost, an expense and a
    -- deleted one.
    INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, status, date) VALUES
      (1, 1000, 50, 900, 'done', '2025-03-01 09:00:00+00:00'),
      (2, 500, 0, 500, 'cancelled', '2025-03-01 10:00:00+00:00');
    INSERT INTO sales_order_items (order_id, qty, cost_price_at_sale) VALUES
      (1, 2, 100), (1, 3, NULL), (1, 1, 50), (2, 4, NULL);
    INSERT INTO sales_returns (id, order_id, return_date, total_qty, total_amount) VALUES
      (1, 1, '2025-03-01 11:00:00+00:00', 2, 200);
    INSERT INTO sales_return_items (order_id, return_id, order_item_id, product_id, qty, cost_price_at_return)
      VALUES (1, 1, 1, 1, 2, 100);
    INSERT INTO expenses (amount, date) VALUES (300, '2025-03-01 12:00:00+00:00');
    INSERT INTO expenses (amount, date, deleted_at) VALUES (1000, '2025-03-01 12:00:00+00:00', '2025-03-02');
    -- 2 March: expenses only.
    INSERT INTO expenses (amount, date) VALUES (120, '2025-03-02 12:00:00+00:00');
    -- 3 March: refunds above sales.
    INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, status, date) VALUES
      (3, 100, 0, 100, 'done', '2025-03-03 09:00:00+00:00');
    INSERT INTO sales_returns (id, return_date, total_qty, total_amount) VALUES
      (2, '2025-03-03 10:00:00+00:00', 1, 150);
    -- 4 March: whole amounts, no cost prices.
    INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, status, date) VALUES
      (4, 1000, 0, 1000, 'done', '2025-03-04 09:00:00+00:00');
    INSERT INTO expenses (amount, date) VALUES (300, '2025-03-04 12:00:00+00:00');
    -- 5 March: net sales of exactly 0.
    INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, status, date) VALUES
      (5, 100, 0, 100, 'done', '2025-03-05 09:00:00+00:00');
    INSERT INTO sales_returns (id, return_date, total_qty, total_amount) VALUES
      (3, '2025-03-05 10:00:00+00:00', 1, 100);
    -- 6 March: a return and an expense, no sale: one row.
    INSERT INTO sales_returns (id, return_date, total_qty, total_amount) VALUES
      (4, '2025-03-06 10:00:00+00:00', 1.5, 10);
    INSERT INTO expenses (amount, date) VALUES (5, '2025-03-06 12:00:00+00:00');
  )");
  ASSERT_TRUE(Generate().ok());
  // SELECT * also fixes the number and order of the columns. The last two are gross and net profit
  // as percentages of net sales: 4 March gives 1000 / 1000 = 100 and 700 / 1000 = 70. Where net
  // sales are zero or below, as on 3 March with 100 - 150 = -50, both are 0 instead of a division
  // by zero or a misleading ratio.
  EXPECT_EQ(Query("SELECT * FROM daily_pnl"),
            (std::vector<std::string>{
                "2025-03-06|0|0|0|0|0|10|1.5|1|0|5|-10|0|-10|-15|0|0",
                "2025-03-05|100|0|100|1|0|100|1.0|1|0|0|0|0|0|0|0|0",
                "2025-03-04|1000|0|1000|1|0|0|0|0|0|300|1000|0|1000|700|100.0|70.0",
                "2025-03-03|100|0|100|1|0|150|1.0|1|0|0|-50|0|-50|-50|0|0",
                "2025-03-02|0|0|0|0|0|0|0|0|0|120|0|0|0|-120|0|0",
                // Costs come as reals (stored quantities are), the margins from real divisions.
                "2025-03-01|1500|50|1400|2|250.0|200|2.0|1|200.0|300|1300|50.0|1250.0|950.0|96.1538461538462|"
                "73.0769230769231",
            }));
}

}  // namespace
}  // namespace quelmar::testing
