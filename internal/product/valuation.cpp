#include "internal/product/valuation.h"

#include <map>

namespace quelmar::product {

Result<StockValuation> ComputeStockValuation(db::Conn& conn) {
  // The view's per-product figures (same expressions, same rounding) for the
  // products with stock above 0, summed in product id order as the view
  // yields them, so that even the last bit of each sum agrees with it.
  static constexpr const char* kSql =
      "WITH stock AS ("
      "  SELECT product_id, SUM(quantity) AS total_qty FROM warehouse_inventories GROUP BY product_id"
      "), in_stock AS ("
      "  SELECT s.total_qty AS q, COALESCE(p.base_price, 0) AS b,"
      "    COALESCE((SELECT pi.unit_cost_price FROM purchase_items pi"
      "      WHERE pi.product_id = p.id AND pi.created_at IS NOT NULL"
      "      ORDER BY pi.created_at DESC, pi.id DESC LIMIT 1), 0) AS c"
      "  FROM products p JOIN stock s ON s.product_id = p.id"
      "  WHERE s.total_qty > 0 ORDER BY p.id"
      ")"
      " SELECT COALESCE(SUM(ROUND(c * q, 2)), 0), COALESCE(SUM(ROUND(b * q, 2)), 0),"
      " COALESCE(SUM(ROUND(b * q - c * q, 2)), 0), (SELECT COUNT(*) FROM products), COUNT(*)"
      " FROM in_stock";
  StockValuation v;
  QUELMAR_RETURN_IF_ERROR(conn.Query(kSql, {}, [&](const db::Row& row) {
    v.TotalStockValue = row.Double(0);
    v.TotalRetailValue = row.Double(1);
    v.PotentialProfit = row.Double(2);
    v.TotalProducts = row.Int(3);
    v.ProductsInStock = row.Int(4);
    return Status::OK();
  }));
  return v;
}

ValuationCache::ValuationCache(db::Database& db) {
  auto watch = db::OpenPlain(db.path());
  if (watch.ok()) watch_ = *watch;
}

ValuationCache::~ValuationCache() {
  if (watch_ != nullptr) sqlite3_close_v2(watch_);
}

std::optional<int64_t> ValuationCache::DataVersion() {
  if (watch_ == nullptr) return std::nullopt;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(watch_, "PRAGMA data_version", -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<int64_t> version;
  if (sqlite3_step(stmt) == SQLITE_ROW) version = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return version;
}

Result<StockValuation> ValuationCache::Get(db::Conn& conn) {
  std::lock_guard lock(mu_);
  // Read the version before computing: figures computed after it are at
  // least as new as it, so they are never kept past a change.
  std::optional<int64_t> version = DataVersion();
  if (version && version_ && *version_ == *version) return value_;
  auto computed = ComputeStockValuation(conn);
  if (!computed.ok()) return computed.status();
  ++computations_;
  value_ = *computed;
  version_ = version;
  return value_;
}

int64_t ValuationCache::computations() {
  std::lock_guard lock(mu_);
  return computations_;
}

std::shared_ptr<ValuationCache> ValuationCacheFor(db::Database& db) {
  static std::mutex mu;
  static std::map<const db::Database*, std::weak_ptr<ValuationCache>> caches;  // guarded by mu
  std::lock_guard lock(mu);
  // Forget caches no reader holds any more, so that a database opened later
  // at the same address never meets the cache of an earlier one.
  std::erase_if(caches, [](const auto& kv) { return kv.second.expired(); });
  std::weak_ptr<ValuationCache>& slot = caches[&db];
  if (auto cache = slot.lock()) return cache;
  auto cache = std::make_shared<ValuationCache>(db);
  slot = cache;
  return cache;
}

}  // namespace quelmar::product
