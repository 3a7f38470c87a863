// GET /purchase over a real listener, and the purchase totals: each
// purchase once whatever its lines, the filters against the search, the
// sort table, the payments read from the supplier ledger (manual ones
// included), date bounds in another offset, and the refusals of the keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/purchase/purchase_server.h"
#include "tests/supplier/purchasing_server.h"

namespace quelmar::testing {
namespace {

using Lines = std::vector<std::string>;

// Fixture of the list tests. GoogleTest makes a new fixture object for each test, so each gets a
// server and database of its own, and a test may damage the schema without touching the next one.
// The tests in this class read what SetUp stored: Ids goes through the route and checks paging and
// order, Totals asks the reader directly.
class PurchaseListTest : public ::testing::Test {
 protected:
  // The rows go in as SQL, so nothing here passes the checks of the create route. Ledger amounts
  // are signed: an invoice is positive, a payment negative. Live payments give purchase 1 a paid
  // sum of 30 + 20 = 50, since row 4 is deleted, purchase 3 has 50 + 30 = 80, and purchases 2 and
  // 4 have 0. Row 9 is a payment to Beta tied to no purchase and must not count for purchase 2.
  // The line of deleted purchase 5 shares product 8 with purchase 3, so a product filter that
  // ignores deletion would show it.
  void SetUp() override {
    // Purchase 1 (Acme, 1 May 10:00 UTC) has three lines whose products are
    // all "cable"s; 2 (Beta) is dated 1 May 23:59:59.5 in +05:00; 3 (Acme)
    // is of 2 May; 4 has no supplier, lines or payments and is dated 30 April
    // 23:30 in +05:00; 5 is deleted.
    server_.Exec(
        "INSERT INTO users (id, username, password, full_name) VALUES (2, 'clerk', '', 'Clerk Two');"
        "INSERT INTO suppliers (id, name, code, email, phone, address) VALUES"
        " (3, 'Acme', 'AC', 'a@x.pk', '3', ''), (4, 'Beta', 'BT', 'b@x.pk', '4', '');"
        "INSERT INTO warehouses (id, name, location, priority) VALUES (1, 'Main', 'Shop', 1), (2, 'Yard', 'Back', 2);"
        "INSERT INTO products (id, name) VALUES (7, 'Cable'), (8, 'Plug'), (12, 'Cable tie'), (13, 'Cable reel');"
        "UPDATE products SET deleted_at = '2024-06-01 00:00:00' WHERE id = 13;"
        "INSERT INTO purchases (id, supplier_id, user_id, type, invoice_reference, invoice_amount, shipping_cost,"
        " status, date, vat, created_at, updated_at, deleted_at) VALUES"
        " (1, 3, 1, 'purchase', 'INV-A', 100, 5, 'completed', '2024-05-01 10:00:00+00:00', 0,"
        "  '2024-05-01 10:00:00+00:00', '2024-05-01 10:00:00+00:00', NULL),"
        " (2, 4, 2, 'purchase', 'INV-B', 50, 0, 'completed', '2024-05-01 18:59:59.5+00:00', 0, NULL, NULL, NULL),"
        " (3, 3, 2, 'adjustment', 'INV-C', 80, 0, 'completed', '2024-05-02 03:00:00+00:00', 0, NULL, NULL, NULL),"
        " (4, 0, 1, 'purchase', 'INV-D', 0, 0, 'completed', '2024-04-30 18:30:00+00:00', 0, NULL, NULL, NULL),"
        " (5, 3, 1, 'purchase', 'INV-E', 70, 0, 'completed', '2024-05-01 11:00:00+00:00', 0, NULL, NULL,"
        "  '2024-05-05 00:00:00+00:00');"
        "INSERT INTO purchase_items (id, purchase_id, product_id, qty, unit_cost_price, option_id, option_name,"
        " option_value_id, option_value, warehouse_id) VALUES"
        " (1, 1, 7, 1, 10, 0, '', 0, '', 1), (2, 1, 12, 2, 3.5, 4, 'Size', 6, 'Large', 2),"
        " (3, 1, 13, 3, 1, 0, '', 0, '', 1), (4, 2, 7, 4, 10, 0, '', 0, '', 2), (5, 3, 8, 5, 2, 0, '', 0, '', 1),"
        " (6, 5, 8, 1, 1, 0, '', 0, '', 1);"
        "INSERT INTO supplier_accounts (id, supplier_id, transaction_type, reference_type, reference_id, amount,"
        " payment_method, description, date, deleted_at) VALUES"
        " (1, 3, 'purchase', 'purchase', 1, 100, '', '', '2024-05-01 10:00:00+00:00', NULL),"
        " (2, 3, 'payment', 'purchase', 1, -30, 'cash', 'first', '2024-05-01 10:00:00+00:00', NULL),"
        " (3, 3, 'payment', 'purchase', 1, -20, 'bank', 'later', '2024-05-03 09:00:00+00:00', NULL),"
        " (4, 3, 'payment', 'purchase', 1, -5, 'cash', 'undone', '2024-05-03 09:00:00+00:00',"
        "  '2024-05-04 00:00:00+00:00'),"
        " (5, 4, 'purchase', 'purchase', 2, 50, '', '', '2024-05-01 18:59:59.5+00:00', NULL),"
        " (6, 3, 'purchase', 'purchase', 3, 80, '', '', '2024-05-02 03:00:00+00:00', NULL),"
        " (7, 3, 'payment', 'purchase', 3, -50, '', '', '2024-05-02 03:00:00+00:00', NULL),"
        " (8, 3, 'payment', 'purchase', 3, -30, NULL, '', '2024-05-02 03:00:00+00:00', NULL),"
        " (9, 4, 'payment', '', NULL, -40, 'cash', 'on account', '2024-05-01 12:00:00+00:00', NULL);");
  }

