// The product query and writer over a real database file.
#include "internal/product/repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "internal/app/domain.h"
#include "internal/product/valuation.h"
#include "tests/product/catalogue_fixture.h"

namespace quelmar::product {
namespace {

using quelmar::testing::CatalogueDb;

// Keeps the page's order, so comparing with a list of ids checks the sorting as well as the
// selection.
std::vector<int64_t> Ids(const ProductPage& page) {
  std::vector<int64_t> ids;
  for (const Product& p : page.Products) ids.push_back(p.ID);
  return ids;
}

class ProductStoreTest : public ::testing::Test {
 protected:
  // Products must be in place before the first search: the index checks the
  // table again only every few seconds.
  ProductPage Find(const ProductFilter& filter, int64_t limit = 0, int64_t offset = 0) {
    // The reader is made at the first search and then kept, which lets a test seed its rows first
    // and lets later calls run on the same reader. A test that expects FindBy to fail must call
    // reader_ itself, since Find records a failure as a test error.
    if (!reader_) reader_ = NewProductReaderRepository(c_.db());
    auto page = reader_->FindBy(filter, limit, offset);
    EXPECT_TRUE(page.ok()) << page.status().message();
    return page.ok() ? *page : ProductPage{};
  }
  static ProductFilter Search(const std::string& term) {
    ProductFilter f;
    f.Search = term;
    return f;
  }
  // The single-product lookup's filter.
  static ProductFilter Lookup(int64_t id, int64_t option = 0, int64_t value = 0) {
    // An option or value id of 0 means no filter on the pair, so Lookup(id) brings back all of the
    // product's option rows.
    ProductFilter f;
    f.ID = id;
    f.OptionID = option;
    f.OptionValueID = value;
    return f;
  }
  static ProductFilter Sorted(const std::string& key, const std::string& direction) {
    ProductFilter f;
    f.OrderBy = key;
    f.OrderDirection = direction;
    return f;
  }

  // The valuation as the view gives it now.
  StockValuation ViewValuation() {
    // Works out the expected figures straight from the view, without the cache. Only products with
    // positive stock enter the three sums, so negative stock doesn't lower them, while COUNT(*)
    // takes in each row of the view. SUM over no rows is NULL, which COALESCE turns into 0.
    StockValuation want;
    auto conn = c_.db().Acquire();
    EXPECT_TRUE(conn.ok());
    EXPECT_TRUE((*conn)
                    ->Query("SELECT COALESCE(SUM(CASE WHEN total_qty > 0 THEN total_cost_value ELSE 0 END), 0),"
                            " COALESCE(SUM(CASE WHEN total_qty > 0 THEN total_retail_value ELSE 0 END), 0),"
                            " COALESCE(SUM(CASE WHEN total_qty > 0 THEN potential_profit ELSE 0 END), 0),"
                            " COUNT(*), COALESCE(SUM(CASE WHEN total_qty > 0 THEN 1 ELSE 0 END), 0)"
                            " FROM product_valuation_view",
                            {},
                            [&](const db::Row& row) {
                              want = {row.Double(0), row.Double(1), row.Double(2), row.Int(3), row.Int(4)};
                              return Status::OK();
                            })
                    .ok());
    return want;
  }

