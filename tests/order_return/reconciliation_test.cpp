// Money and stock reconcile after any sequence of sales, added payments and
// returns. The real server runs a random sequence of them through HTTP while
// the test keeps its own model of what each customer owes, what each order
// has been paid and what each warehouse holds, from the requests it sent and
// the rules alone. Then every customer's balance from /customer, every stock
// row (against the model and against the sum of its journal), every order's
// paid amount (against the model and its payment rows) and every task's end
// are compared.
//
// Stock: products 1 to 3 are held only in warehouse 1 and products 4 to 6
// only in warehouse 2, in amounts no sale exhausts, so every sale takes from
// the one warehouse that holds its product whatever order the stock tasks run
// in. Requests go in rounds; a return names only orders of earlier rounds,
// whose stock has moved. Credit tasks may run before or after the returns and
// payments of their order: the balance must not depend on it.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "internal/core/round.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace quelmar::testing {
namespace {

constexpr int kProducts = 6;
constexpr int64_t kCustomers[] = {2, 3, 4, 5};
constexpr double kBasePrice[kProducts + 1] = {0, 12.5, 7.25, 30, 3.1, 99.99, 1.05};
constexpr double kInitialStock = 5000;
constexpr int kRounds = 8;
constexpr int kRequestsPerRound = 30;

int64_t WarehouseOf(int64_t product) { return product <= 3 ? 1 : 2; }

struct ModelLine {
  int64_t product = 0;
  double qty = 0;
  double discount = 0;
  double returned = 0;
  double SoldUnitPrice() const { return Round2((kBasePrice[product] * qty - discount) / qty); }
};

struct ModelOrder {
  int64_t id = 0;
  int64_t customer = 0;
  int round = 0;
  double total = 0;
  double paid = 0;
  std::vector<ModelLine> lines;  // one per product
};

class Reconciliation : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(server_.db_path().c_str(), &db), SQLITE_OK);
    std::string sql =
        "INSERT INTO warehouses (id, name, location, priority) VALUES (1, 'Shop', 'front', 1), (2, 'Yard', 'back', 2);"
        "INSERT INTO customers (id, name, phone, email) VALUES (2, 'Asad', '2', '2'), (3, 'Bano', '3', '3'),"
        " (4, 'Chand', '4', '4'), (5, 'Daud', '5', '5');";
    for (int p = 1; p <= kProducts; ++p) {
      sql += fmt::format("INSERT INTO products (id, name, base_price) VALUES ({}, 'Item {}', {});", p, p,
                         kBasePrice[p]);
    }
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    server_.Start();
  }

  HttpResponse Send(const char* method, const std::string& target, const std::string& body = "") {
    return HttpClient(server_.port()).Send(method, target, body, {{"Authorization", auth_}});
  }
  static int64_t IdOf(const HttpResponse& r) { return nlohmann::json::parse(r.body).at("id").get<int64_t>(); }

  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(server_.db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    std::vector<std::vector<std::string>> rows;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int n, char** values, char**) {
          auto& rows = *static_cast<std::vector<std::vector<std::string>>*>(out);
          rows.emplace_back();
          for (int i = 0; i < n; ++i) rows.back().push_back(values[i] ? values[i] : "NULL");
          return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
  }

  // Waits until no task is waiting or running.
  void WaitForTasks() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      auto open = Rows("SELECT COUNT(*) FROM tasks WHERE status IN ('pending', 'processing')");
      if (!open.empty() && open[0][0] == "0") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "tasks still open after 60 s";
  }

  // --- the model ---
  void Sale(int round) {
    ModelOrder o;
    o.customer = kCustomers[rng_() % 4];
    o.round = round;
    nlohmann::json items = nlohmann::json::array();
    double gross = 0, discount = 0;
    for (int p = 1; p <= kProducts; ++p) {
      if (rng_() % 3 != 0) continue;
      ModelLine line{p, double(1 + rng_() % 8) / 2, 0};
      // A discount of up to half the line's value.
      if (rng_() % 4 == 0) line.discount = Round2(kBasePrice[p] * line.qty * double(rng_() % 50) / 100);
      items.push_back({{"product_id", p}, {"qty", line.qty}, {"price", kBasePrice[p]}, {"item_discount", line.discount}});
      gross += kBasePrice[p] * line.qty;
      discount += line.discount;
      stock_[{WarehouseOf(p), p}] -= line.qty;
      o.lines.push_back(line);
    }
    o.total = Round3(gross - discount);  // as the order stores it
    // Paid at the counter: nothing, part, all, or in two payments.
    double share = std::vector<double>{0, 0.3, 0.5, 1, 1}[rng_() % 5];
    double pay = Round2(o.total * share);
    nlohmann::json payments = nlohmann::json::array();
    if (pay > 0) {
      double first = Round2(pay / 2);
      payments.push_back({{"method", "cash"}, {"amount", first}});
      payments.push_back({{"method", "card"}, {"amount", Round2(pay - first)}});
      o.paid = first + Round2(pay - first);
    }
    nlohmann::json body = {{"customer_id", o.customer}, {"items", items}, {"payments", payments}};
    auto r = Send("POST", "/sales-order", body.dump());
    ASSERT_EQ(r.status, 201) << r.body << " for " << body.dump();
    o.id = IdOf(r);
    // The sale's task books its unpaid remainder above 0.1.
    double unpaid = o.total - o.paid;
    if (Round3(unpaid) > 0.1) balance_[o.customer] += unpaid;
    orders_.push_back(o);
  }

  void Payment() {
    std::vector<ModelOrder*> open;
    for (auto& o : orders_) {
      if (Round2(o.total - o.paid) >= 0.01) open.push_back(&o);
    }
    if (open.empty()) return;
    ModelOrder& o = *open[rng_() % open.size()];
    double left = Round2(o.total - o.paid);
    double amount = std::max(0.01, Round2(left * double(1 + rng_() % 10) / 10));
    if (o.paid + amount > o.total) amount = Round2(left - 0.01);
    if (amount < 0.01) return;
    auto r = Send("PUT", fmt::format("/sales-order/{}", o.id),
                  nlohmann::json{{"payments", {{{"method", "card"}, {"amount", amount}}}}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    o.paid += amount;
    balance_[o.customer] -= amount;
  }

  void Return(int round) {
    std::vector<ModelOrder*> done;
    for (auto& o : orders_) {
      if (o.round >= round) continue;
      for (const auto& l : o.lines) {
        if (l.returned < l.qty) {
          done.push_back(&o);
          break;
        }
      }
    }
    if (done.empty()) return;
    ModelOrder& o = *done[rng_() % done.size()];
    nlohmann::json items = nlohmann::json::array();
    double value = 0;
    std::vector<std::pair<ModelLine*, double>> taken;
    bool too_much = rng_() % 15 == 0;
    for (auto& l : o.lines) {
      double left = l.qty - l.returned;
      if (left <= 0 || rng_() % 2 == 0) continue;
      double qty = too_much ? left + 0.5 : double(1 + rng_() % int(left * 2)) / 2;
      // Sometimes split over two request lines of the product.
      double price = Round2(l.SoldUnitPrice() * (rng_() % 3 == 0 ? 0.5 : 1));
      if (qty >= 1 && rng_() % 3 == 0) {
        items.push_back({{"product_id", l.product}, {"qty", 0.5}, {"price", price}});
        items.push_back({{"product_id", l.product}, {"qty", qty - 0.5}, {"price", price}});
      } else {
        items.push_back({{"product_id", l.product}, {"qty", qty}, {"price", price}});
      }
      value += price * qty;
      taken.push_back({&l, qty});
      if (too_much) {
        expected_refusal_ = fmt::format("Item {} return qty {:.2f} exceeds allowed qty {:.2f}", l.product,
                                        l.returned + qty, l.qty);
        break;
      }
    }
    if (items.empty()) return;
    double deduction = Round2(value * double(rng_() % 3) / 10);
    double reduction = std::vector<double>{0, 0, 5, 20.005, 100, 1000}[rng_() % 6];
    nlohmann::json body = {{"order_id", o.id}, {"reason", "round " + std::to_string(round)},
                           {"deduction_amount", deduction}, {"credit_reduction_amount", reduction}, {"items", items}};
    auto r = Send("POST", "/sales-return", body.dump());
    if (too_much) {
      ASSERT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(nlohmann::json::parse(r.body).at("message").at(0).get<std::string>(), expected_refusal_);
      ++refused_;
      return;
    }
    ASSERT_EQ(r.status, 201) << r.body << " for " << body.dump();
    for (auto& [line, qty] : taken) {
      line->returned += qty;
      stock_[{WarehouseOf(line->product), line->product}] += qty;
    }
    // The credit it lowers: the smaller of what is owed and what is asked,
    // each at 3 decimals.
    if (reduction > 0) {
      double amount = std::min(Round3(balance_[o.customer]), Round3(reduction));
      if (amount > 0) balance_[o.customer] -= amount;
    }
    ++returns_;
  }

  ServerProcess server_;
  std::string auth_ = "Bearer " + TokenFor(1, "admin");
  std::mt19937 rng_{20251217};
  std::vector<ModelOrder> orders_;
  std::map<int64_t, double> balance_;
  std::map<std::pair<int64_t, int64_t>, double> stock_;  // (warehouse, product)
  std::string expected_refusal_;
  int refused_ = 0;
  int returns_ = 0;
};

TEST_F(Reconciliation, MoneyAndStockAfterRandomSalesPaymentsAndReturns) {
  // The opening stock comes in through adjustments, so that every stock row
  // is the sum of its journal.
  for (int64_t w : {1, 2}) {
    nlohmann::json items = nlohmann::json::array();
    for (int p = 1; p <= kProducts; ++p) {
      if (WarehouseOf(p) != w) continue;
      items.push_back({{"product_id", p}, {"qty", kInitialStock}});
      stock_[{w, p}] = kInitialStock;
    }
    auto r = Send("POST", "/inventory-adjustment",
                  nlohmann::json{{"warehouse", {{"id", w}}}, {"type", "opening"}, {"items", items}}.dump());
    ASSERT_EQ(r.status, 201) << r.body;
  }
  WaitForTasks();

  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kRequestsPerRound; ++i) {
      switch (rng_() % 4) {
        case 0: Sale(round); break;
        case 1: Payment(); break;
        default: Return(round); break;
      }
      if (HasFatalFailure()) return;
    }
    WaitForTasks();
  }
  ASSERT_GT(returns_, 50);
  ASSERT_GT(refused_, 0);

  // Every customer's balance.
  auto customers = Send("GET", "/customer?page[limit]=100");
  ASSERT_EQ(customers.status, 200) << customers.body;
  std::map<int64_t, double> answered;
  const nlohmann::json list = nlohmann::json::parse(customers.body);
  for (const auto& c : list.at("customers")) {
    answered[c.at("id").get<int64_t>()] = c.at("balance").get<double>();
  }
  for (int64_t c : kCustomers) {
    SCOPED_TRACE(c);
    EXPECT_NEAR(answered[c], balance_[c], 1e-6);
  }

  // Every stock row, against the model and against its journal.
  auto stock = Rows(
      "SELECT i.warehouse_id, i.product_id, i.quantity, (SELECT SUM(m.quantity) FROM warehouse_stock_movements m"
      " WHERE m.warehouse_id = i.warehouse_id AND m.product_id = i.product_id AND m.deleted_at IS NULL)"
      " FROM warehouse_inventories i WHERE i.deleted_at IS NULL ORDER BY 1, 2");
  ASSERT_EQ(stock.size(), stock_.size());
  for (const auto& row : stock) {
    SCOPED_TRACE(row[0] + "/" + row[1]);
    double quantity = std::stod(row[2]);
    double expected = stock_[std::make_pair(std::stoll(row[0]), std::stoll(row[1]))];
    EXPECT_NEAR(quantity, expected, 1e-6);
    EXPECT_NEAR(quantity, std::stod(row[3]), 1e-6);
  }

  // Every order's paid amount, against the model and its payment rows.
  auto paid = Rows(
      "SELECT o.id, o.paid_by_customer, (SELECT COALESCE(SUM(amount), 0) FROM sales_order_payments p"
      " WHERE p.order_id = o.id) FROM sales_orders o ORDER BY o.id");
  ASSERT_EQ(paid.size(), orders_.size());
  for (size_t i = 0; i < paid.size(); ++i) {
    SCOPED_TRACE(paid[i][0]);
    EXPECT_EQ(std::stoll(paid[i][0]), orders_[i].id);
    EXPECT_NEAR(std::stod(paid[i][1]), orders_[i].paid, 1e-6);
    EXPECT_NEAR(std::stod(paid[i][2]), orders_[i].paid, 1e-6);
  }

  // Every task ran to its end.
  EXPECT_EQ(Rows("SELECT status, COUNT(*) FROM tasks GROUP BY status"),
            (std::vector<std::vector<std::string>>{
                {"completed", Rows("SELECT COUNT(*) FROM tasks")[0][0]}}));
  // Every returned line is stamped with its cost (0: nothing was purchased).
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM sales_return_items WHERE cost_price_at_return IS NULL")[0][0], "0");
}

}  // namespace
}  // namespace quelmar::testing
