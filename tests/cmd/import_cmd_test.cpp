// `quelmar import product` and `quelmar import purchase` run as an operator
// runs them: the real executable in a folder with its config.yml and a
// database made by the real migrations, checked by what it prints, its exit
// status and the rows it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/server_process.h"

namespace quelmar::testing {
namespace {

using ::testing::StartsWith;

// Output is compared byte for byte, so the doubled blanks around "test" belong to the expected
// text. The word itself is the APP_ENV value that Run passes.
constexpr char kPreamble[] = "aws accessKeyID or secretAccessKey is not set\nApp is running in  test  environment\n";
// The path is relative because the command runs inside the test's own folder.
constexpr char kConnecting[] = "connecting to database at path shop.sqlite3\n";

constexpr char kProductHeader[] = "Name,Selling Price,Barcode,Sku Code\n";
// The first five columns are required. Shipping and Invoice may be left off, as the test with a
// file of five columns shows.
constexpr char kPurchaseHeader[] = "Name,Unit Cost Price,Barcode,Qty,Supplier ID - Code,Shipping,Invoice\n";

// Import writes a file and hands over to Run, which starts the executable in the folder and
// returns its output and status. Exec and Query open the database file on their own connections,
// so they prepare and read rows without going through the program under test.
class ImportCommand : public ::testing::Test {
 protected:
  // The configuration must be in the folder before the first command runs there. The port matters
  // once a test starts the server.
  void SetUp() override { folder_.WriteConfig(FreePort()); }

