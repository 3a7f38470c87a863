// The stock task's movements against a real database: allocation of sales
// by warehouse priority, returns against the journal's sale rows, purchases
// and adjustments by update-or-create, journal merging, all-or-nothing
// movements, dispatch texts, concurrency and the task's completion.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "internal/core/amount.h"
#include "internal/taskqueue/queue.h"
#include "internal/taskqueue/worker_pool.h"
#include "tests/taskqueue/tasks_fixture.h"
#include "tests/warehouse/stock_fixture.h"

namespace quelmar::testing {
namespace {

using Lines = std::vector<std::string>;

// gtest builds a new fixture object per test, so each test starts with its own database and its
// own set of documents. Tests put documents into readers_ by id, run a movement for that id, and
// then read the stock rows and the journal back as text.
class StockMovementTest : public ::testing::Test {
 protected:
  StockDatabase s_;
  FakeReaders readers_;
  // Built from s_ and readers_, so it has to stay declared after both: members are initialized in
  // declaration order. It was handed the readers once, yet documents that a test adds to readers_
  // later are still found.
  wt::StockMovement movement_{s_.db(), readers_.All()};
};

// --- sales ----------------------------------------------------------------

struct StockRow {
  int64_t warehouse;
  double qty;
};
// One order on one product. The stock list may name a warehouse that the warehouses list lacks,
// which is how the case with warehouse 99 is built. stock_after is listed by warehouse id, while
// journal is in the order in which the sale took the goods.
struct SaleCase {
  const char* name;
  std::vector<std::pair<int64_t, int64_t>> warehouses;  // id, priority
  std::vector<StockRow> stock;                          // of product 5
  std::vector<double> lines;                            // quantities of product 5
  Lines stock_after;
  Lines journal;
};

TEST_F(StockMovementTest, SaleTakesStockByWarehousePriority) {
  // First case traced: of 10, warehouse 2 (priority 1) gives 4, warehouse 3 gives 3, warehouse 4
  // holds 0 and gets no journal row, and the last 3 go to warehouse 1, whose row is created at -3.
  // In the shared-row case the line of 3 leaves 1 in warehouse 2, and the line of 2 takes that 1
  // plus 1 from warehouse 3, so warehouse 2 journals -4 once. In the fraction case 0.3 - 0.1 is
  // 0.19999999999999998 in doubles, yet a plain 0.2 must be taken and no third row may appear.
  const SaleCase cases[] = {
      {"priorities, then the fallback to warehouse 1 created negative",
       {{1, 9}, {2, 1}, {3, 2}, {4, 3}},
       {{2, 4}, {3, 3}, {4, 0}},
       {10},
       {"1|-3", "2|0", "3|0", "4|0"},
       {"2|5|-4|sale|7|Sale for order #7, item 5", "3|5|-3|sale|7|Sale for order #7, item 5",
        "1|5|-3|sale|7|Sale for order #7, item 5 (fallback)"}},
      {"the fallback lowers warehouse 1's existing row below zero",
       {{1, 5}, {2, 1}},
       {{1, 0}, {2, 1}},
       {4},
       {"1|-3", "2|0"},
       {"2|5|-1|sale|7|Sale for order #7, item 5", "1|5|-3|sale|7|Sale for order #7, item 5 (fallback)"}},
      {"a negative row is skipped",
       {{2, 1}, {3, 2}},
       {{2, -2}, {3, 5}},
       {3},
       {"2|-2", "3|2"},
       {"3|5|-3|sale|7|Sale for order #7, item 5"}},
      {"two lines of one product share one journal row per warehouse, first notes kept",
       {{2, 1}, {3, 2}},
       {{2, 4}, {3, 10}},
       {3, 2},
       {"2|0", "3|9"},
       {"2|5|-4|sale|7|Sale for order #7, item 5", "3|5|-1|sale|7|Sale for order #7, item 5"}},
      {"a row whose warehouse does not exist comes first",
       {{2, 1}},
       {{2, 5}, {99, 2}},
       {3},
       {"2|4", "99|0"},
       {"99|5|-2|sale|7|Sale for order #7, item 5", "2|5|-1|sale|7|Sale for order #7, item 5"}},
      {"a line of 0 moves nothing", {{2, 1}}, {{2, 5}}, {0}, {"2|5"}, {}},
      {"fractions leave no crumb for the fallback",
       {{2, 1}, {3, 2}},
       {{2, 0.1}, {3, 0.2}},
       {0.3},
       {"2|0", "3|0"},
       {"2|5|-0.1|sale|7|Sale for order #7, item 5", "3|5|-0.2|sale|7|Sale for order #7, item 5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A database per case instead of the fixture's: each case moves order 7, and a second movement
    // of the same order on one database is refused.
    StockDatabase s;
    for (auto [id, priority] : c.warehouses) s.AddWarehouse(id, priority);
    for (auto row : c.stock) s.SetStock(row.warehouse, 5, row.qty);
    FakeReaders readers;
    wt::SaleOrder order{7, {}};
    for (double q : c.lines) order.OrderItems.push_back({5, q});
    readers.orders[7] = order;
    wt::StockMovement movement(s.db(), readers.All());
    Status st = movement.ProcessSaleStockMovement(7);
    // A fatal assertion leaves the test body, so the cases after a failed movement don't run.
    ASSERT_TRUE(st.ok()) << st.message();
    // Both comparisons cover the whole list, so an extra row fails the case just as a wrong
    // quantity does. That is what proves that a line of 0 writes no journal row and that a skipped
    // negative row stays as it was.
    EXPECT_EQ(s.Stock(5), c.stock_after);
    EXPECT_EQ(s.Journal(), c.journal);
  }
}

// --- returns --------------------------------------------------------------

class ReturnTest : public StockMovementTest {
 protected:
  // No stock rows are set, so a quantity found after a return is exactly what was put back. The
  // created_at values are written out an hour apart because the returns are matched newest sale
  // first, and rows inserted together could otherwise share a time.
  void SetUp() override {
    s_.AddWarehouse(1, 1);
    s_.AddWarehouse(2, 2);
    s_.AddWarehouse(3, 3);
    // Order 7 took 3 from warehouse 2 (older) and 4 from warehouse 3 (newer).
    s_.Exec(
        "INSERT INTO warehouse_stock_movements (warehouse_id, product_id, quantity, movement_type, reference_id, "
        "notes, created_at) VALUES (2, 5, -3, 'sale', 7, 'old', '2024-05-01 10:00:00'), "
        "(3, 5, -4, 'sale', 7, 'new', '2024-05-01 11:00:00')");
  }
  // The rows come in insertion order, which shows the order of putting back. The filter drops the
  // sale rows that SetUp inserted.
  Lines ReturnRows() {
    return s_.Query(
        "SELECT warehouse_id, quantity, notes FROM warehouse_stock_movements WHERE movement_type = 'return' "
        "ORDER BY id");
  }
};

// With 5, the newer sale from warehouse 3 absorbs its full 4 and warehouse 2 gets the last 1. With
// 9, the sales cover only 4 + 3 = 7; the 2 beyond them also go to the oldest sale's warehouse,
// merged into one journal row of 5 rather than a second row for warehouse 2.
TEST_F(ReturnTest, PutsBackNewestSaleFirstAndTheRestToTheOldest) {
  struct Case {
    double qty;
    Lines stock;
    Lines journal;
  } cases[] = {
      {5,
       {"2|1", "3|4"},
       {"3|4|Sales return for return #9, item 5 (original sale from warehouse 3)",
        "2|1|Sales return for return #9, item 5 (original sale from warehouse 2)"}},
      {9,
       {"2|5", "3|4"},
       {"3|4|Sales return for return #9, item 5 (original sale from warehouse 3)",
        "2|5|Sales return for return #9, item 5 (original sale from warehouse 2)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qty);
    // Only the return rows go: both cases use return 9, whose rows would still be there the second
    // time, while the sale rows must stay because the next case is matched against them.
    s_.Exec("DELETE FROM warehouse_stock_movements WHERE movement_type = 'return'");
    // Emptied so that the expected quantities are those of this case alone. Without it the second
    // case would add to the 1 and 4 left by the first.
    s_.Exec("DELETE FROM warehouse_inventories");
    // The fields are the return's id, its order and its lines of product and quantity. The
    // assignment replaces the document of the previous case.
    readers_.returns[9] = {9, 7, {{5, c.qty}}};
    Status st = movement_.ProcessSalesReturnStockMovement(9);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(s_.Stock(5), c.stock);
    EXPECT_EQ(ReturnRows(), c.journal);
  }
}

// Order 7 did sell product 5, but a return that names an order is matched against that order's
// sales alone, so those rows are left aside and the default warehouse takes the goods.
TEST_F(ReturnTest, WithoutSaleRowsEverythingGoesToWarehouseOne) {
  readers_.returns[9] = {9, 8, {{5, 2}}};  // order 8 sold nothing of product 5
  ASSERT_TRUE(movement_.ProcessSalesReturnStockMovement(9).ok());
  EXPECT_EQ(s_.Stock(5), (Lines{"1|2"}));
  EXPECT_EQ(ReturnRows(), (Lines{"1|2|Sales return for return #9, item 5 (default warehouse)"}));
}

TEST_F(ReturnTest, WithoutAnOrderMatchesTheLatestSaleRowsOfAnyOrder) {
  s_.Exec(
      "INSERT INTO warehouse_stock_movements (warehouse_id, product_id, quantity, movement_type, reference_id, "
      "notes, created_at) VALUES (1, 5, -2, 'sale', 8, 'newest', '2024-06-01 10:00:00')");
  // An order id of 0 stands for no order. Of the 3 returned, 2 match order 8's June sale from
  // warehouse 1, and the last 1 matches the next newest row, order 7's sale from warehouse 3. The
  // oldest sale, from warehouse 2, is not reached.
  readers_.returns[9] = {9, 0, {{5, 3}}};
  ASSERT_TRUE(movement_.ProcessSalesReturnStockMovement(9).ok());
  EXPECT_EQ(s_.Stock(5), (Lines{"1|2", "3|1"}));
}

// --- purchases and adjustments --------------------------------------------

TEST_F(StockMovementTest, PurchaseCreatesOrRaisesRowsAndJournalsZeroLines) {
  s_.SetStock(2, 5, 1);
  // A line is product, quantity, warehouse. Product 5 has a row, so 1 + 3 = 4; products 6 and 7
  // have none and get one. Unlike a sale line of 0, a purchase line of 0 still creates the stock
  // row and writes a journal row.
  readers_.purchases[4] = {4, {{5, 3, 2}, {6, 2.5, 2}, {7, 0, 3}}};
  ASSERT_TRUE(movement_.ProcessPurchaseStockMovement(4).ok());
  EXPECT_EQ(s_.Stock(5), (Lines{"2|4"}));
  EXPECT_EQ(s_.Stock(6), (Lines{"2|2.5"}));
  EXPECT_EQ(s_.Stock(7), (Lines{"3|0"}));
  EXPECT_EQ(s_.Journal(), (Lines{"2|5|3|purchase|4|Purchase for order #4, item 5",
                                 "2|6|2.5|purchase|4|Purchase for order #4, item 6",
                                 "3|7|0|purchase|4|Purchase for order #4, item 7"}));
}

TEST_F(StockMovementTest, AdjustmentAddsSignedChangesAndMayGoNegative) {
  s_.SetStock(2, 5, 1);
  // One warehouse, here 2, applies to the whole adjustment, and each item carries a signed change
  // and its own note. Product 5 goes from 1 to 1 - 2 = -1 with no fallback to another warehouse.
  // The journal note joins the adjustment's reason with the item's note.
  readers_.adjustments[3] = {3, 2, "correction", {{5, -2, "broken"}, {6, 4, "found"}}};
  ASSERT_TRUE(movement_.ProcessAdjustmentStockMovement(3).ok());
  EXPECT_EQ(s_.Stock(5), (Lines{"2|-1"}));
  EXPECT_EQ(s_.Stock(6), (Lines{"2|4"}));
  EXPECT_EQ(s_.Journal(), (Lines{"2|5|-2|adjustment|3|Adjustment #3: correction - broken",
                                 "2|6|4|adjustment|3|Adjustment #3: correction - found"}));
}

// --- all or nothing -------------------------------------------------------

TEST_F(StockMovementTest, AFailingThirdLineLeavesNoTrace) {
  // Product 7's journal row of purchase 4 exists already: the third line fails.
  s_.Exec(
      "INSERT INTO warehouse_stock_movements (warehouse_id, product_id, quantity, movement_type, reference_id) "
      "VALUES (2, 7, 1, 'purchase', 4)");
  // The first two lines succeed on their own and would leave 3 of product 5 and 1 of product 6, so
  // an empty inventory table afterwards can only mean that their writes were undone with the
  // third.
  readers_.purchases[4] = {4, {{5, 3, 2}, {6, 1, 2}, {7, 1, 2}}};
  Status st = movement_.MoveStock(R"({"movement_type":"purchase","purchase_order_id":4})");
  ASSERT_FALSE(st.ok());
  // rfind with position 0 can match only at the start, which makes this a prefix check. The text
  // after the last colon is left open. The prefix pins one layer of context per step: task, line,
  // then journal write.
  EXPECT_EQ(st.message().rfind("failed to process purchase stock movement for purchase ID 4: "
                               "failed to process purchase item for product ID 7 in purchase 4: "
                               "failed to create stock movement: ",
                               0),
            0u)
      << st.message();
  EXPECT_TRUE(s_.Query("SELECT * FROM warehouse_inventories").empty());
  // The row inserted by hand is the only one left; its notes are NULL because that insert gave
  // none.
  EXPECT_EQ(s_.Journal(), (Lines{"2|7|1|purchase|4|NULL"}));
}

// Stock stays in the amount range: a movement that would take a row out
// of it fails with the reason and leaves every row as it was.
TEST_F(StockMovementTest, AMovementLeavingTheAmountRangeLeavesNoTrace) {
  struct Case {
    const char* name;
    const char* payload;
    const char* reason;
  } cases[] = {
      {"two sale lines take the fallback row past the bound", R"({"movement_type":"sale","order_id":7})",
       "failed to upsert inventory for product ID 5 in warehouse 1: quantity -1.1e+12 is out of range"},
      {"an adjustment raises a row past it", R"({"movement_type":"adjustment","adjustment_id":3})",
       "failed to upsert inventory for product ID 5 in warehouse 2: quantity 1.1e+12 is out of range"},
      {"a purchase creates a row beyond it", R"({"movement_type":"purchase","purchase_order_id":4})",
       "failed to upsert inventory for product ID 6 in warehouse 2: quantity 2e+12 is out of range"},
  };
  // Warehouse 2 holds 9e11. The sale's first line empties it and puts 1e11 on the fallback, and
  // the second adds 1e12, so warehouse 1 would reach -1.1e12. The adjustment would reach 9e11 +
  // 2e11 = 1.1e12. In the purchase the line for product 5 is in range and it is the one for
  // product 6 that fails, so the first has to be undone as well.
  s_.AddWarehouse(2, 1);
  s_.SetStock(2, 5, 9e11);
  readers_.orders[7] = {7, {{5, 1e12}, {5, 1e12}}};
  readers_.adjustments[3] = {3, 2, "count", {{5, 2e11, "found"}}};
  readers_.purchases[4] = {4, {{5, 1, 2}, {6, 2e12, 2}}};
  // The cases share one database with no reset between them. This works because each must leave it
  // untouched, and a leftover from one would show up in the checks of the next.
  for (const auto& k : cases) {
    Status st = movement_.MoveStock(k.payload);
    ASSERT_FALSE(st.ok()) << k.name;
    EXPECT_NE(st.message().find(k.reason), std::string::npos) << k.name << ": " << st.message();
    // The error can still be recognized by its kind after the layers above have added their text
    // to the message.
    EXPECT_TRUE(st.Is(kErrAmountOutOfRange)) << k.name;
    EXPECT_EQ(s_.Stock(5), (Lines{"2|900000000000"})) << k.name;
    EXPECT_TRUE(s_.Stock(6).empty()) << k.name;
    EXPECT_TRUE(s_.Journal().empty()) << k.name;
  }
}

TEST_F(StockMovementTest, ASecondTaskForAMovedDocumentFailsAndChangesNoStock) {
  s_.AddWarehouse(2, 1);
  s_.SetStock(2, 5, 10);
  readers_.orders[7] = {7, {{5, 4}}};
  ASSERT_TRUE(movement_.ProcessSaleStockMovement(7).ok());
  // The stock would suffice for a second sale, so it is not a shortage that stops this call. The
  // journal refuses order 7's rows a second time, and the 4 already taken again is given back: 6
  // stays, not 2.
  Status again = movement_.ProcessSaleStockMovement(7);
  EXPECT_FALSE(again.ok());
  EXPECT_NE(again.message().find("failed to create stock movements for order ID 7: failed to create stock movements: "),
            std::string::npos)
      << again.message();
  EXPECT_EQ(s_.Stock(5), (Lines{"2|6"}));
  EXPECT_EQ(s_.Journal().size(), 1u);
}

// --- dispatch -------------------------------------------------------------

TEST_F(StockMovementTest, DispatchRefusesWithItsTexts) {
  // The readers are given by position, and only the last one, for adjustments, is present. Sales
  // and returns therefore report an unavailable reader, while adjustment 5 reaches its reader and
  // is not found there.
  wt::StockMovement without_sales(s_.db(), {nullptr, nullptr, nullptr, &readers_});
  struct Case {
    const char* payload;
    const char* error;
  } cases[] = {
      {"", "failed to unmarshal task payload: unexpected end of JSON input"},
      {R"({"movement_type":"sale","order_id":"7"})", "failed to unmarshal task payload: "},
      {R"({"movement_type":"sale"})", "order_id is required for sale movement type"},
      {R"({"movement_type":"return","order_id":3})", "return_id is required for return movement type"},
      {R"({"movement_type":"purchase"})", "purchase_order_id is required for purchase movement type"},
      {R"({"movement_type":"adjustment"})", "adjustment_id is required for adjustment movement type"},
      {R"({"movement_type":"transfer","transfer_id":1})", "transfer movement type not yet implemented"},
      {R"({"movement_type":"Sale","order_id":1})", "unsupported movement type: Sale"},
      {"null", "unsupported movement type: "},
      {R"({"movement_type":"adjustment","adjustment_id":5})",
       "failed to process adjustment stock movement for adjustment ID 5: failed to get adjustment details for "
       "adjustment ID 5: adjustment with ID 5 not found"},
      {R"({"movement_type":"return","return_id":6})",
       "failed to process return stock movement for return ID 6: failed to get sales return details: sales return "
       "reader is not available"},
      {R"({"movement_type":"sale","order_id":8})",
       "failed to process sale stock movement for order ID 8: failed to get order details for order ID 8: sales "
       "order reader is not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Status st = without_sales.MoveStock(c.payload);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message().substr(0, std::string(c.error).size()), c.error);
    // An expected text that ends in a space is a prefix, used where the rest of the message isn't
    // pinned. The others must match to the last character, so that nothing can be appended
    // unnoticed.
    if (std::string(c.error).back() != ' ') {
      EXPECT_EQ(st.message(), c.error);
    }
  }
}

// Ids left at 0 are omitted from the JSON, so a sale carries its order id alone. Decoding accepts
// the keys in another order and ignores a key it does not know, here "extra".
TEST(StockMovementPayload, EncodesSortedKeysWithoutZeroIds) {
  wt::StockMovementTaskPayload p;
  p.MovementType = "sale";
  p.OrderID = 7;
  EXPECT_EQ(wt::EncodeStockMovementTaskPayload(p), R"({"movement_type":"sale","order_id":7})");
  auto back = wt::DecodeStockMovementTaskPayload(R"({"order_id":7,"movement_type":"sale","extra":[1]})");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->OrderID, 7);
  EXPECT_EQ(back->MovementType, "sale");
}

// --- concurrency ----------------------------------------------------------

TEST_F(StockMovementTest, ConcurrentMovementsOnOneProductLoseNothing) {
  s_.AddWarehouse(2, 1);
  // 6 x 15 = 90 purchases of 2 and 90 sales of 1 leave 180 - 90 = 90. The documents are stored
  // before the first thread starts, so nothing is added to the readers while the threads run.
  constexpr int kThreads = 6, kEach = 15;
  for (int i = 1; i <= kThreads * kEach; ++i) {
    readers_.purchases[i] = {i, {{5, 2, 2}}};       // +2 each
    readers_.orders[i] = {i, {{5, 1}}};             // -1 each
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        // Each thread gets its own block of ids: thread 0 has 1 to 15 and thread 5 has 76 to 90.
        // No document is moved twice, so a failure can't come from a repeated id, and the threads
        // meet only on the stock row of product 5.
        int id = t * kEach + k + 1;
        // The purchase comes first in each round. A sale thus always finds stock in warehouse 2,
        // since each completed sale has a purchase of twice its size before it; in the reverse
        // order a sale could fall back to warehouse 1 and the single expected row would not hold.
        // Failures are counted and checked after the join.
        if (!movement_.ProcessPurchaseStockMovement(id).ok()) ++failures;
        if (!movement_.ProcessSaleStockMovement(id).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(s_.Stock(5), (Lines{"2|90"}));
  // The journal must add up to the same 90 as the stock row. An update lost on one side only would
  // make the two differ.
  EXPECT_EQ(s_.Query("SELECT SUM(quantity) FROM warehouse_stock_movements"), (Lines{"90"}));
}

// --- the task and its completion ------------------------------------------

TEST_F(StockMovementTest, HandlerCompletesItsTaskWithTheMovement) {
  taskqueue::Queue queue(s_.db());
  readers_.adjustments[3] = {3, 2, "count", {{5, 4, "found"}}};
  readers_.adjustments[4] = {4, 2, "count", {{5, 1, "x"}}};
  // The handler wants a shared_ptr, but movement_ belongs to the fixture. The empty deleter lends
  // it out without letting the last pointer delete a member. The handler must therefore not
  // outlive the fixture.
  auto handler = wt::NewStockMovementHandler(
      std::shared_ptr<const wt::StockMovement>(&movement_, [](const wt::StockMovement*) {}), queue);
  auto enqueue = [&](int64_t id) {
    taskqueue::TaskOptions options;
    options.priority = 1;
    options.max_retries = 5;
    // The fields are filled by position, and the adjustment id is the last. The zeros are the ids
    // that this type doesn't use.
    wt::StockMovementTaskPayload p{"adjustment", 0, 0, 0, 0, id};
    options.payload = wt::ToTaskPayload(p);
    auto task = queue.Enqueue(wt::kStockMovementTaskType, "inventory_adjustment", id, options);
    EXPECT_TRUE(task.ok());
    return *task;
  };
  enqueue(3);
  auto claimed = queue.Dequeue();
  ASSERT_TRUE(claimed.ok());
  ASSERT_TRUE(handler(*claimed).ok());
  // Completed by the movement's own commit, before any completion by a pool:
  // a crash at this point leaves nothing to take up again.
  EXPECT_EQ(queue.GetTask(claimed->id)->status, "completed");
  // Nothing is found in progress, so the count is 0 and the adjustment can't be applied a second
  // time after a restart.
  auto recovered = queue.RecoverInterrupted();
  ASSERT_TRUE(recovered.ok());
  EXPECT_EQ(*recovered, 0);
  EXPECT_EQ(s_.Stock(5), (Lines{"2|4"}));

  // A movement that fails leaves its task to the pool (still processing here).
  s_.Exec(
      "INSERT INTO warehouse_stock_movements (warehouse_id, product_id, quantity, movement_type, reference_id) "
      "VALUES (2, 5, 1, 'adjustment', 4)");
  enqueue(4);
  auto second = queue.Dequeue();
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(handler(*second).ok());
  EXPECT_EQ(queue.GetTask(second->id)->status, "processing");
  // Adjustment 4 would have made it 5. The clash with the journal row inserted above undoes the
  // change.
  EXPECT_EQ(s_.Stock(5), (Lines{"2|4"}));
}

// --- a return after its sale ----------------------------------------------

// Order 7 sells 4 of product 5 from warehouse 2 (warehouse 1 holds nothing);
// return 9 brings 3 of them back: they belong in warehouse 2, and only the
// sale's journal rows say so.
class ReturnAfterSaleTest : public StockMovementTest {
 protected:
  // Warehouse 2 has the better priority, so the sale takes its 4 there and leaves 6, and the
  // return brings it to 9. A return moved too early would find no sale rows and go to warehouse 1,
  // which makes the wrong order visible in the results.
  void SetUp() override {
    s_.AddWarehouse(1, 2);
    s_.AddWarehouse(2, 1);
    s_.SetStock(2, 5, 10);
    readers_.orders[7] = {7, {{5, 4}}};
    readers_.returns[9] = {9, 7, {{5, 3}}};
  }
  // The reference type and id tie the task to its document. A failed enqueue is recorded with
  // EXPECT and answered with an empty task, because gtest's fatal assertions can't be used in a
  // function that returns a value.
  taskqueue::Task Enqueue(std::string_view reference_type, int64_t id, wt::StockMovementTaskPayload payload,
                          int64_t priority = 1) {
    taskqueue::TaskOptions options;
    options.priority = priority;
    options.max_retries = 3;
    options.payload = wt::ToTaskPayload(payload);
    auto task = queue_.Enqueue(wt::kStockMovementTaskType, reference_type, id, options);
    EXPECT_TRUE(task.ok()) << task.status().message();
    return task.ok() ? *task : taskqueue::Task{};
  }
  taskqueue::Task EnqueueSale(int64_t priority = 1) {
    return Enqueue("sale_order", 7, {"sale", 7, 0, 0, 0, 0}, priority);
  }
  // The payload names only the return. That it belongs to order 7 is known from the return's
  // document, not from the task.
  taskqueue::Task EnqueueReturn(int64_t priority = 1) {
    return Enqueue("sales_return", 9, {"return", 0, 0, 9, 0, 0}, priority);
  }
  taskqueue::TaskHandler Handler() {
    return wt::NewStockMovementHandler(
        std::shared_ptr<const wt::StockMovement>(&movement_, [](const wt::StockMovement*) {}), queue_);
  }

  // Declared in the derived class, so the base's s_ already exists when the queue is built on its
  // database.
  taskqueue::Queue queue_{s_.db()};
};

TEST_F(ReturnAfterSaleTest, AReturnWaitsForItsOrdersStockTask) {
  struct Case {
    const char* sale_task;  // the state the order's stock task is in
    const char* outcome;    // "wait", "fail" or "moved"
  } cases[] = {{"pending", "wait"}, {"processing", "wait"}, {"failed", "fail"}, {"completed", "moved"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sale_task);
    // The cases share the fixture's database. Tasks, journal and stock all go back to the start,
    // since a finished sale or return would otherwise decide the outcome of the next case. The
    // only stock row is that of warehouse 2, so the plain UPDATE is enough.
    s_.Exec("DELETE FROM tasks");
    s_.Exec("DELETE FROM warehouse_stock_movements");
    s_.Exec("UPDATE warehouse_inventories SET quantity = 10");
    taskqueue::Task sale = EnqueueSale();
    if (std::string(c.sale_task) == "completed") {
      // The sale was moved by its own task.
      auto claimed = queue_.Dequeue();
      ASSERT_TRUE(claimed.ok());
      ASSERT_TRUE(Handler()(*claimed).ok());
    } else {
      // The error text is set for each of these states, but it matters only for "failed", where
      // the return's own error has to end with it.
      s_.Exec("UPDATE tasks SET status = ?, error_message = 'no stock' WHERE id = ?", {c.sale_task, sale.id});
    }
    taskqueue::Task ret = EnqueueReturn();
    // Claimed by hand: the sale's task may be pending, and it comes first.
    s_.Exec("UPDATE tasks SET status = 'processing' WHERE id = ?", {ret.id});
    // Called directly, without a pool, so the status checked below is the handler's own answer.
    Status st = Handler()(ret);
    std::string outcome = c.outcome;
    if (outcome == "wait") {
      EXPECT_TRUE(st.Is(taskqueue::kWaiting)) << st.message();
    } else if (outcome == "fail") {
      // A sale that has failed will not write its rows by itself, so the return must fail with the
      // reason instead of waiting.
      EXPECT_FALSE(st.Is(taskqueue::kWaiting));
      EXPECT_EQ(st.message(),
                fmt::format("failed to process return stock movement for return ID 9: the earlier task {} "
                            "(stock_movement of sale_order 7) failed: no stock",
                            sale.id));
    } else {
      ASSERT_TRUE(st.ok()) << st.message();
      EXPECT_EQ(queue_.GetTask(ret.id)->status, "completed");
    }
    // Nothing is put back before the sale's rows exist.
    Lines returned = s_.Query("SELECT warehouse_id, quantity FROM warehouse_stock_movements WHERE "
                              "movement_type = 'return'");
    EXPECT_EQ(returned, outcome == "moved" ? Lines{"2|3"} : Lines{});
  }
}

TEST_F(ReturnAfterSaleTest, BothTasksInOneTickPutTheGoodsBackWhereTheSaleTookThem) {
  // The return's task is claimed first (a higher priority), while the sale's
  // is still waiting: it is put back, with no attempt used, and moves once
  // the sale has. Run one at a time by the handler, and in batches, where
  // both are claimed together and the return waits in its savepoint.
  auto movement = std::shared_ptr<const wt::StockMovement>(&movement_, [](const wt::StockMovement*) {});
  struct Case {
    const char* name;
    std::function<void(taskqueue::WorkerPool&)> registration;
  } cases[] = {
      {"alone",
       [&](taskqueue::WorkerPool& pool) { pool.RegisterHandler(std::string(wt::kStockMovementTaskType), Handler()); }},
      {"in batches",
       [&](taskqueue::WorkerPool& pool) {
         pool.RegisterBatchedHandler(std::string(wt::kStockMovementTaskType),
                                     wt::NewStockMovementPreparer(movement, queue_));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s_.Exec("DELETE FROM tasks");
    s_.Exec("DELETE FROM warehouse_stock_movements");
    s_.Exec("UPDATE warehouse_inventories SET quantity = 10");
    taskqueue::Task sale = EnqueueSale(1);
    // Both tasks are queued before the pool starts, so the first claim already sees them together
    // and priority 2 puts the return ahead of its sale.
    taskqueue::Task ret = EnqueueReturn(2);
    auto pool = taskqueue::NewWorkerPool(queue_, 5);
    c.registration(*pool);
    ASSERT_TRUE(pool->Start(std::chrono::milliseconds(10)).ok());
    bool done = Eventually(
        [&] {
          return queue_.GetTask(sale.id)->status == "completed" && queue_.GetTask(ret.id)->status == "completed";
        },
        std::chrono::seconds(30));
    // The pool is stopped before the fatal check on done, so a timeout doesn't leave the test with
    // workers running, and the next case can clear the tables undisturbed.
    EXPECT_TRUE(pool->Stop(std::chrono::seconds(20)));
    ASSERT_TRUE(done);
    // Being put back to wait must not count as an attempt; otherwise a slow sale could use up the
    // return's 3 retries.
    EXPECT_EQ(queue_.GetTask(ret.id)->retry_count, 0);
    EXPECT_EQ(s_.Stock(5), (Lines{"2|9"}));
    // Ordered by id, the rows prove the sequence as well as the amounts: the sale was written
    // first although the return was claimed first.
    EXPECT_EQ(s_.Query("SELECT warehouse_id, quantity, movement_type FROM warehouse_stock_movements ORDER BY id"),
              (Lines{"2|-4|sale", "2|3|return"}));
  }
}

}  // namespace
}  // namespace quelmar::testing
