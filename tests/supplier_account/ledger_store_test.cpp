// The supplier ledger's store, as purchases, the list and the statements
// use it: the sign table, the day range with its whole end day, soft-deleted
// rows counted nowhere, the search through purchases' invoice references,
// the paid total of a purchase, and the writes on a purchase's rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/app/domain.h"
#include "internal/supplier_account/repository.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelmar::testing {
namespace {

namespace sa = supplier_account;

TEST(SignFor, Table) {
  // The match is exact: "Payment" with a capital and "payment " with a trailing blank both give 0,
  // as do the empty string and the unlisted "refund". Callers multiply an amount by this sign, so
  // a 0 wipes the amount out instead of guessing a direction.
  const std::pair<const char*, int> cases[] = {
      {"purchase", 1},   {"payment", -1},   {"opening_balance", 1}, {"return", -1}, {"adjustment_increase", 1},
      {"adjustment_decrease", -1}, {"", 0}, {"Payment", 0},        {"refund", 0},  {"payment ", 0},
  };
  // The brackets in the failure message make the empty type and the trailing blank visible.
  for (const auto& [type, sign] : cases) EXPECT_EQ(sa::SignFor(type), sign) << "[" << type << "]";
}

// Midnight UTC of the day, with 0 as the second member. The midnight matters: FindBy stretches a
// DateTo that falls on midnight to the whole day, and takes other times as written.
ZonedTime Day(int y, unsigned m, unsigned d) {
  return ZonedTime{std::chrono::sys_days(std::chrono::year(y) / m / d), 0};
}

// The amount goes in as passed, so the caller applies the sign first. ID and the reference fields
// keep their defaults; a test that needs a reference sets it afterwards.
sa::SupplierAccount Entry(int64_t supplier, const std::string& type, double amount, const ZonedTime& at) {
  sa::SupplierAccount row;
  row.SupplierId = supplier;
  row.TransactionType = type;
  row.Amount = amount;
  row.Date = row.CreatedAt = row.UpdatedAt = at;
  return row;
}

// Each test gets its own directory, database, reader and writer, so ids and totals can be written
// out as literals. The members are initialised before the constructor body runs, which is why the
// body can already insert through db_.
class LedgerStoreTest : public ::testing::Test {
 protected:
  // A fresh database with the real schema and the server's speed indexes.
  static std::unique_ptr<db::Database> OpenMigrated(const std::string& path) {
    // Migration works on the path and has to come before Open, since the indexes created further
    // down need the tables. The checks are EXPECT and not ASSERT because ASSERT cannot be used in
    // a function that returns a value.
    Status migrated = MigrateUp(path);
    EXPECT_TRUE(migrated.ok()) << migrated.message();
    auto db = db::Database::Open(path);
    EXPECT_TRUE(db.ok()) << db.status().message();
    // An empty result is the pass condition here.
    EXPECT_TRUE(app::CreateIndexes(**db, {{"supplier ledger", sa::SupplierAccountIndexes()}}).empty());
    // Moves the pointer out of the result, so that db_ becomes the sole owner of the database.
    return std::move(*db);
  }

  LedgerStoreTest() {
    // Suppliers 2 (Acme) and 3 (Beta); purchase 9 of Acme (live, INV-77,
    // invoice 100) and 10 of Acme (deleted, INV-DEL).
    Exec(
        "INSERT INTO suppliers (id, name, code, email, phone, address) VALUES"
        " (2, 'Acme Traders', 'AC', 'a@x.pk', '1', ''), (3, 'Beta', 'BT', 'b@x.pk', '2', '');"
        "INSERT INTO purchases (id, supplier_id, type, invoice_reference, invoice_amount, date, deleted_at) VALUES"
        " (9, 2, 'purchase', 'INV-77', 100, '2025-03-01 09:00:00+00:00', NULL),"
        " (10, 2, 'purchase', 'INV-DEL', 40, '2025-03-02 09:00:00+00:00', '2025-03-03 00:00:00+00:00');");
  }

