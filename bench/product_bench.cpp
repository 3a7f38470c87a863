// Product query timings on a large catalogue: 100,000 products (2 options on
// every tenth), 1,000,000 purchase lines and 1,000,000 stock movements.
//
//   ninja -C build benchmarks && ./build/product_bench [database file]
//
// The database is seeded once (about a minute) and kept at the given path
// (default /tmp/quelmar-product-bench.db) for later runs. Prints p50 and p95
// of: FindBy searches, the single-product lookup, and GET /product through
// the real route (decoder, permission check, service, JSON writer) for a
// page of 50 in the default order and sorted by qty, with the catalogue
// valuation reused and right after a change.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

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

// Builds or reopens one SQLite catalogue and times reads of it, one call after another on a single
// thread, printing a line of percentiles per case. Run seeds only when the file is absent, builds
// the product indexes, then measures the repository directly and afterwards the same data through
// an in-process router. The small lambdas in Run communicate through shared locals: each call
// overwrites rows, or status and bytes, and the next Print reports what the last call left there.
// Order matters: the warm-up search comes before the timed ones, and the stock changes come after
// the cases that measure a reused valuation.
constexpr int kProducts = 100'000;
constexpr int kPurchaseLines = 1'000'000;
constexpr int kMovements = 1'000'000;
constexpr int kWarehouses = 3;

// A product name takes one word from each of the four lists, which gives 20 * 20 * 60 * 10 =
// 240,000 possible names, so names can repeat but a single noun matches roughly 1,700 of the
// 100,000 products. The fixed search terms in Run rely on words from these lists; removing a word
// changes what those cases match.
const std::vector<std::string> kBrands = {"Nestle", "Unilever", "Shan", "National", "Tapal", "Olpers", "Knorr",
                                          "Dalda", "Lipton", "Colgate", "Lux", "Dettol", "Sufi", "Habib", "Mitchells",
                                          "Peek Freans", "Lu", "Pepsi", "Coca Cola", "Nurpur"};
const std::vector<std::string> kKinds = {"Classic", "Premium", "Fresh", "Original", "Light", "Extra", "Family",
                                         "Organic", "Spicy", "Sweet", "Gold", "Super", "Mini", "Royal", "Natural",
                                         "Instant", "Crispy", "Creamy", "Herbal", "Plain"};
const std::vector<std::string> kNouns = {
    "Tea",     "Coffee",   "Milk",     "Butter",  "Cheese",   "Yogurt",  "Biscuits", "Cookies",  "Chips",
    "Noodles", "Ketchup",  "Mayonnaise", "Rice",  "Flour",    "Sugar",   "Salt",     "Pepper",   "Masala",
    "Oil",     "Ghee",     "Soap",     "Shampoo", "Toothpaste", "Detergent", "Juice", "Water",    "Cola",
    "Jam",     "Honey",    "Cereal",   "Oats",    "Lentils",  "Beans",   "Vermicelli", "Custard", "Jelly",
    "Candy",   "Chocolate", "Cake",    "Bread",   "Rusk",     "Eggs",    "Chicken",  "Mutton",   "Fish",
    "Vinegar", "Pickle",   "Sauce",    "Soup",    "Pasta",    "Macaroni", "Dates",   "Almonds",  "Cashews",
    "Raisins", "Tissues",  "Napkins",  "Bleach",  "Lotion",   "Cream"};
const std::vector<std::string> kSizes = {"250 ml", "500 ml", "1 L", "1.5 L", "100 g", "250 g", "500 g", "1 kg",
                                         "5 kg", "12 pack"};

// A random time between 2023-01-01 00:00:00 and 2024-12-30 23:59:59, as text that sorts in time
// order. The offset 729 is the last day: 365 days of 2023, then 364 more into 2024. Seconds split
// by integer division, so s = 3725 gives 01:02:05. Each call takes two draws from the shared
// generator, so an added or removed call shifts all later seeded values.
std::string Stamp(std::mt19937& rng) {
  std::uniform_int_distribution<int> day(0, 729), sec(0, 86399);
  auto d = std::chrono::sys_days(std::chrono::year(2023) / 1 / 1) + std::chrono::days(day(rng));
  std::chrono::year_month_day ymd(d);
  int s = sec(rng);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), s / 3600, s / 60 % 60, s % 60);
}

