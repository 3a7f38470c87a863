// The inventory adjustment routes over a real listener: creation with its
// task in one transaction, the refusals of unknown warehouses and products,
// the list's filters and answers, and the stock moved by the real workers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "tests/warehouse/stock_server.h"

namespace quelmar::testing {
namespace {

using Lines = std::vector<std::string>;

// Each test gets its own fixture object, and so its own server, which is why the expected ids
// start at 1. Warehouses 1 and 2 and products 7 and 8 are usable; warehouse 3 and product 9 exist
// but are marked deleted.
class AdjustmentHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Exec(
        "INSERT INTO warehouses (id, name, location, priority) VALUES (1, 'Main', 'Shop', 1), (2, 'Box store', "
        "'Yard', 2), (3, 'Gone', 'x', 3);"
        "UPDATE warehouses SET deleted_at = '2024-01-01 00:00:00' WHERE id = 3;"
        "INSERT INTO products (id, name) VALUES (7, 'Cable'), (8, 'Plug'), (9, 'Old');"
        "UPDATE products SET deleted_at = '2024-01-01 00:00:00' WHERE id = 9;");
  }
  HttpResponse Post(const std::string& body) { return server_.client().Post("/inventory-adjustment", body, admin()); }
  // The query is appended as it stands, so callers include the question mark and do any escaping
  // themselves.
  HttpResponse Get(const std::string& query) { return server_.client().Get("/inventory-adjustment" + query, admin()); }
  httpkit::Headers admin() { return server_.Admin(); }
  // A count query yields exactly one row, so taking the first is fine. The table name is pasted
  // into the SQL and has to be a plain identifier.
  int64_t Count(const char* table) { return std::stoll(server_.Query(std::string("SELECT COUNT(*) FROM ") + table)[0]); }

  StockServer server_;
};

TEST_F(AdjustmentHttpTest, CreationStoresHeaderLinesAndItsTask) {
  // The body claims user 99 and quantities 5 and 2 around the change. The expected rows hold user
  // 1, the admin who sent the request, and 0 for both quantities, so none of these are taken from
  // the client.
  auto r = Post(
      R"({"warehouse":{"id":2},"user":{"id":99},"reason":"count","type":"correction","reference_note":"n",)"
      R"("items":[{"product_id":7,"qty":-3,"reason_detail":"broken","previous_qty":5,"new_qty":2}]})");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "{\"id\":1}\n");
  EXPECT_EQ(server_.Query("SELECT warehouse_id, user_id, reason, type, reference_note FROM inventory_adjustments"),
            (Lines{"2|1|count|correction|n"}));
  EXPECT_EQ(server_.Query("SELECT adjustment_id, product_id, previous_qty, qty, new_qty, reason_detail "
                          "FROM inventory_adjustment_items"),
            (Lines{"1|7|0|-3|0|broken"}));
  // The task is stored in the same request and stays pending because this test starts no workers.
  // Its payload carries the new adjustment's id, and its movement type is the fixed word
  // "adjustment", not the posted "correction".
  EXPECT_EQ(server_.Query("SELECT task_type, reference_type, reference_id, status, priority, max_retries, payload "
                          "FROM tasks"),
            (Lines{"stock_movement|inventory_adjustment|1|pending|1|5|"
                   "{\"adjustment_id\":1,\"movement_type\":\"adjustment\"}"}));
}

