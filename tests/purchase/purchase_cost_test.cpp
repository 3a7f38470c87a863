// What purchases created over HTTP give the rest of the system: the cost
// stamp of a sale is the unit cost of the product's latest live purchase by
// purchase date, and the catalogue's valuation follows each new purchase
// line (by its creation stamp) from the commit, without computing the whole
// catalogue again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/cost/service.h"
#include "internal/product/valuation.h"
#include "tests/purchase/purchase_server.h"

namespace quelmar::testing {
namespace {

using Lines = std::vector<std::string>;

ZonedTime Utc(int day, int hour) {
  return ZonedTime{std::chrono::sys_days(std::chrono::year(2025) / 3 / day) + std::chrono::hours(hour), 0};
}

std::string Purchase(double cost) {
  return R"({"type":"purchase","invoice_reference":"R","invoice_amount":0,"supplier":{"id":0},"user":{"id":1},)"
         R"("items":[{"product_id":7,"qty":10,"cost_price":)" +
         std::to_string(cost) + R"(}],"payments":[]})";
}

TEST(PurchaseCost, SalesAreStampedAndTheValuationFollowsNewPurchases) {
  PurchaseServer server;
  server.Exec(
      "INSERT INTO products (id, name, base_price) VALUES (7, 'Cable', 20), (8, 'Plug', 4);"
      "INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (1, 7, 5), (1, 8, 2);"
      "INSERT INTO sales_orders (id, customer_id, date, order_total) VALUES (1, 1, '2025-03-20 00:00:00+00:00', 20);"
      "INSERT INTO sales_order_items (id, order_id, product_id, qty, unit_price) VALUES (1, 1, 7, 1, 20);");
  const cost::CostStorageService costs(server.s().db());
  auto stamped = [&] {
    EXPECT_TRUE(costs.StoreCostPriceAtSale(1).ok());
    return server.Query("SELECT cost_price_at_sale FROM sales_order_items WHERE id = 1")[0];
  };
  auto cache = product::ValuationCacheFor(server.s().db());
  auto valuation = [&] {
    product::ProductFilter all;
    all.WithValuation = true;
    auto page = server.products().FindBy(all, 0, 0);
    EXPECT_TRUE(page.ok()) << page.status().message();
    return page.ok() ? page->Valuation.TotalStockValue : -1;
  };
  EXPECT_EQ(valuation(), 0);  // no purchase yet: cost 0
  const int64_t computed = cache->computations();

  struct Step {
    const char* what;
    ZonedTime date;  // the purchase's date and its line's creation stamp
    double cost;
    const char* stamp;     // the sale's cost stamp afterwards
    double stock_value;  // 5 of product 7 at the valuation's cost
  } steps[] = {
      {"a first purchase", Utc(14, 10), 10, "10", 50},
      {"a later one", Utc(15, 10), 12, "12", 60},
      // Created last but dated before: neither the stamp nor the valuation
      // takes it.
      {"an earlier-dated one", Utc(13, 10), 15, "12", 60},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    server.clock().Set(step.date);
    ASSERT_EQ(server.Post(Purchase(step.cost)).status, 201);
    EXPECT_EQ(stamped(), step.stamp);
    EXPECT_EQ(valuation(), step.stock_value);
  }
  // Every change came from this process's commits: looked up product by
  // product, never the whole catalogue again.
  EXPECT_EQ(cache->computations(), computed);

  // A deleted purchase gives no cost: the latest live one by date does.
  server.Exec("UPDATE purchases SET deleted_at = '2025-03-16 00:00:00+00:00' WHERE id = 2");
  EXPECT_EQ(stamped(), "10");
}

}  // namespace
}  // namespace quelmar::testing
