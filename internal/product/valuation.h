// The valuation of the whole catalogue, computed once per change of the
// database rather than once per list request.
//
// The figures are those of `product_valuation_view` summed over the products
// with stock above 0. They are computed set-wise (one pass over the stock
// rows, one indexed cost lookup per product in stock) and kept together with
// the database's data version as a dedicated connection of the cache reads
// it (PRAGMA data_version changes whenever any other connection, of this
// process or another, commits a write). A list request whose data version
// matches reuses the figures; any commit anywhere makes the next request
// compute them again, so the answer never differs from a fresh computation.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/product/repository.h"

namespace quelmar::product {

// Computes the valuation now, on `conn`.
[[nodiscard]] Result<StockValuation> ComputeStockValuation(db::Conn& conn);

class ValuationCache {
 public:
  // Opens the watch connection on the database's file; without it (a file
  // that cannot be opened twice) every Get computes afresh.
  explicit ValuationCache(db::Database& db);
  ~ValuationCache();
  ValuationCache(const ValuationCache&) = delete;
  ValuationCache& operator=(const ValuationCache&) = delete;

  // The current valuation, computed on `conn` when the data changed since
  // the last computation. Concurrent callers wait for one computation.
  [[nodiscard]] Result<StockValuation> Get(db::Conn& conn);

  // For tests and benchmarks: how many times the figures were computed.
  int64_t computations();

 private:
  std::optional<int64_t> DataVersion();  // requires mu_

  std::mutex mu_;
  sqlite3* watch_ = nullptr;            // guarded by mu_; only reads data_version
  std::optional<int64_t> version_;      // guarded by mu_; version of value_
  StockValuation value_;                // guarded by mu_
  int64_t computations_ = 0;            // guarded by mu_
};

// The one cache of a database, shared by every product reader holding it.
std::shared_ptr<ValuationCache> ValuationCacheFor(db::Database& db);

}  // namespace quelmar::product
