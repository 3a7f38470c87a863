// A real server on a loopback port with the expense and expense-category
// routes over a fresh database made by the real migrations, with the
// indexes the expense list declares; expenses are stamped by a fixed clock
// (2025-03-14 10:00:00 UTC) that a test may move.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/expense/handlers.h"
#include "internal/expense_category/handlers.h"
#include "tests/user/access_server.h"

namespace quelmar::testing {

class ExpenseServer {
 public:
  ExpenseServer()
      : server_([this](httpkit::Router& router, AccessServer& s) {
          auto& expenses = s.Add(std::make_unique<expense::Domain>(s.deps(), &clock_));
          EXPECT_TRUE(app::CreateIndexes(s.db(), {expenses.DeclaredIndexes()}).empty());
          expenses.Mount(router);
          s.Add(std::make_unique<expense_category::Domain>(s.deps())).Mount(router);
        }) {}

  AccessServer& s() { return server_; }
  const HttpClient& client() const { return server_.client(); }
  httpkit::Headers Admin() const { return server_.AdminHeaders(); }
  FixedClock& clock() { return clock_; }
  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    return server_.Query(sql, params);
  }
  void Exec(const std::string& sql) { server_.ExecElsewhere(sql); }

 private:
  FixedClock clock_{ZonedTime::FromLocal(
      std::chrono::local_days(std::chrono::year(2025) / 3 / 14) + std::chrono::hours(10), 0)};
  AccessServer server_;
};

}  // namespace quelmar::testing