  // ExecScript takes several statements in one string, as the constructor's two INSERTs need. The
  // ASSERTs leave only this helper, not its caller; when they fire during construction, gtest
  // skips the test body.
  void Exec(const std::string& sql) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    Status st = (*conn)->ExecScript(sql);
    ASSERT_TRUE(st.ok()) << st.message();
  }
  // Adds a row: id, supplier, type, reference type (NULL for none),
  // reference id (0 for NULL), amount, description, date, deleted.
  void Row(int64_t id, int64_t supplier, const char* type, const char* ref_type, int64_t ref_id, double amount,
           const char* description, const char* date, bool deleted = false) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    // Only a null ref_type is stored as NULL; "" stays an empty string, and tests use both. The
    // amount is written unsigned by type, so payments must be passed as negatives. Every row has
    // the payment method 'cash', on which the payment method search case relies.
    auto added = (*conn)->Exec(
        "INSERT INTO supplier_accounts (id, supplier_id, transaction_type, reference_type, reference_id, amount,"
        " payment_method, description, date, deleted_at) VALUES (?, ?, ?, ?, ?, ?, 'cash', ?, ?, ?)",
        {id, supplier, type, ref_type ? db::Value(ref_type) : db::Value(), ref_id ? db::Value(ref_id) : db::Value(),
         amount, description, date, deleted ? db::Value("2025-03-20 00:00:00+00:00") : db::Value()});
    ASSERT_TRUE(added.ok()) << added.status().message();
  }
  // Puts ids in page order and the total into one string, such as "3 2 total=2", so a single
  // comparison checks membership, order and count. A limit of -1 means no limit. Total counts all
  // matches, not just those on the page.
  std::string Ids(const sa::SupplierAccountFilter& filter, int64_t limit = -1, int64_t offset = 0) {
    auto page = reader_.FindBy(filter, limit, offset);
    EXPECT_TRUE(page.ok()) << page.status().message();
    // EXPECT does not stop the function, so this return keeps a failed result from being
    // dereferenced.
    if (!page.ok()) return "error";
    std::string out;
    for (const auto& r : page->SupplierAccounts) out += std::to_string(r.ID) + " ";
    return out + "total=" + std::to_string(page->Total);
  }
  // On failure it returns -999, a sum no test expects, so the caller's comparison fails as well.
  double Balance(int64_t supplier) {
    auto sum = reader_.SumBalance(supplier);
    EXPECT_TRUE(sum.ok()) << sum.status().message();
    return sum.ok() ? *sum : -999;
  }
  double BalanceBefore(int64_t supplier, const ZonedTime& before) {
    auto sum = reader_.SumBalanceBefore(supplier, before);
    EXPECT_TRUE(sum.ok()) << sum.status().message();
    return sum.ok() ? *sum : -999;
  }
  // Reads through plain SQL and not the reader, so soft-deleted rows can be seen. Each row comes
  // back as one string with its columns joined by "|".
  std::vector<std::string> Query(const std::string& sql) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn.ok());
    return Rows(**conn, sql);
  }

  // The order of these members matters: db_ opens a file inside dir_, and reader_ and writer_
  // refer to *db_. Destruction runs backwards, so the database goes before the directory that
  // holds it.
  TempDir dir_;
  std::unique_ptr<db::Database> db_ = OpenMigrated(dir_.File("quelmar.db"));
  sa::SupplierAccountReader reader_{*db_};
  sa::SupplierAccountWriter writer_{*db_};
};

