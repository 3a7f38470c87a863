// The customer and ledger code that sales orders and returns call: the
// phone cleaning, balances as the view gives them, the match of a sale's
// phone, and the writers bound to a caller's transaction.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/app/domain.h"
#include "internal/customer/accounts/service.h"
#include "internal/customer/service.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelmar::testing {
namespace {

namespace acc = customer::accounts;

// Checks the phone cleaning on its own, then the customer reader, customer writer and ledger
// writer against a freshly migrated SQLite file. Each fixture test starts with one customer
// already present, id 1 with phone 999999, so counts and totals include it. Writes go through the
// services; results are read back through them or with plain SQL, which tells what is stored from
// what is answered. A copy made by WithTx works inside the caller's transaction, while the object
// it came from keeps writing on its own.
TEST(CleanPhoneNumber, Table) {
  // Blanks go first, then the zeros at the front: " 0 45" becomes "045" and then "45". Input that
  // held something but is used up gives "0", while empty input stays empty. Zeros behind another
  // character stay, as in "(030) 1", and so does a zero behind a tab.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"0", "0"},
      {"000", "0"},
      {"   ", "0"},
      {"0 0 0", "0"},
      {"0300 1234567", "3001234567"},
      {" 0 45", "45"},
      {"030 12", "3012"},
      {"12", "12"},
      {"1200", "1200"},
      {"+92 300", "+92300"},
      {"0-300", "-300"},
      {"(030) 1", "(030)1"},
      {"\t0300", "\t0300"},  // only the blank is removed
  };
  for (const auto& k : cases) EXPECT_EQ(customer::cleanPhoneNumber(k.in), k.out) << "[" << k.in << "]";
}

// The members build on one another: the directory holds the file, the database opens it, and the
// services refer to the database and the clock. They are constructed in the order declared and
// destroyed in reverse, so keep that order.
class CustomerStoreTest : public ::testing::Test {
 protected:
  // A fresh database with the real schema and the server's speed indexes.
  static std::unique_ptr<db::Database> OpenMigrated(const std::string& path) {
    // The schema must be in place before the indexes are made on its tables. The checks here are
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    Status migrated = MigrateUp(path);
    EXPECT_TRUE(migrated.ok()) << migrated.message();
    auto db = db::Database::Open(path);
    EXPECT_TRUE(db.ok()) << db.status().message();
    EXPECT_TRUE(app::CreateIndexes(**db, {{"customer", customer::CustomerIndexes()}}).empty());
    return std::move(*db);
  }

  // Reads on a connection of its own, outside any transaction a test has run, and gives one string
  // per row with the columns joined by "|".
  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn.ok());
    return Rows(**conn, sql, params);
  }
  int64_t AddCustomer(const std::string& name, const std::string& phone, const std::string& email = "") {
    auto made = writers_.CreateCustomer({name, email, phone, "street"});
    EXPECT_TRUE(made.ok()) << made.status().message();
    return made.ok() ? made->ID : 0;
  }
  void Book(int64_t customer, double amount, const char* type) {
    // The order id is 1 and the date is left at its default, since the balance tests look only at
    // amount and type. A failed ASSERT here leaves this helper, not the test that called it.
    auto booked = creator_.CreateCustomerAccount({customer, amount, type, 1, ZonedTime{}});
    ASSERT_TRUE(booked.ok()) << booked.status().message();
  }
  double Balance(int64_t id) {
    auto found = readers_.FindCustomer({{.ID = id}, 1, 0});
    EXPECT_TRUE(found.ok());
    EXPECT_EQ(found->Customers.size(), 1u);
    // A customer that is not found gives -999, a value none of the tests expects, so the
    // comparison fails instead of front() being called on an empty list.
    return found->Customers.empty() ? -999 : found->Customers.front().Balance;
  }

  TempDir dir_;
  std::unique_ptr<db::Database> db_ = OpenMigrated(dir_.File("quelmar.db"));
  // Midnight UTC on 2 May 2024, the value expected in created_at and updated_at wherever a service
  // stamps them.
  FixedClock clock_{ZonedTime{std::chrono::sys_days(std::chrono::year(2024) / 5 / 2), 0}};
  customer::CustomerReaderService readers_{*db_};
  customer::CustomerWriterService writers_{*db_, &clock_};
  acc::CustomerAccountCreator creator_{*db_, &clock_};
};

