// A real server on a loopback port with the supplier and supplier-ledger
// routes over a fresh database made by the real migrations, with the
// server's speed indexes; manual entries without a day are dated by a fixed
// clock (2025-03-14 10:00:00.5 UTC).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/app/domain.h"
#include "internal/supplier/handlers.h"
#include "internal/supplier_account/handlers.h"
#include "internal/supplier_account/repository.h"
#include "tests/user/access_server.h"

namespace quelmar::testing {

class PurchasingServer {
 public:
  PurchasingServer()
      : clock_(ZonedTime{std::chrono::sys_days(std::chrono::year(2025) / 3 / 14) + std::chrono::hours(10) +
                             std::chrono::milliseconds(500),
                         0}),
        server_([this](httpkit::Router& router, AccessServer& s) {
          EXPECT_TRUE(app::CreateIndexes(s.db(), {{"supplier ledger", supplier_account::SupplierAccountIndexes()}}).empty());
          s.Add(std::make_unique<supplier::Domain>(s.deps(), &clock_)).Mount(router);
          s.Add(std::make_unique<supplier_account::Domain>(s.deps(), &clock_)).Mount(router);
        }) {}

  AccessServer& s() { return server_; }
  const HttpClient& client() const { return server_.client(); }
  httpkit::Headers Admin() const { return server_.AdminHeaders(); }
  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    return server_.Query(sql, params);
  }
  // Runs statements on a connection of its own, as another program would.
  void Exec(const std::string& sql) { server_.ExecElsewhere(sql); }

 private:
  FixedClock clock_;
  AccessServer server_;
};

// The ids of the rows of a list answer, in order, then its total:
// "3 1 total=2". Nested objects that carry an "id" (the supplier, the
// purchase) are left out: only the ids that open a row count.
inline std::string RowIds(const std::string& body, const std::string& key) {
  std::string out;
  const std::string open = "\"" + key + "\":[";
  size_t at = body.find(open);
  if (at != std::string::npos) {
    at += open.size();
    int depth = 0;
    for (size_t i = at; i < body.size(); ++i) {
      char ch = body[i];
      if (ch == '"') {
        i = body.find('"', i + 1);  // the texts in these answers carry no escaped quotes
        continue;
      }
      if (ch == '{' && ++depth == 1 && body.compare(i, 6, "{\"id\":") == 0) {
        out += body.substr(i + 6, body.find_first_of(",}", i) - i - 6) + " ";
      }
      if (ch == '}') --depth;
      if (ch == ']' && depth == 0) break;
    }
  }
  size_t total = body.find("\"total\":");
  return out + "total=" + (total == std::string::npos ? "?" : body.substr(total + 8, body.find('}', total) - total - 8));
}

}  // namespace quelmar::testing
