// The product repository: the product record with its option rows, the one
// product query every reader of the catalogue uses (FindBy), and the writer.
//
// A product's cost price and stock are the figures of the view
// `product_valuation_view`: the unit cost of its latest purchase line and
// the sum of its stock rows. FindBy computes them with indexed per-product
// lookups for the products it answers only; the view itself values the
// whole catalogue on every read, which a single-product lookup must not pay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"
#include "internal/product/errors.h"

namespace quelmar::product {

class SearchIndex;
class ValuationCache;


// The `options` row an option row names.
struct OptionRef {
  int64_t ID = 0;
  std::string Name;
};

// The `option_values` row an option row names.
struct OptionValueRef {
  int64_t ID = 0;
  std::string OptionValue;
};

// A row of `product_options`: the product offered with one option value.
struct ProductOption {
  int64_t ID = 0;  // 0: a new row
  int64_t ProductId = 0;
  int64_t OptionId = 0;
  int64_t OptionValueId = 0;
  OptionRef Option;            // read only; empty when the option is missing
  OptionValueRef OptionValue;  // read only; empty when the value is missing
  double Qty = 0;
  double AddonPrice = 0;
};

// One stock row of a product.
struct WarehouseQuantity {
  int64_t ProductID = 0;
  int64_t WarehouseID = 0;
  std::string WarehouseName;  // empty when the warehouse row is missing
  double Quantity = 0;
};

// A row of `products`. NULL texts read as empty, NULL numbers as 0.
struct Product {
  int64_t ID = 0;  // 0: a new product
  std::string Name;
  std::string SkuCode;  // empty is stored as NULL (the column is unique)
  double BasePrice = 0;
  std::string Barcode;  // empty is stored as NULL (the column is unique)
  bool AllowFractionalSale = false;
  std::string SiUnit;  // the main unit
  double BoxQty = 0;   // main units in one sub unit
  std::string BoxUnit; // the sub unit
  // Stamps exactly as stored; the writer sets them (UTC) and rewrites a
  // loaded CreatedAt and DeletedAt unchanged.
  std::optional<std::string> CreatedAt;
  std::optional<std::string> UpdatedAt;
  std::optional<std::string> DeletedAt;

  // Read only, filled by FindBy: stock over all warehouses and the unit cost
  // of the latest purchase line (the view's `total_qty` and `cost_price`).
  double Qty = 0;
  double CostPrice = 0;

  std::vector<ProductOption> ProductOptions;
  std::vector<WarehouseQuantity> WarehouseQuantities;  // filled by FindBy
};

// The valuation of the whole catalogue, soft-deleted products included:
// sums over the products with stock above 0 of the view's rounded figures.
struct StockValuation {
  double TotalStockValue = 0;
  double TotalRetailValue = 0;
  double PotentialProfit = 0;
  int64_t TotalProducts = 0;
  int64_t ProductsInStock = 0;
};

struct ProductFilter {
  int64_t ID = 0;       // above 0: that product
  std::string Name;     // name contains it
  std::string Sku;      // SKU code contains it
  std::string Barcode;  // barcode equals it
  std::string Search;   // free-text search: exact code, ranked index, text match
  // Above 0: restrict which option rows come with each product (never which
  // products come back).
  int64_t OptionID = 0;
  int64_t OptionValueID = 0;
  std::string OrderBy;         // one of the sort keys; anything else is ignored
  std::string OrderDirection;  // exactly "asc" is ascending; anything else descending
  // Fill ProductPage::Valuation. Only the product list shows it; lookups
  // leave it off and the page's valuation stays zero.
  bool WithValuation = false;
};

struct ProductPage {
  std::vector<Product> Products;
  int64_t Total = 0;  // matching products before paging
  StockValuation Valuation;
};

// The sort keys of the product query, in the order the API documents them,
// and what each orders by; the id breaks ties.
const db::SortColumns& ProductSortColumns();

// What the services, sales and purchasing read products through.
class ProductReader {
 public:
  virtual ~ProductReader() = default;
  // Live products matching `filter`, each with its option rows, stock rows,
  // cost price and stock total. `limit` and `offset` apply when either is
  // above 0; both 0 answer every match.
  //
  // Single-product lookup: {ID = id} (with OptionID/OptionValueID for an
  // option pair), limit 1, offset 0: the live product or an empty page
  // (Total 0) -- not an error.
  [[nodiscard]] virtual Result<ProductPage> FindBy(const ProductFilter& filter, int64_t limit,
                                                   int64_t offset) const = 0;
  // Every product FindBy answers without a page, a page at a time (see
  // ProductReaderRepository::ForEachPage).
  [[nodiscard]] virtual Status ForEachPage(const ProductFilter& filter, size_t page_rows,
                                           const std::function<Status(std::vector<Product>&)>& fn) const = 0;
  // The same on `conn`, a connection the caller holds: a caller that looks
  // up several products takes one connection for all of them, instead of
  // one from the pool (and a place in its queue) for each.
  [[nodiscard]] virtual Result<ProductPage> FindBy(db::Conn& conn, const ProductFilter& filter, int64_t limit,
                                                   int64_t offset) const = 0;
  // The live products among `ids`, each with its cost price and stock total
  // (not its option or stock rows), in two statements however many ids:
  // a caller that needs several products' figures at once reads them here
  // rather than with one FindBy each. A missing or deleted id is absent;
  // the answer is in no particular order.
  [[nodiscard]] virtual Result<std::vector<Product>> FindFigures(db::Conn& conn,
                                                                 const std::vector<int64_t>& ids) const = 0;
};

// Shared by every request thread; holds the database's shared search index
// and valuation cache. The database must outlive it.
class ProductReaderRepository final : public ProductReader, public db::Repository<ProductReaderRepository> {
 public:
  explicit ProductReaderRepository(db::Database& db);
  ~ProductReaderRepository() override;

