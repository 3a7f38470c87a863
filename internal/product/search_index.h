// The in-memory product search index.
//
// It keeps one immutable snapshot of every live product's normalised name,
// name words and SKU code, scores each one against a free-text query (see
// search_score.h) and answers the ids of those scoring at least 0.45, best
// first, at most 300. The product query restricts its rows to those ids and
// orders them by their place in the list.
//
// One index serves a whole database: every product reader of the process
// gets the same one from SearchIndexFor(), so the catalogue is held and
// rebuilt once, not once per reader.
//
// Freshness: at most once every 3 seconds a search compares a cheap table
// signature (live row count and latest update stamp) with the snapshot's and
// rebuilds when it changed. A failing signature or load query never reaches
// the caller; the index goes on serving its previous snapshot.
//
// Concurrency: searches are lock-free (each loads the snapshot pointer once
// and works on that immutable snapshot); the freshness test and the rebuild
// are serialised by one mutex, so one thread queries the database while the
// others keep searching the current snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/product/search_score.h"

namespace quelmar::db {
class Database;
}

namespace quelmar::product {

// The most ids one search answers.
inline constexpr size_t kSearchResultCap = 300;
// The least score a product needs to be answered.
inline constexpr double kSearchScoreFloor = 0.45;
// How long a snapshot is trusted before the table signature is asked again.
inline constexpr int64_t kSearchCheckIntervalNanos = 3'000'000'000;

// One live product as the index loads it; the texts live only for the call.
struct SearchRow {
  int64_t id = 0;
  std::string_view name;      // NULL reads as ""
  std::string_view sku_code;  // NULL reads as ""
};

// Where the index reads the live products from.
class SearchSource {
 public:
  virtual ~SearchSource() = default;
  // "<number of live products>|<their greatest updated_at as stored>", the
  // stamp empty when there is none.
  [[nodiscard]] virtual Result<std::string> Signature() = 0;
  // Calls `row` for every live product, in any order.
  [[nodiscard]] virtual Status Load(const std::function<void(const SearchRow&)>& row) = 0;
};

// The `products` table of a database.
std::unique_ptr<SearchSource> NewDatabaseSearchSource(db::Database& db);

// One built, never changed, catalogue of searchable products.
class SearchSnapshot {
 public:
  struct Entry {
    int64_t id;
    const char* text;      // des_name, then sku_des, inside the arena
    uint32_t des_size;
    uint32_t sku_size;
    uint32_t first_token;  // into tokens_
    uint32_t token_count;
    uint64_t mask;
  };

  const std::string& signature() const { return signature_; }
  size_t size() const { return entries_.size(); }
  // Bytes held by the snapshot (texts, entries and words).
  size_t MemoryBytes() const;

  SearchEntryView View(const Entry& e) const {
    return {{e.text, e.des_size}, {e.text + e.des_size, e.sku_size},
            tokens_.data() + e.first_token, e.token_count, e.mask};
  }
  const std::vector<Entry>& entries() const { return entries_; }

  // The ids of the products scoring at least the floor, best first (equal
  // scores: higher id first), at most `cap`.
  std::vector<int64_t> Rank(const SearchQuery& query, size_t cap) const;

  // Builds a snapshot from rows added one by one.
  class Builder {
   public:
    void Add(const SearchRow& row);
    std::shared_ptr<const SearchSnapshot> Finish(std::string signature);

   private:
    struct Pending {
      int64_t id;
      size_t text;  // offset in arena
      uint32_t des_size, sku_size;
      uint32_t first_token, token_count;
      uint64_t mask;
    };
    struct PendingToken {
      size_t offset;  // in arena
      uint32_t size, runes;
      uint64_t mask;
    };
    std::string arena_;
    std::vector<Pending> entries_;
    std::vector<PendingToken> tokens_;
  };

 private:
  std::string arena_;
  std::vector<Entry> entries_;
  std::vector<SearchToken> tokens_;
  std::string signature_;
};

// What a search answers: the ranked ids, and whether the index could answer
// at all (false when it has no snapshot yet or the query holds no letter or
// digit; the caller then falls back to its own text match). `ok` with no ids
// means that no product reached the floor.
struct SearchResult {
  std::vector<int64_t> ids;
  bool ok = false;
};

class SearchIndex {
 public:
  // Unix time in nanoseconds; tests substitute their own.
  using NowFn = std::function<int64_t()>;

  explicit SearchIndex(std::unique_ptr<SearchSource> source, NowFn now = {});
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  // Ranks the live products against a free-text query. Safe from any number
  // of threads.
  [[nodiscard]] SearchResult Search(std::string_view query);

  // The snapshot a search would use now, refreshing it when due; null until
  // the first successful build.
  std::shared_ptr<const SearchSnapshot> ensureFresh();

 private:
  [[nodiscard]] Result<std::string> signature();
  [[nodiscard]] Result<std::shared_ptr<const SearchSnapshot>> build(std::string signature);
  bool Fresh(const std::shared_ptr<const SearchSnapshot>& snap) const;

  const std::unique_ptr<SearchSource> source_;  // used only under mu_
  const NowFn now_;
  std::atomic<std::shared_ptr<const SearchSnapshot>> snap_;
  std::mutex mu_;  // serialises the freshness test and the rebuild
  std::atomic<int64_t> last_check_{0};
};

// A new index over `source` (tests, benchmarks).
std::shared_ptr<SearchIndex> NewSearchIndex(std::unique_ptr<SearchSource> source,
                                            SearchIndex::NowFn now = {});

// The one index of a database, made on first use and shared by every product
// reader of the process while any of them holds it.
std::shared_ptr<SearchIndex> SearchIndexFor(db::Database& db);

}  // namespace quelmar::product