  // Declared before reader_ because members are destroyed in reverse order: the fixture lets go of
  // its reader before the database goes away.
  CatalogueDb c_;
  std::shared_ptr<ProductReaderRepository> reader_;
};

// Compares doubles with plain equality on purpose. The figures have to match SQL's sums to the
// last bit, so code that adds up the same numbers in a different way can fail here.
void ExpectSameValuation(const StockValuation& got, const StockValuation& want) {
  EXPECT_EQ(got.TotalStockValue, want.TotalStockValue);
  EXPECT_EQ(got.TotalRetailValue, want.TotalRetailValue);
  EXPECT_EQ(got.PotentialProfit, want.PotentialProfit);
  EXPECT_EQ(got.TotalProducts, want.TotalProducts);
  EXPECT_EQ(got.ProductsInStock, want.ProductsInStock);
}

// The three stages are tried in turn, and a stage that finds something ends the search. The rows
// are picked so that each stage has a match the others would miss or order differently.
TEST_F(ProductStoreTest, SearchTriesExactCodeThenRankedIndexThenTextMatch) {
  int64_t cola = c_.AddProduct({.name = "Cola Classic", .sku = "SKU-COLA", .barcode = "5000112"});
  int64_t cola_zero = c_.AddProduct({.name = "Cola Zero", .sku = "SKU-ZERO", .barcode = "5000113"});
  // Its name contains Cola's barcode. Searching 5000112 must still give Cola alone, because the
  // exact code match ends the search before names are looked at.
  int64_t named_like_code = c_.AddProduct({.name = "5000112 gift box", .sku = "SKU-GIFT", .barcode = "77"});
  int64_t rice = c_.AddProduct({.name = "Basmati Rice", .sku = "SKU-RICE", .barcode = "88", .si_unit = "kg"});
  int64_t gone = c_.AddProduct({.name = "Old Cola", .sku = "SKU-OLD", .barcode = "99", .deleted = true});
  (void)named_like_code;

  // 1. An exact barcode or SKU code (blanks around it ignored) is the one answer.
  EXPECT_EQ(Ids(Find(Search("5000112"))), std::vector<int64_t>{cola});
  EXPECT_EQ(Ids(Find(Search("  SKU-ZERO "))), std::vector<int64_t>{cola_zero});
  // A soft-deleted product is never found, not even by its exact barcode.
  for (int64_t id : Ids(Find(Search("99")))) EXPECT_NE(id, gone);

  // 2. The index ranks: only retained products, best first.
  ProductPage ranked = Find(Search("cola"));
  // "Old Cola" also contains the word but is soft-deleted, so it is missing both from the rows and
  // from Total.
  EXPECT_EQ(Ids(ranked), (std::vector<int64_t>{cola_zero, cola}));
  EXPECT_EQ(ranked.Total, 2);
  // A sort key overrides the rank.
  ProductFilter by_name = Search("cola");
  by_name.OrderBy = "name";
  by_name.OrderDirection = "asc";
  EXPECT_EQ(Ids(Find(by_name)), (std::vector<int64_t>{cola, cola_zero}));

  // 3. Nothing in the index: the text match over the other columns (the unit).
  EXPECT_EQ(Ids(Find(Search("kg"))), std::vector<int64_t>{rice});
}

// A number as search term is compared with the id and the base price as a value, not as text.
TEST_F(ProductStoreTest, TwelveMatchesTheIdAndTheBasePriceByValue) {
  std::vector<int64_t> ids;
  // None of the names, SKU codes or barcodes contains a digit, so "12" can match only through an
  // id or a price.
  const char* names[] = {"Apple", "Banana", "Cherry", "Date", "Elder", "Fig", "Grape",
                         "Guava", "Kiwi",   "Lemon",  "Lime",   "Mango", "Melon"};
  for (int i = 0; i < 13; ++i) {
    // The third product, Cherry, is the one priced 12; the others cost 3 and can't match on price.
    double price = i == 2 ? 12 : 3;
    ids.push_back(c_.AddProduct({.name = names[i], .sku = fmt::format("SKU-{}", char('A' + i)),
                                 .barcode = fmt::format("B{}", char('a' + i)), .price = price}));
  }
  // The search below expects id 12 as a literal, so the twelfth product must really have it.
  ASSERT_EQ(ids[11], 12);
  ProductPage page = Find(Search("12"));
  EXPECT_EQ(Ids(page), (std::vector<int64_t>{12, ids[2]}));  // newest first
  EXPECT_EQ(page.Total, 2);
  // "12.00" finds the same two rows as "12", which a comparison of texts would not.
  EXPECT_EQ(Ids(Find(Search("12.00"))), (std::vector<int64_t>{12, ids[2]}));
}

// Runs each sort key over three products whose stock, cost and price rank them differently, then
// checks paging.
TEST_F(ProductStoreTest, SortKeysPagingAndDirection) {
  int64_t w = c_.AddWarehouse("Main");
  int64_t a = c_.AddProduct({.name = "Alpha", .sku = "S1", .barcode = "B1", .price = 5});
  int64_t b = c_.AddProduct({.name = "Bravo", .sku = "S2", .barcode = "B2", .price = 9});
  int64_t d = c_.AddProduct({.name = "Delta", .sku = "S3", .barcode = "B3", .price = 1});
  c_.AddStock(w, a, 10);
  c_.AddStock(w, b, 1);
  c_.AddStock(w, d, 4);
  // Delta's stock lies in two warehouses, so sorting by qty has to use the sum, 4 + 2.5 = 6.5,
  // which falls between Bravo's 1 and Alpha's 10.
  c_.AddStock(c_.AddWarehouse("Back"), d, 2.5);
  c_.AddPurchaseLine(a, 3, "2025-01-01 00:00:00");
  c_.AddPurchaseLine(b, 7, "2025-01-01 00:00:00");
  c_.AddPurchaseLine(d, 8, "2025-01-01 00:00:00");

  struct Case {
    std::string key, direction;
    std::vector<int64_t> want;
  };
  // Any direction other than the exact text "asc" sorts descending, the empty one included:
  // base_price then gives 9, 5, 1. An unknown key raises no error and falls back to newest first.
  const Case cases[] = {
      {"qty", "asc", {b, d, a}},         // 1, 6.5, 10
      {"qty", "desc", {a, d, b}},
      {"cost_price", "asc", {a, b, d}},  // 3, 7, 8
      {"name", "asc", {a, b, d}},
      {"name", "ASC", {d, b, a}},        // only "asc" is ascending
      {"base_price", "", {b, a, d}},
      {"price", "asc", {d, b, a}},       // not a sort key: newest first
      {"", "", {d, b, a}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ids(Find(Sorted(c.key, c.direction))), c.want) << c.key << " " << c.direction;
  }

  // Limit 0 and offset 0: every row; otherwise pages.
  EXPECT_EQ(Find({}, 0, 0).Products.size(), 3u);
  // The offset counts rows, not pages. Skipping two leaves Delta alone on the page, and Total
  // still counts all three matches.
  ProductPage second = Find(Sorted("name", "asc"), 2, 2);
  EXPECT_EQ(Ids(second), std::vector<int64_t>{d});
  EXPECT_EQ(second.Total, 3);
}

// A download reads the catalogue a page at a time: whatever the page size,
// the pages together are the list's rows in its order, each product with
// its stock rows and cost, as one unpaged read gives them.
TEST_F(ProductStoreTest, PagesOfADownloadTogetherAreTheWholeList) {
  const int64_t main = c_.AddWarehouse("Main");
  const int64_t back = c_.AddWarehouse("Back");
  for (int i = 0; i < 7; ++i) {
    const int64_t id = c_.AddProduct({.name = fmt::format("P{}", i), .sku = fmt::format("S{}", i),
                                      .barcode = fmt::format("B{}", i), .price = double(i)});
    // The first product gets a stock row of quantity 0, and every second product also gets a row
    // in the other warehouse. Pages thus mix products with one and two stock rows, and rows
    // attached to the wrong product would show.
    c_.AddStock(main, id, i);
    if (i % 2 == 0) c_.AddStock(back, id, 0.5);
    c_.AddPurchaseLine(id, 1.25 * i, "2025-01-01 00:00:00");
  }
  if (!reader_) reader_ = NewProductReaderRepository(c_.db());
  // Puts all the compared fields of a product into one string, so comparing the two lists covers
  // order, stock rows and cost at once and a failure prints readable rows.
  auto describe = [](const Product& p) {
    std::string out = fmt::format("{} {} qty {} cost {}:", p.ID, p.Name, p.Qty, p.CostPrice);
    for (const WarehouseQuantity& w : p.WarehouseQuantities) out += fmt::format(" {}={}", w.WarehouseID, w.Quantity);
    return out;
  };
  for (const ProductFilter& filter : {ProductFilter{}, Sorted("qty", "asc"), Sorted("name", "asc")}) {
    std::vector<std::string> want;
    for (const Product& p : Find(filter).Products) want.push_back(describe(p));
    ASSERT_EQ(want.size(), 7u);
    // With seven products, sizes 2 and 3 end on a page of one row, 7 fills one page exactly, and
    // 1000 exceeds the whole list. These are the places where a row could be lost or repeated.
    for (size_t page_rows : {1u, 2u, 3u, 7u, 1000u}) {
      std::vector<std::string> got;
      // The callback collects the rows across pages and returns OK each time so that the read goes
      // on. No page may hold more rows than were asked for.
      Status st = reader_->ForEachPage(filter, page_rows, [&](std::vector<Product>& page) {
        EXPECT_LE(page.size(), page_rows);
        for (const Product& p : page) got.push_back(describe(p));
        return Status::OK();
      });
      ASSERT_TRUE(st.ok()) << st.message();
      EXPECT_EQ(got, want) << filter.OrderBy << " by " << page_rows;
    }
  }
}

// The whole catalogue by stock total comes from the totals the valuation
// cache holds: the same order and count as SQL gives, ties, negative and
// missing stock, soft-deleted products and paging included, and a stock
// change reorders the very next page.
TEST_F(ProductStoreTest, CatalogueByQtyMatchesSqlAndFollowsEveryWrite) {
  // A fixed seed makes each run build the same catalogue, so a failure can be repeated.
  std::mt19937 rng(5);
  int64_t w = c_.AddWarehouse("Main");
  for (int i = 0; i < 120; ++i) {
    int64_t id = c_.AddProduct({.name = fmt::format("P{}", i), .deleted = rng() % 9 == 0});
    // About one product in five gets no stock row. The others get one of seven values from -1 to 2
    // in steps of 0.5, so 120 products are bound to share totals and the tie order is really
    // tested.
    if (rng() % 5) c_.AddStock(w, id, double(int(rng() % 7) - 2) / 2);  // ties, negatives, zero
  }
  // The reference order. Missing stock counts as 0, and ties go by id in the same direction as the
  // sort, so descending order isn't merely ascending order with the ties left as they were.
  auto sql_order = [&](bool asc) {
    std::vector<int64_t> ids;
    for (const std::string& row : c_.Query(std::string("SELECT id FROM products p WHERE deleted_at IS NULL ORDER BY"
                                                       " COALESCE((SELECT SUM(quantity) FROM warehouse_inventories"
                                                       " WHERE product_id = p.id), 0) ") +
                                           (asc ? "ASC, id ASC" : "DESC, id DESC"))) {
      ids.push_back(std::stoll(row));
    }
    return ids;
  };
  // An offset beyond the end gives an empty list, as offset 500 must do for this catalogue.
  auto slice = [](const std::vector<int64_t>& all, size_t from, size_t n) {
    std::vector<int64_t> out;
    for (size_t i = from; i < std::min(all.size(), from + n); ++i) out.push_back(all[i]);
    return out;
  };
  struct Case {
    std::string direction;
    int64_t limit, offset;
  };
  // Limit 0 means "all rows" only together with offset 0. Limit 0 with offset 5 must give an empty
  // page, though Total still counts the whole catalogue.
  const Case cases[] = {{"asc", 0, 0}, {"desc", 0, 0}, {"desc", 10, 0}, {"asc", 10, 30},
                        {"desc", 25, 100}, {"asc", 0, 5}, {"desc", 10, 500}};
  // The second round repeats the same cases after the writes at the end of the first, so totals
  // held from round 0 would give the wrong order.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("round {} {} limit {} offset {}", round, c.direction, c.limit, c.offset));
      // Asked again for each case because the data differs between the rounds.
      std::vector<int64_t> all = sql_order(c.direction == "asc");
      ProductPage page = Find(Sorted("qty", c.direction), c.limit, c.offset);
      EXPECT_EQ(page.Total, int64_t(all.size()));
      std::vector<int64_t> want = c.limit == 0 && c.offset == 0 ? all
                                  : c.limit == 0               ? std::vector<int64_t>{}
                                                               : slice(all, size_t(c.offset), size_t(c.limit));
      EXPECT_EQ(Ids(page), want);
    }
    // Writes of every kind between the rounds.
    c_.AddStock(w, c_.AddProduct({.name = "Fresh"}), 100);
    auto conn = c_.db().Acquire();
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE((*conn)->Exec("UPDATE warehouse_inventories SET quantity = quantity + 3 WHERE rowid % 7 = 0").ok());
    // The order of these two updates matters: even ids are restored first, then multiples of 11
    // are deleted, so an id such as 22 ends up deleted.
    ASSERT_TRUE((*conn)->Exec("UPDATE products SET deleted_at = NULL WHERE id % 2 = 0").ok());
    ASSERT_TRUE((*conn)->Exec("UPDATE products SET deleted_at = '2025-01-01 00:00:00' WHERE id % 11 = 0").ok());
  }
}

