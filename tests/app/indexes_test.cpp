// The indexes the domains declare: created on one connection before the
// server serves, again without harm at every start, and a failing list
// logged without costing the others theirs.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "internal/app/domain.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelmar::testing {
namespace {

class Declaring final : public app::Domain {
 public:
  Declaring(std::string_view what, std::span<const std::string_view> statements) : indexes_{what, statements} {}
  void Mount(httpkit::Router&) const override {}
  app::Indexes DeclaredIndexes() const override { return indexes_; }

 private:
  app::Indexes indexes_;
};

constexpr std::string_view kGood[] = {
    "CREATE INDEX IF NOT EXISTS idx_test_products_name ON products (name)",
    "CREATE INDEX IF NOT EXISTS idx_test_customers_name ON customers (name)",
};
constexpr std::string_view kBroken[] = {
    "CREATE INDEX IF NOT EXISTS idx_test_sales_date ON sales_orders (date)",
    "CREATE INDEX IF NOT EXISTS idx_test_nowhere ON nowhere (id)",
};
constexpr std::string_view kLater[] = {"CREATE INDEX IF NOT EXISTS idx_test_users_name ON users (full_name)"};

TEST(DeclaredIndexes, CreatedOnceEachFailingListLoggedAlone) {
  TempDir dir;
  ASSERT_TRUE(MigrateUp(dir.File("q.db")).ok());
  auto db = db::Database::Open(dir.File("q.db"));
  ASSERT_TRUE(db.ok());
  std::vector<std::unique_ptr<app::Domain>> domains;
  domains.push_back(std::make_unique<Declaring>("good", kGood));
  domains.push_back(std::make_unique<Declaring>("broken", kBroken));
  domains.push_back(std::make_unique<Declaring>("none", std::span<const std::string_view>()));
  domains.push_back(std::make_unique<Declaring>("later", kLater));
  std::mutex mu;
  std::vector<std::string> lines;
  auto logger = std::make_shared<httpkit::KeyValueLogger>([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  });

  for (int start = 0; start < 2; ++start) {  // a second start finds them made
    lines.clear();
    app::CreateIndexes(**db, domains, logger);
    ASSERT_EQ(lines.size(), 1u) << start;
    EXPECT_NE(lines[0].find("error=\"failed to create broken indexes: no such table: main.nowhere"), std::string::npos)
        << lines[0];
  }
  auto conn = (*db)->Acquire();
  ASSERT_TRUE(conn.ok());
  // The broken list leaves none of its indexes; the others keep theirs.
  EXPECT_EQ(Rows(**conn, "SELECT name FROM sqlite_master WHERE name LIKE 'idx_test_%' ORDER BY name"),
            (std::vector<std::string>{"idx_test_customers_name", "idx_test_products_name", "idx_test_users_name"}));
}

}  // namespace
}  // namespace quelmar::testing
