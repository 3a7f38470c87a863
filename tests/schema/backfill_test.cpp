// Migrations that carry existing data forward: expense types into
// categories, purchases and their payments into the supplier ledger, and
// permission seeds over a catalogue that already holds some pairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/database/database.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelmar {
namespace {

using testing::MigrateUp;
using testing::Rows;
using testing::TempDir;

// Each test builds a database at an old version with At, which also writes rows in the form of
// that version, then runs the migration under test with Upgrade and reads the outcome back with
// Query. Start and target are neighbours in the list of versions, so one script runs in between
// and a failure points at it. The steps share only the file at path_ and the number kept in
// version_, so At has to come before Upgrade.
constexpr uint64_t kPhones = 1730744921088;
constexpr uint64_t kCasbin = 1734937387159;
constexpr uint64_t kShiftTimes = 1772889372238;
constexpr uint64_t kExpenseCategories = 1772889372239;
constexpr uint64_t kSupplierLedger = 1782518400000;

// A database file brought to one version, with data written in the form of
// that version, then taken further.
class OldDatabase : public ::testing::Test {
 protected:
  // Meant to be called once per test on the fresh file: MigrateUp starts from the first script
  // here, whatever the file already holds. A failed ASSERT returns from At alone, and version_
  // then stays 0 while the test body goes on.
  void At(uint64_t version, std::string_view data) {
    Status st = MigrateUp(path_, version);
    ASSERT_TRUE(st.ok()) << st.message();
    st = testing::RunScript(path_, std::string(data));
    ASSERT_TRUE(st.ok()) << st.message();
    version_ = version;
  }

  // version_ is an exclusive lower bound, so the scripts that At already ran are not run again.
  Status Upgrade(uint64_t last) { return MigrateUp(path_, last, version_); }