// FindBy with an id and an option pair answers for one product and only that pair's option row,
// with live stock and cost. FindByID is checked at the end because its figures differ.
TEST_F(ProductStoreTest, SingleProductLookupWithAnOptionPair) {
  int64_t size = c_.AddOption("Size");
  int64_t small = c_.AddOptionValue(size, "Small");
  int64_t large = c_.AddOptionValue(size, "Large");
  int64_t color = c_.AddOption("Color");
  int64_t red = c_.AddOptionValue(color, "Red");
  int64_t shirt = c_.AddProduct({.name = "Shirt", .sku = "SH", .barcode = "SH1", .price = 20});
  c_.AddProductOption(shirt, size, small, 0);
  c_.AddProductOption(shirt, size, large, 2.5);
  int64_t w = c_.AddWarehouse("Main");
  c_.AddStock(w, shirt, 4);
  c_.AddPurchaseLine(shirt, 11, "2025-01-01 00:00:00");
  // The later of the two lines decides the cost, so CostPrice is expected to be 12, neither the
  // older 11 nor an average.
  c_.AddPurchaseLine(shirt, 12, "2025-02-01 00:00:00");

  ProductFilter lookup = Lookup(shirt, size, large);
  ProductPage page = Find(lookup, 1, 0);
  ASSERT_EQ(page.Products.size(), 1u);
  EXPECT_EQ(page.Total, 1);
  const Product& p = page.Products[0];
  EXPECT_EQ(p.CostPrice, 12);
  EXPECT_EQ(p.Qty, 4);
  ASSERT_EQ(p.WarehouseQuantities.size(), 1u);
  EXPECT_EQ(p.WarehouseQuantities[0].WarehouseName, "Main");
  ASSERT_EQ(p.ProductOptions.size(), 1u);
  EXPECT_EQ(p.ProductOptions[0].Option.Name, "Size");
  EXPECT_EQ(p.ProductOptions[0].OptionValue.OptionValue, "Large");
  EXPECT_EQ(p.ProductOptions[0].AddonPrice, 2.5);
  // A lookup never values the catalogue.
  EXPECT_EQ(page.Valuation.TotalProducts, 0);

  // A pair the product lacks keeps the product, without option rows.
  page = Find(Lookup(shirt, color, red), 1, 0);
  ASSERT_EQ(page.Products.size(), 1u);
  EXPECT_TRUE(page.Products[0].ProductOptions.empty());
  // No filter on the pair: every row.
  EXPECT_EQ(Find(Lookup(shirt), 1, 0).Products[0].ProductOptions.size(), 2u);
  // No live product: an empty page, not an error.
  page = Find(Lookup(999), 1, 0);
  EXPECT_TRUE(page.Products.empty());
  EXPECT_EQ(page.Total, 0);

  // FindByID doesn't add up the stock rows or look at purchases: the quantity is 7 although 4 are
  // in stock, and the cost is 0 although the last purchase was at 12. Code that needs live figures
  // has to go through FindBy.
  auto by_id = reader_->FindByID(shirt);
  ASSERT_TRUE(by_id.ok());
  EXPECT_EQ(by_id->Qty, 7);  // the legacy column
  EXPECT_EQ(by_id->CostPrice, 0);
  EXPECT_EQ(by_id->ProductOptions.size(), 2u);
  // An unknown id is an error here, whereas FindBy answers the same case with an empty page.
  EXPECT_TRUE(reader_->FindByID(999).status().Is(kErrProductNotFound));
}

