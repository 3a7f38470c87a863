// The product CSV download and upload behind a real listener, with the
// permission wrapper, on a fresh database with the real schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/product/csv_format.h"
#include "internal/product/csv_transport.h"
#include "internal/product/csv_upload_file.h"
#include "internal/options/handlers.h"
#include "internal/product/handlers.h"
#include "tests/support/temp_dir.h"
#include "tests/user/access_server.h"

namespace quelmar::product {
namespace {

using quelmar::testing::AccessServer;
using quelmar::testing::HttpResponse;

// Sends product CSV files through a running server and checks both the exact answers and the rows
// left in the database. The fixture starts a server per test with the options and product domains,
// an admin, and a clerk who may only read. Tests put rows in with SQL, call the download or upload
// route, and often compare the stored catalogue before and after. The last tests go without a
// server and call the reader of a spooled body, the upload decoder and the code-cell functions
// directly.
constexpr char kServerError[] = R"({"message":"something went wrong while processing request","status_code":500})";
constexpr char kHeader[] =
    "ID,Name,Base Price,Cost Price,Quantity,SKU Code,Barcode,Allow Fractional Sale,Main Unit,Sub Unit,"
    "Sub Unit Quantity,Warehouse Quantities\n";
// Inside a body each delimiter has two more dashes in front of this text. It must not occur in the
// uploaded content, or the part would end there.
constexpr char kBoundary[] = "----quelmar-test-boundary";

// The message goes into the JSON as it is, so it fits only texts that need no escaping.
std::string ClientError(const std::string& message) {
  return R"({"message":[")" + message + R"("],"status_code":400})";
}

// A multipart body with one file part.
std::string FilePart(const std::string& content, const std::string& filename = "products.csv",
                     const std::string& type = "text/csv", const std::string& field = "file") {
  std::string body = std::string("--") + kBoundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename + "\"\r\n";
  // An empty type leaves the whole header out, for the case of a client that sends none.
  if (!type.empty()) body += "Content-Type: " + type + "\r\n";
  // The line end before the closing delimiter belongs to the delimiter, so the file's content ends
  // with its own last byte.
  body += "\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
  return body;
}

class ProductCsvTest : public ::testing::Test {
 protected:
  ProductCsvTest()
      : server_([](httpkit::Router& router, AccessServer& s) {
          // Added first because the product domain is built with this domain's validator. Only the
          // product routes are mounted.
          auto& options = s.Add(std::make_unique<options::Domain>(s.deps()));
          s.Add(std::make_unique<Domain>(s.deps(), options.Validator())).Mount(router);
        }) {
    // Read without write: enough for the download, not for the upload.
    EXPECT_TRUE(server_.permissions().AddPermission("clerk", "product", "read").ok());
  }