  // Writes `csv` as import.csv and runs `quelmar import <what> -f import.csv`.
  ProcessResult Import(const std::string& what, const std::string& csv) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the command starts. Binary mode keeps the bytes as given, the byte-order mark
    // included.
    std::ofstream(folder_.dir().File("import.csv"), std::ios::binary) << csv;
    return Run({"import", what, "-f", "import.csv"});
  }
  ProcessResult Run(const std::vector<std::string>& args) {
    std::map<std::string, std::string> env = {{"APP_ENV", "test"}};
    // Passed on just when it is set for the tests themselves; getenv returns null otherwise, and a
    // string must not be built from that.
    if (const char* check = std::getenv("QUELMAR_DB_NESTING_CHECK")) env["QUELMAR_DB_NESTING_CHECK"] = check;
    return RunQuelmar(folder_.dir().path().string(), args, env);
  }

  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    // A failed assertion leaves this helper, not the test that called it; the test is marked as
    // failed and carries on.
    ASSERT_EQ(sqlite3_open(folder_.db_path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // The rows of `sql`, each "a|b|c".
  std::vector<std::string> Query(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(folder_.db_path().c_str(), &db);
    // Waits up to five seconds for a lock instead of failing at once, which would look like a
    // result without rows.
    sqlite3_busy_timeout(db, 5000);  // a running server may hold the file for a moment
    std::vector<std::string> rows;
    // SQLite calls the function once per row, and returning 0 tells it to go on. A NULL column
    // arrives as a null pointer and is written as the word NULL, so the values 1 and NULL become
    // "1|NULL".
    sqlite3_exec(
        db, sql.c_str(),
        [](void* p, int n, char** values, char**) {
          std::string row;
          for (int i = 0; i < n; ++i) row += std::string(i ? "|" : "") + (values[i] ? values[i] : "NULL");
          static_cast<std::vector<std::string>*>(p)->push_back(row);
          return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
  }
  // Rows in every table an import writes.
  std::string Counts() {
    // Gives one text such as "2 0 0 0 0", so a single comparison before and after a run covers
    // five tables. Taking element 0 relies on the query returning its row.
    return Query("SELECT (SELECT COUNT(*) FROM products) || ' ' || (SELECT COUNT(*) FROM purchases) || ' ' ||"
                 " (SELECT COUNT(*) FROM purchase_items) || ' ' || (SELECT COUNT(*) FROM supplier_accounts) || ' ' ||"
                 " (SELECT COUNT(*) FROM tasks)")[0];
  }

  ServerProcess folder_;  // the folder and its database; started only when a test asks
};

// The message of the fatal log line that is all of `err`, or `err` itself
// when it is no such line.
std::string FatalMessage(const std::string& err) {
  // The message part excludes line breaks and the whole text must match, so a second line on
  // standard error makes the match fail. The caller then compares the full text, and the failure
  // shows everything that was printed.
  static const std::regex kLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n$)");
  std::smatch m;
  return std::regex_match(err, m, kLine) ? m[1].str() : err;
}

// What makes a file unusable as a whole: the fatal line, exit status 1,
// nothing written.
TEST_F(ImportCommand, FilesThatCannotBeUsedStopWithTheirFatalLine) {
  // The connects flag tells two stages apart. Text that is no valid CSV stops the run before the
  // database is opened, so no connection line appears; a wrong heading is found after connecting.
  struct Case {
    const char* what;
    const char* command;
    std::string csv;
    bool connects;  // the connection line comes before the fatal one
    std::string fatal;
  } cases[] = {
      {"a header with Price", "product", "Name,Price,Barcode,Sku Code\n", true,
       "Second column of csv should be Selling Price"},
      {"a header of two columns", "product", "Name,Selling Price\nTea,1\n", true,
       "Third column of csv should be Barcode"},
      {"a fourth header wrong", "product", "Name,Selling Price,Barcode,SKU\n", true,
       "Fourth column of csv should be Sku Code"},
      {"a byte-order mark before the header", "product", "\xEF\xBB\xBFName,Selling Price,Barcode,Sku Code\n", true,
       "First column of csv should be Name"},
      {"a record of five fields after a four-field header", "product",
       std::string(kProductHeader) + "Tea,1,B1,S1\nMilk,2,B2,S2,extra\n", false,
       "Unable to parse file as CSV for import.csvrecord on line 3: wrong number of fields"},
      {"a bare quote", "product", std::string(kProductHeader) + "Te\"a,1,B1,S1\n", false,
       "Unable to parse file as CSV for import.csvparse error on line 2, column 3: bare \" in non-quoted-field"},
      {"a purchase header without Qty", "purchase", "Name,Unit Cost Price,Barcode,Quantity,Supplier ID - Code\n", true,
       "Fourth column of csv should be Qty"},
      {"a purchase header without the supplier", "purchase", "Name,Unit Cost Price,Barcode,Qty,Supplier\n", true,
       "Fifth column of csv should be Supplier ID - Code"},
      {"a purchase header with Selling Price", "purchase", "Name,Selling Price,Barcode,Qty,Supplier ID - Code\n",
       true, "Second column of csv should be Unit Cost Price"},
  };
  // One count serves the whole loop, because none of these files may write a row.
  const std::string before = Counts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = Import(c.command, c.csv);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, std::string(kPreamble) + (c.connects ? kConnecting : ""));
    EXPECT_EQ(FatalMessage(run.err), c.fatal);
  }
  EXPECT_EQ(Counts(), before);
}

TEST_F(ImportCommand, TheFileFlagAndTheFile) {
  for (const char* what : {"product", "purchase"}) {
    SCOPED_TRACE(what);
    auto run = Run({"import", what});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith("Error: --file is required\n"));
    // The fatal line comes last, after the usage error. The search starts at the second to last
    // character to skip the final line break: in "a\nb\n" it starts at position 2, finds the break
    // at 1 and yields "b\n". With a single line nothing is found, and npos + 1 wraps to 0, which
    // keeps the whole text.
    EXPECT_EQ(FatalMessage(run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1)), "--file is required");

