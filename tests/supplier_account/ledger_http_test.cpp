// GET and POST /supplier-account over a real listener: the keys and the
// body with their exact refusals, the list with a named supplier's balance,
// and manual entries with their signs, days and purchase references,
// payments against a purchase's invoice included (also two at once).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/supplier/purchasing_server.h"

namespace quelmar::testing {
namespace {

// Each test gets its own server and ledger. Acme starts with four live entries and the balance 100
// - 30 - 20 + 1000 = 1050, Beta with two and 100 - 7 = 93; the expected numbers below build on
// these.
class SupplierLedgerHttpTest : public ::testing::Test {
 protected:
  // Some entries are there to catch a wrong match. Entry 5 has the reference id 9 but is a credit
  // note of Beta, not a payment on purchase 9. Entries 3 and 6 have the same instant, so sorting
  // by date needs a second key. Entry 7 is deleted and must count nowhere.
  SupplierLedgerHttpTest() {
    // Suppliers 3 (Acme) and 4 (Beta). Purchases of Acme: 9 (invoice 100,
    // 30 + 20 paid), 11 (invoice 0), 13 (deleted), 20 (invoice 100, nothing
    // paid); 12 is Beta's.
    server_.Exec(
        "INSERT INTO suppliers (id, name, code, email, phone, address) VALUES"
        " (3, 'Acme', 'AC', 'a@x.pk', '3', ''), (4, 'Beta', 'BT', 'b@x.pk', '4', '');"
        "INSERT INTO purchases (id, supplier_id, type, invoice_reference, invoice_amount, date, deleted_at) VALUES"
        " (9, 3, 'purchase', 'INV-9', 100, '2025-03-01 09:00:00+00:00', NULL),"
        " (11, 3, 'purchase', 'INV-11', 0, '2025-03-01 09:00:00+00:00', NULL),"
        " (12, 4, 'purchase', 'INV-12', 100, '2025-03-01 09:00:00+00:00', NULL),"
        " (13, 3, 'purchase', 'INV-13', 100, '2025-03-01 09:00:00+00:00', '2025-03-02 00:00:00+00:00'),"
        " (20, 3, 'purchase', 'INV-20', 100, '2025-03-01 09:00:00+00:00', NULL);"
        "INSERT INTO supplier_accounts (id, supplier_id, transaction_type, reference_type, reference_id, amount,"
        " payment_method, description, date) VALUES"
        " (1, 3, 'purchase', 'purchase', 9, 100, '', '', '2025-03-01 09:00:00+00:00'),"
        " (2, 3, 'payment', 'purchase', 9, -30, 'cash', 'first', '2025-03-05 14:30:00+00:00'),"
        " (3, 3, 'payment', 'purchase', 9, -20, 'bank', 'second', '2025-03-06 08:00:00+00:00'),"
        " (4, 4, 'purchase', 'purchase', 12, 100, '', '', '2025-03-02 09:00:00+00:00'),"
        " (5, 4, 'return', 'credit_note', 9, -7, '', 'returned', '2025-03-07 09:00:00+00:00'),"
        " (6, 3, 'opening_balance', '', NULL, 1000, '', 'old', '2025-03-06 08:00:00+00:00');"
        "INSERT INTO supplier_accounts (id, supplier_id, transaction_type, amount, date, deleted_at) VALUES"
        " (7, 3, 'payment', -400, '2025-03-05 10:00:00+00:00', '2025-03-08 00:00:00+00:00');");
  }
  // Sends the admin's headers. The checks without a token or with a clerk's token call the client
  // directly.
  HttpResponse Get(const std::string& query) { return c().Get("/supplier-account" + query, server_.Admin()); }
  HttpResponse Post(const std::string& body) { return c().Post("/supplier-account", body, server_.Admin()); }
  std::string Ids(const std::string& query) {
    auto r = Get(query);
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    return RowIds(r.body, "supplier_accounts");
  }
  // Returns the rest of the body from "meta" on, closing braces and line feed included, so the
  // expected texts contain them too. A body without "meta" makes substr throw, which fails the
  // test.
  std::string Meta(const std::string& query) {
    auto r = Get(query);
    return r.body.substr(r.body.find("\"meta\""));
  }
  // Counts the deleted entry too, so it starts at 7. The tests use the difference between two
  // counts, not the number itself.
  int64_t Count() { return std::stoll(server_.Query("SELECT COUNT(*) FROM supplier_accounts").front()); }
  const HttpClient& c() { return server_.client(); }
  PurchasingServer server_;
};

TEST_F(SupplierLedgerHttpTest, ListFiltersAndBalance) {
  // The amount keeps the sign of the ledger: a payment is negative. The purchase is nested in the
  // row because the reference type is purchase and its id names one.
  EXPECT_EQ(Get("?filter[id]=2").body,
            R"({"supplier_accounts":[{"id":2,"supplier_id":3,"transaction_type":"payment","reference_type":"purchase",)"
            R"("reference_id":9,"amount":-30,"payment_method":"cash","description":"first",)"
            R"("date":"2025-03-05T14:30:00Z","supplier":{"id":3,"name":"Acme","code":"AC","phone":"3"},)"
            R"("purchase":{"id":9,"invoice_reference":"INV-9","invoice_amount":100,"date":"2025-03-01T09:00:00Z"}}],)"
            R"("meta":{"total":1}})"
            "\n");
  // The same reference id under another reference type has no purchase.
  auto other = Get("?filter[id]=5").body;
  EXPECT_NE(other.find(R"("reference_type":"credit_note","reference_id":9,)"), std::string::npos) << other;
  EXPECT_NE(other.find(R"("purchase":null)"), std::string::npos) << other;

  // Supplier 0 means no supplier filter. In a list of types the blank parts are dropped, so
  // payment and return remain, and the case of the letters counts: "Payment" finds nothing. The
  // search also reaches the invoice reference of the purchase and the supplier's name. Ties follow
  // the id in the direction of the sort: by date, descending, 6 comes before 3; by amount,
  // ascending, 1 comes before 4, both 100.
  struct Case {
    const char* query;
    const char* ids;
  } cases[] = {
      {"", "6 5 4 3 2 1 total=6"},
      {"?filter[supplier_id]=0", "6 5 4 3 2 1 total=6"},
      {"?filter[supplier_id]=4", "5 4 total=2"},
      {"?filter[reference_id]=9", "5 3 2 1 total=4"},
      {"?filter[transaction_type]=payment,%20,return,,", "5 3 2 total=3"},
      {"?filter[transaction_type]=purchase", "4 1 total=2"},
      {"?filter[transaction_type]=Payment", "total=0"},
      {"?filter[date_to]=2025-03-05", "4 2 1 total=3"},  // 14:30 of the end day is in
      {"?filter[date_from]=2025-03-06&filter[date_to]=2025-03-06", "6 3 total=2"},
      {"?filter[search]=INV-12", "4 total=1"},
      {"?filter[search]=acme&filter[transaction_type]=payment", "3 2 total=2"},
      {"?sort[order_by]=date", "5 6 3 2 4 1 total=6"},
      {"?sort[order_by]=amount&sort[direction]=asc", "2 3 5 1 4 6 total=6"},
      {"?page[limit]=2&page[number]=2", "4 3 total=6"},
      {"?page[limit]=0", "6 5 4 3 2 1 total=6"},  // a limit out of range is 1000
  };
  for (const auto& k : cases) EXPECT_EQ(Ids(k.query), k.ids) << k.query;

  // A page past the end: null rows, the full total.
  EXPECT_EQ(Get("?page[limit]=5&page[number]=3").body, "{\"supplier_accounts\":null,\"meta\":{\"total\":6}}\n");
  // The named supplier's whole balance, whatever narrows the rows; the
  // deleted payment of 400 counts nowhere.
  EXPECT_EQ(Meta("?filter[supplier_id]=3"), "\"meta\":{\"balance\":1050,\"total\":4}}\n");
  // No entry matches these filters, so the total is 0, but the balance is still 1050. It depends
  // on the supplier alone.
  EXPECT_EQ(Meta("?filter[supplier_id]=3&filter[date_to]=2025-03-01&filter[search]=x"),
            "\"meta\":{\"balance\":1050,\"total\":0}}\n");
  // A supplier that does not exist still counts as named and gets the balance 0, while supplier 0
  // below names none and gets no balance key.
  EXPECT_EQ(Meta("?filter[supplier_id]=99"), "\"meta\":{\"balance\":0,\"total\":0}}\n");
  EXPECT_EQ(Meta("?filter[supplier_id]=0"), "\"meta\":{\"total\":6}}\n");
}

// Several queries have two bad values and expect the message of one, which fixes the order of the
// checks: the page number before the id, the supplier before the reference, the reference before
// the start date, the end date before the sort key. The place of a key in the query does not
// matter: in "?filter[reference_id]=x&filter[supplier_id]=y" the supplier, written last, is
// reported.
TEST_F(SupplierLedgerHttpTest, QueryKeysCheckedInOrder) {
  struct Case {
    const char* query;
    // The message about page[size] uses the delimiter x in its raw string, because its text has a
    // closing parenthesis followed by a quote, which would end a plain raw string early.
    const char* message;  // the whole message list
  } cases[] = {
      {"?filter[id]=abc", R"(["filter[id] 'abc' is not valid"])"},
      {"?filter[supplier_id]=1.5", R"(["filter[supplier_id] '1.5' is not valid"])"},
      {"?filter[reference_id]=x&filter[supplier_id]=y", R"(["filter[supplier_id] 'y' is not valid"])"},
      {"?filter[date_from]=2025-3-5", R"(["filter[date_from] '2025-3-5' is not valid, expected YYYY-MM-DD"])"},
      {"?filter[date_to]=2025-03-05T00:00:00Z",
       R"(["filter[date_to] '2025-03-05T00:00:00Z' is not valid, expected YYYY-MM-DD"])"},
      {"?filter[date_from]=x&filter[reference_id]=y", R"(["filter[reference_id] 'y' is not valid"])"},
      {"?sort[order_by]=supplier_id",
       R"(["sort[order_by] 'supplier_id' is not valid, allowed values [id date amount transaction_type created_at]"])"},
      {"?sort[order_by]=Date", R"(["sort[order_by] 'Date' is not valid, allowed values [id date amount transaction_type created_at]"])"},
      {"?sort[order_by]=bad&filter[date_to]=bad", R"(["filter[date_to] 'bad' is not valid, expected YYYY-MM-DD"])"},
      {"?page[number]=x&filter[id]=y", R"(["number x is not valid"])"},
      {"?page[size]=10", R"x(["Additional property page[size] is not allowed, (root)"])x"},
  };
  for (const auto& k : cases) {
    auto r = Get(k.query);
    EXPECT_EQ(r.status, 400) << k.query;
    // The whole body is compared, and a refusal has no line feed at its end, unlike the lists.
    EXPECT_EQ(r.body, std::string(R"({"message":)") + k.message + R"(,"status_code":400})") << k.query;
  }
  // The schema's own refusals.
  for (const char* query : {"?sort[direction]=ASC", "?sort[order_by]=", "?page[limit]=", "?filter[id]=1&x=2"}) {
    // Only the status is checked here, so the wording of these refusals may change without
    // breaking the test.
    EXPECT_EQ(Get(query).status, 400) << query;
  }
  // Checked before the guard, which then refuses a user without the grant.
  EXPECT_EQ(c().Get("/supplier-account?filter[id]=x").status, 400);
  // The query is valid this time, so the request gets as far as the grant. The answer is 401, not
  // 403.
  EXPECT_EQ(c().Get("/supplier-account", {{"Authorization", server_.s().BearerFor(5, "clerk")}}).status, 401);
  EXPECT_EQ(c().Put("/supplier-account", "{}", server_.Admin()).status, 405);
}

// The client sends a positive amount and the type decides the sign, so zero and negative amounts
// are refused. The type purchase is refused too, although the ledger holds such entries.
// 2025-02-30 has the right form but is no real day. An amount of 1e13 is out of range, while the
// next test stores 1000000000000, which is 1e12.
TEST_F(SupplierLedgerHttpTest, EntryBodyRefusals) {
  struct Case {
    const char* body;
    const char* answer;  // the whole body, or a part of it after "~"
  } cases[] = {
      {"x", R"({"message":["not valid json content"],"status_code":400})"},
      {R"({"supplier_id":3,"transaction_type":"payment","amount":10,"date":"05/03/2025"})",
       R"({"message":["date '05/03/2025' is not valid, expected YYYY-MM-DD"],"status_code":400})"},
      {R"({"supplier_id":3,"transaction_type":"payment","amount":10,"date":"2025-02-30"})",
       R"({"message":["date '2025-02-30' is not valid, expected YYYY-MM-DD"],"status_code":400})"},
      {R"({"supplier_id":3,"transaction_type":"payment","amount":1e13})",
       R"({"message":["amount 1e+13 is out of range"],"status_code":400})"},
      {R"({"supplier_id":3,"transaction_type":"payment","amount":-250})", "~amount"},
      {R"({"supplier_id":3,"transaction_type":"payment","amount":0})", "~amount"},
      {R"({"supplier_id":3,"transaction_type":"purchase","amount":10})", "~transaction_type"},
      {R"({"supplier_id":3,"transaction_type":"payment"})", "~amount"},
      {R"({"supplier_id":"3","transaction_type":"payment","amount":10})", "~supplier_id"},
      {R"({"supplier_id":3,"transaction_type":"payment","amount":10,"reference_id":"9"})", "~reference_id"},
      {R"({"supplier_id":3,"transaction_type":"payment","amount":10,"note":""})", "~note"},
  };
  // One count for the whole loop is enough, since each case must be refused and none may add a
  // row.
  const int64_t before = Count();
  for (const auto& k : cases) {
    auto r = Post(k.body);
    EXPECT_EQ(r.status, 400) << k.body;
    if (k.answer[0] == '~') {
      // After the "~" comes a field name or other short text that the schema's message must
      // contain.
      EXPECT_NE(r.body.find(k.answer + 1), std::string::npos) << k.body << " " << r.body;
    } else {
      EXPECT_EQ(r.body, k.answer) << k.body;
    }
  }
  EXPECT_EQ(Count(), before);
  EXPECT_EQ(c().Post("/supplier-account", "x").status, 400);  // before the token check
}

// Entries in order; each either writes one row (checked column by column)
// or is refused with its message and writes nothing.
TEST_F(SupplierLedgerHttpTest, ManualEntries) {
  // The order of the cases matters, because each accepted entry changes what the later ones meet.
  // Purchase 9 starts with 50 paid of 100. A payment of 60 would make 110 and is refused; 50.00005
  // makes 100.00005 and is accepted, so a tiny excess is tolerated; after that a payment of 10 is
  // refused with "already paid 100.00". The return of 5 is then accepted although the invoice is
  // fully paid.
  struct Case {
    const char* body;
    int status;
    // For a 201 this is the row as read back from the database, for a 400 the message. A balance
    // is checked as a sum: Beta's 93 plus 1000000000000 is refused, while supplier 5 starts with
    // nothing and may reach exactly 1000000000000. The 0.5 after that is too much.
    const char* stored;  // supplier|type|reference type|reference id|amount|date, or the message
  } cases[] = {
      {R"({"supplier_id":3,"transaction_type":"payment","amount":250})", 201,
       "3|payment||NULL|-250|2025-03-14 10:00:00.5+00:00"},
      {R"({"supplier_id":3,"transaction_type":"opening_balance","amount":500,"date":"2025-03-05"})", 201,
       "3|opening_balance||NULL|500|2025-03-05 00:00:00+00:00"},
      {R"({"supplier_id":3,"transaction_type":"return","amount":12.5,"date":""})", 201,
       "3|return||NULL|-12.5|2025-03-14 10:00:00.5+00:00"},
      {R"({"supplier_id":3,"transaction_type":"adjustment_increase","amount":4})", 201,
       "3|adjustment_increase||NULL|4|2025-03-14 10:00:00.5+00:00"},
      {R"({"supplier_id":3,"transaction_type":"adjustment_decrease","amount":4,"reference_type":"note",)"
       R"("reference_id":9})",
       201, "3|adjustment_decrease|note|9|-4|2025-03-14 10:00:00.5+00:00"},
      // No supplier row: written all the same.
      {R"({"supplier_id":77,"transaction_type":"payment","amount":1})", 201,
       "77|payment||NULL|-1|2025-03-14 10:00:00.5+00:00"},
      // Against purchase 9 (invoice 100, 50 paid).
      {R"({"supplier_id":3,"transaction_type":"payment","amount":60,"reference_type":"purchase","reference_id":9})",
       400,
       "payment exceeds the invoice's outstanding amount: paying 60.00 would make total paid 110.00 exceed invoice "
       "100.00 (already paid 50.00)"},
      {R"({"supplier_id":3,"transaction_type":"payment","amount":50.00005,"reference_type":"purchase",)"
       R"("reference_id":9})",
       201, "3|payment|purchase|9|-50.00005|2025-03-14 10:00:00.5+00:00"},
      // Any spelling of "purchase" is checked, and stored as "purchase".
      {R"({"supplier_id":3,"transaction_type":"payment","amount":10,"reference_type":"Purchase","reference_id":9})",
       400,
       "payment exceeds the invoice's outstanding amount: paying 10.00 would make total paid 110.00 exceed invoice "
       "100.00 (already paid 100.00)"},
      {R"({"supplier_id":3,"transaction_type":"return","amount":5,"reference_type":"PURCHASE","reference_id":9})",
       201, "3|return|purchase|9|-5|2025-03-14 10:00:00.5+00:00"},
      // An invoice of 0 leaves no room.
      {R"({"supplier_id":3,"transaction_type":"payment","amount":1,"reference_type":"purchase","reference_id":11})",
       400,
       "payment exceeds the invoice's outstanding amount: paying 1.00 would make total paid 1.00 exceed invoice "
       "0.00 (already paid 0.00)"},
      {R"({"supplier_id":3,"transaction_type":"payment","amount":1,"reference_type":"purchase","reference_id":12})",
       400, "invalid purchase reference: purchase 12 is not a live purchase of supplier 3"},
      {R"({"supplier_id":3,"transaction_type":"payment","amount":1,"reference_type":"purchase","reference_id":13})",
       400, "invalid purchase reference: purchase 13 is not a live purchase of supplier 3"},
      {R"({"supplier_id":3,"transaction_type":"opening_balance","amount":1,"reference_type":"purchase",)"
       R"("reference_id":404})",
       400, "invalid purchase reference: purchase 404 is not a live purchase of supplier 3"},
      {R"({"supplier_id":3,"transaction_type":"payment","amount":1,"reference_type":"purchase"})", 400,
       "invalid purchase reference: reference_id is required when reference_type is purchase"},
      {R"({"supplier_id":3,"transaction_type":"payment","amount":1,"reference_type":"purchase","reference_id":null})",
       400, "invalid purchase reference: reference_id is required when reference_type is purchase"},
      // The supplier's balance stays within the amount range.
      {R"({"supplier_id":4,"transaction_type":"opening_balance","amount":1000000000000})", 400,
       "balance 1.000000000093e+12 is out of range"},
      {R"({"supplier_id":5,"transaction_type":"adjustment_increase","amount":1000000000000})", 201,
       "5|adjustment_increase||NULL|1000000000000|2025-03-14 10:00:00.5+00:00"},
      {R"({"supplier_id":5,"transaction_type":"adjustment_increase","amount":0.5})", 400,
       "balance 1.0000000000005e+12 is out of range"},
  };
  for (const auto& k : cases) {
    const int64_t before = Count();
    auto r = Post(k.body);
    // ASSERT, not EXPECT: a wrong status means that a row is missing or too many, and the expected
    // paid amounts and balances of the later cases would no longer hold.
    ASSERT_EQ(r.status, k.status) << k.body << " " << r.body;
    if (k.status != 201) {
      EXPECT_EQ(r.body, std::string(R"({"message":[")") + k.stored + R"("],"status_code":400})") << k.body;
      EXPECT_EQ(Count(), before) << k.body;
      // A refusal has no id, so the checks of the stored row are skipped.
      continue;
    }
    EXPECT_EQ(Count(), before + 1) << k.body;
    // The opening {"id": is 6 characters long, so the id starts at 6 and ends before the brace. In
    // {"id":8} the brace is at 7, and 7 - 6 leaves one digit. Building the body again from the id
    // then shows that the answer holds nothing else.
    const std::string id = r.body.substr(6, r.body.find('}') - 6);
    EXPECT_EQ(r.body, "{\"id\":" + id + "}\n");
    // Reads the entry by the id from the answer, which also proves that this id belongs to the row
    // just written.
    EXPECT_EQ(server_.Query("SELECT supplier_id, transaction_type, reference_type, reference_id, amount, date"
                            " FROM supplier_accounts WHERE id = ?",
                            {std::stoll(id)})
                  .front(),
              k.stored)
        << k.body;
  }
  // The opening balance of 500 and the other entries moved Acme's balance:
  // 1050 - 250 + 500 - 12.5 + 4 - 4 - 50.00005 - 5.
  const std::string meta = Meta("?filter[supplier_id]=3&page[limit]=1");
  // rfind with position 0 tests whether the text starts with this prefix. The prefix is 18
  // characters long, which is where the number is read from below, so the test stops here if it
  // does not match.
  ASSERT_EQ(meta.rfind("\"meta\":{\"balance\":", 0), 0u) << meta;
  // The balance is a sum of floating-point amounts such as -50.00005, so it is compared with a
  // tolerance. stod stops at the comma after the number.
  EXPECT_NEAR(std::stod(meta.substr(18)), 1232.49995, 1e-9) << meta;
  // Four live entries from the fixture and the seven accepted above for supplier 3 make 11. The
  // page limit of 1 cuts the rows, not the total.
  EXPECT_NE(meta.find(",\"total\":11}"), std::string::npos) << meta;
  // An entry for a supplier that has no row lists an empty supplier.
  auto unknown = Get("?filter[supplier_id]=77").body;
  EXPECT_NE(unknown.find(R"("supplier":{"id":0,"name":"","code":"","phone":""})"), std::string::npos) << unknown;
}

// Payments posted at the same moment against one purchase cannot together
// pass its invoice: each is checked and written in one write transaction.
TEST_F(SupplierLedgerHttpTest, PaymentsAtOnceAgainstOnePurchase) {
  // The invoice of purchase 20 is 100 and nothing is paid, so one payment of 60 fits and a second
  // would make 120. Whichever client comes first, one succeeds and seven are refused.
  constexpr int kClients = 8;
  // Atomic because the clients count from their own threads. The third counter catches any other
  // answer, such as a server error, which must not pass for a refusal.
  std::atomic<int> created{0}, refused{0}, other{0};
  std::vector<std::thread> clients;
  const httpkit::Headers admin = server_.Admin();
  for (int i = 0; i < kClients; ++i) {
    // The captures are references, which is sound because the threads are joined before this
    // function's locals go away. The loop variable is not used inside: the clients send the same
    // body.
    clients.emplace_back([&] {
      auto r = c().Post("/supplier-account",
                        R"({"supplier_id":3,"transaction_type":"payment","amount":60,"reference_type":"purchase",)"
                        R"("reference_id":20})",
                        admin);
      if (r.status == 201) {
        ++created;
      } else if (r.status == 400 && r.body.find("exceed invoice 100.00 (already paid 60.00)") != std::string::npos) {
        // The message has to name 60.00 as already paid. That proves the refused client saw the
        // stored payment of the winner and was not turned away for another reason.
        ++refused;
      } else {
        ++other;
      }
    });
  }
  // The counters are final only after the last thread has ended.
  for (auto& t : clients) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(refused.load(), kClients - 1);
  EXPECT_EQ(other.load(), 0);
  // Payments are stored as negative amounts, so the sign is turned before adding. The fixture has
  // no entry for purchase 20, so 60 means that exactly the one accepted payment was written.
  EXPECT_EQ(server_.Query("SELECT SUM(-amount) FROM supplier_accounts WHERE reference_id = 20").front(), "60");
}

}  // namespace
}  // namespace quelmar::testing