  [[nodiscard]] Result<ProductPage> FindBy(const ProductFilter& filter, int64_t limit,
                                           int64_t offset) const override;
  [[nodiscard]] Result<ProductPage> FindBy(db::Conn& conn, const ProductFilter& filter, int64_t limit,
                                           int64_t offset) const override;
  [[nodiscard]] Result<std::vector<Product>> FindFigures(db::Conn& conn,
                                                         const std::vector<int64_t>& ids) const override;

  // Every product FindBy answers without a page (limit and offset 0), handed
  // to `fn` `page_rows` at a time in the answer's order: only the ids of all
  // and one page of products are in memory at once (a download of the whole
  // catalogue). A product changed while the pages are read is read as it is
  // when its page is.
  [[nodiscard]] Status ForEachPage(const ProductFilter& filter, size_t page_rows,
                                   const std::function<Status(std::vector<Product>&)>& fn) const override;

  // The live product with every option row, without stock figures: CostPrice
  // is 0 and Qty holds the legacy `products.qty` column. kErrProductNotFound
  // when there is none.
  [[nodiscard]] Result<Product> FindByID(int64_t id) const;

 private:
  [[nodiscard]] Status FindOn(db::Conn& conn, const ProductFilter& filter, int64_t limit, int64_t offset,
                              ProductPage& page) const;

  std::shared_ptr<SearchIndex> searchIndex_;
  std::shared_ptr<ValuationCache> valuation_;
};

[[nodiscard]] std::shared_ptr<ProductReaderRepository> NewProductReaderRepository(db::Database& db);

// What the product service saves through.
class ProductWriter {
 public:
  virtual ~ProductWriter() = default;
  // Inserts a product with ID 0 (setting its id), or rewrites every column of
  // an existing one (updated_at set to now), together with its option rows,
  // all or nothing. A UNIQUE refusal (SKU code, barcode, option pair) is
  // kErrProductAlreadyExists.
  [[nodiscard]] virtual Result<Product> Save(const Product& product) const = 0;
};

// Saves in a write transaction of its own (BEGIN IMMEDIATE), or, bound with
// WithTx, in a savepoint of the caller's transaction.
class ProductWriterRepository final : public ProductWriter, public db::Repository<ProductWriterRepository> {
 public:
  using Repository::Repository;

  [[nodiscard]] Result<Product> Save(const Product& product) const override;

  // The database (for the caller's own transactions).
  db::Database& database() const { return db(); }
};

[[nodiscard]] std::shared_ptr<ProductWriterRepository> NewProductWriter(db::Database& db);

// The indexes that the product query's per-product cost and stock lookups
// rely on, as CREATE INDEX IF NOT EXISTS statements; the domain declares
// them and the server creates them at start (they change no data).
std::span<const std::string_view> ProductIndexes();

}  // namespace quelmar::product