// Cost price, stock and the valuation agree exactly with the view they stand
// for, over many products and more than one chunk of ids.
TEST_F(ProductStoreTest, FiguresAndValuationEqualTheView) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> cents(1, 99999);
  std::uniform_int_distribution<int> pick(0, 9);
  int64_t w1 = c_.AddWarehouse("One");
  int64_t w2 = c_.AddWarehouse("Two");
  // About one product in ten is soft-deleted, which still leaves well over 400 live ones for a
  // read that needs more than one chunk of ids.
  for (int i = 0; i < 520; ++i) {
    int64_t id = c_.AddProduct({.name = fmt::format("Product {}", i), .sku = fmt::format("S{}", i),
                                .barcode = fmt::format("B{}", i), .price = cents(rng) / 100.0,
                                .deleted = pick(rng) == 0});
    if (pick(rng) < 7) c_.AddStock(w1, id, cents(rng) / 100.0);
    // Some rows hold -1.5, so a product's total can be negative or lower than its first
    // warehouse's stock.
    if (pick(rng) < 3) c_.AddStock(w2, id, pick(rng) < 2 ? -1.5 : cents(rng) / 100.0);
    // Each product gets zero to three purchase lines spread over only three dates. Lines of one
    // product can share a date, and the query must then choose the same one as the view does.
    for (int k = pick(rng) % 4; k > 0; --k) {
      c_.AddPurchaseLine(id, cents(rng) / 1000.0, fmt::format("2025-0{}-01 00:00:00", 1 + pick(rng) % 3));
    }
  }
  ProductFilter all;
  all.WithValuation = true;
  ProductPage page = Find(all);
  ASSERT_GT(page.Products.size(), 400u);

  // The view is read once into a map by product id, so that each product on the page can be
  // checked against its own row.
  std::map<int64_t, std::pair<double, double>> view;
  {
    auto conn = c_.db().Acquire();
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE((*conn)
                    ->Query("SELECT id, cost_price, total_qty FROM product_valuation_view", {},
                            [&](const db::Row& row) {
                              view[row.Int(0)] = {row.Double(1), row.Double(2)};
                              return Status::OK();
                            })
                    .ok());
  }
  // Exact equality again: the query computes cost and stock without the view, and the two ways
  // must not differ even by rounding.
  for (const Product& p : page.Products) {
    EXPECT_EQ(p.CostPrice, view[p.ID].first) << p.ID;
    EXPECT_EQ(p.Qty, view[p.ID].second) << p.ID;
  }

  StockValuation want = ViewValuation();
  ExpectSameValuation(page.Valuation, want);
  // The view counts soft-deleted products as well, so TotalProducts is 520 although the page holds
  // fewer.
  EXPECT_EQ(want.TotalProducts, 520);
}