    run = Run({"import", what, "--file", "missing.csv"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kPreamble);  // read before the database is opened
    EXPECT_EQ(FatalMessage(run.err), "Unable to read input file missing.csvopen missing.csv: No such file or directory");
  }
  // Asking for help is a success, unlike leaving out the flag, and its text goes to standard
  // output.
  auto run = Run({"import", "product", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, ::testing::HasSubstr(
                           "imports a product csv file and create products without quantity\n"
                           "Usage: quelmar import product [--file or -f] name of product csv file that needs to be "
                           "imported\n"));
  EXPECT_THAT(run.out, ::testing::HasSubstr("path of file that needs to be imported"));
}

TEST_F(ImportCommand, ProductRowsUpdateByExactCodeOrCreate) {
  // SKU A10 is stored ahead of A1 so that a lookup by prefix or pattern would pick the cup for the
  // row that means the plate.
  Exec("INSERT INTO products (id, name, base_price, barcode, sku_code, allow_fractional_sale) VALUES"
       " (1, 'Old Tea', 10, '111', 'T-1', 1), (2, 'Cup', 3, '222', 'A10', 0), (3, 'Plate', 4, '333', 'A1', 0);");
  // Seven rows with three outcomes: the first, fourth and last update products 1, 3 and 2; the
  // third and fifth create; the second and sixth are skipped for their price. That gives the 2
  // added and 3 updated in the last line of output.
  auto run = Import("product", std::string(kProductHeader) +
                                   "Tea,15,111,T-1\n"    // barcode and SKU of product 1
                                   "Milk, 12.50,444,\n"  // a blank before the price
                                   "Milk,12.50,444,\n"   // a new barcode
                                   "Saucer,7,,A1\n"      // SKU A1, never A10
                                   ",9,,\n"              // neither code: both made up
                                   "Bowl,abc,555,\n"     // no number
                                   "\"Jug, large\",0,,A10\n");  // a price of 0 keeps the stored one
  EXPECT_EQ(run.status, 0) << run.err;
  // A skipped row is printed with one blank between its cells. The price " 12.50" brings its own,
  // hence two blanks after Milk, and the empty SKU leaves one before the bracket.
  EXPECT_EQ(run.out, std::string(kPreamble) + kConnecting +
                         "unable to parse price for product [Milk  12.50 444 ] \n"
                         "unable to parse price for product [Bowl abc 555 ] \n"
                         "Import completed with total added:  2  and total update:  3\n");
  EXPECT_EQ(run.err, "");
  // An update changes what the file carries and leaves the rest: product 1 keeps its fractional
  // sale flag, and product 2 takes the new name but keeps its price of 3.
  EXPECT_EQ(Query("SELECT id, name, base_price, barcode, sku_code, allow_fractional_sale FROM products"
                  " WHERE id <= 3 ORDER BY id"),
            (std::vector<std::string>{"1|Tea|15|111|T-1|1", "2|Jug, large|3|222|A10|0", "3|Saucer|7|333|A1|0"}));
  // Created without stock.
  auto added = Query("SELECT name, base_price, barcode, sku_code,"
                     " (SELECT COUNT(*) FROM warehouse_inventories WHERE product_id = products.id)"
                     " FROM products WHERE id > 3 ORDER BY id");
  // Asserted because the next lines index both rows, and a missing one would read past the end.
  ASSERT_EQ(added.size(), 2u);
  // The made-up SKU has ten characters from an alphabet without I, O, 0 and 1. The price 12.50
  // reads back as 12.5 because it is stored as a number.
  EXPECT_THAT(added[0], ::testing::MatchesRegex("Milk\\|12\\.5\\|444\\|SKU-[A-HJ-NP-Z2-9]{10}\\|0"));
  // An empty name is accepted, so the row starts with the separator. The made-up barcode has 13
  // digits: 200 and ten more.
  EXPECT_THAT(added[1], ::testing::MatchesRegex("\\|9\\|200[0-9]{10}\\|SKU-[A-HJ-NP-Z2-9]{10}\\|0"));

  // A file with only its header, its cells trimmed before the check.
  run = Import("product", " Name , Selling Price,Barcode,Sku Code \n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(kPreamble) + kConnecting + "Import completed with total added:  0  and total update:  0\n");
}

TEST_F(ImportCommand, AFailingProductLookupSkipsTheRowAndCreatesNoDuplicate) {
  // Renaming the options table makes the product lookup itself fail. Were that taken for "not
  // found", the row would create a second product with barcode 111.
  Exec("INSERT INTO products (id, name, base_price, barcode, sku_code) VALUES (1, 'Tea', 10, '111', 'T-1');"
       "ALTER TABLE product_options RENAME TO product_options_away;");
  auto run = Import("product", std::string(kProductHeader) + "Tea,15,111,T-1\n");
  // A row that fails is reported on standard output and skipped; the run as a whole still ends
  // with success.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, ::testing::MatchesRegex(std::string(".*") +
                                               "Unable to find product \\[Tea 15 111 T-1\\], failed with error, "
                                               "fail to find product with params .* \n"
                                               "Import completed with total added:  0  and total update:  0\n"));
  EXPECT_EQ(Query("SELECT id, name, base_price FROM products"), (std::vector<std::string>{"1|Tea|10"}));
}

class PurchaseImport : public ImportCommand {
 protected:
  // The base set-up writes the configuration first. Supplier 9 has the phone 0555, which contains
  // a 5, so a loose search for "5" would meet it as well as the supplier whose id is 5.
  void SetUp() override {
    ImportCommand::SetUp();
    Exec("INSERT INTO suppliers (id, name, code, email, phone, address) VALUES"
         " (5, 'Five', 'S-01', 'f@x.pk', '0300', ''), (6, 'Two', 'S-02', 't@x.pk', '0301', ''),"
         " (9, 'Newer', 'N-9', 'n@x.pk', '0555', '');"
         "INSERT INTO products (id, name, barcode, sku_code) VALUES (7, 'Tea', '111', 'T'), (8, 'Milk', '222', 'M');");
  }
};

TEST_F(PurchaseImport, RowsSuppliersAndTheirMessages) {
  // In the first case "S-01" and " s-01 " count as one supplier, and shipping 4.5 and INV-7 come
  // from the first row, not 99 and X from the second. Shipping that is no number becomes 0, as the
  // second case shows, while a bad cost or quantity drops its row.
  struct Case {
    const char* what;
    std::string rows;  // after the header
    int status;
    std::string out;    // after the preamble and the connection line
    std::string fatal;  // the fatal line's message, or ""
    // supplier|user|type|invoice reference|invoice|shipping|status of the new purchase
    std::string purchase;
    // Empty by default, since the cases that end in a fatal line leave no purchase to hold items.
    std::vector<std::string> items = {};  // product|qty|cost|warehouse
  } cases[] = {
      {"one supplier in two cases; an unknown barcode left out",
       "Tea,10.5,111,3,S-01,4.5,INV-7\nGone,1, 999,1, s-01 ,99,X\nMilk,2,222,1.5,S-01,,\n", 0,
       "Product not found for barcode  999\n", "", "5|0|purchase|INV-7|0|4.5|completed",
       {"7|3.0|10.5|1", "8|1.5|2|1"}},
      {"by id while a newer supplier's phone holds it", "Tea,1,111,1,5,x,\n", 0, "", "",
       "5|0|purchase||0|0|completed", {"7|1.0|1|1"}},
      {"a cost and a quantity that are no numbers", "Tea,abc,111,1,S-01,1,R\nMilk,2,222,two,S-01,1,R\nTea,3,111,1,S-01,1,R\n",
       0, "unable to parse cost price for row [Tea abc 111 1 S-01 1 R] \nunable to parse qty for row [Milk 2 222 two S-01 1 R] \n",
       "", "5|0|purchase|R|0|1|completed", {"7|1.0|3|1"}},
      {"two suppliers", "Tea,1,111,1,S-01,,\nMilk,1,222,1,S-02,,\n", 1, "", "More than one supplier in csv file", ""},
      {"only the header", "", 1, "", "Supplier not found with code or id:  <nil>", ""},
      {"an unknown supplier", "Tea,1,111,1,ZZ,,\n", 1, "", "Supplier not found with code or id: zz <nil>", ""},
      {"a blank supplier", "Tea,1,111,1, ,,\n", 1, "", "Supplier not found with code or id:  <nil>", ""},
      {"no item left", "Gone,1,999,1,S-01,,\n", 1, "Product not found for barcode 999\n",
       "No item to import, purchase not created", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read again for each case, because the successful ones leave a purchase behind in the same
    // database.
    const std::string before = Counts();
    // COALESCE covers the first case, where the table is empty and MAX gives NULL: last is then 0
    // and the new purchase is expected as 1.
    const std::string last = Query("SELECT COALESCE(MAX(id), 0) FROM purchases")[0];
    auto run = Import("purchase", kPurchaseHeader + c.rows);
    EXPECT_EQ(run.status, c.status) << run.err;
    // An empty message stands for success. From there the id links the printed line to the
    // purchase, its items and its task.
    if (c.fatal.empty()) {
      const std::string id = std::to_string(std::stoll(last) + 1);
      EXPECT_EQ(run.out, std::string(kPreamble) + kConnecting + c.out +
                             "Import completed, purchase created with id:  " + id + "\n");
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(Query("SELECT supplier_id, user_id, type, invoice_reference, invoice_amount, shipping_cost, status"
                      " FROM purchases WHERE id = " + id),
                (std::vector<std::string>{c.purchase}));
      // The texts follow how SQLite renders the stored values: a real 3 reads "3.0", an integer 2
      // reads "2". Ordering by id keeps the items in the order they were inserted.
      EXPECT_EQ(Query("SELECT product_id, qty, unit_cost_price, warehouse_id FROM purchase_items WHERE purchase_id = " +
                      id + " ORDER BY id"),
                c.items);
      // An invoice of 0 books nothing; the stock task waits for a server.
      EXPECT_EQ(Query("SELECT COUNT(*) FROM supplier_accounts WHERE reference_id = " + id),
                (std::vector<std::string>{"0"}));
      // The command records the stock movement as a task and ends without carrying it out, so the
      // status is still pending.
      EXPECT_EQ(Query("SELECT task_type, status FROM tasks WHERE reference_type = 'purchase_order' AND reference_id = " +
                      id),
                (std::vector<std::string>{"stock_movement|pending"}));
    } else {
      EXPECT_EQ(run.out, std::string(kPreamble) + kConnecting + c.out);
      EXPECT_EQ(FatalMessage(run.err), c.fatal);
      // A refused file leaves no trace: neither a purchase without items nor a task without a
      // purchase.
      EXPECT_EQ(Counts(), before);
    }
  }
}

TEST_F(PurchaseImport, AFileOfFiveColumnsHasNoShippingOrReference) {
  // The supplier is named by its code here, and N-9 leads to id 9. The absent reference reads back
  // as an empty text, which puts the two bars side by side in "9||0".
  auto run = Import("purchase", "Name,Unit Cost Price,Barcode,Qty,Supplier ID - Code\nTea,2,111,4,N-9\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Query("SELECT supplier_id, invoice_reference, shipping_cost FROM purchases"),
            (std::vector<std::string>{"9||0"}));
}

TEST_F(PurchaseImport, AServerStartedLaterMovesTheStockIntoWarehouseOne) {
  // Imported items are booked to warehouse 1, so it is created before the run for the stock to
  // have somewhere to go.
  Exec("INSERT INTO warehouses (id, name, location, priority) VALUES (1, 'Main', 'Shop', 1);");
  auto run = Import("purchase", std::string(kPurchaseHeader) + "Tea,10,111,3,S-01,,\nMilk,2,222,2,S-01,,\n");
  ASSERT_EQ(run.status, 0) << run.err;
  // Still pending after the import has ended, which shows that the movement seen later is the
  // server's work.
  EXPECT_EQ(Query("SELECT status FROM tasks"), (std::vector<std::string>{"pending"}));

  // The server starts in the same folder and so opens the same database file, where the waiting
  // task is found.
  folder_.Start();
  // Wait for the workers (they poll every second); no bound on how fast.
  for (int i = 0; i < 600 && Query("SELECT status FROM tasks") != std::vector<std::string>{"completed"}; ++i) {
    // Up to 600 pauses of 100 ms add up to about a minute of waiting. If the task is still not
    // done, the loop ends and the next check reports it instead of hanging.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(Query("SELECT status FROM tasks"), (std::vector<std::string>{"completed"}));
  // The quantities are those of the file, 3 and 2. Ordering by product makes the comparison
  // independent of the order in which the rows were written.
  EXPECT_EQ(Query("SELECT warehouse_id, product_id, quantity FROM warehouse_inventories ORDER BY product_id"),
            (std::vector<std::string>{"1|7|3", "1|8|2"}));
}

}  // namespace
}  // namespace quelmar::testing
