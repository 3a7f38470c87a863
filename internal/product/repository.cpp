/*
 * Reads products by filter, sort key and page, and saves them with their option rows. A list query
 * turns its filter into Conditions, reads the bare product rows or their ids, then has
 * LoadRelations add figures, options and warehouse quantities in one batch per kind. FindOn does
 * this for a single page and ForEachPage for a whole list in pieces. An unfiltered list sorted by
 * stock total takes its order from the valuation cache instead of SQL. Saving goes through SaveOn,
 * which inserts or updates by whether the record has an id.
 */
#include "internal/product/repository.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "internal/core/text.h"
#include "internal/database/select.h"
#include "internal/product/search_index.h"
#include "internal/product/valuation.h"

namespace quelmar::product {
namespace {

// ScanProduct reads these by position, 0 to 11, so both must change together, and FindByID relies
// on the next free position being 12. The table prefix is needed because json_each, joined in some
// queries, has an id column too.
constexpr const char* kProductColumns =
    "products.id, products.name, products.sku_code, products.base_price, products.barcode,"
    " products.allow_fractional_sale, products.si_unit, products.box_qty, products.box_unit,"
    " products.created_at, products.updated_at, products.deleted_at";

}  // namespace

// Maps the sort keys of a request to SQL. The last two are computed expressions rather than
// columns of the table.
const db::SortColumns& ProductSortColumns() {
  static const db::SortColumns columns = {
      {"id", "products.id"},
      {"name", "products.name"},
      {"base_price", "products.base_price"},
      {"sku_code", "products.sku_code"},
      {"barcode", "products.barcode"},
      {"si_unit", "products.si_unit"},
      {"box_qty", "products.box_qty"},
      {"box_unit", "products.box_unit"},
      {"allow_fractional_sale", "products.allow_fractional_sale"},
      {"created_at", "products.created_at"},
      {"updated_at", "products.updated_at"},
      {"qty", kTotalQtyExpr},
      {"cost_price", kCostPriceExpr},
  };
  return columns;
}

namespace {

// Fills the plain columns only. Cost price, stock total, options and warehouse quantities keep
// their defaults until a loader sets them.
Product ScanProduct(const db::Row& row) {
  Product p;
  p.ID = row.Int(0);
  p.Name = row.Text(1);
  p.SkuCode = row.Text(2);
  p.BasePrice = row.Double(3);
  p.Barcode = row.Text(4);
  p.AllowFractionalSale = row.Bool(5);
  p.SiUnit = row.Text(6);
  p.BoxQty = row.Double(7);
  p.BoxUnit = row.Text(8);
  p.CreatedAt = row.OptText(9);
  p.UpdatedAt = row.OptText(10);
  p.DeletedAt = row.OptText(11);
  return p;
}

using ById = db::ById<Product>;

// The loaders write into `products` through the result, so the vector must stay alive and
// unchanged in size while they run.
ById ByProductId(std::vector<Product>& products) {
  return ById(products, [](const Product& p) { return p.ID; });
}

// Cost price and stock total of each product.
Status LoadFigures(db::Conn& conn, const ById& products) {
  // fmt turns the doubled braces into {ids}, the mark that QueryByIds replaces; the two plain
  // pairs take the price and total expressions.
  static const std::string sql = fmt::format("SELECT products.id, {}, {} FROM products WHERE products.id IN ({{ids}})",
                                             kCostPriceExpr, kTotalQtyExpr);
  return db::QueryByIds(conn, sql, products.ids(), [&](const db::Row& row) {
    products.Each(row.Int(0), [&](Product& p) {
      p.CostPrice = row.Double(1);
      p.Qty = row.Double(2);
    });
    return Status::OK();
  });
}

// The option rows of each product, each with its option and option value;
// restricted to one option and value when those are above 0.
Status LoadOptionRows(db::Conn& conn, const ById& products, int64_t option_id, int64_t option_value_id) {
  // Left joins, so an option row is still listed when its option or option value no longer exists.
  std::string sql =
      "SELECT po.id, po.product_id, po.option_id, po.option_value_id, po.qty, po.addon_price,"
      " o.id, o.name, ov.id, ov.option_value"
      " FROM product_options po"
      " LEFT JOIN options o ON o.id = po.option_id"
      " LEFT JOIN option_values ov ON ov.id = po.option_value_id"
      " WHERE po.product_id IN ({ids})";
  // The values for the placeholders behind the id list, in the order the clauses are added. With
  // option 4 and value 0, only the option clause is added and this holds just 4.
  db::Params more;
  if (option_id > 0) {
    sql += " AND po.option_id = ?";
    more.emplace_back(option_id);
  }
  if (option_value_id > 0) {
    sql += " AND po.option_value_id = ?";
    more.emplace_back(option_value_id);
  }
  return db::QueryByIds(
      conn, sql, products.ids(),
      [&](const db::Row& row) {
        ProductOption o;
        o.ID = row.Int(0);
        o.ProductId = row.Int(1);
        o.OptionId = row.Int(2);
        o.OptionValueId = row.Int(3);
        o.Qty = row.Double(4);
        o.AddonPrice = row.Double(5);
        o.Option = OptionRef{row.Int(6), row.Text(7)};
        o.OptionValue = OptionValueRef{row.Int(8), row.Text(9)};
        products.Each(o.ProductId, [&](Product& p) { p.ProductOptions.push_back(o); });
        return Status::OK();
      },
      more);
}

// The stock rows of each product, soft-deleted rows and warehouses included.
Status LoadWarehouseQuantities(db::Conn& conn, const ById& products) {
  // The left join keeps a stock row whose warehouse row is missing.
  return db::QueryByIds(conn,
                        "SELECT wi.product_id, wi.warehouse_id, w.name, wi.quantity"
                        " FROM warehouse_inventories wi LEFT JOIN warehouses w ON w.id = wi.warehouse_id"
                        " WHERE wi.product_id IN ({ids})",
                        products.ids(), [&](const db::Row& row) {
                          products.Each(row.Int(0), [&](Product& p) {
                            p.WarehouseQuantities.push_back(
                                WarehouseQuantity{row.Int(0), row.Int(1), row.Text(2), row.Double(3)});
                          });
                          return Status::OK();
                        });
}

// The conditions of a product query: the ranked-id table, when a ranked
// search applies, and the conditions with their bound values in order.
struct Conditions {
  std::string join;
  db::Params join_params;
  // This base condition binds no value. FindOn and ForEachPage depend on that: an empty join and
  // no bound values mean that no filter applies. A condition added without a bound value would go
  // unnoticed there.
  db::Where where{"products.deleted_at IS NULL"};
  // Set together with the join; ranked.key may appear in the ORDER BY only when this is true.
  bool ranked = false;