// Uses the cache's own counter to tell a followed change from a full computation, since both would
// give the same figures.
TEST_F(ProductStoreTest, ValuationFollowsEveryCommitAndIsComputedAfreshOnlyForAnotherProgram) {
  int64_t w = c_.AddWarehouse("Main");
  int64_t tea = c_.AddProduct({.name = "Tea", .sku = "T", .barcode = "T1", .price = 10});
  c_.AddStock(w, tea, 3);
  c_.AddPurchaseLine(tea, 4, "2025-01-01 00:00:00");
  ProductFilter list;
  list.WithValuation = true;
  // Gives the cache that the reader's valuations go through for this database, which is why its
  // counter moves when Find runs.
  auto cache = ValuationCacheFor(c_.db());
  int64_t before = cache->computations();

  // 3 in stock at cost 4 is 12. The second read must give the same from the cache, so the two
  // reads together add one computation.
  EXPECT_EQ(Find(list).Valuation.TotalStockValue, 12);
  EXPECT_EQ(Find(list).Valuation.TotalStockValue, 12);
  EXPECT_EQ(cache->computations(), before + 1);
  // Lookups never value.
  Find(Lookup(tea), 1, 0);
  EXPECT_EQ(cache->computations(), before + 1);

  // A commit on a connection of this process is followed product by
  // product...
  c_.AddStock(c_.AddWarehouse("Back"), tea, 2);
  // Stock is now 3 + 2 = 5 at cost 4, so 20, while the counter stays where it was.
  EXPECT_EQ(Find(list).Valuation.TotalStockValue, 20);
  EXPECT_EQ(cache->computations(), before + 1);
  // ...one of another program makes the next read compute afresh.
  c_.ExecElsewhere("UPDATE purchase_items SET unit_cost_price = 5");
  // The new cost is 5, so stock is worth 25; at price 10 the retail value is 50, which leaves 25
  // as profit.
  StockValuation v = Find(list).Valuation;
  EXPECT_EQ(v.TotalStockValue, 25);
  EXPECT_EQ(v.TotalRetailValue, 50);
  EXPECT_EQ(v.PotentialProfit, 25);
  EXPECT_EQ(v.ProductsInStock, 1);
  EXPECT_EQ(cache->computations(), before + 2);
}