// The rows sit on the edges: the last second of the 4th, half a second after 23:59:59 on the 5th,
// and exactly midnight of the 6th. An end bound of 23:59:59 would lose row 3, and one that
// included the next midnight would let row 4 in.
TEST_F(LedgerStoreTest, TheEndDayIsTakenWholeAndTheDayBeforeIsLeftOut) {
  Row(1, 2, "purchase", "purchase", 9, 100, "", "2025-03-04 23:59:59+00:00");
  Row(2, 2, "purchase", "purchase", 9, 30, "", "2025-03-05 14:30:00+00:00");
  Row(3, 2, "payment", "purchase", 9, -20, "", "2025-03-05 23:59:59.5+00:00");
  Row(4, 2, "payment", "", 0, -7, "", "2025-03-06 00:00:00+00:00");
  Row(5, 2, "payment", "", 0, -1000, "", "2025-03-05 12:00:00+00:00", /*deleted=*/true);
  // In the last case the end is 14:30, the exact time of row 2: the bound is inclusive, so row 2
  // stays and row 3 drops out.
  struct Case {
    std::optional<ZonedTime> from, to;
    const char* ids;
  } cases[] = {
      {std::nullopt, Day(2025, 3, 5), "3 2 1 total=3"},
      {Day(2025, 3, 5), Day(2025, 3, 5), "3 2 total=2"},
      {Day(2025, 3, 5), std::nullopt, "4 3 2 total=3"},
      {Day(2025, 3, 6), Day(2025, 3, 6), "4 total=1"},
      // An end that is not a midnight is taken as written.
      {std::nullopt, ZonedTime{Day(2025, 3, 5).utc + std::chrono::hours(14) + std::chrono::minutes(30), 0},
       "2 1 total=2"},
  };
  for (const auto& k : cases) {
    sa::SupplierAccountFilter f;
    f.DateFrom = k.from;
    f.DateTo = k.to;
    EXPECT_EQ(Ids(f), k.ids) << FormatRfc3339OrZero(k.from) << " " << FormatRfc3339OrZero(k.to);
  }
  // The day of `before` itself is not before it.
  EXPECT_EQ(BalanceBefore(2, Day(2025, 3, 5)), 100);
  // 100 + 30 - 20 = 110. Row 4, at midnight of the 6th, belongs to the 6th and joins only in the
  // next sum, giving 103. The deleted -1000 would show in either.
  EXPECT_EQ(BalanceBefore(2, Day(2025, 3, 6)), 110);
  EXPECT_EQ(BalanceBefore(2, Day(2025, 3, 7)), 103);
  EXPECT_EQ(Balance(2), 103);
  // A supplier without rows.
  EXPECT_EQ(Balance(3), 0);
  // SUM over no rows is NULL in SQL, so the reader has to turn it into 0.
  EXPECT_EQ(BalanceBefore(3, Day(2025, 3, 7)), 0);
}

// The deleted rows carry amounts that would show up at once: counting them would make the balance
// 100 - 30 - 60 + 500 = 510 instead of 70.
TEST_F(LedgerStoreTest, SoftDeletedRowsCountNowhere) {
  Row(1, 2, "purchase", "purchase", 9, 100, "", "2025-03-01 09:00:00+00:00");
  Row(2, 2, "payment", "purchase", 9, -30, "", "2025-03-01 09:00:00+00:00");
  Row(3, 2, "payment", "purchase", 9, -60, "gone", "2025-03-01 09:00:00+00:00", /*deleted=*/true);
  Row(4, 2, "opening_balance", "", 0, 500, "gone", "2025-02-01 09:00:00+00:00", /*deleted=*/true);
  EXPECT_EQ(Ids({}), "2 1 total=2");
  sa::SupplierAccountFilter by_id;
  // Asking for a deleted row by its exact id finds nothing either.
  by_id.ID = 3;
  EXPECT_EQ(Ids(by_id), "total=0");
  sa::SupplierAccountFilter by_text;
  by_text.Search = "gone";
  EXPECT_EQ(Ids(by_text), "total=0");
  EXPECT_EQ(Balance(2), 70);
  EXPECT_EQ(BalanceBefore(2, Day(2025, 3, 2)), 70);
  auto paid = reader_.PurchaseInvoiceAndPaid(9);
  ASSERT_TRUE(paid.ok());
  // Payments are stored as negatives but Paid is positive. Counting the deleted -60 would give 90.
  EXPECT_EQ(paid->Paid, 30);
}