// A deleted warehouse or product gets the same answer as one that never existed. In the third case
// the first line is valid and the second is not, so one bad line refuses the whole request. A
// quantity sent as a string fails like a body that is not JSON, with the general 500 answer.
TEST_F(AdjustmentHttpTest, UnknownWarehouseOrProductIsRefusedAndNothingWritten) {
  struct Case {
    const char* body;
    int status;
    const char* answer;
  } cases[] = {
      {R"({"warehouse":{"id":5},"items":[{"product_id":7,"qty":1}]})", 400,
       "{\"message\":[\"warehouse not found with id 5\"],\"status_code\":400}"},
      {R"({"warehouse":{"id":3},"items":[{"product_id":7,"qty":1}]})", 400,
       "{\"message\":[\"warehouse not found with id 3\"],\"status_code\":400}"},
      {R"({"warehouse":{"id":2},"items":[{"product_id":7,"qty":1},{"product_id":9,"qty":1}]})", 400,
       "{\"message\":[\"product not found with id 9\"],\"status_code\":400}"},
      {R"({"warehouse":{"id":2},"items":[{"product_id":70,"qty":1}]})", 400,
       "{\"message\":[\"product not found with id 70\"],\"status_code\":400}"},
      {R"({"warehouse":{"id":2},"items":[{"product_id":7,"qty":"3"}]})", 500,
       "{\"message\":\"something went wrong while processing request\",\"status_code\":500}"},
      {"not json", 500, "{\"message\":\"something went wrong while processing request\",\"status_code\":500}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = Post(c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
  }
  // The counts are taken after all the refusals, so a row left behind by any one of them would
  // show here.
  EXPECT_EQ(Count("inventory_adjustments"), 0);
  EXPECT_EQ(Count("inventory_adjustment_items"), 0);
  EXPECT_EQ(Count("tasks"), 0);

  // An empty adjustment names nothing to check.
  auto empty = Post("{}");
  EXPECT_EQ(empty.status, 201);
  EXPECT_EQ(server_.Query("SELECT warehouse_id FROM inventory_adjustments"), (Lines{"0"}));
}

TEST_F(AdjustmentHttpTest, AFailedEnqueueLeavesNoAdjustment) {
  // The trigger makes the insert into tasks fail, the last thing the creation needs. The empty
  // tables below show that the header and lines were rolled back with it.
  server_.Exec("CREATE TRIGGER refuse_tasks BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'tasks refused'); END");
  auto r = Post(R"({"warehouse":{"id":2},"type":"x","items":[{"product_id":7,"qty":1}]})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Count("inventory_adjustments"), 0);
  EXPECT_EQ(Count("inventory_adjustment_items"), 0);
}

TEST_F(AdjustmentHttpTest, ListFiltersSearchSortAndAnswers) {
  // With no rows the list is null, not an empty array.
  EXPECT_EQ(Get("").body, "{\"adjustments\":null,\"meta\":{\"total\":0}}\n");
  ASSERT_EQ(Post(R"({"warehouse":{"id":2},"reason":"count","type":"correction","items":[{"product_id":7,"qty":-3}]})")
                .status,
            201);
  ASSERT_EQ(Post(R"({"warehouse":{"id":1},"reason":"damage","type":"decrease","items":[{"product_id":8,"qty":2},)"
                 R"({"product_id":7,"qty":1}]})")
                .status,
            201);
  ASSERT_EQ(Post(R"({"warehouse":{"id":1},"reason":"found a box","type":"increase"})").status, 201);

  // Product 7 is in adjustments 1 and 2. The filter selects whole adjustments, so number 2 still
  // shows its line for product 8.
  auto list = Get("?filter[product_id]=7");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("\"total\":2}"), std::string::npos) << list.body;
  // Each adjustment comes with all its lines and their product names.
  EXPECT_NE(list.body.find("\"items\":[{\"id\":2,\"product_id\":8,\"product_name\":\"Plug\",\"previous_qty\":0,"
                           "\"qty\":2,\"new_qty\":0,\"reason_detail\":\"\"},{\"id\":3,\"product_id\":7,"),
            std::string::npos)
      << list.body;
  EXPECT_NE(list.body.find("\"warehouse\":{\"id\":1,\"name\":\"Main\",\"location\":\"Shop\",\"priority\":1,"
                           "\"is_active\":true},\"user\":{\"id\":1,\"username\":\"admin\","),
            std::string::npos)
      << list.body;

  // Without a sort the highest id comes first here. Ascending by qty, adjustment 3, which has no
  // lines, comes even before the -3 of adjustment 1. Paging does not change the total: page 2 with
  // a limit of 1 holds only adjustment 2, yet the total stays 3. The years 1600 and 2263 lie
  // outside what a 64-bit count of nanoseconds since 1970 can hold, and the -05:00 bound passes
  // into year 10000 in UTC.
  struct Case {
    const char* query;
    const char* total;
    const char* first_id;  // of the first adjustment in the answer
  } cases[] = {
      {"?filter[warehouse_id]=2&filter[search]=box", "\"total\":1}", "{\"id\":1,"},  // warehouse name
      {"?filter[warehouse_id]=2&filter[search]=count", "\"total\":1}", "{\"id\":1,"},
      {"?filter[warehouse_id]=1&filter[search]=count", "\"total\":0}", nullptr},
      {"?filter[search]=BOX", "\"total\":2}", "{\"id\":3,"},  // reason of 3, warehouse name of 1
      {"?filter[search]=plug", "\"total\":1}", "{\"id\":2,"},
      {"?filter[search]=3", "\"total\":1}", "{\"id\":3,"},
      {"?filter[type]=decrease", "\"total\":1}", "{\"id\":2,"},
      {"?sort[order_by]=warehouse_name&sort[direction]=ASC", "\"total\":3}", "{\"id\":1,"},
      {"?sort[order_by]=qty&sort[direction]=asc", "\"total\":3}", "{\"id\":3,"},
      {"?sort[order_by]=id&sort[direction]=asc&page[limit]=1&page[number]=2", "\"total\":3}", "{\"id\":2,"},
      {"?filter[date_from]=2000-01-01T00:00:00Z&filter[date_to]=2100-01-01T00:00:00Z", "\"total\":3}", "{\"id\":3,"},
      {"?filter[date_to]=2000-01-01T00:00:00Z", "\"total\":0}", nullptr},
      // Bounds far from today still compare in calendar order.
      {"?filter[date_from]=0001-01-01T00:00:00Z&filter[date_to]=9999-12-31T00:00:00Z", "\"total\":3}", "{\"id\":3,"},
      {"?filter[date_to]=9999-12-31T23:59:59.999999999-05:00", "\"total\":3}", "{\"id\":3,"},
      {"?filter[date_from]=2263-01-01T00:00:00Z", "\"total\":0}", nullptr},
      {"?filter[date_to]=1600-01-01T00:00:00Z", "\"total\":0}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = Get(c.query);
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(c.total), std::string::npos) << r.body;
    // No first id is given where the answer holds no adjustments.
    if (c.first_id) {
      // Lines also begin with an id, so finding the text is not enough. Its first occurrence has
      // to sit directly after the opening of the array, which makes it the first adjustment.
      EXPECT_EQ(r.body.find(c.first_id), std::string("{\"adjustments\":[").size()) << r.body;
    }
  }

  // Each answer names the field and repeats the value as received. A date needs its time and zone,
  // so 2024-05-01 alone is refused, and year 0000 is refused while 0001 above is accepted. The
  // plus sign is sent as %2B because a bare plus in a query is commonly read as a space.
  struct Bad {
    const char* query;
    const char* answer;
  } bad[] = {
      {"?filter[id]=x", "[\"id x is not valid\"]"},
      {"?filter[warehouse_id]=1.5", "[\"warehouseID 1.5 is not valid\"]"},
      {"?filter[user_id]=u", "[\"userID u is not valid\"]"},
      {"?filter[product_id]=p", "[\"productID p is not valid\"]"},
      {"?filter[date_from]=2024-05-01", "[\"dateFrom 2024-05-01 is not valid\"]"},
      {"?filter[date_to]=yesterday", "[\"dateTo yesterday is not valid\"]"},
      {"?filter[date_from]=0000-12-31T00:00:00Z", "[\"dateFrom 0000-12-31T00:00:00Z is not valid\"]"},
      {"?filter[date_to]=0000-01-01T00:00:00%2B05:00", "[\"dateTo 0000-01-01T00:00:00+05:00 is not valid\"]"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.query);
    auto r = Get(b.query);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find(b.answer), std::string::npos) << r.body;
  }
}