// Every kind of write that moves the valuation, each read back at once,
// then all of them from several threads with reads in between: the figure
// always equals the view's, to the last bit.
TEST_F(ProductStoreTest, ValuationEqualsTheViewAfterEveryKindOfWriteAndUnderConcurrentWrites) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> cents(1, 99999);
  int64_t w1 = c_.AddWarehouse("One");
  int64_t w2 = c_.AddWarehouse("Two");
  std::vector<int64_t> products;
  // The different remainders give products with stock only, with a purchase only, with both and
  // with neither, so the steps can start from each situation.
  for (int i = 0; i < 300; ++i) {
    products.push_back(c_.AddProduct({.name = fmt::format("P{}", i), .price = cents(rng) / 100.0}));
    if (i % 3) c_.AddStock(w1, products.back(), cents(rng) / 100.0);
    if (i % 4 == 0) c_.AddPurchaseLine(products.back(), cents(rng) / 1000.0, "2025-01-01 00:00:00");
  }
  ProductFilter list;
  list.WithValuation = true;
  // The first read fills the cache. Without it, the first step would count a full computation that
  // has nothing to do with its write.
  ExpectSameValuation(Find(list).Valuation, ViewValuation());
  // ASSERT in a lambda leaves only the lambda, so after a failed write the test still goes on to
  // the comparison, with the failure recorded.
  auto exec = [&](const std::string& sql, const db::Params& params = {}) {
    auto conn = c_.db().Acquire();
    ASSERT_TRUE(conn.ok());
    auto done = (*conn)->Exec(sql, params);
    ASSERT_TRUE(done.ok()) << done.status().message();
  };

  // `afresh`: the write is one the cache cannot follow row by row (a row
  // gone before it was looked at, another program), so every product's
  // figures are read again.
  struct Step {
    std::string what;
    std::function<void()> write;
    bool afresh = false;
  };
  // Product 0 starts without stock but with a purchase line; products 1 and 2 start with stock and
  // without purchases. The steps below rely on this, for example for "a first stock row".
  const int64_t p0 = products[0], p1 = products[1], p2 = products[2];
  // The steps run in order and lean on each other: the stock row deleted from p0 is the one added
  // earlier, and the purchase lines deleted from p1 are the newer and the older one. The older
  // line, dated 2020 with cost 99, must not replace the cost of 12.345 from 2026.
  std::vector<Step> steps = {
      {"stock moved", [&] { exec("UPDATE warehouse_inventories SET quantity = quantity + 7.25 WHERE product_id = ?", {p1}); }},
      {"a first stock row", [&] { c_.AddStock(w2, p0, 3.5); }},
      {"stock to zero", [&] { exec("UPDATE warehouse_inventories SET quantity = 0 WHERE product_id = ?", {p2}); }},
      {"a newer purchase line", [&] { c_.AddPurchaseLine(p1, 12.345, "2026-01-01 00:00:00"); }},
      {"an older purchase line", [&] { c_.AddPurchaseLine(p1, 99, "2020-01-01 00:00:00"); }},
      {"a price change", [&] { exec("UPDATE products SET base_price = 77.7 WHERE id = ?", {p1}); }},
      {"a new product with stock", [&] { c_.AddStock(w1, c_.AddProduct({.name = "New", .price = 5}), 4); }},
      {"a soft delete", [&] { exec("UPDATE products SET deleted_at = '2025-01-01 00:00:00' WHERE id = ?", {p1}); }},
      {"a stock row deleted", [&] { exec("DELETE FROM warehouse_inventories WHERE product_id = ?", {p0}); }, true},
      {"a purchase line deleted", [&] { exec("DELETE FROM purchase_items WHERE product_id = ?", {p1}); }, true},
      {"a product row deleted", [&] { exec("DELETE FROM products WHERE id = ?", {products[3]}); }},
      {"a bulk write", [&] { exec("UPDATE warehouse_inventories SET quantity = quantity * 2"); }},
      {"more unread changes than are worth looking up one by one", [&] {
         // 4200 lines in one statement, all for the same product. The number of changed rows is
         // what makes the cache start afresh here, not the number of products.
         exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4200)"
              " INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price, created_at)"
              " SELECT 1, ?, 1, 0.5, '2019-01-01 00:00:00' FROM n", {p2});
       }, true},
      {"a rolled-back write", [&] {
         // The callback returns an error, so the transaction is rolled back and the error is
         // handed on to the caller. The quantity of 1000 must not reach the cached figures, and no
         // new computation is expected.
         ASSERT_TRUE(c_.db().WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
           EXPECT_TRUE(tx.Exec("UPDATE warehouse_inventories SET quantity = 1000").ok());
           return Status::Error("changed my mind");
         }).message() == "changed my mind");
       }},
      {"a savepoint rolled back in a committed transaction", [&] {
         // The inner error undoes only the savepoint and is dropped on purpose, so the outer
         // transaction commits. The cache must take over the price change and ignore the quantity
         // of 5000, although both were written in the same transaction.
         ASSERT_TRUE(c_.db().WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
           (void)db::WithSavepoint(tx, [](db::Conn& c) {
             EXPECT_TRUE(c.Exec("UPDATE warehouse_inventories SET quantity = 5000").ok());
             return Status::Error("undo");
           });
           return tx.Exec("UPDATE products SET base_price = base_price + 1 WHERE id = ?", {p2}).status();
         }).ok());
       }},
      {"another program", [&] { c_.ExecElsewhere("UPDATE warehouse_inventories SET quantity = quantity + 1"); },
       true},
  };
  auto cache = ValuationCacheFor(c_.db());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Taken again before each write, so a step is judged only by the computations it causes
    // itself.
    int64_t computed = cache->computations();
    step.write();
    ExpectSameValuation(Find(list).Valuation, ViewValuation());
    // Exactly one computation for an `afresh` step and none for the others. The figures alone
    // wouldn't show that the cache had given up following and recomputed everything.
    EXPECT_EQ(cache->computations(), computed + (step.afresh ? 1 : 0));
  }

  // Writers of stock, purchase lines and prices, and readers, at once; a
  // bounded pool so that they also wait for connections.
  std::atomic<bool> failed{false};
  // Four writers and three readers share the pool. They report through the atomic flag, which the
  // main thread checks once they have all been joined.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each writer has its own generator, because sharing one between threads would be a data
      // race, and its own seed, so that the writers pick different products.
      std::mt19937 local(uint32_t(100 + t));
      for (int i = 0; i < 60; ++i) {
        // Picks index 4 to 293, inside the 300 products and clear of the first four, which the
        // steps above deleted or changed.
        int64_t id = products[4 + size_t(local() % 290)];
        // The lambda turns the early returns into one status and ends the connection's scope
        // before the next round, so a writer doesn't hold a connection of the bounded pool while
        // it loops.
        Status st = [&]() -> Status {
        auto conn = c_.db().Acquire();
        if (!conn.ok()) return conn.status();
        // Adding the thread number shifts the sequence, so in the same round different threads
        // perform different kinds of write.
        switch ((i + t) % 3) {
          case 0:
            return (*conn)->Exec("UPDATE warehouse_inventories SET quantity = quantity + ? WHERE product_id = ?",
                                 {double(local() % 1000) / 100.0 - 3, id}).status();
          case 1:
            // The dates lie in 2027, later than the lines written before, so each insert changes
            // the product's current cost instead of being ignored as an older line.
            return (*conn)->Exec("INSERT INTO purchase_items (purchase_id, product_id, qty, unit_cost_price,"
                                 " created_at) VALUES (1, ?, 1, ?, ?)",
                                 {id, double(local() % 100000) / 1000.0,
                                  fmt::format("2027-01-01 00:00:{:02}", i % 60)}).status();
          default:
            return (*conn)->Exec("UPDATE products SET base_price = ? WHERE id = ?",
                                 {double(local() % 100000) / 100.0, id}).status();
        }
        }();
        if (!st.ok()) failed = true;
      }
    });
  }
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      // Each reading thread makes its own repository over the same database. The figures aren't
      // compared here, since a write could commit between the read and the view's query; only
      // failures count.
      auto reader = NewProductReaderRepository(c_.db());
      for (int i = 0; i < 80; ++i) {
        if (!reader->FindBy(list, 5, 0).ok()) failed = true;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(failed);
  ExpectSameValuation(Find(list).Valuation, ViewValuation());
  // The first comparison may still have to catch up with the last writes; this one checks that the
  // figures it left behind hold for the next read.
  ExpectSameValuation(Find(list).Valuation, ViewValuation());
}