TEST_F(LedgerStoreTest, FiltersSearchAndOrder) {
  Row(1, 2, "purchase", "purchase", 9, 100, "", "2025-03-01 09:00:00+00:00");
  Row(2, 2, "payment", "purchase", 9, -30, "cheque 55", "2025-03-02 09:00:00+00:00");
  Row(3, 2, "purchase", "purchase", 10, 40, "", "2025-03-02 10:00:00+00:00");
  Row(4, 3, "return", "note", 9, -5, "", "2025-03-03 09:00:00+00:00");
  Row(5, 3, "adjustment_increase", "", 0, 12, "INV-77 by hand", "2025-02-28 09:00:00+00:00");
  Row(6, 3, "opening_balance", nullptr, 0, 8, "", "2025-02-27 09:00:00+00:00");
  // A 0, an empty list or an empty string leaves that filter unset, so each case turns on only
  // what it names. The search for "10" finds row 3 by its reference id but not row 1, whose amount
  // is 100: amounts are not searched. The unknown sort key comes with "asc" and still gives
  // descending ids, so its direction is dropped along with it.
  struct Case {
    const char* what;
    int64_t supplier, reference;
    std::vector<std::string> types;
    const char* search;
    const char* order_by;
    const char* direction;
    const char* ids;
  } cases[] = {
      {"newest first", 0, 0, {}, "", "", "", "6 5 4 3 2 1 total=6"},
      {"supplier", 3, 0, {}, "", "", "", "6 5 4 total=3"},
      {"reference id, any reference type", 0, 9, {}, "", "", "", "4 2 1 total=3"},
      {"types", 0, 0, {"payment", "return"}, "", "", "", "4 2 total=2"},
      {"a type nothing has", 0, 0, {"refund"}, "", "", "", "total=0"},
      // Through the invoice reference, whatever the reference type, and
      // through the description.
      {"invoice reference", 0, 0, {}, "INV-7", "", "", "5 4 2 1 total=4"},
      {"deleted purchase's invoice reference", 0, 0, {}, "DEL", "", "", "3 total=1"},
      {"invoice reference of one supplier", 2, 0, {}, "INV-7", "", "", "2 1 total=2"},
      {"supplier name", 0, 0, {}, "acme", "", "", "3 2 1 total=3"},
      {"supplier code", 0, 0, {}, "BT", "", "", "6 5 4 total=3"},
      {"reference id as text", 0, 0, {}, "10", "", "", "3 total=1"},
      {"type", 0, 0, {}, "adjust", "", "", "5 total=1"},
      {"payment method", 0, 0, {}, "cash", "", "", "6 5 4 3 2 1 total=6"},
      {"amount ascending", 0, 0, {}, "", "amount", "asc", "2 4 6 5 3 1 total=6"},
      {"date descending", 0, 0, {}, "", "date", "", "4 3 2 1 5 6 total=6"},
      {"type ascending, ties by id", 0, 0, {}, "", "transaction_type", "asc", "5 6 2 1 3 4 total=6"},
      // Nothing outside the fixed list reaches the ordering.
      {"unknown key", 0, 0, {}, "", "amount; DROP TABLE suppliers", "asc", "6 5 4 3 2 1 total=6"},
  };
  for (const auto& k : cases) {
    sa::SupplierAccountFilter f;
    f.SupplierId = k.supplier;
    f.ReferenceId = k.reference;
    f.TransactionType = k.types;
    f.Search = k.search;
    f.OrderBy = k.order_by;
    f.OrderDirection = k.direction;
    EXPECT_EQ(Ids(f), k.ids) << k.what;
  }
  // Skips ids 6 and 5 and returns the next two. An offset past the end gives an empty page, not an
  // error, and the total stays 6.
  EXPECT_EQ(Ids({}, 2, 2), "4 3 total=6");
  EXPECT_EQ(Ids({}, 2, 10), "total=6");

  // The relations: the supplier by id, the purchase by reference id (the
  // deleted one too); none for a row without reference.
  sa::SupplierAccountFilter ascending;
  // Without a sort key, "asc" does turn the id order round, so rows[i] below is the row with id i
  // + 1.
  ascending.OrderDirection = "asc";
  auto page = reader_.FindBy(ascending, -1, 0);
  ASSERT_TRUE(page.ok());
  // An ASSERT, because the lines below index up to rows[5].
  ASSERT_EQ(page->SupplierAccounts.size(), 6u);
  const auto& rows = page->SupplierAccounts;
  EXPECT_EQ(rows[0].Supplier.Name, "Acme Traders");
  EXPECT_EQ(rows[0].Supplier.Code, "AC");
  ASSERT_TRUE(rows[0].Purchase);
  EXPECT_EQ(rows[0].Purchase->InvoiceReference, "INV-77");
  EXPECT_EQ(rows[0].Purchase->InvoiceAmount, 100);
  ASSERT_TRUE(rows[2].Purchase);
  EXPECT_EQ(rows[2].Purchase->InvoiceReference, "INV-DEL");
  ASSERT_TRUE(rows[3].Purchase);  // loaded whatever the reference type
  // Row 5 mentions INV-77 in its description only; with no reference id there is no purchase to
  // load.
  EXPECT_FALSE(rows[4].Purchase);
  EXPECT_EQ(rows[5].ReferenceType, "");  // NULL reads as empty
  EXPECT_FALSE(rows[5].ReferenceId);
}