  // The join's values come first because its placeholder stands before the WHERE clause. An id
  // array and a name filter are therefore bound in that order.
  db::Params Params() const {
    db::Params all = join_params;
    all.insert(all.end(), where.params().begin(), where.params().end());
    return all;
  }
};

// The free-text search, cheapest way first: an exact barcode or SKU code,
// then the ranked ids of the search index, then a text match.
void AddSearch(db::Conn& conn, SearchIndex* index, const std::string& term, Conditions& c) {
  std::string_view code = TrimSpace(term);
  if (!code.empty()) {
    std::optional<int64_t> exact;
    Status st = conn.Query(
        "SELECT id FROM products WHERE deleted_at IS NULL AND (barcode = ? OR sku_code = ?) LIMIT 1",
        {code, code}, [&](const db::Row& row) {
          exact = row.Int(0);
          return Status::OK();
        });
    // A failed lookup counts as no exact match; the search goes on.
    if (st.ok() && exact) {
      // Joined to the other filters, so a product with the right code still drops out when, say,
      // the name filter does not fit it.
      c.where.Add("products.id = ?", {*exact});
      return;
    }
  }
  if (index != nullptr) {
    SearchResult found = index->Search(term, &conn);
    // A missing index, a failed search and one without hits all go on to the text match below.
    if (found.ok && !found.ids.empty()) {
      // One bound JSON array whatever the number of ids; its keys are the
      // ranks (0 is the best), which order the rows when no sort key applies.
      c.join = " JOIN json_each(?) AS ranked ON ranked.value = products.id";
      c.join_params.emplace_back(db::JsonIdArray(found.ids));
      c.ranked = true;
      return;
    }
  }
  std::string like = "%" + term + "%";
  // The brackets hold the ORs together beside the other conditions. The values follow the
  // placeholders one by one: the pattern for the text columns, the bare term for the id and the
  // base price.
  c.where.Add(
      "(products.name LIKE ? OR products.id = ? OR products.sku_code LIKE ? OR products.base_price = ?"
      " OR products.barcode LIKE ? OR products.si_unit LIKE ? OR products.box_unit LIKE ?)",
      {like, term, like, term, like, like, like});
}

// Any direction other than exactly "asc" sorts descending. Without a sort key the order is the
// search rank, or the newest id first when there is no ranking.
std::string OrderClause(const ProductFilter& filter, bool ranked) {
  return ProductSortColumns().OrderBy(filter.OrderBy, filter.OrderDirection == "asc", "products.id",
                                      ranked ? "ranked.key" : "products.id DESC");
}

}  // namespace

ProductReaderRepository::ProductReaderRepository(db::Database& db)
    : Repository(db), searchIndex_(SearchIndexFor(db)), valuation_(ValuationCacheFor(db)) {}

ProductReaderRepository::~ProductReaderRepository() = default;

Result<ProductPage> ProductReaderRepository::FindBy(const ProductFilter& filter, int64_t limit,
                                                    int64_t offset) const {
  ProductPage page;
  // The page is filled by reference, because the callback itself can only return a status.
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& conn) { return FindOn(conn, filter, limit, offset, page); }));
  return page;
}

