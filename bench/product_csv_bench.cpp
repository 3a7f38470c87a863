// The product CSV routes on a large catalogue, through the real routes
// (decoder, permission check, service, CSV writer or reader):
//
//   ninja -C build benchmarks
//   ./build/product_csv_bench seed     [db]   100,000 products (once)
//   ./build/product_csv_bench download [db]   GET /product/download of all of them
//   ./build/product_csv_bench upload   [db]   POST /product/upload: 10,000 new rows,
//                                              then 10,000 downloaded rows back
//
// Each step runs in its own process so that the peak memory it prints
// (VmHWM) is its own. The upload works on a copy of the database.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "internal/app/domain.h"
#include "internal/auth/enforcer.h"
#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/auth/repository.h"
#include "internal/httpkit/logger.h"
#include "internal/httpkit/router.h"
#include "internal/options/handlers.h"
#include "internal/product/handlers.h"
#include "internal/product/repository.h"
#include "tests/schema/migrations_fixture.h"

namespace quelmar::product {
namespace {

// Dispatches on a mode word to seed a catalogue, time its CSV download, or time CSV uploads, and
// prints status, size, time and peak memory. The seed mode has to run first, as the other two read
// what it wrote. Both of them build a Routes object over an open database and push hand-made
// requests through its router. The upload mode sends generated rows, then downloads the catalogue
// and posts part of that file back, so its second body depends on the download route's own output.
constexpr int kProducts = 100'000;
constexpr int kUploadRows = 10'000;
// Used in the Content-Type header as well as in the body, which have to agree. The text must not
// occur inside the CSV, or the file would be cut there.
constexpr char kBoundary[] = "bench-boundary";

// The kernel's high-water mark for this process, as text with its unit, or "?" where /proc has no
// such line. It never falls while the process lives, so a later figure shows growth over the
// earlier ones and not the cost of one request.
std::string PeakMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  }
  return "?";
}

// Milliseconds; the seeding step divides by 1000 to print seconds.
double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Writes all rows in one transaction from a fixed seed, and stops with the status of the first
// insert that fails.
Status Seed(db::Database& db) {
  std::mt19937 rng(42);
  const char* kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  return db.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    // The comma in one warehouse name and the quotes in another make the CSV code quote and
    // escape. Product names below contain a comma for the same effect.
    QUELMAR_RETURN_IF_ERROR(tx.ExecScript(
        "INSERT INTO warehouses (name, location) VALUES ('Main', 'a'), ('Shop, front', 'b'), ('Store \"2\"', 'c');"
        "INSERT INTO options (name) VALUES ('Size');"
        "INSERT INTO option_values (option_id, option_value) VALUES (1, 'Large');"));
    for (int i = 1; i <= kProducts; ++i) {
      std::string sku = "SKU-";
      for (int k = 0; k < 10; ++k) sku += kAlphabet[rng() % 32];
      QUELMAR_RETURN_IF_ERROR(
          tx.Insert("INSERT INTO products (name, sku_code, barcode, base_price, si_unit, box_qty, box_unit)"
                    " VALUES (?, ?, ?, ?, 'pcs', 12, 'box')",
                    {fmt::format("Product {}, size {}", i, i % 7), sku, fmt::format("200{:010}", i),
                     double(rng() % 100000) / 100.0})
              .status());
      for (int w = 1; w <= 3; ++w) {
        // Leaves out pairs whose sum is even: odd products are stocked in warehouse 2 alone, even
        // ones in 1 and 3. That makes 150,000 rows, with both one and two warehouses per product.
        // Quantities go in quarters, from 0 to 249.75.
        if ((i + w) % 2 == 0) continue;
        QUELMAR_RETURN_IF_ERROR(tx.Insert("INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity)"
                                          " VALUES (?, ?, ?)",
                                          {w, i, double(rng() % 1000) / 4})
                                    .status());
      }
      // One line per product, so each has a cost. Dividing by 120 yields costs with long
      // fractions, such as 100 / 120 = 0.8333.
      QUELMAR_RETURN_IF_ERROR(tx.Insert("INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price,"
                                        " created_at) VALUES (?, ?, 1, ?, '2025-01-01 00:00:00')",
                                        {i, i, double(rng() % 100000) / 120.0})
                                  .status());
      if (i % 10 == 0) {
        QUELMAR_RETURN_IF_ERROR(tx.Insert("INSERT INTO product_options (product_id, option_id, option_value_id,"
                                          " addon_price, qty) VALUES (?, 1, 1, 5, 0)",
                                          {i})
                                    .status());
      }
    }
    return Status::OK();
  });
}