// For purchase 9 only rows 1 and 2 count: 30 + 20 = 50. Both the transaction type and the
// reference type must match exactly, which leaves out the return and the row marked "Purchase".
TEST_F(LedgerStoreTest, InvoiceAndPaid) {
  Row(1, 2, "payment", "purchase", 9, -30, "", "2025-03-01 09:00:00+00:00");
  Row(2, 2, "payment", "purchase", 9, -20, "", "2025-03-02 09:00:00+00:00");
  Row(3, 2, "return", "purchase", 9, -15, "", "2025-03-02 09:00:00+00:00");   // not a payment
  Row(4, 2, "payment", "Purchase", 9, -11, "", "2025-03-02 09:00:00+00:00");  // another reference type
  Row(5, 2, "payment", "purchase", 10, -40, "", "2025-03-02 09:00:00+00:00");
  // A deleted purchase and one that never existed look alike: the call succeeds, Found is false
  // and both amounts are 0. Purchase 10 has a live payment of 40, yet its paid total is not
  // reported.
  struct Case {
    int64_t purchase;
    bool found;
    double invoice, paid;
  } cases[] = {{9, true, 100, 50}, {10, false, 0, 0}, {99, false, 0, 0}};
  for (const auto& k : cases) {
    auto got = reader_.PurchaseInvoiceAndPaid(k.purchase);
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(got->Found, k.found) << k.purchase;
    EXPECT_EQ(got->Invoice, k.invoice) << k.purchase;
    EXPECT_EQ(got->Paid, k.paid) << k.purchase;
  }
  // Both conditions must hold: purchase 9 is live but not supplier 3's, and purchase 10 is
  // supplier 2's but deleted.
  struct Live {
    int64_t purchase, supplier;
    bool live;
  } live[] = {{9, 2, true}, {9, 3, false}, {10, 2, false}, {99, 2, false}, {0, 2, false}};
  for (const auto& k : live) {
    auto got = reader_.IsLivePurchaseOf(k.purchase, k.supplier);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, k.live) << k.purchase << " " << k.supplier;
  }
}

