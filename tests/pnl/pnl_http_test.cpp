// GET /pnl and GET /pnl/download against the real server, whose start made
// the view in the business zone of its settings; the days are seeded by
// SQL before the start.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace quelmar::testing {
namespace {

using json = nlohmann::ordered_json;

void ExecOn(const ServerProcess& server, const std::string& sql) {
  EXPECT_EQ(server.ExecElsewhere(sql), "") << sql;
}

// The first column of the first row of `sql`, as text.
std::string OneOn(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    out = text ? reinterpret_cast<const char*>(text) : "NULL";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

httpkit::Headers Admin() { return {{"Authorization", "Bearer " + TokenFor(1, "admin")}}; }

// Thirty days of January with one sale each (the sale of day d is 10 x d,
// its cost 4 x d, an expense of 3 x d on odd days), a sale of 0.5005 on
// 1 February and one at 20:00 UTC on 7 March, which is 8 March in
// Asia/Kolkata: 32 days in all.
std::string Documents() {
  std::string sql = "UPDATE settings SET timezone = 'Asia/Kolkata';";
  for (int d = 1; d <= 30; ++d) {
    sql += fmt::format(
        "INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, status, date)"
        " VALUES ({0}, {1}, 0, {1}, 'done', '2025-01-{0:02d} 06:00:00+00:00');"
        "INSERT INTO sales_order_items (order_id, qty, cost_price_at_sale) VALUES ({0}, 2, {2});",
        d, 10 * d, 2 * d);
    if (d % 2 == 1) sql += fmt::format("INSERT INTO expenses (amount, date) VALUES ({}, '2025-01-{:02d} 08:00:00+00:00');", 3 * d, d);
  }
  sql +=
      "INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, status, date)"
      " VALUES (31, 0.5005, 0, 0.5005, 'done', '2025-02-01 06:00:00+00:00'),"
      " (32, 1000, 100, 900, 'cancelled', '2025-03-07 20:00:00+00:00');"
      "INSERT INTO expenses (amount, date) VALUES (300, '2025-03-07 20:30:00+00:00');";
  return sql;
}

class PnlRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    ExecOn(*server_, Documents());
    server_->Start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static HttpClient Client() { return HttpClient(server_->port()); }
  static json Get(const std::string& target) {
    HttpResponse r = Client().Get(target, Admin());
    EXPECT_EQ(r.status, 200) << target << " " << r.body;
    return json::parse(r.body, nullptr, false);
  }
  // The days of a page, in order, then "total=<n>".
  static std::string Days(const std::string& target) {
    json answer = Get(target);
    std::string out;
    if (!answer["rows"].is_null()) {
      for (const auto& row : answer["rows"]) out += row["report_date"].get<std::string>().substr(5) + " ";
    }
    return out + "total=" + answer["meta"]["total"].dump();
  }
  static ServerProcess* server_;
};
ServerProcess* PnlRoutes::server_ = nullptr;

std::string January(int from, int to) {
  std::string out;
  for (int d = from; from <= to ? d <= to : d >= to; d += from <= to ? 1 : -1) out += fmt::format("01-{:02d} ", d);
  return out;
}

TEST_F(PnlRoutes, PagesSortsAndBoundsTheDays) {
  const std::string newest = "03-08 02-01 ";
  struct Case {
    const char* query;
    std::string days;
  } cases[] = {
      // 20 days newest first by default.
      {"", newest + January(30, 13) + "total=32"},
      {"?page[limit]=abc&page[number]=x", newest + January(30, 13) + "total=32"},
      {"?page[number]=1", newest + January(30, 13) + "total=32"},
      {"?page[number]=-4", newest + January(30, 13) + "total=32"},
      // 0 or below: every day.
      {"?page[limit]=0", newest + January(30, 1) + "total=32"},
      {"?page[limit]=-1&page[number]=3", newest + January(30, 1) + "total=32"},
      // Page 3 of 10 skips 20 days.
      {"?page[limit]=10&page[number]=3", January(12, 3) + "total=32"},
      {"?page[limit]=10&page[number]=5", "total=32"},
      {"?page[limit]=10&page[number]=9223372036854775807", "total=32"},
      {"?sort[direction]=asc&page[limit]=3", "01-01 01-02 01-03 total=32"},
      // Any sort key outside the view's columns sorts by the day.
      {"?sort[order_by]=nothing&page[limit]=2", "03-08 02-01 total=32"},
      {"?sort[order_by]=report_date%20ASC%2C%20total_sales&page[limit]=2", "03-08 02-01 total=32"},
      {"?sort[order_by]=total_sales&page[limit]=3", "03-08 01-30 01-29 total=32"},
      {"?sort[order_by]=total_sales&sort[direction]=asc&page[limit]=2", "02-01 01-01 total=32"},
      {"?sort[order_by]=total_sales&sort[direction]=ASC&page[limit]=2", "03-08 01-30 total=32"},
      // Net profit: 6d on even days, 3d on odd ones; 600 on 8 March.
      {"?sort[order_by]=net_profit&page[limit]=4", "03-08 01-30 01-28 01-26 total=32"},
      {"?sort[order_by]=net_profit&sort[direction]=asc&page[limit]=3", "02-01 01-01 01-03 total=32"},
      // Days compare as texts.
      {"?filter[date_from]=2025-01-28", "03-08 02-01 01-30 01-29 01-28 total=5"},
      {"?filter[date_from]=2025-01-28T00:00:00Z", "03-08 02-01 01-30 01-29 total=4"},
      {"?filter[date_from]=2025-01-05&filter[date_to]=2025-01-07", "01-07 01-06 01-05 total=3"},
      {"?filter[date_from]=&filter[date_to]=2025-01-02", "01-02 01-01 total=2"},
      // A sale stored at 20:00 UTC on 7 March is on 8 March in Asia/Kolkata.
      {"?filter[date_from]=2025-03-07&filter[date_to]=2025-03-07", "total=0"},
  };
  for (const auto& k : cases) EXPECT_EQ(Days(std::string("/pnl") + k.query), k.days) << k.query;
}

TEST_F(PnlRoutes, AnswersTheDaysAndTheirSummary) {
  // A cancelled order still counts; no cost prices: both margins from net sales.
  HttpResponse r = Client().Get("/pnl?filter[date_from]=2025-03-08", Admin());
  EXPECT_EQ(r.status, 200);
  const std::string figures =
      R"("total_sales":1000,"total_discount":100,"total_paid_by_customer":900,"total_orders":1,"total_cogs":0,)"
      R"("total_returns":0,"total_return_qty":0,"total_return_orders":0,"return_cogs":0,"total_expenses":300,)"
      R"("net_sales":1000,"net_cogs":0,"gross_profit":1000,"net_profit":700,"gross_profit_margin_percent":100,)"
      R"("net_profit_margin_percent":70)";
  EXPECT_EQ(r.body, R"({"rows":[{"report_date":"2025-03-08",)" + figures + R"(}],"meta":{"summary":{)" + figures +
                        "},\"total\":1}}\n");

  // Rounded in SQL: 0.5005 gives 0.501 (the double nearest 0.5005 lies below it).
  json day = Get("/pnl?filter[date_from]=2025-02-01&filter[date_to]=2025-02-01");
  EXPECT_EQ(day["rows"][0]["total_sales"].dump(), "0.501");
  EXPECT_EQ(day["meta"]["summary"]["total_sales"].dump(), "0.501");
  EXPECT_EQ(day["rows"][0]["net_profit_margin_percent"].dump(), "100");

  // The summary sums every matching day, not the page; its margins are the
  // mean of the days' margins.
  json two = Get("/pnl?filter[date_from]=2025-01-01&filter[date_to]=2025-01-02&page[limit]=1");
  EXPECT_EQ(two["rows"].size(), 1u);
  EXPECT_EQ(two["meta"]["summary"].dump(),
            R"({"total_sales":30,"total_discount":0,"total_paid_by_customer":30,"total_orders":2,"total_cogs":12,)"
            R"("total_returns":0,"total_return_qty":0,"total_return_orders":0,"return_cogs":0,"total_expenses":3,)"
            R"("net_sales":30,"net_cogs":12,"gross_profit":18,"net_profit":15,"gross_profit_margin_percent":60,)"
            R"("net_profit_margin_percent":45})");

  // No matching day: rows null, a total of 0 and a summary of zeros.
  HttpResponse none = Client().Get("/pnl?filter[date_to]=2024-12-31", Admin());
  EXPECT_EQ(none.body.substr(0, 38), R"({"rows":null,"meta":{"summary":{"total)");
  json empty = json::parse(none.body);
  EXPECT_EQ(empty["meta"]["total"], 0);
  for (const auto& [key, value] : empty["meta"]["summary"].items()) EXPECT_EQ(value.dump(), "0") << key;
}

TEST_F(PnlRoutes, DownloadsEveryMatchingDayAsCsv) {
  const std::string header =
      "Report Date,Total Sales,Total Discount,Total Paid By Customer,Total Orders,Total COGS,Total Returns,"
      "Total Return Qty,Total Return Orders,Return COGS,Total Expenses,Net Sales,Net COGS,Gross Profit,Net Profit,"
      "Gross Profit Margin %,Net Profit Margin %\n";
  const std::string march8 =
      "2025-03-08,1000.000,100.000,900.000,1,0.000,0.000,0.000,0,0.000,300.000,1000.000,0.000,1000.000,700.000,"
      "100.000,70.000\n";
  const std::string feb1 =
      "2025-02-01,0.501,0.000,0.501,1,0.000,0.000,0.000,0,0.000,0.000,0.501,0.000,0.501,0.501,100.000,100.000\n";
  struct Case {
    const char* query;
    size_t lines;        // data lines
    std::string starts;  // the file's beginning
  } cases[] = {
      {"", 32, header + march8 + feb1},
      {"?format=pdf", 32, header + march8 + feb1},
      {"?page[limit]=1", 32, header + march8 + feb1},
      {"?report_date_from=2025-02-01&order_by=total_sales&order_direction=asc", 2, header + feb1 + march8},
      {"?report_date_to=2025-01-01", 1,
       header + "2025-01-01,10.000,0.000,10.000,1,4.000,0.000,0.000,0,0.000,3.000,10.000,4.000,6.000,3.000,60.000,"
                "30.000\n"},
      {"?report_date_to=2024-01-01", 0, header},
  };
  for (const auto& k : cases) {
    HttpResponse r = Client().Get(std::string("/pnl/download") + k.query, Admin());
    EXPECT_EQ(r.status, 200) << k.query;
    EXPECT_EQ(r.Header("Content-Type"), "text/csv");
    EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=pnl_report.csv");
    EXPECT_EQ(r.body.substr(0, k.starts.size()), k.starts) << k.query;
    EXPECT_EQ(size_t(std::count(r.body.begin(), r.body.end(), '\n')), k.lines + 1) << k.query;
  }
}

TEST_F(PnlRoutes, NeedTheSummaryReadGrant) {
  for (const char* target : {"/pnl", "/pnl/download"}) {
    EXPECT_EQ(Client().Get(target).status, 401) << target;
    HttpResponse clerk = Client().Get(target, {{"Authorization", "Bearer " + server_->UserToken(7, "clerk")}});
    EXPECT_EQ(clerk.status, 401) << target;
    EXPECT_NE(clerk.body.find("you are not allowed to access this resource"), std::string::npos);
    EXPECT_EQ(Client().Post(target, "{}", Admin()).status, 405) << target;
  }
}

// An answer is given again only until the data changes, whoever changes it.
TEST(PnlAnswers, FollowEveryChangeOfTheData) {
  ServerProcess server;
  ExecOn(server,
         "UPDATE settings SET timezone = 'UTC';"
         "INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, status, date)"
         " VALUES (1, 10, 0, 10, 'done', '2025-03-07 10:00:00+00:00');");
  server.Start();
  HttpClient client(server.port());
  auto net_profit = [&] {
    HttpResponse r = client.Get("/pnl", Admin());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body)["meta"]["summary"]["net_profit"].dump();
  };
  EXPECT_EQ(net_profit(), "10");
  EXPECT_EQ(net_profit(), "10");
  // A write of the server itself.
  ASSERT_EQ(client.Post("/expense", R"({"amount":4,"date":"2025-03-07T12:00:00Z"})", Admin()).status, 201);
  EXPECT_EQ(net_profit(), "6");
  ASSERT_EQ(client.Delete("/expense/1", "", Admin()).status, 200);
  EXPECT_EQ(net_profit(), "10");
  // A write of another program on the same file.
  ExecOn(server, "INSERT INTO sales_returns (id, return_date, total_qty, total_amount)"
                 " VALUES (1, '2025-03-07 11:00:00+00:00', 1, 3)");
  EXPECT_EQ(net_profit(), "7");
  ExecOn(server, "UPDATE sales_orders SET order_total = 20 WHERE id = 1");
  EXPECT_EQ(net_profit(), "17");
  // Another program's write after one of the server's that touches no
  // figure of the report.
  ASSERT_EQ(client.Post("/warehouse", R"({"name":"Back","location":"Yard","priority":2})", Admin()).status, 201);
  ExecOn(server, "UPDATE sales_orders SET order_total = 30 WHERE id = 1");
  EXPECT_EQ(net_profit(), "27");
  // The server's job stores the marked day within a few seconds.
  for (int i = 0; i < 300 && OneOn(server.db_path(), "SELECT COUNT(*) FROM pnl_changed_days") != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(OneOn(server.db_path(), "SELECT COUNT(*) FROM pnl_changed_days"), "0");
  EXPECT_EQ(OneOn(server.db_path(), "SELECT total_sales FROM pnl_day_figures WHERE report_date = '2025-03-07'"), "30");
  EXPECT_EQ(net_profit(), "27");
}

// Starts of the server over databases with and without the view.
TEST(PnlStart, MakesTheViewOnceAndGoesOnWithoutIt) {
  ServerProcess server;
  ExecOn(server,
         "UPDATE settings SET timezone = 'UTC';"
         "INSERT INTO sales_orders (id, order_total, discount, paid_by_customer, status, date)"
         " VALUES (1, 10, 0, 10, 'done', '2025-03-07 20:00:00+00:00');");
  server.Start();
  EXPECT_NE(server.Stderr().find("P&L view generated successfully"), std::string::npos) << server.Stderr();
  HttpResponse r = HttpClient(server.port()).Get("/pnl", Admin());
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"report_date\":\"2025-03-07\""), std::string::npos) << r.body;
  EXPECT_EQ(server.Stop(SIGTERM), 0);

  // The view stays as it was made, whatever the zone says now.
  ExecOn(server, "UPDATE settings SET timezone = 'Asia/Tokyo'");
  server.Start();
  r = HttpClient(server.port()).Get("/pnl", Admin());
  EXPECT_NE(r.body.find("\"report_date\":\"2025-03-07\""), std::string::npos) << r.body;
  EXPECT_EQ(server.Stop(SIGTERM), 0);

  // Without the view and with a NULL zone, the start logs the failure and
  // serves on; the routes answer 500.
  ExecOn(server, "DROP VIEW daily_pnl; UPDATE settings SET timezone = NULL");
  server.Start();
  const std::string log = server.Stderr();
  EXPECT_NE(log.find("failed to generate P&L view"), std::string::npos) << log;
  EXPECT_NE(log.find("failed to get timezone from settings"), std::string::npos) << log;
  for (const char* target : {"/pnl", "/pnl/download"}) {
    r = HttpClient(server.port()).Get(target, Admin());
    EXPECT_EQ(r.status, 500) << target;
    EXPECT_EQ(r.body, "{\"message\":\"something went wrong while processing request\",\"status_code\":500}");
  }
  EXPECT_EQ(HttpClient(server.port()).Get("/settings", Admin()).status, 200);
}

}  // namespace
}  // namespace quelmar::testing