// Fills an empty, migrated database in a single write transaction, which spares a commit for each
// of the more than two million rows. The generator has a fixed seed so that separate seedings are
// comparable. The first failing insert ends the lambda with its status, which becomes the result.
Status Seed(db::Database& db) {
  std::mt19937 rng(42);
  auto pick = [&](const std::vector<std::string>& list) {
    // The upper bound is inclusive, hence size() - 1; the list must not be empty, or the
    // subtraction wraps.
    return list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(rng)];
  };
  // 32 characters, without I, O, 0 and 1. The modulo 32 below must stay equal to this length.
  const char* kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  return db.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    for (int w = 1; w <= kWarehouses; ++w) {
      QUELMAR_RETURN_IF_ERROR(
          tx.Insert("INSERT INTO warehouses (name, location, priority) VALUES (?, 'city', ?)",
                    {fmt::format("Warehouse {}", w), w})
              .status());
    }
    // The ids are not read back: the product_options rows below name them literally. They count on
    // Size and Colour being options 1 and 2, and on the values being numbered 1 to 4 in this
    // order, so that (1, 2) is Size Large and (2, 3) is Colour Red.
    QUELMAR_RETURN_IF_ERROR(tx.ExecScript(
        "INSERT INTO options (name) VALUES ('Size'), ('Colour');"
        "INSERT INTO option_values (option_id, option_value) VALUES (1, 'Small'), (1, 'Large'), (2, 'Red'), (2, 'Blue');"));
    std::uniform_int_distribution<int> price(50, 500000);
    for (int i = 1; i <= kProducts; ++i) {
      std::string sku = "SKU-";
      for (int k = 0; k < 10; ++k) sku += kAlphabet[rng() % 32];
      // Always 13 digits: 200 and a ten-digit number. Product 1 gets 2000000007919. The largest
      // product, 100,000 * 7919 = 791,900,000, stays below the modulus, so barcodes are distinct.
      std::string barcode = fmt::format("200{:010}", i * 7919LL % 10'000'000'000LL);
      std::string name = pick(kBrands) + " " + pick(kKinds) + " " + pick(kNouns) + " " + pick(kSizes);
      // Prices are drawn in hundredths, so 50 to 500000 becomes 0.50 to 5000.00. The values stand
      // in a braced list, which C++ evaluates from left to right, so the random draws happen in a
      // fixed order here.
      QUELMAR_RETURN_IF_ERROR(tx.Insert("INSERT INTO products (name, sku_code, barcode, base_price, si_unit, box_qty,"
                                        " box_unit, created_at, updated_at) VALUES (?, ?, ?, ?, 'pcs', 12, 'box', ?, ?)",
                                        {name, sku, barcode, price(rng) / 100.0, Stamp(rng), Stamp(rng)})
                                  .status());
      // Only ids divisible by ten get options, and each of them gets the same two. The option pair
      // lookup in Run depends on both facts.
      if (i % 10 == 0) {
        QUELMAR_RETURN_IF_ERROR(tx.Insert("INSERT INTO product_options (product_id, option_id, option_value_id,"
                                          " addon_price, qty) VALUES (?, 1, 2, 10, 0)",
                                          {i})
                                    .status());
        QUELMAR_RETURN_IF_ERROR(tx.Insert("INSERT INTO product_options (product_id, option_id, option_value_id,"
                                          " addon_price, qty) VALUES (?, 2, 3, 0, 0)",
                                          {i})
                                    .status());
      }
    }
    std::uniform_int_distribution<int> product(1, kProducts), qty(1, 50), cost(40, 400000), warehouse(1, kWarehouses);
    for (int i = 1; i <= kPurchaseLines; ++i) {
      // Integer division groups the lines by purchase: i = 1 to 9 go to purchase 1, i = 10 to 19
      // to purchase 2, and so on in tens.
      QUELMAR_RETURN_IF_ERROR(tx.Insert("INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price,"
                                        " created_at) VALUES (?, ?, ?, ?, ?)",
                                        {i / 10 + 1, product(rng), qty(rng), cost(rng) / 100.0, Stamp(rng)})
                                  .status());
    }
    for (int i = 1; i <= kMovements; ++i) {
      // About two of three movements bring goods in. Outgoing quantities are stored as negative
      // numbers, so that a plain SUM gives the stock.
      bool in = rng() % 3 != 0;
      QUELMAR_RETURN_IF_ERROR(tx.Insert("INSERT INTO warehouse_stock_movements (warehouse_id, product_id, quantity,"
                                        " movement_type, reference_id) VALUES (?, ?, ?, ?, ?)",
                                        {warehouse(rng), product(rng), in ? qty(rng) : -qty(rng),
                                         in ? "purchase" : "sale", i})
                                  .status());
    }
    // Stock is derived from the movements just written, so the two tables agree. A warehouse and
    // product pair without movements gets no row at all.
    return tx.ExecScript(
        "INSERT INTO warehouse_inventories (warehouse_id, product_id, quantity)"
        " SELECT warehouse_id, product_id, SUM(quantity) FROM warehouse_stock_movements"
        " GROUP BY warehouse_id, product_id;");
  });
}