TEST_F(CustomerStoreTest, BalancesAsTheViewGivesThem) {
  const int64_t none = AddCustomer("none", "1");
  const int64_t credit = AddCustomer("credit", "2");
  const int64_t received = AddCustomer("received", "3");
  const int64_t equal = AddCustomer("equal", "4");
  const int64_t mixed = AddCustomer("mixed", "5");
  // Credit raises a balance and received lowers it: mixed ends at 100 + 30 - 50 = 80, and
  // received, with no credit, at -40.5.
  Book(credit, 100, acc::kCredit);
  Book(credit, 0.1, acc::kCredit);
  Book(received, 40.5, acc::kReceived);
  Book(equal, 100, acc::kCredit);
  Book(equal, 100, acc::kReceived);
  Book(mixed, 100, acc::kCredit);
  Book(mixed, 30, acc::kCredit);
  Book(mixed, 50, acc::kReceived);

  EXPECT_EQ(Balance(none), 0);
  EXPECT_EQ(Balance(credit), 100.1);
  EXPECT_EQ(Balance(received), -40.5);
  EXPECT_EQ(Balance(equal), 0);
  EXPECT_EQ(Balance(mixed), 80);
  // The page's balances are the view's, to the last bit; a customer without
  // rows has none there.
  for (int64_t id : {credit, received, equal, mixed}) {
    // Seventeen significant digits are enough to bring a double back unchanged, and SQLite's
    // printf needs the "!" flag to give more than sixteen. That is why the comparison below can be
    // exact.
    auto view = Query("SELECT printf('%!.17g', balance) FROM customer_balances WHERE customer_id = ?", {id});
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(std::stod(view.front()), Balance(id)) << id;
  }
  // The reader answers 0 for this customer although the view has no row, so a balance of 0 alone
  // does not tell "none" from "equal".
  EXPECT_TRUE(Query("SELECT balance FROM customer_balances WHERE customer_id = ?", {none}).empty());

  // Sorted by balance, descending: customers without rows come last.
  auto sorted = readers_.FindCustomer({{.OrderBy = "balance", .OrderDirection = "desc"}, 0, 0});
  ASSERT_TRUE(sorted.ok());
  std::vector<int64_t> ids;
  for (const auto& c : sorted->Customers) ids.push_back(c.ID);
  // The values run 100.1, 80, 0, -40.5. The two customers without entries follow even the negative
  // balance, although they are reported as 0, and between them the higher id comes first.
  EXPECT_EQ(ids, (std::vector<int64_t>{credit, mixed, equal, received, none, 1}));
  EXPECT_EQ(sorted->Total, 6);

  // The order from the cached balances is the order of the view joined in
  // SQL (which a reader bound to a transaction uses), pages included; an
  // entry booked later moves its customer.
  Book(none, 0.5, acc::kReceived);
  for (const char* direction : {"asc", "desc"}) {
    // With six customers and pages of two, these offsets give the first page, a middle one, and a
    // last one holding a single row.
    for (int64_t offset : {0, 2, 5}) {
      customer::FindCustomerParams p{{.OrderBy = "balance", .OrderDirection = direction}, 2, offset};
      auto cached = readers_.FindCustomer(p);
      auto tx = db_->BeginRead();
      ASSERT_TRUE(tx.ok());
      // Binding the reader to the transaction's connection is what selects the SQL join; the
      // unbound call above takes the cached balances.
      auto joined = readers_.WithTx(tx->conn()).FindCustomer(p);
      ASSERT_TRUE(cached.ok() && joined.ok());
      std::vector<int64_t> a, b;
      for (const auto& c : cached->Customers) a.push_back(c.ID);
      for (const auto& c : joined->Customers) b.push_back(c.ID);
      EXPECT_EQ(a, b) << direction << " " << offset;
      EXPECT_EQ(cached->Total, joined->Total);
    }
  }
  auto moved = readers_.FindCustomer({{.OrderBy = "balance", .OrderDirection = "asc"}, 3, 0});
  ASSERT_TRUE(moved.ok());
  // Ascending, customer 1 without entries comes first, then received at -40.5, then none at -0.5.
  // Finding it at index 2 shows that the cached order took in the entry booked after the first
  // sorted read.
  EXPECT_EQ(moved->Customers[2].ID, none);
  EXPECT_EQ(moved->Customers[2].Balance, -0.5);
}