// Runs on the caller's connection, so it reads within whatever transaction is open there.
Result<ProductPage> ProductReaderRepository::FindBy(db::Conn& conn, const ProductFilter& filter, int64_t limit,
                                                    int64_t offset) const {
  ProductPage page;
  QUELMAR_RETURN_IF_ERROR(FindOn(conn, filter, limit, offset, page));
  return page;
}

// Products with cost price and stock total but without options or warehouse quantities. Unknown
// and deleted ids are simply absent, so the result can be shorter than `ids`, and no order is
// promised: match the products by ID.
Result<std::vector<Product>> ProductReaderRepository::FindFigures(db::Conn& conn,
                                                                  const std::vector<int64_t>& ids) const {
  static const std::string sql = fmt::format(
      "SELECT {} FROM products WHERE products.deleted_at IS NULL AND products.id IN ({{ids}})", kProductColumns);
  std::vector<Product> products;
  QUELMAR_RETURN_IF_ERROR(db::QueryByIds(conn, sql, ids, [&](const db::Row& row) {
    products.push_back(ScanProduct(row));
    return Status::OK();
  }));
  if (products.empty()) return products;
  QUELMAR_RETURN_IF_ERROR(LoadFigures(conn, ByProductId(products)).Wrap("failed to load cost prices and stock totals"));
  return products;
}

namespace {

Conditions ConditionsOf(db::Conn& conn, SearchIndex* index, const ProductFilter& filter) {
  Conditions c;
  // Unset filter fields must bind no value here, or the unfiltered list would no longer be
  // recognised and the valuation cache would be passed over.
  c.where.Equal("products.id", filter.ID).Contains("products.name", filter.Name);
  c.where.Equal("products.barcode", filter.Barcode).Contains("products.sku_code", filter.Sku);
  // Comes last and only for a non-empty term, as it may cost up to two lookups before the main
  // query.
  if (!filter.Search.empty()) AddSearch(conn, index, filter.Search, c);
  return c;
}

// The figures, option rows and warehouse quantities of the listed products.
Status LoadRelations(db::Conn& conn, const ProductFilter& filter, std::vector<Product>& products) {
  // No products means no ids to ask for, so the three queries are skipped.
  if (products.empty()) return Status::OK();
  ById by_id = ByProductId(products);
  QUELMAR_RETURN_IF_ERROR(LoadFigures(conn, by_id).Wrap("failed to load cost prices and stock totals"));
  // The option filter narrows the option rows shown under each product. It does not remove
  // products from the list, as ConditionsOf does not look at it.
  QUELMAR_RETURN_IF_ERROR(
      LoadOptionRows(conn, by_id, filter.OptionID, filter.OptionValueID).Wrap("failed to load product options"));
  return LoadWarehouseQuantities(conn, by_id).Wrap("failed to load warehouse quantities");
}

// Returns products in the order of a given id list. The key of an array element is its position,
// so the ids [9,4,7] come back as 9, 4, 7. The list is one bound value whatever its length.
constexpr char kSelectRanked[] = " FROM products JOIN json_each(?) AS ranked ON ranked.value = products.id ORDER BY ranked.key";

}  // namespace