  // The query is appended as written, so the caller supplies the question mark and any escapes.
  HttpResponse Download(const std::string& query = "", bool admin = true) const {
    httpkit::Headers headers =
        admin ? server_.AdminHeaders() : httpkit::Headers{{"Authorization", server_.BearerFor(7, "clerk")}};
    return server_.client().Get("/product/download" + query, headers);
  }
  // Takes the headers by value, since the content type with its boundary is added to them. Empty
  // headers make a request without a token.
  HttpResponse UploadBody(const std::string& body, httpkit::Headers headers) const {
    headers.emplace("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
    return server_.client().Post("/product/upload", body, headers);
  }
  HttpResponse Upload(const std::string& csv) const { return UploadBody(FilePart(csv), server_.AdminHeaders()); }

  // Goes through Insert, so it returns the new row's id, or 0 with a failed check.
  int64_t Exec(const std::string& sql) {
    auto conn = server_.db().Acquire();
    EXPECT_TRUE(conn.ok());
    auto id = (*conn)->Insert(sql);
    EXPECT_TRUE(id.ok()) << id.status().message();
    return id.ok() ? *id : 0;
  }
  // Every stored column a user edits, and the option rows, one line each.
  // An empty unit reads as NULL or as an empty text alike.
  std::vector<std::string> Catalogue() {
    // A missing sub unit quantity and a stored 0 read alike, because both download as 0.000 and
    // cannot be told apart on the way back. Stock and purchase costs are not part of this picture.
    std::vector<std::string> rows = server_.Query(
        "SELECT id, name, sku_code, barcode, base_price, allow_fractional_sale, COALESCE(si_unit, ''),"
        " COALESCE(box_unit, ''), COALESCE(box_qty, 0.0), deleted_at FROM products ORDER BY id");
    for (auto& row : server_.Query("SELECT id, product_id, option_id, option_value_id, addon_price, qty"
                                   " FROM product_options ORDER BY id")) {
      // The prefix keeps an option row from being taken for a product row when two lists are
      // compared.
      rows.push_back("option " + row);
    }
    return rows;
  }
  // A plain substring search over the log lines; which line holds the text does not matter.
  bool Logged(const std::string& text) {
    for (const auto& line : server_.LogLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  AccessServer server_;
};

// Products with every kind of cell: names that need quoting, codes with
// quotes, options, stock in two warehouses and a purchase cost.
void SeedCatalogue(ProductCsvTest& t, const std::function<int64_t(const std::string&)>& exec) {
  // Must run on an empty database: the later statements refer to the products, option and
  // warehouses by the ids 1 and 2 that the first inserts get.
  exec("INSERT INTO products (name, sku_code, barcode, base_price, allow_fractional_sale, si_unit, box_qty,"
       " box_unit) VALUES ('Tea, \"Gold\"', 'SKU-7', NULL, 12.5, 1, 'g', 12, 'box')");
  exec("INSERT INTO products (name, sku_code, barcode, base_price, si_unit, box_qty, box_unit)"
       " VALUES ('Rice', 'R\"1', '0042', 3, 'kg', 0, '')");
  exec("INSERT INTO options (name) VALUES ('Size')");
  exec("INSERT INTO option_values (option_id, option_value) VALUES (1, 'Large')");
  exec("INSERT INTO product_options (product_id, option_id, option_value_id, addon_price, qty)"
       " VALUES (1, 1, 1, 2.5, 0)");
  exec("INSERT INTO warehouses (name, location) VALUES ('Main', 'here')");
  exec("INSERT INTO warehouses (name, location) VALUES ('Shop', 'there')");
  // 12 here and 3.5 in the second warehouse make up the 15.500 in the Quantity column of the
  // download, which lists each warehouse in the last cell as well.
  exec("INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (1, 1, 12)");
  exec("INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (2, 1, 3.5)");
  exec("INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price, created_at)"
       " VALUES (1, 1, 5, 8.25, '2025-01-01 00:00:00')");
  (void)t;
}

TEST_F(ProductCsvTest, DownloadWritesTheLayoutWithFormulaCodesAndQuoting) {
  SeedCatalogue(*this, [this](const std::string& sql) { return Exec(sql); });
  // The leading space makes the writer quote the cell, so that a reader does not lose it.
  Exec("INSERT INTO products (name, base_price) VALUES (' Lead', 1)");
  // A deleted product must not appear in the download.
  Exec("INSERT INTO products (name, base_price, deleted_at) VALUES ('Gone', 1, '2025-01-01 00:00:00')");

  // Asks for ascending ids, because the default order is newest first.
  HttpResponse r = Download("?sort[order_by]=id&sort[direction]=asc");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "text/csv");
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=products_report.csv");
  // A code passes through two layers of quoting. R"1 first becomes the formula text ="R""1", and
  // the CSV writer then doubles each quote again and puts the cell in quotes. The formula form
  // makes a spreadsheet show 0042 with its zeros. A missing code stays an empty cell, and numbers
  // have three decimals.
  EXPECT_EQ(r.body, std::string(kHeader) +
                        "1,\"Tea, \"\"Gold\"\"\",12.500,8.250,15.500,\"=\"\"SKU-7\"\"\",,true,g,box,12.000,"
                        "Main: 12.000; Shop: 3.500\n"
                        "2,Rice,3.000,0.000,0.000,\"=\"\"R\"\"\"\"1\"\"\",\"=\"\"0042\"\"\",false,kg,,0.000,\n"
                        "3,\" Lead\",1.000,0.000,0.000,,,false,,,0.000,\n");
}

TEST_F(ProductCsvTest, DownloadFiltersAndItsQueryKeys) {
  SeedCatalogue(*this, [this](const std::string& sql) { return Exec(sql); });
  struct Case {
    std::string query;
    int status;
    // Only the start of the body is compared, which is enough to see which product comes first.
    std::string body_start;
  };
  // The list's paging and format keys have no effect here, not even a page limit that is not a
  // number. An empty id filter is no filter, but one that is not a number is refused. An unknown
  // sort column falls back to the default order: Rice, the newer product, is first although
  // ascending was asked for.
  const std::vector<Case> cases = {
      {"?filter[name]=nothing", 200, kHeader},  // no match: the header alone
      {"?filter[id]=2&format=xlsx&page[limit]=abc&other=1", 200, std::string(kHeader) + "2,Rice,"},
      {"?filter[id]=", 200, std::string(kHeader) + "2,Rice,"},  // newest first by default
      {"?filter[search]=SKU-7", 200, std::string(kHeader) + "1,"},
      {"?filter[id]=abc", 400, ClientError("id abc is not valid")},
      {"?sort[order_by]=name;DROP%20TABLE%20products&sort[direction]=ASC", 200, std::string(kHeader) + "2,Rice,"},
  };
  for (const Case& c : cases) {
    HttpResponse r = Download(c.query);
    EXPECT_EQ(r.status, c.status) << c.query << "\n" << r.body;
    EXPECT_EQ(r.body.substr(0, c.body_start.size()), c.body_start) << c.query;
  }
  // The loop compares only a start; this makes sure that nothing follows the header when no
  // product matches.
  EXPECT_EQ(Download("?filter[name]=nothing").body, kHeader);
}

TEST_F(ProductCsvTest, RoutesAreGuarded) {
  // A valid row, so a refusal can come only from the access checks, and a request let through by
  // mistake would leave a product behind.
  std::string file = FilePart(std::string(kHeader) + ",Tea,1,,,,,,,,,\n");
  // A clerk who may read downloads but may not upload.
  EXPECT_EQ(Download("", /*admin=*/false).status, 200);
  httpkit::Headers clerk = {{"Authorization", server_.BearerFor(7, "clerk")}};
  HttpResponse refused = UploadBody(file, clerk);
  // A known user without the permission gets 401 too, the same as a forged token.
  EXPECT_EQ(refused.status, 401) << refused.body;
  // Without a token any 4xx answer will do; the exact status is not fixed here.
  EXPECT_EQ(server_.client().Get("/product/download").status / 100, 4);
  EXPECT_EQ(UploadBody(file, {}).status / 100, 4);
  EXPECT_EQ(UploadBody(file, {{"Authorization", "Bearer forged"}}).status, 401);
  // Checked after the three refused uploads: none of them may have stored the Tea row.
  EXPECT_TRUE(server_.Query("SELECT id FROM products").empty());
  // A bad request answers 400 before any token check.
  EXPECT_EQ(server_.client().Get("/product/download?filter[id]=x").status, 400);
  // The fixed paths belong to their own routes, not to /product/{id}.
  EXPECT_EQ(server_.client().Put("/product/download", "{}", server_.AdminHeaders()).status, 405);
  EXPECT_EQ(server_.client().Get("/product/upload", server_.AdminHeaders()).status, 405);
}

TEST_F(ProductCsvTest, UploadDecoderRefusals) {
  struct Case {
    std::string name;
    std::string body;
    std::string content_type;
    int status;
    // Left empty for accepted uploads, whose body is then not compared.
    std::string answer;
  };
  const std::string csv = std::string(kHeader) + ",Tea,1,,,,,,,,,\n";
  const std::string multipart = std::string("multipart/form-data; boundary=") + kBoundary;
  // Either the part's type or its file name is enough. text/csv lets list.txt through, while for
  // another type or none the name must end in lower-case .csv with something before it:
  // products.CSV and a bare .csv are both refused.
  const std::vector<Case> cases = {
      {"not multipart", csv, "text/csv", 400, ClientError("failed to parse multipart form")},
      {"broken form", "--" + std::string(kBoundary) + "\r\nnonsense", multipart, 400,
       ClientError("failed to parse multipart form")},
      {"no file field", FilePart(csv, "products.csv", "text/csv", "document"), multipart, 400,
       ClientError("failed to get uploaded file")},
      {"upper-case extension", FilePart(csv, "products.CSV", "application/octet-stream"), multipart, 400,
       ClientError("only CSV files are allowed")},
      {"short name", FilePart(csv, ".csv", "application/octet-stream"), multipart, 400,
       ClientError("only CSV files are allowed")},
      {"csv name", FilePart(csv, "products.csv", "application/octet-stream"), multipart, 200, ""},
      {"csv type", FilePart(csv, "list.txt", "text/csv"), multipart, 200, ""},
      {"no type", FilePart(csv, "a.csv", ""), multipart, 200, ""},
  };
  for (const Case& c : cases) {
    httpkit::Headers headers = server_.AdminHeaders();
    headers.emplace("Content-Type", c.content_type);
    HttpResponse r = server_.client().Post("/product/upload", c.body, headers);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer) << c.name;
    }
  }
  // One product for each of the three accepted cases, so the refused ones stored nothing. The
  // equal names do not clash.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM products"), std::vector<std::string>{"3"});
}

// The whole file is checked before the first row is stored. A fault in the file itself therefore
// refuses all of it, unlike a row the database refuses, which is only reported while the others go
// in.
TEST_F(ProductCsvTest, AFaultAnywhereInTheFileWritesNothing) {
  Exec("INSERT INTO products (name, sku_code, barcode, base_price) VALUES ('Kept', 'K', '1', 5)");
  const std::vector<std::string> before = Catalogue();
  const std::string good = ",New one,1,,,,,,,,,\n1,Renamed,9,,,,,,,,,\n";
  struct Case {
    std::string file;
    std::string logged;  // in the err line of the log
  };
  const std::vector<Case> cases = {
      {"", "failed to parse CSV file: failed to read CSV header: EOF"},
      {"\n\n", "failed to parse CSV file: failed to read CSV header: EOF"},
      {"ID,Name,Base Price,Cost Price,Quantity,SKU Code,Barcode,Allow Fractional Sale\n,Tea,1,,,,,\n",
       "invalid CSV format: expected at least 9 columns, got 8"},
      {kHeader + good + ",Short,1\n", "failed to read CSV row: record on line 4: wrong number of fields"},
      {kHeader + good + ",Te\"a,1,,,,,,,,,\n",
       "failed to read CSV row: parse error on line 4, column 4: bare"},
      {kHeader + good + ",\"Tea,1,,,,,,,,,\n", "extraneous or missing"},
      {kHeader + good + ",Third,abc,,,,,,,,,\n", "failed to parse CSV file: invalid base price: abc"},
      {kHeader + good + "x1,Tea,1,,,,,,,,,\n", "invalid ID: x1"},
      {kHeader + good + "5,  ,1,,,,,,,,,\n", "name is required"},
      {kHeader + good + ",Tea,1,,,,,yes,,,,\n", "invalid allow fractional sale: yes"},
      {kHeader + good + ",Tea,1,,,,,,,,abc,\n", "invalid sub unit quantity: abc"},
      {kHeader + good + ",Tea,nan,,,,,,,,,\n", "invalid base price: nan"},
  };
  for (const Case& c : cases) {
    HttpResponse r = Upload(c.file);
    EXPECT_EQ(r.status, 500) << c.logged << "\n" << r.body;
    // The client gets the same general answer for each fault; the reason is found only in the log.
    EXPECT_EQ(r.body, kServerError);
    EXPECT_TRUE(Logged(c.logged)) << c.logged;
    // Compared after each case, so the first file that writes anything is the one named.
    EXPECT_EQ(Catalogue(), before) << c.logged;
  }
}

TEST_F(ProductCsvTest, UploadCreatesAndUpdatesRowByRowAndReportsRefusedRows) {
  // Starts with a price, a set flag and codes, so that the update shows which of them an empty
  // cell keeps and which it clears.
  Exec("INSERT INTO products (name, sku_code, barcode, base_price, allow_fractional_sale, si_unit)"
       " VALUES ('Tea', 'SKU-T', '2001', 100, 1, 'g')");
  Exec("INSERT INTO products (name, sku_code, barcode, base_price) VALUES ('Salt', 'SKU-S', '2002', 4)");
  // Rows, after the header: an update keeping the price (empty cell) and
  // clearing the flag (empty cell), an update of a missing product, a
  // creation with invented codes, a creation whose codes are both taken, and
  // a creation with formula-text codes and a CR LF line end.
  HttpResponse r = Upload(std::string(kHeader) +
                          "1,Green tea,,,,,,,,,,\n"
                          "999,Ghost,1,,,,,,,,,\n"
                          "\n"
                          ",Pepper,2.5,,,,,TRUE,g,jar,6,\n"
                          "0,Copy,1,,,SKU-S,2002,,,,,\n"
                          "-4,Chili,3,,,\"=\"\"C-\"\"\"\"1\"\"\",\"=\"\"0077\"\"\",f,,,,\r\n");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  // Rows are numbered with the header as row 1, and the blank line is not counted: Green tea is 2,
  // Ghost 3, Pepper 4 and Copy 5. Ids 0 and -4 mean a new product just as an empty id does, so
  // Pepper and Chili make two created.
  EXPECT_EQ(r.body,
            R"({"created":2,"updated":1,"errors":["Row 3 (Update): product not found with id 999, product not found",)"
            R"("Row 5 (Create): product already exists: UNIQUE constraint failed: products.barcode product already exist"]})"
            "\n");
  // Empty price and code cells keep the stored values, 100 and SKU-T, but an empty flag cell is
  // read as false.
  EXPECT_EQ(server_.Query("SELECT name, base_price, allow_fractional_sale, sku_code FROM products WHERE id = 1"),
            std::vector<std::string>{"Green tea|100|0|SKU-T"});
  auto pepper = server_.Query(
      "SELECT name, base_price, allow_fractional_sale, si_unit, box_unit, box_qty, length(sku_code),"
      " substr(barcode, 1, 3), length(barcode) FROM products WHERE name = 'Pepper'");
  // Codes left empty on creation are invented: a SKU code of 14 characters and a barcode of 13
  // that starts with 200.
  EXPECT_EQ(pepper, std::vector<std::string>{"Pepper|2.5|1|g|jar|6.0|14|200|13"});
  // The formula text is taken off again: ="C-""1" is stored as C-"1, and 0077 keeps its zeros.
  EXPECT_EQ(server_.Query("SELECT sku_code, barcode FROM products WHERE name = 'Chili'"),
            std::vector<std::string>{"C-\"1|0077"});
  // Two products from the start and two created; the refused rows left nothing and did not undo
  // their neighbours.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM products"), std::vector<std::string>{"4"});

  // Every row going through answers an empty list, not null.
  r = Upload(std::string(kHeader) + ",Cumin,1,,,,,,,,,\n");
  EXPECT_EQ(r.body, "{\"created\":1,\"updated\":0,\"errors\":[]}\n");
  // A header without rows is a valid file that does nothing.
  r = Upload(kHeader);
  EXPECT_EQ(r.body, "{\"created\":0,\"updated\":0,\"errors\":[]}\n");
}

TEST_F(ProductCsvTest, ADownloadedFileUploadsBackUnchanged) {
  SeedCatalogue(*this, [this](const std::string& sql) { return Exec(sql); });
  // A SKU code of two blanks is not the same as no code and must come back as blanks.
  Exec("INSERT INTO products (name, sku_code, barcode, base_price, box_qty) VALUES ('Mug', '  ', NULL, 0, 1.5)");
  // The SKU code already looks like the formula form. The download wraps it once more and the
  // upload takes off one layer, so the stored text stays as it was.
  Exec("INSERT INTO products (name, sku_code, barcode, base_price, allow_fractional_sale)"
       " VALUES ('Line\nbreak', '=\"odd\"', '\\.', 7.125, 1)");
  const std::vector<std::string> before = Catalogue();

  HttpResponse file = Download();
  ASSERT_EQ(file.status, 200);
  HttpResponse r = Upload(file.body);
  ASSERT_EQ(r.status, 200) << r.body;
  // Two seeded products and two added here. Their ids are in the file, so each row is an update.
  EXPECT_EQ(r.body, "{\"created\":0,\"updated\":4,\"errors\":[]}\n");
  EXPECT_EQ(Catalogue(), before);
  // Downloading again gives the same bytes, which also covers the cost and stock columns that
  // Catalogue does not read.
  EXPECT_EQ(Download().body, file.body);
}

TEST_F(ProductCsvTest, NamesThatLookLikeFormulasDownloadAsTextAndUploadBackUnchanged) {
  // A spreadsheet may run a cell that starts with =, +, - or @ as a formula. The download puts an
  // apostrophe before such text, and the upload has to take exactly one off.
  Exec("INSERT INTO products (name, base_price, si_unit, box_unit) VALUES ('=HYPERLINK(\"x\")', 1, '+kg', '@box')");
  Exec("INSERT INTO products (name, base_price) VALUES ('-10% tea', 2)");
  // The SQL escape stores '=kept, a name with its own apostrophe. It must get a second one in the
  // download, or the upload would strip the one that belongs to the name.
  Exec("INSERT INTO products (name, base_price) VALUES ('''=kept', 3)");
  // The negative price is a number, not text, so it is written as -4.000 without an apostrophe.
  Exec("INSERT INTO products (name, base_price) VALUES ('Plain', -4)");
  // A warehouse name opens the last cell, so that cell needs the same protection as a product's
  // name.
  Exec("INSERT INTO warehouses (name, location) VALUES ('=W', 'here')");
  Exec("INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity) VALUES (1, 1, 2)");
  const std::vector<std::string> before = Catalogue();
  HttpResponse file = Download("?sort[order_by]=id&sort[direction]=asc");
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(file.body, std::string(kHeader) +
                           "1,\"'=HYPERLINK(\"\"x\"\")\",1.000,0.000,2.000,,,false,'+kg,'@box,0.000,'=W: 2.000\n"
                           "2,'-10% tea,2.000,0.000,0.000,,,false,,,0.000,\n"
                           "3,''=kept,3.000,0.000,0.000,,,false,,,0.000,\n"
                           "4,Plain,-4.000,0.000,0.000,,,false,,,0.000,\n");
  HttpResponse r = Upload(file.body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"created\":0,\"updated\":4,\"errors\":[]}\n");
  EXPECT_EQ(Catalogue(), before);
}

// CSV readers often turn a CR LF inside quotes into a single LF. Here that would change the stored
// name on upload, so the pair, a lone LF and a lone CR must each survive.
TEST_F(ProductCsvTest, LineEndsInANameUploadBackUnchanged) {
  Exec("INSERT INTO products (name, base_price) VALUES ('Windows' || char(13, 10) || 'line', 1)");
  Exec("INSERT INTO products (name, base_price) VALUES ('Unix' || char(10) || 'line', 2)");
  Exec("INSERT INTO products (name, base_price) VALUES ('Lone' || char(13) || 'return', 3)");
  const std::vector<std::string> before = Catalogue();
  HttpResponse file = Download();
  ASSERT_EQ(file.status, 200);
  HttpResponse r = Upload(file.body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"created\":0,\"updated\":3,\"errors\":[]}\n");
  EXPECT_EQ(Catalogue(), before);
  // Names the bytes in SQL: the product must still hold both the CR and the LF.
  EXPECT_EQ(server_.Query("SELECT COUNT(*) FROM products WHERE name = 'Windows' || char(13, 10) || 'line'"),
            std::vector<std::string>{"1"});
}

TEST_F(ProductCsvTest, ALargeUploadIsSpooledAndLeavesNoFileBehind) {
  // A directory of its own, so that anything found in it afterwards was left by the upload.
  quelmar::testing::TempDir tmp;
  // The server runs in the test's own process, so the variable must be set before the upload for
  // the temporary file to land here.
  ASSERT_EQ(setenv("TMPDIR", tmp.path().c_str(), 1), 0);
  // The ignored last column carries the bulk; the file's rows are read one
  // at a time from the spooled body, across the pieces it is read in.
  std::string csv = std::string(kHeader);
  // Forty rows with 100 KiB each make about 4 MB.
  for (int i = 0; i < 40; ++i) csv += ",Bulk " + std::to_string(i) + ",1,,,,,,,,," + std::string(100 * 1024, 'x') + "\n";
  // A short row after the large ones shows that reading goes on to the very end of the file.
  csv += ",Small,2,,,,,,,,,\n";
  HttpResponse r = Upload(csv);
  // Reset before the next ASSERT, which on failure would leave the test with the variable still
  // pointing at a removed directory.
  unsetenv("TMPDIR");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"created\":41,\"updated\":0,\"errors\":[]}\n");
  // Ids follow the order of the file: first row 1, last large row 40, the short one 41.
  EXPECT_EQ(server_.Query("SELECT name FROM products WHERE id IN (1, 40, 41) ORDER BY id"),
            (std::vector<std::string>{"Bulk 0", "Bulk 39", "Small"}));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "no temporary file is left";
}

TEST(UploadedFileTest, ReadsItsRangeOfASpooledBody) {
  auto body = platform::TempFile::Create();
  ASSERT_TRUE(body.ok()) << body.status().message();
  std::string rows = "ID,Name\n1,Tea\n2,\"Milk\nfresh\"\n";
  ASSERT_TRUE((*body)->Append("--boundary\r\n\r\n" + rows + "\r\n--boundary--").ok());
  // The range starts at 14 because --boundary has 10 characters and the two line ends after it 4.
  // Its length stops before the closing delimiter, which would otherwise be read as a further row.
  auto file = UploadedFile::InFile(*body, 14, rows.size());
  // A second pass gives the same rows only if each Read starts again at the beginning of the range
  // and not where the last one stopped.
  for (int pass = 0; pass < 2; ++pass) {  // read anew each time
    std::vector<std::string> names;
    Status st = file->Read([&](csv::Reader& reader) -> Status {
      csv::Record record;
      for (;;) {
        Status read = reader.Read(record);
        // The end of the rows arrives as a status of its own and has to be told apart from real
        // errors, which are passed on.
        if (read.Is(csv::kEndOfFile)) return Status::OK();
        if (!read.ok()) return read;
        // The reader treats the header like any other record, so Name comes first in the result.
        names.push_back(record.fields[1]);
      }
    });
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "Tea", "Milk\nfresh"}));
  }
}

