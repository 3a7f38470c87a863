// The valuation of the whole catalogue, kept current as the data changes
// rather than computed again by the list request after each commit.
//
// The figures are those of `product_valuation_view` summed over the products
// with stock above 0. The cache holds each product's rounded figures (the
// view's own expressions, read by SQLite) and sums them in product id order,
// as the view yields them, so that even the last bit of each sum agrees with
// the view.
//
// Following the data: the database reports every commit of this process
// that changed `products`, `warehouse_inventories` or `purchase_items` (by
// rowid) before the committing call returns. The next valuation read looks
// up the figures of just the products those rows belong to, with indexed
// lookups, and sums again. A commit of another process (seen as a move of
// PRAGMA data_version on the cache's watch connection that no commit of
// this process explains), a bulk write, or a changed row that is gone
// before it was looked at (a deleted stock or purchase row, whose product
// is no longer known) makes the read compute every product's figures
// afresh, as the first read does. A read therefore always includes every
// commit made before it.
//
// Concurrency: no lock is held while a query runs. The figures carry the
// number of the last reported change they include; readers that look the
// same products up at once each merge their result under a short lock, and
// a result older than what is held is dropped.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/product/repository.h"

namespace quelmar::product {

// The view's `cost_price` and `total_qty` of the product in the current row
// of `products`, computed for that product alone through the indexes of
// ProductIndexes. The same expressions as the view, so the same values.
inline constexpr const char* kCostPriceExpr =
    "COALESCE((SELECT pi.unit_cost_price FROM purchase_items pi"
    " WHERE pi.product_id = products.id AND pi.created_at IS NOT NULL"
    " ORDER BY pi.created_at DESC, pi.id DESC LIMIT 1), 0)";
inline constexpr const char* kTotalQtyExpr =
    "COALESCE((SELECT SUM(wi.quantity) FROM warehouse_inventories wi WHERE wi.product_id = products.id), 0)";

// Computes the valuation now, on `conn`, from scratch.
[[nodiscard]] Result<StockValuation> ComputeStockValuation(db::Conn& conn);

class ValuationCache {
 public:
  // Starts following the commits of `db` and opens the watch connection on
  // its file; without that connection (a file that cannot be opened twice)
  // other processes' commits are not noticed.
  explicit ValuationCache(db::Database& db);
  ~ValuationCache();
  ValuationCache(const ValuationCache&) = delete;
  ValuationCache& operator=(const ValuationCache&) = delete;

  // The current valuation, bringing the figures up to date on `conn` first.
  // On a connection inside a transaction the valuation is computed afresh
  // for that transaction's view and the figures held are left alone.
  [[nodiscard]] Result<StockValuation> Get(db::Conn& conn);

  // One page of the live products in the order of their stock totals (the
  // id breaking ties, in the same direction), as the product list sorted by
  // "qty" with no other condition shows them, and how many live products
  // there are; brought up to date on `conn` first, as Get() is. `limit` and
  // `offset` as the list's LIMIT and OFFSET (a negative limit: no limit).
  // Sorting the held totals costs a fraction of what sorting the catalogue
  // in SQL does (every product's total summed on every request). nullopt on
  // a connection inside a transaction: the caller asks SQL.
  struct QtyPage {
    std::vector<int64_t> ids;
    int64_t total = 0;
  };
  [[nodiscard]] Result<std::optional<QtyPage>> ByQty(db::Conn& conn, bool ascending, int64_t limit, int64_t offset);

  // For tests and benchmarks: how many times every product's figures were
  // computed afresh.
  int64_t computations();

 private:
  // One product's part of the sums.
  struct Figures {
    int64_t id = 0;
    int64_t version = 0;  // the last reported change these include
    bool exists = false;  // false: the product row is gone (kept so an older read cannot bring it back)
    bool live = false;    // not soft-deleted
    bool in_stock = false;
    double qty = 0;       // the stock total
    double stock = 0, retail = 0, profit = 0;
  };
  // Past this many changes not yet read, the next read recomputes everything.
  static constexpr size_t kMaxPendingChanges = 4096;
  struct Change {
    int64_t seq;
    size_t table;
    int64_t rowid;
  };

  void OnCommit(const db::CommitNotice& notice);
  // True when another process (or a commit not yet reported) moved the
  // file since the last look. At most one thread looks at a time; the
  // others answer false.
  bool MovedElsewhere();
  // Reads the figures of `ids` (all products when null), versioned `version`.
  [[nodiscard]] Result<std::vector<Figures>> Read(db::Conn& conn, const std::vector<int64_t>* ids, int64_t version);
  // The products the changed rows belong to; nullopt when one is gone.
  [[nodiscard]] Result<std::optional<std::vector<int64_t>>> Resolve(db::Conn& conn, std::vector<Change> changes);
  // Brings the figures up to date on `conn` (outside a transaction).
  [[nodiscard]] Status Update(db::Conn& conn);
  // Require mu_.
  void Merge(std::vector<Figures> read, int64_t version, bool everything);
  void Sum();

  db::Database& db_;
  std::shared_ptr<void> watch_commits_;

  std::mutex watch_mu_;    // taken with try_lock only
  sqlite3* watch_ = nullptr;           // guarded by watch_mu_; only reads data_version
  int64_t seen_version_ = -1;          // guarded by watch_mu_
  int64_t seen_commits_ = 0;           // guarded by watch_mu_

  std::mutex mu_;  // guards what follows; held for memory work only, never across a query
  std::vector<Figures> figures_;  // by id
  bool built_ = false;
  // A full read is due while rebuild_asked_ > rebuild_done_ (calls for one
  // are counted, so one made during a full read is not lost).
  int64_t rebuild_asked_ = 0;
  int64_t rebuild_done_ = 0;
  std::vector<Change> changes_;  // reported, not yet applied; seq ascending
  int64_t reported_ = 0;        // seq of the last reported change
  int64_t applied_ = 0;         // every change up to it is in figures_
  StockValuation totals_;
  bool totals_due_ = true;
  // (stock total, id) of the live products, ascending; rebuilt when due.
  std::shared_ptr<const std::vector<std::pair<double, int64_t>>> by_qty_;
  bool by_qty_due_ = true;
  int64_t computations_ = 0;
};

// The one cache of a database, shared by every product reader holding it.
std::shared_ptr<ValuationCache> ValuationCacheFor(db::Database& db);

}  // namespace quelmar::product