// A product whose option or stock rows can't be loaded must fail the whole read, not appear as one
// without options or stock.
TEST_F(ProductStoreTest, FailedLoadsOfOptionAndStockRowsAreErrors) {
  int64_t w = c_.AddWarehouse("Main");
  int64_t tea = c_.AddProduct({.name = "Tea", .sku = "T", .barcode = "T1"});
  c_.AddStock(w, tea, 1);
  reader_ = NewProductReaderRepository(c_.db());
  // This read has to succeed, so that the failures below can be put down to the renamed tables.
  ASSERT_TRUE(reader_->FindBy({}, 0, 0).ok());

  c_.ExecElsewhere("ALTER TABLE warehouses RENAME TO warehouses_gone");
  auto page = reader_->FindBy({}, 0, 0);
  ASSERT_FALSE(page.ok());
  EXPECT_NE(page.status().message().find("failed to load warehouse quantities"), std::string::npos);

  // Warehouses get their name back in the same call, so the options table is the only one missing
  // and the second failure can't come from the first cause.
  c_.ExecElsewhere("ALTER TABLE warehouses_gone RENAME TO warehouses; ALTER TABLE options RENAME TO options_gone");
  page = reader_->FindBy({}, 0, 0);
  ASSERT_FALSE(page.ok());
  EXPECT_NE(page.status().message().find("failed to load product options"), std::string::npos);
}