TEST(UploadDecoderTest, ABodyOverTheCapIsRefusedWithAClearMessage) {
  httpkit::Request request;
  request.headers.emplace("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
  request.body = FilePart("ID,Name\n");
  // Padding the valid form to one byte over the limit leaves its size as the reason for the
  // refusal. The decoder is called directly, so no such body has to be sent.
  request.body.resize(kMaxUploadBodyBytes + 1, 'x');
  auto decoded = UploadProductRequestDecoder(request);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.status().client_messages(),
            std::vector<std::string>{"request body too large: the upload is limited to 256 MiB"});
}

TEST(ProductCsvFormatTest, FormulaTextBothWays) {
  struct Case {
    std::string code, cell;
  };
  // A quote inside a code is doubled and the whole put between =" and a closing quote, so a"b
  // becomes ="a""b" and a lone quote becomes =""""; an empty code stays empty instead of becoming
  // ="".
  for (const Case& c : std::vector<Case>{{"", ""}, {"SKU-7", "=\"SKU-7\""}, {"a\"b", "=\"a\"\"b\""},
                                         {"\"", "=\"\"\"\""}}) {
    EXPECT_EQ(excelSafeText(c.code), c.cell);
    // Unwrapping must undo the wrapping exactly, or codes would change with each download and
    // upload.
    EXPECT_EQ(unwrapExcelText(c.cell), c.code);
  }
  // Not the formula form: unchanged.
  for (std::string text : {"=\"", "=x\"", "SKU", "\"=\"a\"", "=\"a"}) EXPECT_EQ(unwrapExcelText(text), text);
}

}  // namespace
}  // namespace quelmar::product
