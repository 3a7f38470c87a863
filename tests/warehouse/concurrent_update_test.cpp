// Two updates of different fields of one row at the same moment: each reads,
// merges and saves in one write transaction, so neither loses the other's
// change.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "internal/product/service.h"
#include "internal/warehouse/service.h"
#include "tests/product/catalogue_fixture.h"

namespace quelmar::testing {
namespace {

// Runs `a(round)` and `b(round)` on two threads released at once.
template <typename A, typename B>
void Race(int round, A a, B b) {
  // A count of two matches the two arrivals below: neither update starts until both threads are
  // running, so thread start-up time does not put them in sequence. A std::latch cannot be reset,
  // so each call makes its own.
  std::latch start(2);
  std::thread first([&] {
    start.arrive_and_wait();
    a(round);
  });
  std::thread second([&] {
    start.arrive_and_wait();
    b(round);
  });
  // The threads hold references to locals and parameters, and a joinable std::thread terminates
  // the program when destroyed. Joining also ensures both updates have finished before the caller
  // queries the row.
  first.join();
  second.join();
}

TEST(ConcurrentUpdate, WarehouseKeepsBothChanges) {
  CatalogueDb c;
  int64_t id = c.AddWarehouse("Main");
  const warehouse::WarehouseService service(c.db());
  for (int round = 0; round < 30; ++round) {
    Race(
        round,
        [&](int r) { EXPECT_TRUE(service.UpdateWarehouse(id, {.Name = "name" + std::to_string(r)}).ok()); },
        [&](int r) { EXPECT_TRUE(service.UpdateWarehouse(id, {.Location = "place" + std::to_string(r)}).ok()); });
    // Values carry the round number, so a lost change shows as the previous round's value: losing
    // the location in round 5 would give "name5|place4".
    ASSERT_EQ(c.Query("SELECT name, location FROM warehouses WHERE id = ?", {id}),
              (std::vector<std::string>{"name" + std::to_string(round) + "|place" + std::to_string(round)}));
  }
}

TEST(ConcurrentUpdate, ProductKeepsBothChanges) {
  CatalogueDb c;
  int64_t id = c.AddProduct({.name = "Tea", .price = 1});
  const product::ProductWriterService service(product::NewProductWriter(c.db()),
                                              product::NewProductReaderRepository(c.db()));
  for (int round = 0; round < 30; ++round) {
    Race(
        round,
        [&](int r) {
          product::SaveProductParams p;
          p.Name = "tea" + std::to_string(r);
          EXPECT_TRUE(service.UpdateProduct(id, p).ok());
        },
        [&](int r) {
          product::SaveProductParams p;
          // Only the price is set here and only the name in the other lambda, so the merge must
          // supply the rest. Round 7 must end as "tea7|107".
          p.BasePrice = 100 + r;
          EXPECT_TRUE(service.UpdateProduct(id, p).ok());
        });
    ASSERT_EQ(c.Query("SELECT name, base_price FROM products WHERE id = ?", {id}),
              (std::vector<std::string>{"tea" + std::to_string(round) + "|" + std::to_string(100 + round)}));
  }
}

}  // namespace
}  // namespace quelmar::testing
