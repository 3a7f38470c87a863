// The report's answers kept between changes of the file.
//
// Identical requests (a dashboard refreshed by many tills) get the answer
// read for the first of them until the file changes: each answer is kept
// under its request (filter, order, page) and is exactly what the reading
// gave. A change is any move of PRAGMA data_version, seen by a connection
// of its own: a commit of any other connection, of this process or
// another. That also counts commits that touch no figure of the report; a
// reading of the kept days (day_figures.h) is cheap, and no change goes
// unseen.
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

class PnlAnswerCache {
 public:
  explicit PnlAnswerCache(db::Database& db);
  ~PnlAnswerCache();
  PnlAnswerCache(const PnlAnswerCache&) = delete;
  PnlAnswerCache& operator=(const PnlAnswerCache&) = delete;

  // The answer kept under `key` since the last change, or the one `compute`
  // gives now (kept when no change came while it ran). Requests for the
  // same key that come while it runs wait for that one answer instead of
  // reading again each. No lock is held while `compute` runs;
  // errors are never kept.
  [[nodiscard]] Result<PnlAnswer> Get(const std::string& key, const std::function<Result<PnlAnswer>()>& compute);

 private:
  // True when the file moved since the last look (always without the watch
  // connection).
  bool Moved();

  std::mutex mu_;
  int64_t changes_ = 0;                                 // guarded by mu_
  std::unordered_map<std::string, PnlAnswer> answers_;  // guarded by mu_; all of change changes_
  // Answers being computed since change changes_, by key; guarded by mu_.
  std::unordered_map<std::string, std::shared_future<Result<PnlAnswer>>> running_;
  std::mutex watch_mu_;
  sqlite3* watch_ = nullptr;   // guarded by watch_mu_; only reads data_version
  int64_t seen_version_ = -1;  // guarded by watch_mu_
};

}  // namespace quelmar::pnl