TEST_F(CustomerStoreTest, LedgerEntryStoredWithItsFields) {
  // Differs from the clock's time, so the row check below can tell the entry's date from the
  // stamps.
  ZonedTime booked{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(9), 0};
  auto entry = creator_.CreateCustomerAccount({1, 12.5, acc::kCredit, 7, booked});
  ASSERT_TRUE(entry.ok()) << entry.status().message();
  EXPECT_EQ(entry->CustomerId, 1);
  EXPECT_EQ(entry->Amount, 0);  // the answer holds only the id and the customer
  EXPECT_EQ(Query("SELECT id, customer_id, amount, type, order_id, date, created_at, updated_at,"
                  " payment_method IS NULL, description IS NULL FROM customer_accounts"),
            (std::vector<std::string>{std::to_string(entry->ID) +
                                      "|1|12.5|credit|7|2024-05-01 09:00:00+00:00|2024-05-02 00:00:00+00:00|"
                                      "2024-05-02 00:00:00+00:00|1|1"}));

  // The table refuses another type; the error names the params.
  auto refused = creator_.CreateCustomerAccount({1, 5, "debit", 7, booked});
  ASSERT_FALSE(refused.ok());
  // rfind with position 0 tests for a prefix, leaving the database's own error text after it open.
  // The date appears here in RFC 3339 form, unlike the stored text.
  EXPECT_EQ(refused.status().message().rfind("fail to create customer accounts with params "
                                             "service.SaveCustomerAccountParams{CustomerId:1, Amount:5, "
                                             "Type:\"debit\", OrderId:7, Date:2024-05-01T09:00:00Z} ",
                                             0),
            0u)
      << refused.status().message();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM customer_accounts"), (std::vector<std::string>{"1"}));
}

TEST_F(CustomerStoreTest, WritersBoundToTheCallersTransaction) {
  acc::CustomerAccountsWriter shared(*db_);
  const ZonedTime now = clock_.Now();
  Status rolled_back = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
    // ASSERT needs a function returning void, and the transaction's callback returns a Status. If
    // one fails, only this inner lambda ends, and the callback still goes on to return its error.
    [&] {
        auto found = readers_.WithTx(tx).FindCustomerByPhone("0300 1234567");
        ASSERT_TRUE(found.ok());
        EXPECT_FALSE(found->has_value());
        auto made = writers_.WithTx(tx).CreateCustomer({"0300 1234567", "", "0300 1234567", ""});
        ASSERT_TRUE(made.ok()) << made.status().message();
        // Looks on the same connection, so it sees the customer before any commit, and finds it by
        // the cleaned form of the number.
        auto again = readers_.WithTx(tx).FindCustomerByPhone("3001234567");
        ASSERT_TRUE(again.ok());
        ASSERT_TRUE(again->has_value());
        EXPECT_EQ((*again)->ID, made->ID);
        auto entry = shared.WithTx(tx).Save(
            {.CustomerId = made->ID, .Amount = 20, .Type = acc::kReceived, .OrderId = 3, .Date = now,
             .CreatedAt = now, .UpdatedAt = now});
        ASSERT_TRUE(entry.ok());
        EXPECT_GT(entry->ID, 0);
        // A failed write of the bound writer leaves the transaction usable.
        EXPECT_FALSE(shared.WithTx(tx).Save({.CustomerId = 1, .Amount = 1, .Type = "x", .Date = now}).ok());
    }();
    // Returning an error is what makes WithTransaction undo the work; the same status comes back
    // to the caller.
    return Status::Error("rolled back on purpose");
  });
  // Rolled back: neither the customer nor the entry stays.
  EXPECT_EQ(rolled_back.message(), "rolled back on purpose");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM customers"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM customer_accounts"), (std::vector<std::string>{"0"}));

  // The shared writer, used after a bound copy was made, writes on its own.
  auto own = shared.Save({.CustomerId = 1, .Amount = 5, .Type = acc::kCredit, .OrderId = 1, .Date = now});
  ASSERT_TRUE(own.ok()) << own.status().message();
  ASSERT_TRUE(db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
    return writers_.WithTx(tx).UpdateCustomer(1, {"Counter", "", "", ""}).status();
  }).ok());
  // Only the name was given. The empty phone in the update left the stored 999999 as it was.
  EXPECT_EQ(Query("SELECT name, phone, updated_at FROM customers WHERE id = 1"),
            (std::vector<std::string>{"Counter|999999|2024-05-02 00:00:00+00:00"}));
  EXPECT_EQ(Balance(1), 5);
}

