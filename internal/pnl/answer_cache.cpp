/*
 * Shares one computed answer among identical requests until the database file changes. Get first
 * asks Moved, clears both maps if a commit was seen, then looks for a kept answer, then for one
 * being computed, and computes only when neither exists. The counter changes_ ties a computation
 * to the state it began in.
 */
#include "internal/pnl/answer_cache.h"

namespace quelmar::pnl {
namespace {

// Distinct requests kept at most; past it the kept answers are dropped.
constexpr size_t kMaxAnswers = 512;

}  // namespace

PnlAnswerCache::PnlAnswerCache(db::Database& db) {
  auto watch = db::OpenPlain(db.path());
  if (watch.ok()) watch_ = *watch;
}

PnlAnswerCache::~PnlAnswerCache() {
  if (watch_ != nullptr) sqlite3_close_v2(watch_);
}

bool PnlAnswerCache::Moved() {
  std::lock_guard lock(watch_mu_);
  // Without the watch connection no commit can be seen: every reading is
  // taken as after one.
  if (watch_ == nullptr) return true;
  sqlite3_stmt* stmt = nullptr;
  int64_t version = -1;
  if (sqlite3_prepare_v2(watch_, "PRAGMA data_version", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    version = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  // A failed look leaves version at -1 and counts as a change.
  const bool moved = version < 0 || version != seen_version_;
  seen_version_ = version;
  return moved;
}

Result<PnlAnswer> PnlAnswerCache::Get(const std::string& key, const std::function<Result<PnlAnswer>()>& compute) {
  const bool moved = Moved();
  int64_t changes = 0;
  std::promise<Result<PnlAnswer>> mine;
  {
    std::unique_lock lock(mu_);
    if (moved) {
      ++changes_;
      answers_.clear();
      running_.clear();
    }
    changes = changes_;
    if (auto it = answers_.find(key); it != answers_.end()) return it->second;
    if (auto it = running_.find(key); it != running_.end()) {
      std::shared_future<Result<PnlAnswer>> theirs = it->second;
      // Waiting with mu_ held would block requests for every other key.
      lock.unlock();
      return theirs.get();
    }
    running_.emplace(key, mine.get_future().share());
  }
  Result<PnlAnswer> answer = compute();
  // Waiters get this result even when it is an error or a change came meanwhile.
  mine.set_value(answer);
  std::lock_guard lock(mu_);
  // If changes_ went from 4 to 5 during the computation, the entry now under this key may belong
  // to a newer one and must stay.
  if (changes_ == changes) {
    running_.erase(key);
    if (answer.ok()) {
      if (answers_.size() >= kMaxAnswers) answers_.clear();
      answers_.emplace(key, *answer);
    }
  }
  return answer;
}

}  // namespace quelmar::pnl