// The routes over one database, called in-process as the administrator.
struct Routes {
  // Members are initialised in the order of their declaration below, whatever the order of this
  // list. options and products use the queue, tokens and permissions, and products also needs
  // options, so those declarations have to stay ahead of them.
  explicit Routes(db::Database& db)
      : catalogue(std::make_unique<auth::PermissionRepository>(db)),
        permissions(auth::NewPermissionManager(auth::NewEnforcerFromBuiltInModel(db).value(), *catalogue)),
        tokens("bench-secret"),
        logger(std::make_shared<httpkit::KeyValueLogger>([](std::string_view) {})),
        queue(db),
        options(app::Deps{logger, db, queue, tokens, *permissions}),
        products(app::Deps{logger, db, queue, tokens, *permissions}, options.Validator()) {
    router.Include(products.MakeDownloadHandler());
    router.Include(products.MakeUploadHandler());
    bearer = "Bearer " + tokens.Generate({1, "admin"}, std::chrono::hours(1)).value();
  }

  // The body is taken by value so that a caller can move a large upload in without a copy. An
  // empty body adds no Content-Type, which is how the GET requests pass through here.
  httpkit::Response Serve(const std::string& method, const std::string& target, std::string body = "") {
    httpkit::Request req;
    req.method = method;
    auto q = target.find('?');
    req.path = target.substr(0, q);
    req.raw_path = req.path;
    req.query = q == std::string::npos ? "" : target.substr(q + 1);
    req.url = target;
    req.headers.emplace("Authorization", bearer);
    if (!body.empty()) {
      req.headers.emplace("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
      req.body = std::move(body);
    }
    httpkit::Response res;
    router.Serve(req, res);
    return res;
  }

  std::unique_ptr<auth::PermissionRepository> catalogue;
  std::unique_ptr<auth::PermissionManager> permissions;
  auth::TokenManager tokens;
  httpkit::LoggerPtr logger;
  taskqueue::Queue queue;
  options::Domain options;
  Domain products;
  httpkit::Router router;
  std::string bearer;
};

// Wraps the CSV as the single form field "file". The blank line ends the part's headers. The line
// break before the closing boundary belongs to the boundary and not to the file, and the two
// trailing dashes mark the end of the form.
std::string Multipart(const std::string& csv) {
  return std::string("--") + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"products.csv\"\r\n"
         "Content-Type: text/csv\r\n\r\n" +
         csv + "\r\n--" + kBoundary + "--\r\n";
}

// Prints the peak before the first request as a baseline. The response dies at the end of each
// pass, so the three bodies are never held together.
int Download(db::Database& db) {
  Routes routes(db);
  std::printf("before: peak memory %s\n", PeakMemory().c_str());
  for (int run = 0; run < 3; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    httpkit::Response res = routes.Serve("GET", "/product/download");
    std::printf("GET /product/download: status %d, %zu bytes, %.0f ms, peak memory %s\n", res.status,
                res.body.size(), Since(t0), PeakMemory().c_str());
  }
  return 0;
}

void Upload(Routes& routes, const std::string& what, const std::string& csv) {
  std::string body = Multipart(csv);
  // Read before the body is moved away below. The form is also built before the clock starts, so
  // only the request is timed.
  size_t bytes = body.size();
  auto t0 = std::chrono::steady_clock::now();
  httpkit::Response res = routes.Serve("POST", "/product/upload", std::move(body));
  std::printf("POST /product/upload, %s (%zu bytes): status %d, %.0f ms, peak memory %s\n   %.200s\n",
              what.c_str(), bytes, res.status, Since(t0), PeakMemory().c_str(), res.body.c_str());
}

int UploadRows(const std::string& path) {
  std::string copy = path + ".upload-copy";
  // Overwrites a copy left by an earlier run. It has to be made before the copy is opened, and
  // leaves the seeded file unchanged for further runs.
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  auto opened = db::Database::Open(copy);
  if (!opened.ok()) return std::printf("open: %s\n", opened.status().message().c_str()), 1;
  Routes routes(**opened);

  std::string created =
      "ID,Name,Base Price,Cost Price,Quantity,SKU Code,Barcode,Allow Fractional Sale,Main Unit,Sub Unit,"
      "Sub Unit Quantity,Warehouse Quantities\n";
  for (int i = 0; i < kUploadRows; ++i) {
    // Twelve fields to match the header, with ID, cost, quantity, codes and warehouse quantities
    // empty. Row 7 reads ",New product 7,7.25,,,,,true,pcs,box,6,". Prices repeat every 500 rows.
    created += fmt::format(",New product {},{}.25,,,,,{},pcs,box,6,\n", i, i % 500, i % 2 ? "true" : "false");
  }
  Upload(routes, "10,000 new rows (invented codes)", created);

  // Ascending ids put the seeded products first, so the rows sent back are those and not the ones
  // created a moment ago.
  httpkit::Response file = routes.Serve("GET", "/product/download?sort[order_by]=id&sort[direction]=asc");
  std::string updates;
  int rows = -1;  // the header
  // Copies the header and up to 10,000 rows without parsing them. Starting at -1 makes the header
  // bring the count to 0. Splitting at each newline needs every line to end in one and no quoted
  // field to contain one; the seeded names have none.
  for (size_t pos = 0; pos < file.body.size() && rows < kUploadRows;) {
    size_t end = file.body.find('\n', pos);
    updates.append(file.body, pos, end - pos + 1);
    pos = end + 1;
    ++rows;
  }
  Upload(routes, fmt::format("{} downloaded rows back (updates)", rows), updates);
  // Deleted while the database is still open, which POSIX systems allow.
  std::filesystem::remove(copy);
  return 0;
}

// Returns 0 on success and also when seed finds an existing file, 1 when a step fails and 2 for an
// unknown mode.
int Run(const std::string& mode, const std::string& path) {
  if (mode == "seed") {
    if (std::filesystem::exists(path)) return std::printf("%s exists; remove it to seed again\n", path.c_str()), 0;
    Status migrated = testing::MigrateUp(path);
    if (!migrated.ok()) return std::printf("migrate: %s\n", migrated.message().c_str()), 1;
  }
  auto opened = db::Database::Open(path);
  if (!opened.ok()) return std::printf("open: %s\n", opened.status().message().c_str()), 1;
  db::Database& db = **opened;
  if (mode == "seed") {
    auto t0 = std::chrono::steady_clock::now();
    Status seeded = Seed(db);
    if (!seeded.ok()) return std::printf("seed: %s\n", seeded.message().c_str()), 1;
    // Built after the rows are in and counted in the seeding time. The other modes do not build
    // them, so they use what this step left.
    auto failed = app::CreateIndexes(db, {{"product", ProductIndexes()}});
    if (!failed.empty()) return std::printf("indexes: %s\n", failed.front().message().c_str()), 1;
    std::printf("seeded %d products in %.1f s\n", kProducts, Since(t0) / 1000);
    return 0;
  }
  if (mode == "download") return Download(db);
  // Passes the path and not the open database, because the upload opens its own copy.
  if (mode == "upload") return UploadRows(path);
  return std::printf("usage: product_csv_bench seed|download|upload [db]\n"), 2;
}

}  // namespace
}  // namespace quelmar::product

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  std::string path = argc > 2 ? argv[2] : "/tmp/quelmar-product-csv-bench.db";
  return quelmar::product::Run(mode, path);
}
