// Many searches at once on a server whose pool has two connections: the
// search index refreshes on the connection of the request that needs it, so
// no request waits for a connection that its own thread's peers hold, and
// the server goes on answering every route.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/options/handlers.h"
#include "internal/product/handlers.h"
#include "internal/product/search_index.h"
#include "tests/user/access_server.h"

namespace quelmar::product {
namespace {

using quelmar::testing::AccessServer;
using quelmar::testing::HttpResponse;

constexpr int64_t kSecond = 1'000'000'000;

db::Options TwoConnections() {
  db::Options options;
  options.max_connections = 2;
  options.check_nesting = true;
  return options;
}

TEST(SearchUnderLoad, SixtyFourSearchesOnTwoConnectionsAcrossRebuildsAllAnswer) {
  std::atomic<int64_t> now{1'700'000'000 * kSecond};
  std::shared_ptr<SearchIndex> index;  // made with the test's clock before any reader
  AccessServer server(
      [&](httpkit::Router& router, AccessServer& s) {
        index = SearchIndexFor(s.db(), [&] { return now.load(); });
        auto& options = s.Add(std::make_unique<options::Domain>(s.deps()));
        s.Add(std::make_unique<Domain>(s.deps(), options.Validator())).Mount(router);
      },
      TwoConnections());
  auto exec = [&](const std::string& sql) {
    auto conn = server.db().Acquire();
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE((*conn)->Exec(sql).ok());
  };
  const std::vector<std::string> words = {"Tea", "Milk", "Coffee", "Sugar", "Rice", "Salt", "Honey", "Butter"};
  for (int i = 0; i < 40; ++i) {
    exec(fmt::format("INSERT INTO products (name, sku_code, base_price, updated_at) VALUES ('{} {}', 'S{}', 1,"
                     " '2025-01-01 00:00:{:02}')",
                     words[size_t(i) % words.size()], i, i, i % 60));
  }

  const auto admin = server.AdminHeaders();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    // Past the freshness interval, after a write that changes the signature:
    // the first searches of the round rebuild the index while the others go
    // on; the clock moves on during the round too.
    now += 4 * kSecond;
    exec(fmt::format("INSERT INTO products (name, sku_code, base_price, updated_at) VALUES ('Saffron {}', 'NEW{}',"
                     " 1, '2026-01-01 00:00:{:02}')",
                     round, round, round));
    std::atomic<int> failures{0}, missing{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 64; ++c) {
      clients.emplace_back([&, c] {
        for (int i = 0; i < 3; ++i) {
          if (c == 0 && i == 1) now += 4 * kSecond;
          const std::string& word = words[size_t(c + i) % words.size()];
          HttpResponse r = server.client().Get("/product?filter[search]=" + word, admin);
          if (r.status != 200) {
            ++failures;
            ADD_FAILURE() << r.status << " " << r.body;
          } else if (r.body.find("\"name\":\"" + word + " ") == std::string::npos) {
            ++missing;
          }
        }
      });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    // The product written before the round is found once the index caught
    // up, by the index itself: a misspelt word no text match would find.
    now += 4 * kSecond;
    HttpResponse found = server.client().Get("/product?filter[search]=safron&page[limit]=500", admin);
    EXPECT_EQ(found.status, 200);
    EXPECT_THAT(found.body, ::testing::HasSubstr(fmt::format("\"sku_code\":\"NEW{}\"", round)));
  }

  // The server still answers everything else at once.
  HttpResponse nope = server.client().Get("/nope");
  EXPECT_EQ(nope.status, 404);
  EXPECT_EQ(server.client().Get("/product?page[limit]=5", admin).status, 200);
}

}  // namespace
}  // namespace quelmar::product