TEST_F(AdjustmentHttpTest, DateToAtMidnightCoversTheWholeDay) {
  // Row 1 falls at 18:00 on the last day asked for, row 2 half an hour into the next day.
  server_.Exec(
      "INSERT INTO inventory_adjustments (id, warehouse_id, user_id, adjustment_date, type) VALUES "
      "(1, 1, 1, '2024-05-31 18:00:00+00:00', 'a'), (2, 1, 1, '2024-06-01 00:30:00+00:00', 'b')");
  // Bounds are compared in the machine's zone, where the system writes the
  // dates: keep the test in UTC.
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the new TZ value.
  tzset();
  // With both bounds given, a date_to at midnight reaches to the end of that day: 31 May 18:00 is
  // counted, 1 June 00:30 is not.
  auto both = Get("?filter[date_from]=2024-05-01T00:00:00Z&filter[date_to]=2024-05-31T00:00:00Z");
  EXPECT_NE(both.body.find("\"total\":1}"), std::string::npos) << both.body;
  // Without date_from the same bound is taken literally as 00:00, so the row at 18:00 is outside
  // it.
  auto only_to = Get("?filter[date_to]=2024-05-31T00:00:00Z");
  EXPECT_NE(only_to.body.find("\"total\":0}"), std::string::npos) << only_to.body;
}

TEST_F(AdjustmentHttpTest, PostedAdjustmentReachesStockThroughTheWorkers) {
  // Product 7 starts with 10 in stock and product 8 has no stock row, so the two lines cover both
  // updating a row and creating one.
  server_.Exec("INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (2, 7, 10)");
  server_.StartWorkers(std::chrono::milliseconds(100));
  auto r = Post(R"({"warehouse":{"id":2},"type":"correction","items":[{"product_id":7,"qty":-3,"reason_detail":"broken"},)"
                R"({"product_id":8,"qty":4,"reason_detail":"found"}]})");
  ASSERT_EQ(r.status, 201);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The workers run alongside the test, so the status is polled every 20 ms. The 201 above means
  // the task row exists, so reading the first row is valid. If ten seconds pass, the loop just
  // ends and the next expectation reports the status it finds.
  while (server_.Query("SELECT status FROM tasks")[0] != "completed" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A retry count of 0 shows that the first attempt succeeded.
  EXPECT_EQ(server_.Query("SELECT status, retry_count FROM tasks"), (Lines{"completed|0"}));
  // 10 - 3 leaves 7 of product 7, and product 8 goes from nothing to 4.
  EXPECT_EQ(server_.Query("SELECT product_id, quantity FROM warehouse_inventories WHERE warehouse_id = 2 "
                          "ORDER BY product_id"),
            (Lines{"7|7", "8|4"}));
  // Each line yields one movement with its signed quantity. The note joins the adjustment's id and
  // type with the line's own reason detail.
  EXPECT_EQ(server_.Query("SELECT product_id, quantity, notes FROM warehouse_stock_movements ORDER BY id"),
            (Lines{"7|-3|Adjustment #1: correction - broken", "8|4|Adjustment #1: correction - found"}));
}

}  // namespace
}  // namespace quelmar::testing