  // Returns the page as text, such as "3 1 total=2", so one comparison covers the rows, their
  // order and the total. An empty page is just "total=0". A status other than 200 is recorded with
  // the query and does not stop the remaining cases.
  std::string Ids(const std::string& query) {
    auto r = server_.Get(query);
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    return RowIds(r.body, "purchase_orders");
  }
  // Calls the purchase reader directly, not through a route. After a failure it hands back an
  // empty summary, so the caller's comparisons still run without reading the value of a failed
  // result.
  purchase::PurchaseSummary Totals(const purchase::PurchaseOrderFilter& filter) {
    auto totals = server_.purchases().Reader().FindTotalBy(filter);
    EXPECT_TRUE(totals.ok()) << totals.status().message();
    return totals.ok() ? *totals : purchase::PurchaseSummary{};
  }

  PurchaseServer server_;
};

// With no sort the page runs by descending id, not by date: purchase 4 comes first though it is
// the oldest. Equal values are ordered by id in the direction of the sort: user_id ascending gives
// 1 4 (user 1), then 2 3 (user 2), and supplier.name descending puts 3 before 1. Without a
// direction, date, shipping cost and the like descend while the paid total ascends. The key qty is
// accepted but leaves the default order in both directions. The total counts the matches, not the
// rows of the page, so a limit of 1 still reports 2.
TEST_F(PurchaseListTest, FiltersSearchAndSortKeys) {
  // The date cases turn on the offset. Midnight of 1 May in +05:00 is 30 April 19:00 UTC, which
  // leaves out purchase 4 at 18:30 UTC. With both bounds given, the end covers its whole day, here
  // up to 1 May 19:00 UTC, which keeps purchase 2 at 18:59:59.5. Given alone, the end is taken as
  // the bare moment, so 1 May 00:00 UTC leaves just purchase 4.
  struct Case {
    const char* query;
    const char* ids;  // the purchases of the page in order, then the total
  } cases[] = {
      {"", "4 3 2 1 total=4"},
      // Three matching lines of purchase 1 count it once.
      {"?filter[search]=cable", "2 1 total=2"},
      {"?filter[search]=cable&page[limit]=1", "2 total=2"},
      {"?filter[supplier_id]=3&filter[search]=cable", "1 total=1"},
      {"?filter[search]=acme", "3 1 total=2"},
      // A user id (user 2) or the purchase id; digits in no text.
      {"?filter[search]=2", "3 2 total=2"},
      {"?filter[search]=INV-C", "3 total=1"},
      {"?filter[search]=no%20such", "total=0"},
      {"?filter[id]=3", "3 total=1"},
      {"?filter[id]=5", "total=0"},
      {"?filter[user_id]=2", "3 2 total=2"},
      {"?filter[product_id]=8", "3 total=1"},
      {"?filter[invoice_reference]=INV-A", "1 total=1"},
      {"?filter[invoice_reference]=INV", "4 3 2 1 total=4"},
      // 1 May in +05:00, both bounds at its midnight: 2 at 23:59:59.5 stays in.
      {"?filter[date_from]=2024-05-01T00:00:00%2B05:00&filter[date_to]=2024-05-01T00:00:00%2B05:00", "2 1 total=2"},
      {"?filter[date_from]=2024-05-01T00:00:00Z&filter[date_to]=2024-05-01T00:00:00Z", "2 1 total=2"},
      // An end alone stays at its midnight.
      {"?filter[date_to]=2024-05-01T00:00:00Z", "4 total=1"},
      {"?filter[date_from]=2024-05-02T00:00:00Z", "3 total=1"},
      {"?sort[order_by]=id&sort[direction]=asc", "1 2 3 4 total=4"},
      {"?sort[order_by]=date&sort[direction]=asc", "4 1 2 3 total=4"},
      {"?sort[order_by]=purchase_date", "3 2 1 4 total=4"},
      {"?sort[order_by]=invoice_amount&sort[direction]=asc", "4 2 3 1 total=4"},
      {"?sort[order_by]=supplier_name&sort[direction]=asc", "4 1 3 2 total=4"},
      {"?sort[order_by]=supplier.name&sort[direction]=desc", "2 3 1 4 total=4"},
      {"?sort[order_by]=supplier_id&sort[direction]=asc", "4 1 3 2 total=4"},
      {"?sort[order_by]=user_id&sort[direction]=asc", "1 4 2 3 total=4"},
      {"?sort[order_by]=type&sort[direction]=asc", "3 1 2 4 total=4"},
      {"?sort[order_by]=shipping_cost", "1 4 3 2 total=4"},
      {"?sort[order_by]=invoice_reference&sort[direction]=desc", "4 3 2 1 total=4"},
      // Without a direction the paid total puts the unpaid purchases first.
      {"?sort[order_by]=total_paid_to_supplier", "2 4 1 3 total=4"},
      {"?sort[order_by]=total_paid_to_supplier&sort[direction]=desc", "3 1 4 2 total=4"},
      {"?sort[order_by]=qty", "4 3 2 1 total=4"},
      {"?sort[order_by]=qty&sort[direction]=asc", "4 3 2 1 total=4"},
      {"?page[limit]=2&page[number]=2", "2 1 total=4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Ids(c.query), c.ids);
  }
}

// The bodies are compared whole, so key order, null lists and the closing line break are part of
// the contract. Payments appear as positive amounts though the ledger stores -30 and -20, and
// total_paid_to_supplier is their sum, 50. The option keys show up just on the line that has an
// option; the lines stored with option 0 leave them out. A missing supplier is still an object,
// with id 0 and empty texts.
TEST_F(PurchaseListTest, AnswersCarryLinesLedgerPaymentsSupplierAndUser) {
  // The manual payment of 20 counts like the purchase's own; the deleted
  // one does not; the deleted product keeps its name.
  EXPECT_EQ(server_.Get("?filter[id]=1").body,
            "{\"purchase_orders\":[{\"id\":1,\"type\":\"purchase\",\"invoice_reference\":\"INV-A\","
            "\"invoice_amount\":100,\"shipping_cost\":5,\"status\":\"completed\",\"vat\":0,"
            "\"date\":\"2024-05-01T10:00:00Z\",\"total_paid_to_supplier\":50,\"purchase_order_items\":["
            "{\"id\":1,\"product_id\":7,\"qty\":1,\"name\":\"Cable\",\"cost_price\":10,\"warehouse_id\":1,"
            "\"warehouse\":{\"id\":1,\"name\":\"Main\",\"location\":\"Shop\",\"priority\":1,\"is_active\":true}},"
            "{\"id\":2,\"product_id\":12,\"qty\":2,\"name\":\"Cable tie\",\"cost_price\":3.5,\"option_id\":4,"
            "\"option_name\":\"Size\",\"option_value_id\":6,\"option_value\":\"Large\",\"warehouse_id\":2,"
            "\"warehouse\":{\"id\":2,\"name\":\"Yard\",\"location\":\"Back\",\"priority\":2,\"is_active\":true}},"
            "{\"id\":3,\"product_id\":13,\"qty\":3,\"name\":\"Cable reel\",\"cost_price\":1,\"warehouse_id\":1,"
            "\"warehouse\":{\"id\":1,\"name\":\"Main\",\"location\":\"Shop\",\"priority\":1,\"is_active\":true}}],"
            "\"payments\":[{\"method\":\"cash\",\"amount\":30,\"description\":\"first\","
            "\"created_at\":\"2024-05-01T10:00:00Z\"},{\"method\":\"bank\",\"amount\":20,\"description\":\"later\","
            "\"created_at\":\"2024-05-03T09:00:00Z\"}],\"supplier\":{\"id\":3,\"name\":\"Acme\",\"code\":\"AC\"},"
            "\"user\":{\"id\":1,\"username\":\"admin\",\"full_name\":\"Admin User\"}}],\"meta\":{\"total\":1}}\n");
  // Without lines, payments or supplier.
  EXPECT_EQ(server_.Get("?filter[id]=4").body,
            "{\"purchase_orders\":[{\"id\":4,\"type\":\"purchase\",\"invoice_reference\":\"INV-D\","
            "\"invoice_amount\":0,\"shipping_cost\":0,\"status\":\"completed\",\"vat\":0,"
            "\"date\":\"2024-04-30T18:30:00Z\",\"total_paid_to_supplier\":0,\"purchase_order_items\":null,"
            "\"payments\":null,\"supplier\":{\"id\":0,\"name\":\"\",\"code\":\"\"},"
            "\"user\":{\"id\":1,\"username\":\"admin\",\"full_name\":\"Admin User\"}}],\"meta\":{\"total\":1}}\n");
  // An unknown id gives an empty page whose list is null, not [].
  EXPECT_EQ(server_.Get("?filter[id]=99").body, "{\"purchase_orders\":null,\"meta\":{\"total\":0}}\n");
}

// A value that does not parse is reported under a field name such as supplierID, not under the
// query key, so clients see that spelling. Unknown keys and bad sort values are checked just for
// naming the key. A bound that is a bare day is refused: dates need a time and an offset. An empty
// order_by is refused too, while leaving the key out is fine.
TEST_F(PurchaseListTest, RefusedKeys) {
  struct Case {
    const char* query;
    const char* answer;  // a part of the 400 answer
  } cases[] = {
      {"?filter[name]=x", "filter[name]"},
      {"?filter[id]=x", "[\"id x is not valid\"]"},
      {"?filter[supplier_id]=3.5", "[\"supplierID 3.5 is not valid\"]"},
      {"?filter[user_id]=u", "[\"userID u is not valid\"]"},
      {"?filter[product_id]=p", "[\"productID p is not valid\"]"},
      {"?filter[date_from]=2024-05-01", "[\"dateFrom 2024-05-01 is not valid\"]"},
      {"?filter[date_to]=yesterday", "[\"dateTo yesterday is not valid\"]"},
      {"?page[limit]=x", "[\"limit x is not valid\"]"},
      {"?page[number]=y", "[\"number y is not valid\"]"},
      {"?sort[direction]=up", "sort[direction]"},
      {"?sort[order_by]=", "sort[order_by]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = server_.Get(c.query);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find(c.answer), std::string::npos) << r.body;
  }
}

// The first case adds up to 100 + 50 + 80 + 0 = 230 invoiced and 30 + 20 + 50 + 30 = 130 paid.
// Payments are picked by their own date, not by that of their purchase: for 1 May in +05:00
// purchase 1 is in range, yet its payment of 20 from 3 May is not, which leaves 30.
TEST_F(PurchaseListTest, TotalsPerPaymentMethod) {
  // A null text stands for a bound that is not set, which the filter tells apart from any date.
  auto at = [](const char* text) {
    if (text == nullptr) return std::optional<ZonedTime>();
    auto t = ParseRfc3339(text);
    EXPECT_TRUE(t.ok()) << text;
    // The lambda names no return type, so both returns must be std::optional<ZonedTime>; a bare
    // nullopt or time here would not compile beside the one above.
    return t.ok() ? std::optional<ZonedTime>(*t) : std::nullopt;
  };
  // Keeps the order of the summary, so the comparison also fixes the order of the methods.
  // std::to_string writes six decimals, and the method without a name shows as "[ 80.000000]".
  auto methods = [](const purchase::PurchaseSummary& s) {
    std::string out;
    for (const auto& m : s.PaymentMethodsSummary) {
      out += "[" + m.PaymentMethodName + " " + std::to_string(m.TotalAmount) + "]";
    }
    return out;
  };
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    bool others;  // the filter's other fields set too
    double invoices, shipping, paid;
    int64_t count;
    std::string methods;
  } cases[] = {
      // The payment on account is no purchase payment; NULL and "" are one
      // method; a deleted row and a deleted purchase count nothing.
      {"every purchase", nullptr, nullptr, false, 230, 5, 130, 4, "[ 80.000000][bank 20.000000][cash 30.000000]"},
      {"1 May in +05:00", "2024-05-01T00:00:00+05:00", "2024-05-01T00:00:00+05:00", false, 150, 5, 30, 2,
       "[cash 30.000000]"},
      {"an end alone stays at its midnight", nullptr, "2024-05-01T00:00:00Z", false, 0, 0, 0, 1, ""},
      {"nothing in range", "2030-01-01T00:00:00Z", nullptr, false, 0, 0, 0, 0, ""},
      {"only the dates are read", nullptr, nullptr, true, 230, 5, 130, 4,
       "[ 80.000000][bank 20.000000][cash 30.000000]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    purchase::PurchaseOrderFilter filter;
    filter.DateFrom = at(c.from);
    filter.DateTo = at(c.to);
    // These values would match no purchase together; the unchanged sums show that the totals
    // ignore them.
    if (c.others) {
      filter.ID = 1;
      filter.SupplierID = 4;
      filter.Search = "none";
    }
    purchase::PurchaseSummary s = Totals(filter);
    // Exact comparison of doubles works here because the stored amounts are whole numbers, whose
    // sums carry no rounding.
    EXPECT_EQ(s.TotalInvoiceAmount, c.invoices);
    EXPECT_EQ(s.TotalShippingCost, c.shipping);
    EXPECT_EQ(s.TotalPaidToSuppliers, c.paid);
    EXPECT_EQ(s.PurchaseCount, c.count);
    EXPECT_EQ(methods(s), c.methods);
  }
  // A failing query is an error, not zeros.
  server_.Exec("ALTER TABLE supplier_accounts RENAME TO ledger_elsewhere");
  // The empty filter is the one that succeeded in the first case, so the missing table is what
  // fails. This stays last, as the ledger is unusable from here on.
  EXPECT_FALSE(server_.purchases().Reader().FindTotalBy({}).ok());
}

}  // namespace
}  // namespace quelmar::testing