// Saves a product with its option rows, then checks that each way of failing leaves both tables as
// they were.
TEST_F(ProductStoreTest, SaveWritesAllOrNothing) {
  int64_t size = c_.AddOption("Size");
  int64_t small = c_.AddOptionValue(size, "Small");
  c_.AddProduct({.name = "Taken", .sku = "SKU-TAKEN", .barcode = "B-TAKEN"});
  auto writer = NewProductWriter(c_.db());

  Product fresh;
  fresh.Name = "Fresh";
  fresh.SkuCode = "SKU-FRESH";
  fresh.Barcode = "B-FRESH";
  fresh.BasePrice = 4.5;
  ProductOption row;
  row.OptionId = size;
  row.OptionValueId = small;
  row.AddonPrice = 1;
  fresh.ProductOptions.push_back(row);
  auto saved = writer->Save(fresh);
  ASSERT_TRUE(saved.ok()) << saved.status().message();
  EXPECT_GT(saved->ID, 0);
  // The last column compares the two timestamps: 1 means that a new product gets the same time in
  // both.
  EXPECT_EQ(c_.Query("SELECT name, sku_code, base_price, created_at = updated_at FROM products WHERE id = ?",
                     {saved->ID}),
            std::vector<std::string>{"Fresh|SKU-FRESH|4.5|1"});
  EXPECT_EQ(c_.Count("product_options"), 1);

  struct Case {
    std::string what;
    Product product;
    std::string message;
  };
  Product taken_sku = fresh;
  // The id is set to 0 in each copy so that it is saved as a new product, not as a change to an
  // existing one.
  taken_sku.ID = 0;
  taken_sku.SkuCode = "SKU-TAKEN";
  taken_sku.Barcode = "B-NEW";
  Product repeated_pair = fresh;
  repeated_pair.ID = 0;
  repeated_pair.SkuCode = "SKU-NEW";
  repeated_pair.Barcode = "B-NEW";
  // The product and its codes are new, so the failure comes only from the second, identical option
  // row. By then the product already has its id, and the counts below show that it is undone as
  // well.
  repeated_pair.ProductOptions.push_back(repeated_pair.ProductOptions.front());
  const Case cases[] = {
      {"taken sku", taken_sku, "product already exists: UNIQUE constraint failed: products.sku_code"},
      {"repeated pair", repeated_pair,
       "product already exists: UNIQUE constraint failed: product_options.product_id, product_options.option_id, "
       "product_options.option_value_id"},
  };
  for (const Case& c : cases) {
    auto failed = writer->Save(c.product);
    ASSERT_FALSE(failed.ok()) << c.what;
    EXPECT_TRUE(failed.status().Is(kErrProductAlreadyExists)) << c.what;
    EXPECT_EQ(failed.status().message(), c.message) << c.what;
    // Two products, Taken and Fresh, and Fresh's one option row, the same numbers as before the
    // failed saves.
    EXPECT_EQ(c_.Count("products"), 2) << c.what;
    EXPECT_EQ(c_.Count("product_options"), 1) << c.what;
  }

  // Inside a caller's transaction the writer leaves the commit to the caller.
  Status rolled_back = c_.db().WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
    // Save through WithTx succeeds inside the transaction, and the error returned afterwards rolls
    // it back. Had the writer committed by itself, the count below would be 3.
    Product other = fresh;
    other.ID = 0;
    other.SkuCode = "SKU-TX";
    other.Barcode = "B-TX";
    EXPECT_TRUE(writer->WithTx(tx).Save(other).ok());
    return Status::Error("rolled back on purpose");
  });
  EXPECT_EQ(rolled_back.message(), "rolled back on purpose");
  EXPECT_EQ(c_.Count("products"), 2);

  // Products without codes keep NULL in the unique columns and never collide.
  Product plain;
  plain.Name = "No codes";
  ASSERT_TRUE(writer->Save(plain).ok());
  // The same object saved a second time becomes a second row. SQLite's unique constraints treat
  // NULLs as different from each other, which is what lets both rows in.
  ASSERT_TRUE(writer->Save(plain).ok());
  EXPECT_EQ(c_.Query("SELECT COUNT(*) FROM products WHERE sku_code IS NULL AND barcode IS NULL"),
            std::vector<std::string>{"2"});
}

TEST_F(ProductStoreTest, ProductIndexesAreRepeatable) {
  // The same call twice: the second run finds the indexes already there and must still report
  // nothing.
  ASSERT_TRUE(app::CreateIndexes(c_.db(), {{"product", ProductIndexes()}}).empty());
  ASSERT_TRUE(app::CreateIndexes(c_.db(), {{"product", ProductIndexes()}}).empty());
  EXPECT_EQ(c_.Query("SELECT name FROM sqlite_master WHERE type = 'index' AND name IN"
                     " ('idx_purchase_items_latest_cost', 'idx_warehouse_inventories_product_qty') ORDER BY name"),
            (std::vector<std::string>{"idx_purchase_items_latest_cost", "idx_warehouse_inventories_product_qty"}));
}

}  // namespace
}  // namespace quelmar::product