TEST_F(LedgerStoreTest, WritesOnAPurchasesRows) {
  const ZonedTime at{Day(2025, 3, 1).utc + std::chrono::hours(9), 0};
  // The writer does not apply the sign, so it is multiplied in here: 1 * 100.
  sa::SupplierAccount purchase = Entry(2, sa::kPurchase, sa::SignFor(sa::kPurchase) * 100, at);
  purchase.ReferenceType = sa::kPurchaseReference;
  purchase.ReferenceId = 9;
  auto saved = writer_.Save(purchase);
  ASSERT_TRUE(saved.ok()) << saved.status().message();
  EXPECT_GT(saved->ID, 0);
  // These ids start at 101 so that the saved row, the first in an empty table, sorts ahead of
  // them. Rows 103 to 105 each miss one condition: deleted, another purchase, another reference
  // type.
  Row(101, 2, "payment", "purchase", 9, -30, "", "2025-03-01 09:00:00+00:00");
  Row(102, 2, "adjustment_decrease", "purchase", 9, -5, "manual", "2025-03-01 09:00:00+00:00");
  Row(103, 2, "payment", "purchase", 9, -1, "", "2025-03-01 09:00:00+00:00", /*deleted=*/true);
  Row(104, 2, "payment", "purchase", 10, -2, "", "2025-03-01 09:00:00+00:00");
  Row(105, 2, "payment", "note", 9, -3, "", "2025-03-01 09:00:00+00:00");
  // Reads the table afresh on each call. The last column is 1 for a soft-deleted row.
  auto rows = [&] {
    return Query("SELECT id, supplier_id, amount, deleted_at IS NOT NULL FROM supplier_accounts ORDER BY id");
  };
  const std::string first = std::to_string(saved->ID);
  EXPECT_EQ(rows().front(), first + "|2|100|0");  // stored as given, with its date as written
  EXPECT_EQ(Query("SELECT date, reference_type FROM supplier_accounts WHERE id = " + first).front(),
            "2025-03-01 09:00:00+00:00|purchase");

  // Moves the three live rows of purchase 9 to supplier 3, whatever their transaction type. The
  // deleted row 103 stays with supplier 2.
  ASSERT_TRUE(writer_.UpdateReferenceSupplier("purchase", 9, 3).ok());
  // The third argument narrows the change to one transaction type, so the payment of -30 and the
  // manual -5 keep their amounts while the purchase goes from 100 to 120.
  ASSERT_TRUE(writer_.UpdateReferenceAmount("purchase", 9, "purchase", 120).ok());
  EXPECT_EQ(rows(), (std::vector<std::string>{first + "|3|120|0", "101|3|-30|0", "102|3|-5|0", "103|2|-1|1",
                                              "104|2|-2|0", "105|2|-3|0"}));
  // Marks every live row of the reference, the manual adjustment included. The rows stay in the
  // table and keep their supplier and amount.
  ASSERT_TRUE(writer_.SoftDeleteByReference("purchase", 9).ok());
  EXPECT_EQ(rows(), (std::vector<std::string>{first + "|3|120|1", "101|3|-30|1", "102|3|-5|1", "103|2|-1|1",
                                              "104|2|-2|0", "105|2|-3|0"}));
  // No row of the reference: nothing happens and nothing fails.
  EXPECT_TRUE(writer_.SoftDeleteByReference("purchase", 12345).ok());
  EXPECT_TRUE(writer_.UpdateReferenceSupplier("purchase", 12345, 9).ok());

  // Bound to a transaction that rolls back, the writer leaves nothing.
  Status rolled_back = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
    // Both writes succeed inside the transaction, so their absence afterwards is the work of the
    // rollback and not of a failed write. The error returned by the lambda is what triggers it.
    EXPECT_TRUE(writer_.WithTx(tx).UpdateReferenceSupplier("purchase", 10, 3).ok());
    EXPECT_TRUE(writer_.WithTx(tx).Save(Entry(3, sa::kPayment, -1, at)).ok());
    return Status::Error("rolled back on purpose");
  });
  EXPECT_EQ(rolled_back.message(), "rolled back on purpose");
  // Still the saved row and 101 to 105: the payment saved in the transaction is gone, and row 104
  // is back with supplier 2.
  EXPECT_EQ(rows().size(), 6u);
  EXPECT_EQ(rows()[4], "104|2|-2|0");
  // The table refuses a type outside its list.
  EXPECT_FALSE(writer_.Save(Entry(2, "refund", 1, at)).ok());
}

}  // namespace
}  // namespace quelmar::testing