// The ids are fixed at the start, so products created later do not appear. The page query does not
// test deleted_at: a product soft-deleted meanwhile is still delivered, while a row that is gone
// makes its page shorter. `page_rows` must be above 0, or the loop would not advance.
Status ProductReaderRepository::ForEachPage(const ProductFilter& filter, size_t page_rows,
                                            const std::function<Status(std::vector<Product>&)>& fn) const {
  return Read([&](db::Conn& conn) -> Status {
    std::vector<int64_t> ids;
    std::vector<Product> products;
    size_t at = 0;  // where the page in `products` begins in `ids`
    auto read_page = [&](db::Conn& c) -> Status {
      // The upper bound is clamped for the last page: with 5 ids and pages of 2, the page at 4
      // holds one id.
      std::vector<int64_t> page(ids.begin() + at, ids.begin() + std::min(ids.size(), at + page_rows));
      // `fn` receives this vector as mutable and may have changed it, so each page starts from an
      // empty one.
      products.clear();
      QUELMAR_RETURN_IF_ERROR(c.Query(std::string("SELECT ") + kProductColumns + kSelectRanked,
                                      {db::JsonIdArray(page)}, [&](const db::Row& row) {
                                        products.push_back(ScanProduct(row));
                                        return Status::OK();
                                      }));
      return LoadRelations(c, filter, products);
    };
    // Each page in a read transaction of its own, the first with the list
    // of ids: no read lock is held across pages (nor while `fn` works), so
    // writers never wait for a whole download, and a page's statements wait
    // at most once for a commit rather than once each.
    QUELMAR_RETURN_IF_ERROR(db::WithSavepoint(conn, [&](db::Conn& c) -> Status {
      Conditions where = ConditionsOf(c, searchIndex_.get(), filter);
      std::optional<ValuationCache::QtyPage> by_qty;
      // The cache knows only the whole live catalogue, so one filter or any other sort key leads
      // to the SQL query instead.
      if (where.join.empty() && where.where.params().empty() && filter.OrderBy == "qty") {
        // The limit -1 with offset 0 asks for the ids of the whole catalogue.
        auto ordered = valuation_->ByQty(c, filter.OrderDirection == "asc", -1, 0);
        if (!ordered.ok()) return ordered.status();
        by_qty = std::move(*ordered);
      }
      if (by_qty) {
        ids = std::move(by_qty->ids);
      } else {
        QUELMAR_RETURN_IF_ERROR(c.Query("SELECT products.id FROM products" + where.join + where.where.Sql() +
                                            OrderClause(filter, where.ranked),
                                        where.Params(), [&](const db::Row& row) {
                                          ids.push_back(row.Int(0));
                                          return Status::OK();
                                        }));
      }
      // `at` is still 0 here, so this reads the first page in the same transaction as the ids. An
      // empty list reads nothing, and `fn` is then never called.
      return ids.empty() ? Status::OK() : read_page(c);
    }));
    for (; at < ids.size(); at += page_rows) {
      // The first page is already loaded. With 5 ids and pages of 2, `at` runs 0, 2, 4: two more
      // transactions, and `fn` gets 2, 2 and 1 products.
      if (at > 0) QUELMAR_RETURN_IF_ERROR(db::WithSavepoint(conn, read_page));
      QUELMAR_RETURN_IF_ERROR(fn(products));
    }
    return Status::OK();
  });
}

