// GET, POST /supplier and PUT /supplier/{id} over a real listener: the
// balances from the live ledger rows, the filters against the search, the
// sort keys, the 409 of a taken code, e-mail or phone (empty ones too), and
// updates that keep what they are not given.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "tests/supplier/purchasing_server.h"

namespace quelmar::testing {
namespace {

// GoogleTest builds a new fixture for each test, and the server is a plain member, so each test
// starts from the same ten suppliers and its writes reach no other test.
class SupplierHttpTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the migrated tables and the seed supplier are
  // already there. The ids are fixed because the expected lists name them.
  SupplierHttpTest() {
    // Besides the seed supplier 1 ("Stock In Hand", code S-I-H): suppliers
    // matching a search for 12 by id (12), whole code (20), name (21),
    // e-mail (22), phone (23) and address (24); 25 only contains it in its
    // code. Balances: 5 has 100 - 40 (and a deleted 500), 6 has 300, 25 -5.
    server_.Exec(
        "INSERT INTO suppliers (id, name, code, email, phone, address, created_at, updated_at) VALUES"
        " (5, 'Five', 'F5', 'five@x.pk', '555', '', '2024-01-01 00:00:00+00:00', '2024-01-01 00:00:00+00:00'),"
        " (6, 'Six', 'S6', 'six@x.pk', '666', 'Lane 6', '2024-01-01 00:00:00+00:00', '2024-01-01 00:00:00+00:00'),"
        " (12, 'Gamma', 'G', 'g@x.pk', '700', '', NULL, NULL),"
        " (20, 'Delta', '12', 'd@x.pk', '701', '', NULL, NULL),"
        " (21, 'Acme12', 'A', 'a@x.pk', '702', '', NULL, NULL),"
        " (22, 'Eps', 'E', 'e12@x.pk', '703', '', NULL, NULL),"
        " (23, 'Zeta', 'Z', 'z@x.pk', '0312', '', NULL, NULL),"
        " (24, 'Acme Theta', 'T', 't@x.pk', '704', 'Street 12', NULL, NULL),"
        " (25, 'Iota', 'I-12X', 'i@x.pk', '705', '', NULL, NULL);"
        "INSERT INTO supplier_accounts (supplier_id, transaction_type, amount, date, deleted_at) VALUES"
        " (5, 'purchase', 100, '2025-03-01', NULL), (5, 'payment', -40, '2025-03-01', NULL),"
        " (5, 'opening_balance', 500, '2025-03-01', '2025-03-02 00:00:00'),"
        " (6, 'opening_balance', 300, '2025-03-01', NULL), (25, 'payment', -5, '2025-03-01', NULL);");
  }
  // Reduces an answer to its ids and total, such as "24 21 total=2", so that one short text checks
  // selection, order and count together.
  std::string Ids(const std::string& query) {
    auto r = c().Get("/supplier" + query, server_.Admin());
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    return RowIds(r.body, "suppliers");
  }
  // Reads the stored row from the database, because the list answer does not show the two
  // timestamps. The columns come joined by bars, and "none" stands for an id without a row.
  std::string Row(int64_t id) {
    auto rows = server_.Query("SELECT name, code, email, phone, address, created_at, updated_at FROM suppliers"
                              " WHERE id = ?",
                              {id});
    return rows.empty() ? "none" : rows.front();
  }
  const HttpClient& c() { return server_.client(); }
  PurchasingServer server_;
};

TEST_F(SupplierHttpTest, ListWithBalances) {
  // The balance is 100 - 40 = 60; the deleted opening balance of 500 is left out.
  EXPECT_EQ(c().Get("/supplier?filter[id]=5", server_.Admin()).body,
            R"({"suppliers":[{"id":5,"name":"Five","code":"F5","email":"five@x.pk","phone":"555","address":"",)"
            R"("total_balance":60}],"meta":{"total":1}})"
            "\n");
  // A supplier without ledger rows has the balance 0, not null. The closing brace in the searched
  // text makes sure that the number ends there.
  EXPECT_NE(c().Get("/supplier?filter[id]=12", server_.Admin()).body.find(R"("total_balance":0})"),
            std::string::npos);
  // The total counts the matches, not the rows of the page. Without a direction the order is
  // descending, and equal balances follow the id in the same direction: ascending gives 25 (-5),
  // then the zeros from 1 up to 24, then 5 (60) and 6 (300). With three rows a page, the
  // descending list 6 5 24 23 22 21 has 23 22 21 as page two. The unknown key supplier_name is not
  // refused: the rows come newest id first, even though asc was asked for.
  struct Case {
    const char* query;
    const char* ids;
  } cases[] = {
      {"", "25 24 23 22 21 20 12 6 5 1 total=10"},
      {"?filter[search]=12", "24 23 22 21 20 12 total=6"},
      {"?filter[search]=12&filter[name]=acme", "24 21 total=2"},
      // The code filter matches a part of the code; the search only the whole code.
      {"?filter[code]=S-I", "1 total=1"},
      {"?filter[search]=S-I", "total=0"},
      {"?filter[search]=S-I-H", "1 total=1"},
      {"?filter[name]=stock", "1 total=1"},
      {"?filter[email]=X.PK&filter[phone]=70", "25 24 22 21 20 12 total=6"},
      {"?sort[order_by]=total_balance&sort[direction]=asc", "25 1 12 20 21 22 23 24 5 6 total=10"},
      {"?sort[order_by]=total_balance", "6 5 24 23 22 21 20 12 1 25 total=10"},
      {"?sort[order_by]=total_balance&sort[direction]=desc&page[limit]=3&page[number]=2", "23 22 21 total=10"},
      {"?sort[order_by]=name", "23 1 6 25 12 5 22 20 21 24 total=10"},
      {"?sort[order_by]=supplier_name&sort[direction]=asc", "25 24 23 22 21 20 12 6 5 1 total=10"},
      {"?sort[order_by]=code&sort[direction]=asc", "20 21 22 5 12 25 1 6 24 23 total=10"},
      {"?page[limit]=4&page[number]=3", "5 1 total=10"},
  };
  for (const auto& k : cases) EXPECT_EQ(Ids(k.query), k.ids) << k.query;
  // A page past the end keeps the full total, and its rows are null, not an empty array.
  EXPECT_EQ(c().Get("/supplier?page[limit]=4&page[number]=9", server_.Admin()).body,
            "{\"suppliers\":null,\"meta\":{\"total\":10}}\n");

  // An empty name filter or sort key is refused, not ignored. Where the part is a whole message,
  // the value passed the schema and failed when it was read as a number.
  struct Refusal {
    const char* query;
    const char* part;
  } refusals[] = {
      {"?filter[name]=", "filter[name]"},
      {"?filter[id]=x", R"({"message":["id x is not valid"],"status_code":400})"},
      {"?sort[direction]=up", "sort[direction]"},
      {"?sort[order_by]=", "sort[order_by]"},
      {"?page[number]=x", R"({"message":["number x is not valid"],"status_code":400})"},
      {"?order_by=id", "order_by"},
  };
  for (const auto& k : refusals) {
    auto r = c().Get(std::string("/supplier") + k.query, server_.Admin());
    EXPECT_EQ(r.status, 400) << k.query;
    EXPECT_NE(r.body.find(k.part), std::string::npos) << k.query << " " << r.body;
  }
}

TEST_F(SupplierHttpTest, CreateAndTakenTexts) {
  // The cases run in order on one database and depend on it: the second stores an empty code and
  // an empty phone, and the third is refused because that empty code is now taken.
  struct Case {
    const char* body;
    int status;
    const char* answer;  // the whole body; a "~" prefix: a part of it
  } cases[] = {
      {R"({"name":"New","code":"N1","email":"n1@x.pk","phone":"901","address":"Road 1"})", 201, "~{\"id\":"},
      {R"({"name":"","code":"","email":"blank@x.pk","phone":""})", 201, "~{\"id\":"},
      // Empty texts collide like any other.
      {R"({"name":"","code":"","email":"blank2@x.pk","phone":"902"})", 409,
       R"({"message":["supplier already exist unique constraint violation: UNIQUE constraint failed: suppliers.code"],)"
       R"("status_code":409})"},
      {R"({"name":"Other","code":"F5","email":"o@x.pk","phone":"903"})", 409,
       R"({"message":["supplier already exist unique constraint violation: UNIQUE constraint failed: suppliers.code"],)"
       R"("status_code":409})"},
      {R"({"name":"Other","code":"O1","email":"six@x.pk","phone":"904"})", 409,
       "~UNIQUE constraint failed: suppliers.email\"]"},
      {R"({"name":"Other","code":"O2","email":"o2@x.pk","phone":"555"})", 409,
       "~UNIQUE constraint failed: suppliers.phone\"]"},
      {R"({"name":"Other","code":"O3","email":"o3@x.pk"})", 400, "~phone"},
      {R"({"name":"Other","code":"O3","email":"not an address","phone":"905"})", 400, "~email"},
      {R"({"name":"Other","code":"O3","email":"o3@x.pk","phone":"905","fax":"1"})", 400, "~fax"},
      {"[]", 400, "~(root)"},
  };
  for (const auto& k : cases) {
    // Counted anew for each case, since the first two add a row. A refused request must leave the
    // number as it was.
    const std::string before = server_.Query("SELECT COUNT(*) FROM suppliers").front();
    auto r = c().Post("/supplier", k.body, server_.Admin());
    EXPECT_EQ(r.status, k.status) << k.body << " " << r.body;
    if (k.answer[0] == '~') {
      // The pointer is moved by one to skip the "~" mark, which is not part of the expected text.
      EXPECT_NE(r.body.find(k.answer + 1), std::string::npos) << k.body << " " << r.body;
    } else {
      EXPECT_EQ(r.body, k.answer) << k.body;
    }
    if (k.status != 201) {
      EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM suppliers").front(), before) << k.body;
    }
  }
  // Stored as sent, an absent address as an empty text, stamped by the clock.
  EXPECT_EQ(server_.Query("SELECT name, code, email, phone, address, created_at, updated_at FROM suppliers"
                          " WHERE code = 'N1' OR email = 'blank@x.pk' ORDER BY id"),
            (std::vector<std::string>{
                "New|N1|n1@x.pk|901|Road 1|2025-03-14 10:00:00.5+00:00|2025-03-14 10:00:00.5+00:00",
                "||blank@x.pk|||2025-03-14 10:00:00.5+00:00|2025-03-14 10:00:00.5+00:00"}));
}

TEST_F(SupplierHttpTest, UpdateKeepsWhatItIsNotGiven) {
  auto r = c().Put("/supplier/5", R"({"phone":"5550"})", server_.Admin());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"id\":5}\n");
  EXPECT_EQ(Row(5), "Five|F5|five@x.pk|5550||2024-01-01 00:00:00+00:00|2025-03-14 10:00:00.5+00:00");
  // An empty name counts as not given: the supplier stays "Six". The update still goes through, as
  // the new updated_at shows.
  r = c().Put("/supplier/6", R"({"name":""})", server_.Admin());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Row(6), "Six|S6|six@x.pk|666|Lane 6|2024-01-01 00:00:00+00:00|2025-03-14 10:00:00.5+00:00");

  // An id without a supplier gives 400, not 404, and zero and negative ids get the same message.
  // Text that is not a number has a message of its own.
  struct Case {
    const char* target;
    const char* body;
    int status;
    const char* answer;
  } cases[] = {
      {"/supplier/999", R"({"phone":"1"})", 400,
       R"({"message":["supplier not found with id 999, supplier not found"],"status_code":400})"},
      {"/supplier/0", R"({"phone":"1"})", 400,
       R"({"message":["supplier not found with id 0, supplier not found"],"status_code":400})"},
      {"/supplier/-3", R"({"phone":"1"})", 400,
       R"({"message":["supplier not found with id -3, supplier not found"],"status_code":400})"},
      {"/supplier/abc", R"({"phone":"1"})", 400, R"({"message":["id abc is not valid"],"status_code":400})"},
      // The body is checked before the id.
      {"/supplier/abc", R"({"nick":"1"})", 400,
       R"x({"message":["Additional property nick is not allowed, (root)"],"status_code":400})x"},
      {"/supplier/5", R"({"email":"six@x.pk"})", 409,
       R"({"message":["supplier already exist unique constraint violation: UNIQUE constraint failed: suppliers.email"],)"
       R"("status_code":409})"},
      {"/supplier/5", R"({"code":"S6","name":"Renamed"})", 409,
       R"({"message":["supplier already exist unique constraint violation: UNIQUE constraint failed: suppliers.code"],)"
       R"("status_code":409})"},
  };
  // Taken after the successful update above. Comparing with it after the loop shows that a refused
  // update stores nothing, not even the free name "Renamed" sent along with the taken code.
  const std::string five = Row(5);
  for (const auto& k : cases) {
    auto got = c().Put(k.target, k.body, server_.Admin());
    EXPECT_EQ(got.status, k.status) << k.target << " " << k.body;
    EXPECT_EQ(got.body, k.answer) << k.target << " " << k.body;
  }
  EXPECT_EQ(Row(5), five);
  // The seed supplier and the nine of the fixture: an update of an unknown id must not create a
  // row.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM suppliers").front(), "10");
  EXPECT_EQ(c().Delete("/supplier/5", "", server_.Admin()).status, 405);
  EXPECT_EQ(c().Put("/supplier", "{}", server_.Admin()).status, 405);
}

