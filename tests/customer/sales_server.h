// A real server on a loopback port with the customer, ledger and
// payment-method routes over a fresh database made by the real migrations,
// with the server's speed indexes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/customer/accounts/handlers.h"
#include "internal/customer/handlers.h"
#include "internal/payment_method/handlers.h"
#include "tests/user/access_server.h"

namespace quelmar::testing {

class SalesServer {
 public:
  SalesServer()
      : server_([](httpkit::Router& router, AccessServer& s) {
          EXPECT_TRUE(app::CreateIndexes(s.db(), {{"customer", customer::CustomerIndexes()}}).empty());
          s.Add(std::make_unique<customer::accounts::Domain>(s.deps())).Mount(router);
          s.Add(std::make_unique<customer::Domain>(s.deps())).Mount(router);
          s.Add(std::make_unique<payment_method::Domain>(s.deps())).Mount(router);
        }) {}

  AccessServer& s() { return server_; }
  const HttpClient& client() const { return server_.client(); }
  httpkit::Headers Admin() const { return server_.AdminHeaders(); }
  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    return server_.Query(sql, params);
  }
  void Exec(const std::string& sql) { server_.ExecElsewhere(sql); }

 private:
  AccessServer server_;
};

// The ids of the rows of a list answer, in order, then its total:
// "3 1 total=2".
inline std::string IdsOf(const std::string& body) {
  std::string out;
  for (size_t at = body.find("{\"id\":"); at != std::string::npos; at = body.find("{\"id\":", at + 1)) {
    out += body.substr(at + 6, body.find_first_of(",}", at) - at - 6) + " ";
  }
  size_t total = body.find("\"total\":");
  return out + "total=" + (total == std::string::npos ? "?" : body.substr(total + 8, body.find('}', total) - total - 8));
}

}  // namespace quelmar::testing