// The shared body of both FindBy forms. It appends to `page`, which must come in empty.
Status ProductReaderRepository::FindOn(db::Conn& conn, const ProductFilter& filter, int64_t limit, int64_t offset,
                                       ProductPage& page) const {
  Conditions c = ConditionsOf(conn, searchIndex_.get(), filter);

  auto scan = [&](const db::Row& row) {
    page.Products.push_back(ScanProduct(row));
    return Status::OK();
  };
  // The whole live catalogue by stock total: the page's ids come from the
  // totals the valuation cache keeps, instead of SQL summing every
  // product's stock rows to sort them on every request.
  std::optional<ValuationCache::QtyPage> by_qty;
  const bool unfiltered = c.join.empty() && c.where.params().empty();  // live products, no other condition
  if (unfiltered && filter.OrderBy == "qty") {
    // Limit and offset both 0 mean no paging and become -1 and 0. Otherwise both are passed as
    // they are, such as 20 and 40 for the third page of 20.
    auto ordered = valuation_->ByQty(conn, filter.OrderDirection == "asc", limit > 0 || offset > 0 ? limit : -1,
                                     limit > 0 || offset > 0 ? offset : 0);
    if (!ordered.ok()) return ordered.status();
    by_qty = std::move(*ordered);
  }
  if (by_qty) {
    page.Total = by_qty->total;
    page.Products.reserve(by_qty->ids.size());
    // A page beyond the end has no ids but still reports the total.
    if (!by_qty->ids.empty()) {
      QUELMAR_RETURN_IF_ERROR(conn.Query(std::string("SELECT ") + kProductColumns + kSelectRanked,
                                         {db::JsonIdArray(by_qty->ids)}, scan));
    }
  } else {
    // The page's vector is sized once: a download reads the whole catalogue into it.
    const db::PageQuery q{.count = "SELECT COUNT(*) FROM products" + c.join + c.where.Sql(),
                          .rows = std::string("SELECT ") + kProductColumns + " FROM products" + c.join +
                                  c.where.Sql() + OrderClause(filter, c.ranked),
                          .params = c.Params(),
                          .limit = limit,
                          .offset = offset,
                          .no_limit = db::NoLimit::kUnlessEither};
    QUELMAR_RETURN_IF_ERROR(db::ReadPage(conn, q, page.Products, page.Total, ScanProduct));
  }

  QUELMAR_RETURN_IF_ERROR(LoadRelations(conn, filter, page.Products));
  if (filter.WithValuation) {
    // Takes no filter: the valuation covers the stock as a whole, not the products of this page.
    auto valuation = valuation_->Get(conn);
    if (!valuation.ok()) return valuation.status().Wrap("failed to value the stock");
    page.Valuation = *valuation;
  }
  return Status::OK();
}

// Loads the product with all its option rows. Cost price and warehouse quantities are not loaded
// and keep their defaults.
Result<Product> ProductReaderRepository::FindByID(int64_t id) const {
  std::vector<Product> found;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& conn) -> Status {
    QUELMAR_RETURN_IF_ERROR(conn.Query(std::string("SELECT ") + kProductColumns +
                                           ", products.qty FROM products WHERE products.id = ? AND "
                                           "products.deleted_at IS NULL",
                                       {id}, [&](const db::Row& row) {
                                         found.push_back(ScanProduct(row));
                                         // Position 12 is the products.qty column appended to the
                                         // twelve common ones. This is the stored column, not the
                                         // stock total expression that LoadFigures uses.
                                         found.back().Qty = row.Double(12);
                                         return Status::OK();
                                       }));
    // Returning here also guarantees that `found` has an element when its front is taken below.
    if (found.empty()) return Status::Of(kErrProductNotFound);
    // The two zeros switch off the option and value restrictions.
    return LoadOptionRows(conn, ByProductId(found), 0, 0);
  }));
  return std::move(found.front());
}

