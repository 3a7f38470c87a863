// The schema that the built-in migrations leave behind: the script set
// itself, the objects, the seed rows, the keys and checks, and the views.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "internal/database/database.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelmar {
namespace {

using testing::BuiltInMigrations;
using testing::kAdminHashMarker;
using testing::kTestAdminHash;
using testing::MigrateDown;
using testing::MigrateUp;
using testing::Rows;
using testing::TempDir;

// Compares the built-in migrations and the database they produce with literal expectations. The
// first test looks only at the script texts; the others use MigratedDatabase, which migrates a
// fresh file to the latest version and holds one connection to it. Reads go mostly through Rows,
// where a failed query yields an error row and so cannot pass for an empty result. The last test
// must let go of that connection before it runs scripts on the same file. Count steps on by the
// length of the part it looks for, so it needs a part that is not empty.
size_t Count(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(MigrationSet, TwelveVersionsWithTheirScripts) {
  struct Expected {
    uint64_t version;
    const char* name;
    const char* down;  // exact text, or nullptr when the script must undo something
  };
  // Listed in ascending version order, because the loop below pairs the entries by index with what
  // BuiltInMigrations returns. A new migration needs an entry here and a higher file count below.
  const Expected expected[] = {
      {1660664445398, "create_initial_structure", ""},
      {1730744921088, "add_phone_number_in_settings", "\n"},
      {1734937387159, "add_casbin_settings", ""},
      {1745072127643, "ware_house", ""},
      {1745072127644, "attendance_system", nullptr},
      {1760600573453, "add_supplier_accounts", nullptr},
      {1765109420641, "add_double_salary_deduction_days", nullptr},
      {1772889372238, "add_company_shift_time", nullptr},
      {1772889372239, "add_expense_categories", nullptr},
      {1782518400000, "supplier_ledger_foundation", nullptr},
      {1782600000000, "add_prevent_overselling_setting", nullptr},
      {1782700000000, "add_logo_image", nullptr},
  };
  // Twelve versions with an up and a down file each make 24. BuiltInMigrations passes over file
  // names that do not fit its pattern, so this count is what notices such a stray file.
  EXPECT_EQ(embed::GetSet("migrations").size(), 24u);
  auto set = BuiltInMigrations();
  // Must stop the test on a mismatch, since the loop uses the same index for both lists.
  ASSERT_EQ(set.size(), std::size(expected));
  for (size_t i = 0; i < set.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(set[i].version, expected[i].version);
    EXPECT_EQ(set[i].name, expected[i].name);
    EXPECT_FALSE(set[i].up.empty());
    if (expected[i].down) {
      EXPECT_EQ(set[i].down, expected[i].down);
    } else {
      // Only the presence of the script is checked here; DownScriptsUndoAndUpScriptsRedo runs it
      // and looks at the effect.
      EXPECT_FALSE(set[i].down.empty());
    }
    // The administrator's password hash comes from the deployment, once.
    EXPECT_EQ(Count(set[i].up, kAdminHashMarker), i == 0 ? 1u : 0u);
    // MigrateDown passes the down scripts on as they are, without replacing the marker, so one
    // found here would reach the database literally.
    EXPECT_EQ(Count(set[i].down, kAdminHashMarker), 0u);
  }
}

// Gives each test its own file at the latest version. The members are destroyed in reverse order,
// so the connection goes before the database it came from, and the directory goes last.
class MigratedDatabase : public ::testing::Test {
 protected:
  // MigrateUp works on plain connections of its own and closes them before the database is opened
  // here. A fatal failure in SetUp keeps the test body from running, so the tests can rely on
  // conn_ being set.
  void SetUp() override {
    Status st = MigrateUp(path_);
    ASSERT_TRUE(st.ok()) << st.message();
    auto db = db::Database::Open(path_);
    ASSERT_TRUE(db.ok()) << db.status().message();
    db_ = std::move(*db);
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    conn_.emplace(std::move(*conn));
  }

  // Valid only while conn_ holds a value, which ends when a test resets it.
  db::Conn& conn() { return conn_->get(); }

  // The ASSERT leaves only this helper: the test is marked as failed, but its following statements
  // still run.
  void Exec(std::string_view sql) {
    Status st = conn().ExecScript(sql);
    ASSERT_TRUE(st.ok()) << sql << ": " << st.message();
  }

  TempDir dir_;
  std::string path_ = dir_.File("quelmar.db");
  std::unique_ptr<db::Database> db_;
  // Optional so that it can be filled after construction and emptied early by the test that runs
  // the down scripts.
  std::optional<db::PooledConn> conn_;
};

// The filter drops SQLite's own objects, such as the automatic indexes behind UNIQUE and PRIMARY
// KEY. There is no filter on the type, so an unexpected trigger would show up as well.
constexpr const char* kObjectsSql =
    "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name";

// The lists must match exactly, so an extra object fails the test just as an absent one does. A
// migration that adds, renames or drops a table, view or index has to change the list too.
TEST_F(MigratedDatabase, HoldsEveryTableViewAndIndex) {
  std::vector<std::string> expected = {
      // table name, then each index as "index|name|table"
      "table|attendance_daily_summary|attendance_daily_summary",
      "table|attendance_devices|attendance_devices",
      "table|attendance_events|attendance_events",
      "table|attendance_sessions|attendance_sessions",
      "table|casbin_rule|casbin_rule",
      "table|customer_accounts|customer_accounts",
      "table|customers|customers",
      "table|expense_categories|expense_categories",
      "table|expenses|expenses",
      "table|holidays|holidays",
      "table|inventory_adjustment_items|inventory_adjustment_items",
      "table|inventory_adjustments|inventory_adjustments",
      "table|option_values|option_values",
      "table|options|options",
      "table|payment_methods|payment_methods",
      "table|permissions|permissions",
      "table|product_options|product_options",
      "table|products|products",
      "table|purchase_items|purchase_items",
      "table|purchase_payments|purchase_payments",
      "table|purchases|purchases",
      "table|sales_order_items|sales_order_items",
      "table|sales_order_payments|sales_order_payments",
      "table|sales_orders|sales_orders",
      "table|sales_return_items|sales_return_items",
      "table|sales_returns|sales_returns",
      "table|settings|settings",
      "table|supplier_accounts|supplier_accounts",
      "table|suppliers|suppliers",
      "table|tasks|tasks",
      "table|user_settings|user_settings",
      "table|users|users",
      "table|warehouse_inventories|warehouse_inventories",
      "table|warehouse_stock_movements|warehouse_stock_movements",
      "table|warehouses|warehouses",
      "view|active_attendance_sessions|active_attendance_sessions",
      "view|attendance_monthly_summary|attendance_monthly_summary",
      "view|customer_balances|customer_balances",
      "view|product_valuation_view|product_valuation_view",
      "index|idx_attendance_daily_summary_user_date|attendance_daily_summary",
      "index|idx_attendance_daily_summary_user_id|attendance_daily_summary",
      "index|idx_attendance_daily_summary_work_date|attendance_daily_summary",
      "index|idx_attendance_devices_active|attendance_devices",
      "index|idx_attendance_devices_last_sync|attendance_devices",
      "index|idx_attendance_devices_type|attendance_devices",
      "index|idx_attendance_sessions_auto_logout|attendance_sessions",
      "index|idx_attendance_sessions_status|attendance_sessions",
      "index|idx_attendance_sessions_user_date|attendance_sessions",
      "index|uniq_attendance_entry|attendance_sessions",
      "index|idx_expenses_category|expenses",
      "index|idx_inventory_adjustment_items_product|inventory_adjustment_items",
      "index|idx_inventory_adjustments_user|inventory_adjustments",
      "index|idx_inventory_adjustments_warehouse|inventory_adjustments",
      "index|payment_methods_priority_index|payment_methods",
      "index|products_name_index|products",
      "index|purchase_items_product_id_index|purchase_items",
      "index|purchase_items_purchase_id_index|purchase_items",
      "index|purchase_payments_purchase_id_index|purchase_payments",
      "index|idx_invoice_reference_unique|purchases",
      "index|purchases_supplier_id_index|purchases",
      "index|purchases_user_id_index|purchases",
      "index|sales_order_items_cost_price_idx|sales_order_items",
      "index|sales_order_items_order_id_index|sales_order_items",
      "index|sales_order_items_product_id_index|sales_order_items",
      "index|sales_order_payments_order_id_index|sales_order_payments",
      "index|sales_orders_customer_id_index|sales_orders",
      "index|sales_return_items_cost_price_idx|sales_return_items",
      "index|idx_supplier_accounts_reference|supplier_accounts",
      "index|idx_supplier_accounts_supplier|supplier_accounts",
      "index|idx_task_queue_locked|tasks",
      "index|idx_task_queue_reference|tasks",
      "index|idx_task_queue_status|tasks",
      "index|idx_task_unique|tasks",
      "index|idx_user_settings_attendance_machine_user_id|user_settings",
      "index|idx_warehouse_inventory_product|warehouse_inventories",
      "index|idx_warehouse_inventory_unique|warehouse_inventories",
      "index|idx_warehouse_inventory_warehouse|warehouse_inventories",
      "index|idx_stock_movement_unique|warehouse_stock_movements",
      "index|idx_warehouse_stock_movements_product|warehouse_stock_movements",
      "index|idx_warehouse_stock_movements_type|warehouse_stock_movements",
      "index|idx_warehouse_stock_movements_warehouse|warehouse_stock_movements",
      "index|idx_warehouse_name_unique|warehouses",
      "index|idx_warehouses_is_active|warehouses",
      "index|idx_warehouses_priority|warehouses",
  };
  // Both sides are sorted as whole joined strings, so the list above can stay grouped by table,
  // and the order in which the query returns its rows has no effect.
  std::sort(expected.begin(), expected.end());
  auto actual = Rows(conn(), kObjectsSql);
  std::sort(actual.begin(), actual.end());
  EXPECT_EQ(actual, expected);
}

// Checks the rows a new installation starts with, including their ids.
TEST_F(MigratedDatabase, SeedRows) {
  std::vector<std::string> permissions;
  // The order of resources and types fixes the expected ids, which count up from 1: product takes
  // 1 to 4, order starts at 5, summary has 33, settings 34 and user 35 to 38.
  for (const char* resource : {"product", "order", "returns", "customer_accounts", "customer", "supplier", "purchase",
                               "expense", "summary", "settings", "user"}) {
    std::string r = resource;
    bool read_only = r == "summary" || r == "settings";
    for (const char* type : {"read", "create", "update", "delete"}) {
      permissions.push_back(std::to_string(permissions.size() + 1) + "|" + r + "|" + type);
      // Leaves the loop after the first type, so "read" must stay first in the list.
      if (read_only) break;
    }
  }
  // Checks the list built here, not the database: nine resources with four types and two with one
  // give 9 * 4 + 2 = 38.
  ASSERT_EQ(permissions.size(), 38u);

  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  // Values that vary or have more than one text form are tested inside the SQL. Timestamps are
  // only checked for NULL, e-mail addresses only for an @, and the zero amounts are compared as
  // numbers, so 0 and 0.0 both pass. The user row must hold kTestAdminHash, which shows that the
  // marker was replaced on its way into the table. The last query expects empty tables, the
  // supplier ledger among them, as a new file has no purchases to carry over.
  const Case cases[] = {
      {"SELECT id, business_name, address, tax_number, logo, currency, price_include_tax, "
       "shop_opening_balance = 0, phone_1, phone_2, timezone, vat_percentage = 0, bill_note, "
       "company_shift_start_time, company_shift_end_time, prevent_overselling, logo_image, "
       "created_at IS NOT NULL AND updated_at IS NOT NULL FROM settings",
       {"1|My Shop|Shop Address|123456789|NULL|Rs|0|1|NULL|NULL|Asia/Karachi|1|NULL|09:00|18:00|0|NULL|1"}},
      {"SELECT id, name, phone, address, email LIKE '%@%' FROM customers", {"1|Walk In Customer|999999|no-address|1"}},
      {"SELECT id, name, code, phone, address, email LIKE '%@%' FROM suppliers",
       {"1|Stock In Hand|S-I-H|00000|no-address|1"}},
      {"SELECT id, name, active, priority, is_cash FROM payment_methods ORDER BY id",
       {"1|cash|1|0|0", "2|card|1|0|0", "3|cheque|1|0|0", "4|bank transfer|1|0|0"}},
      {"SELECT id, username, password, full_name, created_at, updated_at FROM users",
       {"1|admin|" + std::string(kTestAdminHash) + "|Admin User|NULL|NULL"}},
      {"SELECT id, resource, permission_type FROM permissions ORDER BY id", permissions},
      {"SELECT id, name, active, priority, deleted_at FROM expense_categories ORDER BY id",
       {"1|Rent|1|1|NULL", "2|Utilities|1|2|NULL", "3|Salaries|1|3|NULL", "4|Transport|1|4|NULL",
        "5|Maintenance|1|5|NULL", "6|Marketing|1|6|NULL", "7|Office Supplies|1|7|NULL", "8|Miscellaneous|1|99|NULL"}},
      {"SELECT (SELECT COUNT(*) FROM warehouses), (SELECT COUNT(*) FROM casbin_rule), "
       "(SELECT COUNT(*) FROM supplier_accounts), (SELECT COUNT(*) FROM tasks), (SELECT COUNT(*) FROM user_settings)",
       {"0|0|0|0|0"}},
  };
  for (const auto& c : cases) {
    // The query text is printed on failure, as it is the only name a case has.
    EXPECT_EQ(Rows(conn(), c.sql), c.rows) << c.sql;
  }
}

// Each case inserts its setup rows, runs one more statement and compares the SQLite code of the
// result. The cases that expect success matter as much as the others, because they show where a
// key must not reach.
TEST_F(MigratedDatabase, KeysAndChecks) {
  constexpr int kOk = 0;
  // These are extended result codes. The plain SQLITE_CONSTRAINT is the same for both kinds, so
  // with it a CHECK failure could pass for a duplicate key.
  constexpr int kUnique = SQLITE_CONSTRAINT_UNIQUE;
  constexpr int kCheck = SQLITE_CONSTRAINT_CHECK;
  // The cases differ only in status and deleted_at. A second task for the same reference is
  // refused while a live one is pending or processing; a completed or deleted one does not block
  // it.
  const char* task = "INSERT INTO tasks (task_type, reference_id, reference_type, status, deleted_at) ";
  // The twins carry quantities 2 and 3 and still collide, so the quantity is no part of the key.
  const char* move = "INSERT INTO warehouse_stock_movements (warehouse_id, product_id, quantity, movement_type, "
                     "reference_id, deleted_at) ";
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    std::string stmt;
    int code;
  };
  // The quotes belong to the string, so it can be put straight into a VALUES list. Both rows of a
  // deleted pair get this same stamp, so a key that includes deleted_at sees two equal values.
  const std::string del = "'2024-01-01 00:00:00+00:00'";
  // Two SQL rules explain several of the accepted rows. A UNIQUE index treats NULLs as different
  // from each other, so two users without a machine number can coexist. A CHECK fails only when
  // its condition is false, so an order with a NULL status passes while 'open' does not. The user
  // name cases have no setup because they run against the seeded 'admin', and 'Admin' is accepted
  // since the key is case-sensitive.
  const Case cases[] = {
      {"pending task twin", {task + std::string("VALUES ('stock', 1, 'order', 'pending', NULL)")},
       task + std::string("VALUES ('stock', 1, 'order', 'pending', NULL)"), kUnique},
      {"processing task twin", {task + std::string("VALUES ('stock', 1, 'order', 'processing', NULL)")},
       task + std::string("VALUES ('stock', 1, 'order', 'processing', NULL)"), kUnique},
      {"pending task beside a completed one", {task + std::string("VALUES ('stock', 1, 'order', 'completed', NULL)")},
       task + std::string("VALUES ('stock', 1, 'order', 'pending', NULL)"), kOk},
      {"completed task twins", {task + std::string("VALUES ('stock', 1, 'order', 'completed', NULL)")},
       task + std::string("VALUES ('stock', 1, 'order', 'completed', NULL)"), kOk},
      {"pending task beside a deleted pending one", {task + std::string("VALUES ('stock', 1, 'order', 'pending', ") + del + ")"},
       task + std::string("VALUES ('stock', 1, 'order', 'pending', NULL)"), kOk},
      {"live movement twin", {move + std::string("VALUES (1, 1, 2, 'sale', 7, NULL)")},
       move + std::string("VALUES (1, 1, 3, 'sale', 7, NULL)"), kUnique},
      {"movement beside a deleted twin", {move + std::string("VALUES (1, 1, 2, 'sale', 7, ") + del + ")"},
       move + std::string("VALUES (1, 1, 3, 'sale', 7, NULL)"), kOk},
      {"movements without reference", {move + std::string("VALUES (1, 1, 2, 'adjustment', NULL, NULL)")},
       move + std::string("VALUES (1, 1, 2, 'adjustment', NULL, NULL)"), kOk},
      {"unknown movement type", {}, move + std::string("VALUES (1, 1, 2, 'gift', 1, NULL)"), kCheck},
      {"live warehouse twins", {"INSERT INTO warehouses (name, location) VALUES ('Main', 'a')"},
       "INSERT INTO warehouses (name, location) VALUES ('Main', 'b')", kOk},
      {"deleted warehouse twins", {"INSERT INTO warehouses (name, location, deleted_at) VALUES ('Main', 'a', " + del + ")"},
       "INSERT INTO warehouses (name, location, deleted_at) VALUES ('Main', 'b', " + del + ")", kUnique},
      {"live stock row twins", {"INSERT INTO warehouse_inventories (warehouse_id, product_id) VALUES (1, 1)"},
       "INSERT INTO warehouse_inventories (warehouse_id, product_id) VALUES (1, 1)", kOk},
      {"deleted stock row twins",
       {"INSERT INTO warehouse_inventories (warehouse_id, product_id, deleted_at) VALUES (1, 1, " + del + ")"},
       "INSERT INTO warehouse_inventories (warehouse_id, product_id, deleted_at) VALUES (1, 1, " + del + ")", kUnique},
      {"live invoice reference twins", {"INSERT INTO purchases (invoice_reference, date) VALUES ('INV', '2024-01-01')"},
       "INSERT INTO purchases (invoice_reference, date) VALUES ('INV', '2024-01-02')", kOk},
      {"deleted invoice reference twins",
       {"INSERT INTO purchases (invoice_reference, date, deleted_at) VALUES ('INV', '2024-01-01', " + del + ")"},
       "INSERT INTO purchases (invoice_reference, date, deleted_at) VALUES ('INV', '2024-01-02', " + del + ")",
       kUnique},
      {"users without machine number", {"INSERT INTO user_settings (user_id) VALUES (1)"},
       "INSERT INTO user_settings (user_id) VALUES (2)", kOk},
      {"machine number twice", {"INSERT INTO user_settings (user_id, attendance_machine_user_id) VALUES (1, 5)"},
       "INSERT INTO user_settings (user_id, attendance_machine_user_id) VALUES (2, 5)", kUnique},
      {"user settings twice", {"INSERT INTO user_settings (user_id) VALUES (1)"},
       "INSERT INTO user_settings (user_id) VALUES (1)", kUnique},
      {"user name in another case", {}, "INSERT INTO users (username, password) VALUES ('Admin', 'x')", kOk},
      {"user name taken", {}, "INSERT INTO users (username, password) VALUES ('admin', 'x')", kUnique},
      {"policy row twice", {"INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) VALUES ('p', 'u', 'o', 'r', '', '', '')"},
       "INSERT INTO casbin_rule (ptype, v0, v1, v2, v3, v4, v5) VALUES ('p', 'u', 'o', 'r', '', '', '')", kUnique},
      {"holiday twice", {"INSERT INTO holidays (date) VALUES ('2024-01-01')"},
       "INSERT INTO holidays (date, name) VALUES ('2024-01-01', 'x')", kUnique},
      {"device address twice", {"INSERT INTO attendance_devices (name, ip_address) VALUES ('a', '10.0.0.1')"},
       "INSERT INTO attendance_devices (name, ip_address) VALUES ('b', '10.0.0.1')", kUnique},
      {"event twice", {"INSERT INTO attendance_events (user_id, event_time) VALUES (1, '2024-01-01 09:00:00')"},
       "INSERT INTO attendance_events (user_id, event_time, source) VALUES (1, '2024-01-01 09:00:00', 'manual')",
       kUnique},
      {"daily summary twice",
       {"INSERT INTO attendance_daily_summary (user_id, username, full_name, work_date) VALUES (1, 'a', 'A', '2024-01-01')"},
       "INSERT INTO attendance_daily_summary (user_id, username, full_name, work_date) VALUES (1, 'a', 'A', '2024-01-01')",
       kUnique},
      {"unknown order status", {}, "INSERT INTO sales_orders (status, date) VALUES ('open', '2024-01-01')", kCheck},
      {"order without status", {}, "INSERT INTO sales_orders (status, date) VALUES (NULL, '2024-01-01')", kOk},
      {"unknown payment status", {}, "INSERT INTO sales_orders (payment_status, date) VALUES ('partial', '2024-01-01')",
       kCheck},
      {"unknown customer ledger type", {},
       "INSERT INTO customer_accounts (customer_id, amount, type, date) VALUES (1, 5, 'debit', '2024-01-01')", kCheck},
      {"unknown supplier ledger type", {},
       "INSERT INTO supplier_accounts (supplier_id, transaction_type, amount) VALUES (1, 'credit', 5)", kCheck},
      {"unknown purchase type", {}, "INSERT INTO purchases (type, date) VALUES ('gift', '2024-01-01')", kCheck},
      {"unknown session status", {},
       "INSERT INTO attendance_sessions (user_id, work_date, entry_time, status) VALUES (1, '2024-01-01', 'x', 'late')",
       kCheck},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The transaction keeps the cases apart. Many of them insert the same key, such as the 'stock'
    // task for order 1, and would collide with rows left by an earlier case.
    Exec("BEGIN");
    for (const auto& s : c.setup) Exec(s);
    // Not run through Exec, because for many cases an error is the expected result.
    Status st = conn().ExecScript(c.stmt);
    EXPECT_EQ(db::SqlCode(st), c.code) << st.message();
    // By default a constraint error in SQLite undoes only the failing statement and leaves the
    // transaction open, so this also works after a refused insert.
    Exec("ROLLBACK");
  }
}

TEST_F(MigratedDatabase, ProductValuation) {
  // Product 1 has two cost lines, of which the later one, 80, applies, and stock of 3 + 2 = 5 in
  // two warehouses. Product 2 has neither a purchase nor stock. Product 4, one of its stock rows
  // and the only cost line of product 5 carry a deletion stamp, and the expected rows below still
  // include them: product 4 has a quantity of 4 + 1 = 5 and product 5 a cost of 0.125.
  Exec(R"sql(
    INSERT INTO products (id, name, base_price, deleted_at) VALUES
      (1, 'stocked', 100, NULL),
      (2, 'untouched', 50, NULL),
      (3, 'no price', NULL, NULL),
      (4, 'deleted', 40, '2024-05-01 00:00:00+00:00'),
      (5, 'fractions', 1, NULL);
    INSERT INTO purchase_items (id, purchase_id, product_id, qty, unit_cost_price, created_at, deleted_at) VALUES
      (1, 1, 1, 1, 70, '2024-01-01 10:00:00+00:00', NULL),
      (2, 1, 1, 1, 80, '2024-02-01 10:00:00+00:00', NULL),
      (3, 1, 3, 1, 10, '2024-01-01 10:00:00+00:00', NULL),
      (4, 1, 4, 1, 30, '2024-03-01 10:00:00+00:00', NULL),
      (5, 1, 4, 1, 33, '2024-03-01 10:00:00+00:00', NULL),
      (6, 1, 5, 1, 0.125, '2024-01-01 10:00:00+00:00', '2024-04-01 00:00:00+00:00');
    INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity, deleted_at) VALUES
      (1, 1, 3, NULL), (2, 1, 2, NULL),
      (1, 3, 1, NULL),
      (1, 4, 4, '2024-05-01 00:00:00+00:00'), (2, 4, 1, NULL),
      (1, 5, 3, NULL);
  )sql");
  struct Expected {
    int64_t id;
    double cost, retail, qty, cost_value, retail_value, profit, margin;
    // Optional because the view can return NULL here, which is a different answer from the 0
    // expected for product 2.
    std::optional<double> markup;
  };
  // The margin is profit over price and the markup is profit over cost: for product 1, 20 / 100 =
  // 20% and 20 / 80 = 25%. Money is rounded after the subtraction. Product 5 has a cost value of 3
  // * 0.125 = 0.375, shown as 0.38, and a profit of 3 - 0.375 = 2.625, shown as 2.63; subtracting
  // the rounded cost would give 2.62. These values are exact in binary, so they are true halves.
  const Expected expected[] = {
      {1, 80, 100, 5, 400, 500, 100, 20, 25},
      {2, 0, 50, 0, 0, 0, 0, 100, 0},
      {3, 10, 0, 1, 10, 0, -10, 0, std::nullopt},  // a cost without a base price has no markup
      {4, 33, 40, 5, 165, 200, 35, 17.5, 21.21},    // the latest of equal stamps: the line written last
      {5, 0.125, 1, 3, 0.38, 3, 2.63, 87.5, 700},   // halves round away from zero
  };
  std::vector<Expected> actual;
  // Read as numbers instead of through Rows, so the comparison does not depend on how a value is
  // written as text.
  Status st = conn().Query(
      "SELECT id, cost_price, retail_price, total_qty, total_cost_value, total_retail_value, potential_profit, "
      "profit_margin_percentage, markup_percentage FROM product_valuation_view ORDER BY id",
      {}, [&](const db::Row& r) {
        // The values fill the struct by position, so the SELECT list and the members of Expected
        // must keep the same order.
        actual.push_back({r.Int(0), r.Double(1), r.Double(2), r.Double(3), r.Double(4), r.Double(5), r.Double(6),
                          r.Double(7), r.OptDouble(8)});
        return Status::OK();
      });
  ASSERT_TRUE(st.ok()) << st.message();
  // Must stop the test on a mismatch, since the loop reads both lists with one index.
  ASSERT_EQ(actual.size(), std::size(expected));
  for (size_t i = 0; i < actual.size(); ++i) {
    const auto& a = actual[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(a.id, e.id);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, enough for binary rounding but far
    // less than a cent.
    EXPECT_DOUBLE_EQ(a.cost, e.cost);
    EXPECT_DOUBLE_EQ(a.retail, e.retail);
    EXPECT_DOUBLE_EQ(a.qty, e.qty);
    EXPECT_DOUBLE_EQ(a.cost_value, e.cost_value);
    EXPECT_DOUBLE_EQ(a.retail_value, e.retail_value);
    EXPECT_DOUBLE_EQ(a.profit, e.profit);
    EXPECT_DOUBLE_EQ(a.margin, e.margin);
    // Fatal on purpose: the dereference of a.markup below is valid only if both sides hold a
    // value.
    ASSERT_EQ(a.markup.has_value(), e.markup.has_value());
    if (e.markup) {
      EXPECT_DOUBLE_EQ(*a.markup, *e.markup);
    }
  }
}

// Fills the base tables by hand and reads the three views as text, so the way a number is written,
// 0 or 0.0, is part of the expectation.
TEST_F(MigratedDatabase, CustomerBalancesAndAttendanceViews) {
  // The rows for customer 2 are chosen so that the credit sum, 50, equals the received sum with
  // its sign turned. Session 3 belongs to user 99, who does not exist.
  Exec(R"sql(
    INSERT INTO customer_accounts (customer_id, amount, type, date) VALUES
      (1, 100, 'credit', '2024-01-01'), (1, 30, 'credit', '2024-01-02'), (1, 50, 'received', '2024-01-03'),
      (2, 50, 'credit', '2024-01-01'), (2, -50, 'received', '2024-01-02'),
      (3, 20, 'received', '2024-01-01');
    INSERT INTO attendance_daily_summary
      (user_id, username, full_name, work_date, total_sessions, total_worked_hours, total_overtime_hours, total_daily_pay)
    VALUES
      (1, 'admin', 'Admin User', '2024-01-01', 1, 6, 0, 100),
      (1, 'admin', 'Admin User', '2024-01-02', 1, 0, 0, -20),
      (1, 'admin', 'Admin User', '2024-02-01', 0, 0, 0, 0);
    INSERT INTO attendance_sessions (user_id, work_date, entry_time, exit_time, status) VALUES
      (1, '2024-01-01', '2024-01-01 09:00:00', NULL, 'active'),
      (1, '2024-01-02', '2024-01-02 09:00:00', '2024-01-02 17:00:00', 'completed'),
      (99, '2024-01-01', '2024-01-01 09:00:00', NULL, 'active');
  )sql");
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  // A balance is credits minus receipts: 100 + 30 - 50 = 80 for customer 1, 50 - (-50) = 100 for
  // customer 2, and 0 - 20 = -20 for customer 3, who has no credits. In January a day with
  // positive pay counts as earned and one with negative pay as a deduction, so 100 - 20 = 80, and
  // 80 / 6 hours = 13.33 per hour. February has no hours and gets 0 per hour, yet its one row
  // counts as a working day. The finished session and the one of the unknown user are left out of
  // the last view.
  const Case cases[] = {
      // Equal partial sums on both sides count twice, not once.
      {"SELECT customer_id, balance FROM customer_balances ORDER BY customer_id", {"1|80", "2|100", "3|-20"}},
      {"SELECT user_id, month_year, total_sessions, total_worked_hours, total_earned, total_deductions, "
       "total_monthly_pay, per_hour_pay, working_days FROM attendance_monthly_summary ORDER BY month_year",
       {"1|2024-01|2|6.0|100.0|20.0|80.0|13.33|2", "1|2024-02|0|0.0|0.0|0.0|0.0|0|1"}},
      {"SELECT id, user_id, username, full_name, work_date, status FROM active_attendance_sessions",
       {"1|1|admin|Admin User|2024-01-01|active"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rows(conn(), c.sql), c.rows) << c.sql;
  }
}

// The down scripts undo migrations 5 to 12; applying those again gives the
// same schema as a file migrated straight through.
TEST_F(MigratedDatabase, DownScriptsUndoAndUpScriptsRedo) {
  // The sql column is part of the comparison, so a rebuilt table must match in its stored
  // definition and not just in its name. Root page numbers are left out, because they may change
  // when tables are dropped and created again.
  auto before = Rows(conn(), "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  // The connection is given back before its database is closed, and both are gone before the
  // scripts open the file on connections of their own. From here on conn() must not be called.
  conn_.reset();
  db_.reset();

  // Starting from the first version runs all twelve down scripts, newest first, so each one finds
  // the schema that its own up script left.
  Status st = MigrateDown(path_, BuiltInMigrations().front().version);
  ASSERT_TRUE(st.ok()) << st.message();
  {
    // The inner scope closes this database again before the up scripts run.
    auto db = db::Database::Open(path_);
    ASSERT_TRUE(db.ok());
    auto conn = (*db)->Acquire();
    ASSERT_TRUE(conn.ok());
    // A sample of tables and a view that the undone migrations had added; none may remain.
    EXPECT_EQ(Rows(conn->get(), "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('user_settings', "
                                "'supplier_accounts', 'expense_categories', 'product_valuation_view')"),
              std::vector<std::string>{"0"});
    // Columns added to an existing table have to be looked up separately, since the settings table
    // itself stays.
    EXPECT_EQ(Rows(conn->get(), "SELECT COUNT(*) FROM pragma_table_info('settings') WHERE name IN "
                                "('company_shift_start_time', 'prevent_overselling', 'logo_image')"),
              std::vector<std::string>{"0"});
  }

  // The last argument is the fourth version, ware_house, as an exclusive lower bound. The objects
  // of the first four migrations are still in the file, so their up scripts must not run again.
  // Being non-zero, it also skips the journal mode step meant for a new file.
  st = MigrateUp(path_, testing::kLatestVersion, 1745072127643);
  ASSERT_TRUE(st.ok()) << st.message();
  auto db = db::Database::Open(path_);
  ASSERT_TRUE(db.ok());
  auto conn = (*db)->Acquire();
  ASSERT_TRUE(conn.ok());
  // Must be the same query as the one that filled before, with the same columns and order, or the
  // two lists cannot be compared.
  EXPECT_EQ(Rows(conn->get(), "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"), before);
}

}  // namespace
}  // namespace quelmar