struct Stats {
  double p50 = 0, p95 = 0;
};

// Times each call separately with a monotonic clock and picks percentiles from the sorted times by
// index, without interpolation. With 200 runs these are indexes 100 and 190; with 20 runs p95 is
// index 19, the slowest call. runs must be at least 1, since an empty list has no element to
// return. fn receives the run number so that a case can vary its input.
Stats Measure(int runs, const std::function<void(int)>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn(i);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// rows is a reference on purpose. Callers write Measure(...) and rows in the same argument list,
// whose evaluation order C++ leaves open; a copy could be taken before Measure has run, while the
// reference is read here, after it.
void Print(const std::string& what, const Stats& s, const size_t& rows) {
  std::printf("%-52s p50 %8.2f ms   p95 %8.2f ms   (%zu rows)\n", what.c_str(), s.p50, s.p95, rows);
}

int Run(const std::string& path) {
  // Must be tested before migrating and opening, which may create the file. Existence is the sole
  // test: a file at this path is taken as already seeded.
  bool fresh = !std::filesystem::exists(path);
  if (fresh) {
    Status migrated = testing::MigrateUp(path);
    // The comma operator drops printf's result, so the function returns 1. The other early returns
    // work the same way.
    if (!migrated.ok()) return std::printf("migrate: %s\n", migrated.message().c_str()), 1;
  }
  auto opened = db::Database::Open(path);
  if (!opened.ok()) return std::printf("open: %s\n", opened.status().message().c_str()), 1;
  db::Database& db = **opened;
  if (fresh) {
    auto t0 = std::chrono::steady_clock::now();
    Status seeded = Seed(db);
    if (!seeded.ok()) return std::printf("seed: %s\n", seeded.message().c_str()), 1;
    std::printf("seeded in %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  {
    auto t0 = std::chrono::steady_clock::now();
    // Runs for a kept database as well, not just after seeding. The result lists the failures, so
    // an empty list means success.
    auto failed = app::CreateIndexes(db, {{"product", ProductIndexes()}});
    if (!failed.empty()) return std::printf("indexes: %s\n", failed.front().message().c_str()), 1;
    std::printf("product indexes: %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }

  // Inputs drawn from the catalogue itself.
  std::vector<std::string> barcodes, skus;
  {
    // The braces give the connection back before the timed searches begin. Ids divisible by 997
    // make a sample of 100 products spread over the catalogue.
    auto conn = db.Acquire();
    (*conn)->Query("SELECT barcode, sku_code FROM products WHERE id % 997 = 0", {}, [&](const db::Row& row) {
              barcodes.push_back(row.Text(0));
              // The prefix is "SKU-" and three random characters. There are 32 * 32 * 32 = 32,768
              // such prefixes, so one matches about three products on average.
              skus.push_back(row.Text(1).substr(0, 7));
              return Status::OK();
            }).IgnoreError();
  }
  std::mt19937 rng(7);
  // Needs a non-empty list, because the modulo would otherwise divide by zero.
  auto pick = [&](const std::vector<std::string>& list) { return list[rng() % list.size()]; };

  auto reader = NewProductReaderRepository(db);
  size_t rows = 0;
  // A failed search sets rows to 0, so a printed count of 0 means either an error or no match.
  auto search = [&](const std::string& term) {
    ProductFilter f;
    f.Search = term;
    auto page = reader->FindBy(f, 50, 0);
    rows = page.ok() ? page->Products.size() : 0;
  };
  search("warm up");  // builds the search index once

  std::printf("\nFindBy search, limit 50\n");
  Print("exact barcode", Measure(200, [&](int) { search(pick(barcodes)); }), rows);
  // Each run takes the next of the 60 nouns, so the timings cover more words than the one in the
  // label. The count printed belongs to the last run: i = 199 gives index 19, "Ghee".
  Print("one word (\"biscuits\")", Measure(200, [&](int i) { search(kNouns[i % kNouns.size()]); }), rows);
  Print("a typo (\"chocolte\")", Measure(200, [&](int) { search("chocolte"); }), rows);
  Print("two words (\"olpers milk\")", Measure(200, [&](int) { search("olpers milk"); }), rows);
  Print("SKU prefix (\"SKU-XYZ\")", Measure(200, [&](int) { search(pick(skus)); }), rows);
  // Every seeded product has this text as its si_unit, while no name contains it.
  Print("text match fallback (\"pcs\")", Measure(50, [&](int) { search("pcs"); }), rows);

  std::printf("\nSingle-product lookup (ID, limit 1)\n");
  std::uniform_int_distribution<int> id(1, kProducts);
  Print("FindBy {ID}", Measure(2000, [&](int) {
          ProductFilter f;
          f.ID = id(rng);
          auto page = reader->FindBy(f, 1, 0);
          rows = page.ok() ? page->Products.size() : 0;
        }), rows);
  Print("FindBy {ID, option pair}", Measure(2000, [&](int) {
          ProductFilter f;
          // Rounds down to a multiple of ten and adds ten, so 57 becomes 60: only those ids were
          // given options. The pair 1 and 2 below is the Size Large row written by Seed.
          f.ID = id(rng) / 10 * 10 + 10;
          f.OptionID = 1;
          f.OptionValueID = 2;
          auto page = reader->FindBy(f, 1, 0);
          rows = page.ok() ? page->Products.size() : 0;
        }), rows);

  // GET /product through the real route, as the administrator.
  auto catalogue = std::make_unique<auth::PermissionRepository>(db);
  // From here on each object is built from earlier ones, and locals are destroyed in reverse
  // order, so none outlives what it was built from. Keep the declarations in this order.
  auto permissions = auth::NewPermissionManager(auth::NewEnforcerFromBuiltInModel(db).value(), *catalogue);
  auth::TokenManager tokens("bench-secret");
  // Signed by the same manager that the routes receive in deps, so they can verify it. It is valid
  // for one hour, which the remaining measurements have to fit into.
  std::string bearer = "Bearer " + tokens.Generate({1, "admin"}, std::chrono::hours(1)).value();
  // The sink discards its text, so no log output mixes with the printed results or adds terminal
  // time.
  auto logger = std::make_shared<httpkit::KeyValueLogger>([](std::string_view) {});
  taskqueue::Queue queue(db);
  app::Deps deps{logger, db, queue, tokens, *permissions};
  options::Domain options(deps);
  Domain products(deps, options.Validator());
  httpkit::Router router = products.MakeHandler();
  size_t bytes = 0;
  int status = 0;
  // Hands a request straight to the router, so no socket or HTTP parsing is timed. The target is
  // split at the first question mark: "/product?page[limit]=50" becomes the path "/product" and
  // the query "page[limit]=50". Without one, substr up to npos keeps the whole target as path.
  auto get = [&](const std::string& target) {
    httpkit::Request req;
    req.method = "GET";
    auto q = target.find('?');
    req.path = target.substr(0, q);
    req.raw_path = req.path;
    req.query = q == std::string::npos ? "" : target.substr(q + 1);
    req.url = target;
    req.headers.emplace("Authorization", bearer);
    httpkit::Response res;
    router.Serve(req, res);
    bytes = res.body.size();
    status = res.status;
  };
  // Each call raises the quantity of one row by 1 in the database that is kept, so every complete
  // run leaves it 60 higher. The connection is released on return, before the request that
  // follows.
  auto touch = [&] {
    auto conn = db.Acquire();
    (*conn)->Exec("UPDATE warehouse_inventories SET quantity = quantity + 1 WHERE id = 1").status().IgnoreError();
  };
  std::printf("\nGET /product, page of 50 (valuation reused; after a change it is computed again)\n");
  get("/product?page[limit]=50");
  // The request just above makes sure that status and bytes are filled even if the label is
  // formatted before Measure runs. Page numbers cycle from 1 to 20. For the route cases the last
  // argument is the page size asked for, not a count of returned rows.
  Print(fmt::format("default order (status {}, {} bytes)", status, bytes),
        Measure(100, [&](int i) { get(fmt::format("/product?page[limit]=50&page[number]={}", 1 + i % 20)); }), 50);
  Print("sorted by qty desc", Measure(30, [&](int i) {
          get(fmt::format("/product?page[limit]=50&page[number]={}&sort[order_by]=qty", 1 + i % 20));
        }), 50);
  Print("sorted by cost_price asc", Measure(30, [&](int i) {
          get(fmt::format("/product?page[limit]=50&page[number]={}&sort[order_by]=cost_price&sort[direction]=asc",
                          1 + i % 20));
        }), 50);
  Print("search \"biscuits\"", Measure(100, [&](int) { get("/product?page[limit]=50&filter[search]=biscuits"); }),
        50);
  Print("the stock change alone (one UPDATE, committed)", Measure(20, [&](int) { touch(); }), 1);
  // The update is inside the timed function, so this figure includes the cost printed on the line
  // before; compare the two to get the share of the request.
  Print("default order, right after a stock change", Measure(20, [&](int) {
          touch();
          get("/product?page[limit]=50");
        }), 50);
  Print("sorted by qty, right after a stock change", Measure(20, [&](int) {
          touch();
          get("/product?page[limit]=50&sort[order_by]=qty");
        }), 50);

  // Setting the variable is enough, whatever its value.
  if (std::getenv("QUELMAR_BENCH_LITERAL") != nullptr) {
    // For comparison: the product query as first written, joining the view
    // and valuing the whole catalogue, for one product.
    auto conn = db.Acquire();
    // One run is both queries together. With three runs p50 is the middle time and p95 the
    // slowest.
    Print("literal single lookup (view join + valuation)", Measure(3, [&](int) {
            (*conn)->Query("SELECT products.*, pv.cost_price, pv.total_qty FROM products LEFT JOIN"
                           " product_valuation_view pv ON products.id = pv.id WHERE products.id = ? AND"
                           " products.deleted_at IS NULL LIMIT 1",
                           {id(rng)}, [](const db::Row&) { return Status::OK(); }).IgnoreError();
            (*conn)->Query("SELECT SUM(CASE WHEN total_qty > 0 THEN total_cost_value ELSE 0 END), COUNT(*)"
                           " FROM product_valuation_view",
                           {}, [](const db::Row&) { return Status::OK(); }).IgnoreError();
          }), 1);
  }
  return 0;
}

}  // namespace
}  // namespace quelmar::product

int main(int argc, char** argv) {
  return quelmar::product::Run(argc > 1 ? argv[1] : "/tmp/quelmar-product-bench.db");
}