// Two clients updating different fields of one supplier at the same time:
// each update reads and writes in one write transaction, so neither writes
// back a value the other has just replaced. A trigger of the test logs
// every stored row; neither field may ever step back.
TEST_F(SupplierHttpTest, UpdatesAtOnceKeepEachOthersFields) {
  // The trigger exists before the last UPDATE runs, so the log opens with name0 and address0. The
  // digits at the end of each text are what the check below compares.
  server_.Exec(
      "CREATE TABLE update_log (id INTEGER PRIMARY KEY, name TEXT, address TEXT);"
      "CREATE TRIGGER log_supplier_update AFTER UPDATE ON suppliers BEGIN"
      " INSERT INTO update_log (name, address) VALUES (NEW.name, NEW.address); END;"
      "UPDATE suppliers SET name = 'name0', address = 'address0' WHERE id = 5;");
  constexpr int kRounds = 40;
  const httpkit::Headers admin = server_.Admin();
  // The key serves as field name and as value prefix, so round 7 sends {"name":"name7"}. Each
  // thread waits for its answer before the next round, so the values it sends for its field only
  // rise.
  auto run = [&](const char* key) {
    for (int i = 1; i <= kRounds; ++i) {
      auto r = c().Put("/supplier/5", std::string("{\"") + key + "\":\"" + key + std::to_string(i) + "\"}", admin);
      EXPECT_EQ(r.status, 200) << r.body;
    }
  };
  std::thread names(run, "name");
  std::thread addresses(run, "address");
  // Both threads must end before the log is read, and before the captured locals go out of scope.
  names.join();
  addresses.join();
  int last_name = 0, last_address = 0, stepped_back = 0;
  for (const std::string& row : server_.Query("SELECT name, address FROM update_log ORDER BY id")) {
    const size_t bar = row.find('|');
    // In "name7|address12" the bar is at 5. The name's digits start at 4 and run for 5 - 4 = 1
    // character; "|address" is 8 characters long, so the address's digits start at 13.
    const int name = std::stoi(row.substr(4, bar - 4));
    const int address = std::stoi(row.substr(bar + 8));
    // A lost update would show here: if the address thread had read name6 and wrote it back after
    // name7 was stored, the log would hold 7 and then 6. The final row alone could hide that,
    // because a later round repairs it.
    if (name < last_name || address < last_address) ++stepped_back;
    last_name = std::max(last_name, name);
    last_address = std::max(last_address, address);
  }
  EXPECT_EQ(stepped_back, 0);
  EXPECT_EQ(server_.Query("SELECT name, address FROM suppliers WHERE id = 5").front(), "name40|address40");
}

}  // namespace
}  // namespace quelmar::testing