std::shared_ptr<ProductReaderRepository> NewProductReaderRepository(db::Database& db) {
  return std::make_shared<ProductReaderRepository>(db);
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// The unique code columns hold NULL rather than an empty text, so that two
// products without a code do not collide.
db::Value Code(const std::string& code) {
  if (code.empty()) return nullptr;
  return code;
}

// An ID of 0 inserts, any other updates. New ids and stamps are written back into `p`. Option rows
// stored earlier but absent from the record are left in place, not deleted.
Status SaveOn(db::Conn& conn, Product& p) {
  // Taken once, so the product and the option rows added with it carry the same time.
  std::string now = conn.NowStamp();
  p.UpdatedAt = now;
  if (p.ID == 0) {
    // A creation time the caller has set is kept.
    if (!p.CreatedAt) p.CreatedAt = now;
    auto id = conn.Insert(
        "INSERT INTO products (name, sku_code, base_price, barcode, allow_fractional_sale, si_unit, box_qty,"
        " box_unit, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {p.Name, Code(p.SkuCode), p.BasePrice, Code(p.Barcode), p.AllowFractionalSale, p.SiUnit, p.BoxQty,
         p.BoxUnit, p.CreatedAt, p.UpdatedAt, p.DeletedAt});
    if (!id.ok()) return id.status();
    p.ID = *id;
  } else {
    // Overwrites every listed column, created_at and deleted_at included, so the caller must pass
    // a complete record; a field left unset replaces the stored value.
    auto changed = conn.Exec(
        "UPDATE products SET name = ?, sku_code = ?, base_price = ?, barcode = ?, allow_fractional_sale = ?,"
        " si_unit = ?, box_qty = ?, box_unit = ?, created_at = ?, updated_at = ?, deleted_at = ? WHERE id = ?",
        {p.Name, Code(p.SkuCode), p.BasePrice, Code(p.Barcode), p.AllowFractionalSale, p.SiUnit, p.BoxQty,
         p.BoxUnit, p.CreatedAt, p.UpdatedAt, p.DeletedAt, p.ID});
    if (!changed.ok()) return changed.status();
    // The statement matches on the id alone, so no changed row means the id does not exist. A
    // soft-deleted product is still updated.
    if (*changed == 0) return Status::Of(kErrProductNotFound);
  }
  for (ProductOption& o : p.ProductOptions) {
    // Set here because a new product gets its id only from the insert above.
    o.ProductId = p.ID;
    if (o.ID == 0) {
      auto id = conn.Insert(
          "INSERT INTO product_options (product_id, option_id, option_value_id, addon_price, qty, created_at,"
          " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
          {o.ProductId, o.OptionId, o.OptionValueId, o.AddonPrice, o.Qty, now, now});
      if (!id.ok()) return id.status();
      o.ID = *id;
    } else {
      // A row the record already carries keeps everything but its product.
      auto done = conn.Exec(
          "INSERT INTO product_options (id, product_id, option_id, option_value_id, addon_price, qty, created_at,"
          " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET product_id = excluded.product_id",
          {o.ID, o.ProductId, o.OptionId, o.OptionValueId, o.AddonPrice, o.Qty, now, now});
      if (!done.ok()) return done.status();
    }
  }
  return Status::OK();
}

// Gives a unique violation the product domain's own error kind, so callers need not know database
// errors. Other failures pass through unchanged.
Status AlreadyExists(const Status& st) {
  if (db::IsUniqueViolation(st)) return st.WrapAs(kErrProductAlreadyExists, kErrProductAlreadyExists.text);
  return st;
}

}  // namespace

Result<Product> ProductWriterRepository::Save(const Product& product) const {
  // Works on a copy: SaveOn assigns ids and stamps as it goes, and a failure halfway must not
  // leave them in the caller's record.
  Product saved = product;
  Status st = Write([&](db::Conn& conn) { return SaveOn(conn, saved); });
  if (!st.ok()) return AlreadyExists(st);
  return saved;
}

std::shared_ptr<ProductWriterRepository> NewProductWriter(db::Database& db) {
  return std::make_shared<ProductWriterRepository>(db);
}

// ---------------------------------------------------------------------------
// Indexes

std::span<const std::string_view> ProductIndexes() {
  // The latest purchase line of one product and its unit cost, and the stock
  // total of one product, each read from the index alone (no table rows).
  static constexpr std::string_view kIndexes[] = {
      "CREATE INDEX IF NOT EXISTS idx_purchase_items_latest_cost"
      " ON purchase_items (product_id, created_at, id, unit_cost_price)",
      "CREATE INDEX IF NOT EXISTS idx_warehouse_inventories_product_qty ON warehouse_inventories (product_id, quantity)",
  };
  // The array is static, so the returned span stays valid after the call. In the first index the
  // product leads, the time and id give the order within it, and the cost comes last as the value
  // to read.
  return kIndexes;
}

}  // namespace quelmar::product
