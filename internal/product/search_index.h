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
// Connections: the freshness test and the rebuild read on the connection of
// the search that needs them (the request's), never on a second one taken
// from the pool while the request holds its own. A search without a
// connection has the source take one before the index's lock is taken.
//
// Concurrency: searches are lock-free (each loads the snapshot pointer once
// and works on that immutable snapshot). One thread at a time tests
// freshness and rebuilds; a search that finds it busy goes on with the
// current snapshot instead of waiting. Only before the first snapshot exists
// do searches wait for the one building it (it holds its connection
// already, so the wait always ends).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/product/search_score.h"

#include "internal/database/database.h"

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

// Where the index reads the live products from. `conn` is the connection of
// the caller, who holds it; the reads run there. Null only for a source that
// needs no connection or after TakeConnection() answered none.
class SearchSource {
 public:
  virtual ~SearchSource() = default;
  // A connection for a caller that has none, taken before the index locks
  // anything; nullopt when the source needs none.
  [[nodiscard]] virtual Result<std::optional<db::PooledConn>> TakeConnection() {
    return std::optional<db::PooledConn>();
  }
  // "<number of live products>|<their greatest updated_at as stored>", the
  // stamp empty when there is none.
  [[nodiscard]] virtual Result<std::string> Signature(db::Conn* conn) = 0;
  // Calls `row` for every live product, in any order.
  [[nodiscard]] virtual Status Load(db::Conn* conn, const std::function<void(const SearchRow&)>& row) = 0;
};

// The `products` table of a database.
[[nodiscard]] std::unique_ptr<SearchSource> NewDatabaseSearchSource(db::Database& db);

// One built, never changed, catalogue of searchable products.
class SearchSnapshot {
 public:
  // One product. Its words are stored in the arena, directly followed by its
  // compact name and then its compact SKU code.
  struct Entry {
    int64_t id;
    uint64_t mask;  // union of the words' masks
    const SearchToken* tokens;
    uint32_t token_count;
    uint32_t des_size;
    uint32_t sku_size;
  };

  const std::string& signature() const { return signature_; }
  size_t size() const { return entries_.size(); }
  // Bytes held by the snapshot (texts, words and entries).
  size_t MemoryBytes() const;

  static SearchEntryView View(const Entry& e) {
    const char* text = reinterpret_cast<const char*>(e.tokens + e.token_count);
    return {{text, e.des_size}, {text + e.des_size, e.sku_size}, e.tokens, e.token_count, e.mask};
  }
  const std::vector<Entry>& entries() const { return entries_; }

  // The ids of the products scoring at least the floor, best first (equal
  // scores: higher id first), at most `cap`.
  [[nodiscard]] std::vector<int64_t> Rank(const SearchQuery& query, size_t cap) const;

  // Builds a snapshot from rows added one by one.
  class Builder {
   public:
    // Room for about `rows` products.
    void Reserve(size_t rows) { entries_.reserve(rows); }
    void Add(const SearchRow& row);
    [[nodiscard]] std::shared_ptr<const SearchSnapshot> Finish(std::string signature);

   private:
    // Memory in large blocks that never move, so nothing is copied as the
    // catalogue grows and little is left unused.
    void* Allocate(size_t bytes);

    std::vector<std::unique_ptr<uint64_t[]>> blocks_;
    size_t block_used_ = 0, block_size_ = 0;  // in 8-byte words, of the last block
    size_t bytes_ = 0;
    std::vector<Entry> entries_;
    std::string scratch_;
    std::vector<SearchToken> words_;
  };

 private:
  std::vector<std::unique_ptr<uint64_t[]>> blocks_;
  size_t block_bytes_ = 0;
  std::vector<Entry> entries_;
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
  // of threads. `conn`: the caller's connection, which any freshness test
  // or rebuild reads on; null: the source takes one of its own first.
  [[nodiscard]] SearchResult Search(std::string_view query, db::Conn* conn = nullptr);

  // The snapshot a search would use now, refreshing it when due; null until
  // the first successful build.
  [[nodiscard]] std::shared_ptr<const SearchSnapshot> ensureFresh(db::Conn* conn = nullptr);

 private:
  [[nodiscard]] std::shared_ptr<const SearchSnapshot> Refresh(db::Conn* conn, bool wait);
  [[nodiscard]] Result<std::shared_ptr<const SearchSnapshot>> build(db::Conn* conn, std::string signature);
  bool Fresh(const std::shared_ptr<const SearchSnapshot>& snap) const;

  const std::unique_ptr<SearchSource> source_;  // read through only under mu_
  const NowFn now_;
  std::atomic<std::shared_ptr<const SearchSnapshot>> snap_;
  std::mutex mu_;  // one freshness test or rebuild at a time; never held while waiting for a connection
  std::atomic<int64_t> last_check_{0};
};

// A new index over `source` (tests, benchmarks).
[[nodiscard]] std::shared_ptr<SearchIndex> NewSearchIndex(std::unique_ptr<SearchSource> source,
                                            SearchIndex::NowFn now = {});

// The one index of a database, made on first use and shared by every product
// reader of the process while any of them holds it.
[[nodiscard]] std::shared_ptr<SearchIndex> SearchIndexFor(db::Database& db);

}  // namespace quelmar::product