  // A failure to open or acquire comes back as a row beginning with "error: ", so the comparison
  // in the test fails and prints the reason. The database is opened anew for each query and closed
  // on return, before another script runs on the file.
  std::vector<std::string> Query(std::string_view sql) {
    auto db = db::Database::Open(path_);
    if (!db.ok()) return {"error: " + db.status().message()};
    auto conn = (*db)->Acquire();
    if (!conn.ok()) return {"error: " + conn.status().message()};
    return Rows(conn->get(), sql);
  }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  std::string path_ = dir_.File("quelmar.db");
  uint64_t version_ = 0;
};

TEST_F(OldDatabase, ExpenseTypesBecomeCategories) {
  // Names are trimmed but compared with case. 'Rent' finds the seeded category 1 and ' Utilities'
  // finds 2, while '  rent  ' becomes the new category 9. 'Fuel' and the deleted 'Fuel ' share
  // category 10, and NULL or blank types get no category.
  At(kShiftTimes, R"sql(
    INSERT INTO expenses (id, amount, type, date, deleted_at) VALUES
      (1, 10, 'Rent', '2024-01-01', NULL),
      (2, 11, '  rent  ', '2024-01-02', NULL),
      (3, 12, 'Fuel', '2024-01-03', NULL),
      (4, 13, NULL, '2024-01-04', NULL),
      (5, 14, '   ', '2024-01-05', NULL),
      (6, 15, 'Fuel ', '2024-01-06', '2024-02-01 00:00:00+00:00'),
      (7, 16, ' Utilities', '2024-01-07', NULL);
  )sql");
  Status st = Upgrade(kExpenseCategories);
  ASSERT_TRUE(st.ok()) << st.message();

  EXPECT_EQ(Query("SELECT id, name, priority FROM expense_categories WHERE id > 8 ORDER BY id"),
            (std::vector<std::string>{"9|rent|50", "10|Fuel|50"}));
  EXPECT_EQ(Query("SELECT id, category_id FROM expenses ORDER BY id"),
            (std::vector<std::string>{"1|1", "2|9", "3|10", "4|NULL", "5|NULL", "6|10", "7|2"}));
  // The expenses themselves are untouched.
  EXPECT_EQ(Query("SELECT COUNT(*), SUM(amount), SUM(type = 'Rent') FROM expenses"),
            std::vector<std::string>{"7|91|1"});
}

TEST_F(OldDatabase, SupplierLedgerFilledFromLivePurchasesAndPayments) {
  // Two purchases and two payments qualify. Purchase 2 is deleted and takes its payment 3 with it,
  // payment 2 is itself deleted, and payment 4 names purchase 99, which does not exist.
  At(kExpenseCategories, R"sql(
    INSERT INTO suppliers (id, name, code, email, phone) VALUES (2, 'Acme', 'AC', 'acme@example.com', '123');
    INSERT INTO purchases (id, supplier_id, invoice_reference, invoice_amount, date, created_at, updated_at, deleted_at)
    VALUES
      (1, 2, 'INV-1', 500, '2024-03-01', '2024-03-01 08:00:00+00:00', '2024-03-02 08:00:00+00:00', NULL),
      (2, 2, 'INV-2', 300, '2024-03-05', '2024-03-05 08:00:00+00:00', '2024-03-05 08:00:00+00:00',
         '2024-03-06 08:00:00+00:00'),
      (3, 1, NULL, 70, '2024-03-07', '2024-03-07 08:00:00+00:00', '2024-03-07 08:00:00+00:00', NULL);
    INSERT INTO purchase_payments
      (id, purchase_id, amount, payment_method_name, created_at, updated_at, deleted_at)
    VALUES
      (1, 1, 200, 'cash', '2024-03-10 09:00:00+00:00', '2024-03-11 09:00:00+00:00', NULL),
      (2, 1, 50, 'cash', '2024-03-10 09:00:00+00:00', '2024-03-10 09:00:00+00:00', '2024-03-12 09:00:00+00:00'),
      (3, 2, 100, 'card', '2024-03-10 09:00:00+00:00', '2024-03-10 09:00:00+00:00', NULL),
      (4, 99, 30, 'card', '2024-03-10 09:00:00+00:00', '2024-03-10 09:00:00+00:00', NULL),
      (5, 3, 20, NULL, '2024-03-12 09:00:00+00:00', '2024-03-12 09:00:00+00:00', NULL);
  )sql");
  Status st = Upgrade(kSupplierLedger);
  ASSERT_TRUE(st.ok()) << st.message();

  // Purchases enter first, then payments with the sign turned. A payment takes its supplier and
  // date from its purchase but keeps its own timestamps: payment 1 was created on 2024-03-10 and
  // is dated 2024-03-01. A NULL invoice reference leaves the description ending in a space.
  EXPECT_EQ(Query("SELECT supplier_id, transaction_type, reference_type, reference_id, amount, payment_method, "
                  "description, date, created_at, updated_at, deleted_at FROM supplier_accounts ORDER BY id"),
            (std::vector<std::string>{
                "2|purchase|purchase|1|500|NULL|Backfilled purchase INV-1|2024-03-01|"
                "2024-03-01 08:00:00+00:00|2024-03-02 08:00:00+00:00|NULL",
                "1|purchase|purchase|3|70|NULL|Backfilled purchase |2024-03-07|"
                "2024-03-07 08:00:00+00:00|2024-03-07 08:00:00+00:00|NULL",
                "2|payment|purchase|1|-200|cash|Backfilled payment|2024-03-01|"
                "2024-03-10 09:00:00+00:00|2024-03-11 09:00:00+00:00|NULL",
                "1|payment|purchase|3|-20|NULL|Backfilled payment|2024-03-07|"
                "2024-03-12 09:00:00+00:00|2024-03-12 09:00:00+00:00|NULL",
            }));
  // The signed amounts add up to what is still owed: 500 - 200 = 300 for supplier 2 and 70 - 20 =
  // 50 for supplier 1.
  EXPECT_EQ(Query("SELECT supplier_id, SUM(amount) FROM supplier_accounts GROUP BY supplier_id ORDER BY 1"),
            (std::vector<std::string>{"1|50", "2|300"}));
}

// A purchase that cannot enter the ledger stops the migration as a whole:
// the earlier ledger table and the purchases stay as they were.
TEST_F(OldDatabase, SupplierLedgerRefusesPurchaseWithoutSupplier) {
  // Purchase 1 is valid on its own, so the empty ledger expected below also shows that nothing of
  // it was kept when purchase 2 failed.
  At(kExpenseCategories, R"sql(
    INSERT INTO purchases (id, supplier_id, invoice_amount, date) VALUES (1, 1, 10, '2024-03-01');
    INSERT INTO purchases (id, supplier_id, invoice_amount, date) VALUES (2, NULL, 20, '2024-03-02');
  )sql");
  Status st = Upgrade(kSupplierLedger);
  EXPECT_FALSE(st.ok());
  // The type column belongs to the earlier form of the table; finding it proves that the old table
  // is back in place.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM pragma_table_info('supplier_accounts') WHERE name = 'type'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(Query("SELECT COUNT(*) FROM supplier_accounts"), std::vector<std::string>{"0"});
  EXPECT_EQ(Query("SELECT COUNT(*) FROM purchases"), std::vector<std::string>{"2"});
}

TEST_F(OldDatabase, PermissionSeedsSkipPairsAlreadyPresent) {
  // The table is created by hand ahead of the migration that seeds it. One pair is also in the
  // seed list and the other is not, so both kinds of existing row are covered.
  At(kPhones, R"sql(
    CREATE TABLE permissions (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      resource VARCHAR(255) NOT NULL,
      permission_type VARCHAR(50) NOT NULL,
      created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
      updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
      UNIQUE (resource, permission_type)
    );
    INSERT INTO permissions (resource, permission_type) VALUES ('user', 'delete'), ('report', 'read');
  )sql");
  Status st = Upgrade(kCasbin);
  ASSERT_TRUE(st.ok()) << st.message();
  // The seed list has 38 pairs. 'user' with 'delete' is already there, so 37 are added to the 2
  // existing rows, which gives 39 with that pair still present once.
  EXPECT_EQ(Query("SELECT COUNT(*), SUM(resource = 'user' AND permission_type = 'delete') FROM permissions"),
            std::vector<std::string>{"39|1"});
}

}  // namespace
}  // namespace quelmar