TEST_F(CustomerStoreTest, PhoneMatchIsWholeCleanedAndNewestFirst) {
  // The two numbers clean to the same 300123, yet both are accepted: the table's uniqueness
  // applies to the phone as stored, and cleaning matters when matching.
  const int64_t older = AddCustomer("older", "0300 123");
  const int64_t newer = AddCustomer("newer", "300123");
  AddCustomer("longer", "30012345");
  // 3001 is only the start of 300123 and 123 only its end, so neither matches. An empty phone and
  // one of zeros alone find nobody.
  struct Case {
    const char* phone;
    int64_t id;  // 0: no customer
  } cases[] = {
      {"300123", newer}, {"0300123", newer}, {"00 300 123", newer}, {"3001", 0}, {"123", 0},
      {"", 0},           {"000", 0},         {"999999", 1},
  };
  for (const auto& k : cases) {
    auto found = readers_.FindCustomerByPhone(k.phone);
    ASSERT_TRUE(found.ok()) << found.status().message();
    // No match is a successful answer without a value, not an error, hence the separate check of
    // ok() above.
    EXPECT_EQ(found->has_value() ? (*found)->ID : 0, k.id) << "[" << k.phone << "]";
  }
  (void)older;
}

TEST_F(CustomerStoreTest, CustomersWithoutEmailAndDuplicates) {
  const int64_t first = AddCustomer("a", "11");
  const int64_t second = AddCustomer("b", "12");
  EXPECT_NE(first, second);
  // A missing e-mail is stored as NULL, which a UNIQUE column accepts repeatedly; two empty
  // strings would collide. The reader turns it back into an empty string.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM customers WHERE email IS NULL"), (std::vector<std::string>{"2"}));
  auto found = readers_.FindCustomer({{.ID = second}, 1, 0});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->Customers.front().Email, "");

  // The same phone, or the same e-mail, is refused by the table.
  AddCustomer("c", "13", "c@example.com");
  auto phone = writers_.CreateCustomer({"d", "", "11", ""});
  ASSERT_FALSE(phone.ok());
  EXPECT_EQ(phone.status().message().rfind("fail to create customer with params service.SaveCustomerParams{Name:\"d\", "
                                           "Email:\"\", Phone:\"11\", Address:\"\"} UNIQUE constraint failed",
                                           0),
            0u)
      << phone.status().message();
  EXPECT_FALSE(writers_.CreateCustomer({"e", "c@example.com", "14", ""}).ok());
  // An update meets the same constraint: 13 already belongs to "c".
  EXPECT_FALSE(writers_.UpdateCustomer(first, {"", "", "13", ""}).ok());

  auto missing = writers_.UpdateCustomer(999, {"X", "", "", ""});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.status().Is(customer::ErrCustomerNotFound));
  EXPECT_EQ(missing.status().message(), "customer not found with id 999, customer Not Found");
  EXPECT_TRUE(writers_.UpdateCustomer(0, {}).status().Is(customer::ErrCustomerNotFound));
  // The customer present from the start plus a, b and c; the refused writes added none.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM customers"), (std::vector<std::string>{"4"}));
}

}  // namespace
}  // namespace quelmar::testing
