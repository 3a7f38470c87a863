#include "internal/product/search_index.h"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "internal/database/database.h"

namespace quelmar::product {

// ---------------------------------------------------------------------------
// The products table as a search source.

namespace {

class DatabaseSearchSource final : public SearchSource {
 public:
  explicit DatabaseSearchSource(db::Database& db) : db_(db) {}

  Result<std::string> Signature() override {
    auto conn = db_.Acquire();
    if (!conn.ok()) return conn.status();
    std::string signature;
    Status st = (*conn)->Query(
        "SELECT COUNT(*), MAX(updated_at) FROM products WHERE deleted_at IS NULL", {},
        [&](const db::Row& row) {
          signature = fmt::format("{}|{}", row.Int(0), row.Text(1));
          return Status::OK();
        });
    if (!st.ok()) return st.Wrap("product search signature");
    return signature;
  }

  Status Load(const std::function<void(const SearchRow&)>& fn) override {
    auto conn = db_.Acquire();
    if (!conn.ok()) return conn.status();
    Status st = (*conn)->Query(
        "SELECT id, name, sku_code FROM products WHERE deleted_at IS NULL", {},
        [&](const db::Row& row) {
          std::string name = row.Text(1);
          std::string sku = row.Text(2);
          fn(SearchRow{row.Int(0), name, sku});
          return Status::OK();
        });
    return st.Wrap("product search load");
  }

 private:
  db::Database& db_;
};

int64_t UnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<SearchSource> NewDatabaseSearchSource(db::Database& db) {
  return std::make_unique<DatabaseSearchSource>(db);
}

// ---------------------------------------------------------------------------
// Snapshots.

void SearchSnapshot::Builder::Add(const SearchRow& row) {
  const std::string norm_name = normalizeText(row.name);
  const std::vector<SearchToken> words = TokenizeNormalized(norm_name);

  Pending e{row.id, arena_.size(), 0, 0, uint32_t(tokens_.size()), uint32_t(words.size()), 0};
  // The compact name is the words laid end to end; each word keeps its place
  // in it, so the words need no text of their own.
  for (const SearchToken& w : words) {
    tokens_.push_back(PendingToken{arena_.size(), w.size, w.runes, w.mask});
    arena_.append(w.data, w.size);
    e.mask |= w.mask;
  }
  e.des_size = uint32_t(arena_.size() - e.text);
  const size_t sku_start = arena_.size();
  for (char c : normalizeText(row.sku_code)) {
    if (c != ' ') arena_.push_back(c);
  }
  e.sku_size = uint32_t(arena_.size() - sku_start);
  entries_.push_back(e);
}

std::shared_ptr<const SearchSnapshot> SearchSnapshot::Builder::Finish(std::string signature) {
  auto snap = std::make_shared<SearchSnapshot>();
  snap->arena_ = std::move(arena_);
  snap->arena_.shrink_to_fit();
  const char* base = snap->arena_.data();
  snap->tokens_.reserve(tokens_.size());
  for (const PendingToken& t : tokens_) {
    snap->tokens_.push_back(SearchToken{base + t.offset, t.size, t.runes, t.mask});
  }
  snap->entries_.reserve(entries_.size());
  for (const Pending& e : entries_) {
    snap->entries_.push_back(
        Entry{e.id, base + e.text, e.des_size, e.sku_size, e.first_token, e.token_count, e.mask});
  }
  snap->signature_ = std::move(signature);
  tokens_.clear();
  entries_.clear();
  arena_.clear();
  return snap;
}

size_t SearchSnapshot::MemoryBytes() const {
  return sizeof(*this) + arena_.capacity() + entries_.capacity() * sizeof(Entry) +
         tokens_.capacity() * sizeof(SearchToken) + signature_.capacity();
}

std::vector<int64_t> SearchSnapshot::Rank(const SearchQuery& query, size_t cap) const {
  struct Scored {
    int64_t id;
    double score;
  };
  std::vector<Scored> candidates;
  ScoreScratch scratch;
  for (const Entry& e : entries_) {
    double score = scoreEntry(query, View(e), scratch);
    if (score >= kSearchScoreFloor) candidates.push_back({e.id, score});
  }
  auto better = [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.id > b.id;
  };
  const size_t keep = std::min(cap, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + long(keep), candidates.end(), better);
  std::vector<int64_t> ids;
  ids.reserve(keep);
  for (size_t i = 0; i < keep; ++i) ids.push_back(candidates[i].id);
  return ids;
}

// ---------------------------------------------------------------------------
// The index.

SearchIndex::SearchIndex(std::unique_ptr<SearchSource> source, NowFn now)
    : source_(std::move(source)), now_(now ? std::move(now) : NowFn(UnixNanos)) {}

SearchResult SearchIndex::Search(std::string_view query) {
  std::shared_ptr<const SearchSnapshot> snap = ensureFresh();
  if (!snap) return {};
  SearchQuery prepared(query);
  if (prepared.empty()) return {};
  return SearchResult{snap->Rank(prepared, kSearchResultCap), true};
}

bool SearchIndex::Fresh(const std::shared_ptr<const SearchSnapshot>& snap) const {
  // A clock that went backwards counts as fresh.
  return snap != nullptr && now_() - last_check_.load() < kSearchCheckIntervalNanos;
}

std::shared_ptr<const SearchSnapshot> SearchIndex::ensureFresh() {
  std::shared_ptr<const SearchSnapshot> snap = snap_.load();
  if (Fresh(snap)) return snap;

  std::lock_guard lock(mu_);
  snap = snap_.load();
  if (Fresh(snap)) return snap;  // another thread has just refreshed it

  Result<std::string> sig = signature();
  // Advanced whatever the outcome, so a failing database is asked again
  // only after the interval while a snapshot exists.
  last_check_.store(now_());
  if (!sig.ok()) return snap;
  if (snap && snap->signature() == *sig) return snap;

  auto built = build(std::move(sig).value());
  if (!built.ok()) return snap;
  snap_.store(*built);
  return *built;
}

Result<std::string> SearchIndex::signature() { return source_->Signature(); }

Result<std::shared_ptr<const SearchSnapshot>> SearchIndex::build(std::string signature) {
  SearchSnapshot::Builder builder;
  Status st = source_->Load([&](const SearchRow& row) { builder.Add(row); });
  if (!st.ok()) return st;
  return builder.Finish(std::move(signature));
}

std::shared_ptr<SearchIndex> NewSearchIndex(std::unique_ptr<SearchSource> source,
                                            SearchIndex::NowFn now) {
  return std::make_shared<SearchIndex>(std::move(source), std::move(now));
}

// ---------------------------------------------------------------------------
// One index per database.

std::shared_ptr<SearchIndex> SearchIndexFor(db::Database& db) {
  static std::mutex mu;
  static std::map<const db::Database*, std::weak_ptr<SearchIndex>> indexes;  // guarded by mu
  std::lock_guard lock(mu);
  // Drop the indexes no reader holds any more, so that a database opened
  // later at the same address never meets the index of an earlier one.
  std::erase_if(indexes, [](const auto& kv) { return kv.second.expired(); });
  std::weak_ptr<SearchIndex>& slot = indexes[&db];
  if (auto index = slot.lock()) return index;
  auto index = NewSearchIndex(NewDatabaseSearchSource(db));
  slot = index;
  return index;
}

}  // namespace quelmar::product
