// The report's answers kept between changes of the data.
//
// A report reads the view, which sums every order line, return line and
// expense of all time: seconds over a few years of trade. Its answers only
// change when those rows do, so each answer is kept under its request
// (filter, order, page) until the next change, and is exactly what the
// view gave. A change is a commit of this process in `sales_orders`,
// `sales_order_items`, `sales_returns`, `sales_return_items` or `expenses`
// (reported by the database before the committing call returns), or a
// move of PRAGMA data_version that no commit of this process explains
// (another process wrote to the file, or the view was dropped by hand).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/pnl/repository.h"

namespace quelmar::pnl {

struct PnlAnswer {
  DailyPnlPage Page;
  PnlSummary Summary;
};

class PnlAnswerCache {
 public:
  explicit PnlAnswerCache(db::Database& db);
  ~PnlAnswerCache();
  PnlAnswerCache(const PnlAnswerCache&) = delete;
  PnlAnswerCache& operator=(const PnlAnswerCache&) = delete;

  // The answer kept under `key` since the last change, or the one `compute`
  // gives now (kept when no change came while it ran). Requests for the
  // same key that come while it runs wait for that one answer instead of
  // reading the view again each. No lock is held while `compute` runs;
  // errors are never kept.
  [[nodiscard]] Result<PnlAnswer> Get(const std::string& key, const std::function<Result<PnlAnswer>()>& compute);

 private:
  // True when the file moved by a commit that is not this process's.
  bool MovedElsewhere();

  db::Database& db_;
  std::shared_ptr<void> watch_commits_;
  std::mutex mu_;
  int64_t changes_ = 0;                                 // guarded by mu_
  std::unordered_map<std::string, PnlAnswer> answers_;  // guarded by mu_; all of change changes_
  // Answers being computed since change changes_, by key; guarded by mu_.
  std::unordered_map<std::string, std::shared_future<Result<PnlAnswer>>> running_;
  std::mutex watch_mu_;
  sqlite3* watch_ = nullptr;   // guarded by watch_mu_; only reads data_version
  int64_t seen_version_ = -1;  // guarded by watch_mu_
  int64_t seen_commits_ = 0;   // guarded by watch_mu_
};

}  // namespace quelmar::pnl
