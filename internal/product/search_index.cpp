/*
 * Answers free-text product searches from a ranked, in-memory copy of the live products instead of
 * querying the table each time. A search takes the current snapshot, scores its entries against
 * the query and returns the best ids. Once the check interval has passed, a search first compares
 * a cheap signature of the table with the snapshot's own and reloads the rows only when they
 * differ. A finished snapshot is replaced whole, never edited, so ranking needs no lock; the mutex
 * only serializes refreshes. When a refresh fails, the previous snapshot stays in service.
 */
#include "internal/product/search_index.h"

#include <algorithm>
#include <charconv>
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

  Result<std::optional<db::PooledConn>> TakeConnection() override {
    auto conn = db_.Acquire();
    if (!conn.ok()) return conn.status();
    return std::optional<db::PooledConn>(std::move(*conn));
  }

  // The live row count comes first because SearchIndex::build parses it back out to size its
  // storage. Deleting a product changes the count, and an edit that sets a later updated_at
  // changes the second part.
  Result<std::string> Signature(db::Conn* conn) override {
    if (conn == nullptr) return Status::Error("product search signature: no connection");
    std::string signature;
    Status st = conn->Query(
        "SELECT COUNT(*), MAX(updated_at) FROM products WHERE deleted_at IS NULL", {},
        [&](const db::Row& row) {
          signature = fmt::format("{}|{}", row.Int(0), row.Text(1));
          return Status::OK();
        });
    if (!st.ok()) return st.Wrap("product search signature");
    return signature;
  }

  Status Load(db::Conn* conn, const std::function<void(const SearchRow&)>& fn) override {
    if (conn == nullptr) return Status::Error("product search load: no connection");
    Status st = conn->Query(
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

void* SearchSnapshot::Builder::Allocate(size_t bytes) {
  constexpr size_t kBlockWords = (1 << 20) / 8;
  // Rounded up to whole 8-byte words, so 13 bytes take 2 words and the next allocation starts
  // aligned for tokens again.
  const size_t words = (bytes + 7) / 8;
  if (blocks_.empty() || block_size_ - block_used_ < words) {
    // A request larger than the usual 1 MiB gets a block of its own size. Earlier blocks are never
    // resized or moved, so the pointers already stored in entries stay valid as blocks_ grows.
    block_size_ = std::max(kBlockWords, words);
    blocks_.push_back(std::make_unique_for_overwrite<uint64_t[]>(block_size_));
    block_used_ = 0;
    bytes_ += block_size_ * 8;
  }
  void* at = blocks_.back().get() + block_used_;
  block_used_ += words;
  return at;
}

// Packs one product into a single allocation: its tokens, then the name without spaces, then the
// SKU without spaces. For a normalized name "red mug" the tokens get offsets 0 and 3, des_size
// ends at 6 and the text begins "redmug".
void SearchSnapshot::Builder::Add(const SearchRow& row) {
  // The words, and the compact name as the words laid end to end; each word
  // is kept as its place in it.
  scratch_.clear();
  AppendNormalized(scratch_, row.name);
  words_.clear();
  uint64_t mask = 0;
  uint32_t des_size = 0;
  for (std::string_view norm = scratch_; !norm.empty();) {
    size_t space = norm.find(' ');
    SearchToken t = MeasureWord(norm.substr(0, space));
    t.offset = des_size;
    des_size += t.size;
    mask |= t.mask;
    words_.push_back(t);
    norm.remove_prefix(space == std::string_view::npos ? norm.size() : space + 1);
  }
  // The SKU is appended to the same scratch buffer, so this marks where the name ends. The views
  // are taken again afterwards because the append may reallocate the buffer; the tokens survive it
  // since they hold offsets.
  const size_t name_end = scratch_.size();
  AppendNormalized(scratch_, row.sku_code);
  std::string_view sku(scratch_.data() + name_end, scratch_.size() - name_end);
  const uint32_t sku_size = uint32_t(sku.size() - size_t(std::count(sku.begin(), sku.end(), ' ')));

  const size_t token_bytes = words_.size() * sizeof(SearchToken);
  auto* tokens = static_cast<SearchToken*>(Allocate(token_bytes + des_size + sku_size));
  std::copy(words_.begin(), words_.end(), tokens);
  char* text = reinterpret_cast<char*>(tokens) + token_bytes;
  for (char c : std::string_view(scratch_).substr(0, name_end)) {
    if (c != ' ') *text++ = c;
  }
  for (char c : sku) {
    if (c != ' ') *text++ = c;
  }
  entries_.push_back(Entry{row.id, mask, tokens, uint32_t(words_.size()), des_size, sku_size});
}

// Moving the block list leaves the blocks themselves in place, so the entries' token pointers
// remain valid and now belong to the snapshot. The builder is spent afterwards.
std::shared_ptr<const SearchSnapshot> SearchSnapshot::Builder::Finish(std::string signature) {
  auto snap = std::make_shared<SearchSnapshot>();
  snap->blocks_ = std::move(blocks_);
  snap->block_bytes_ = bytes_;
  snap->entries_ = std::move(entries_);
  snap->entries_.shrink_to_fit();  // a no-op when the row count was known
  snap->signature_ = std::move(signature);
  return snap;
}

size_t SearchSnapshot::MemoryBytes() const {
  return sizeof(*this) + block_bytes_ + blocks_.capacity() * sizeof(blocks_[0]) +
         entries_.capacity() * sizeof(Entry) + signature_.capacity();
}

// Equal scores put the higher id first, which keeps the order stable between calls. With cap 2 and
// candidates scoring 0.9 (id 4), 0.9 (id 7) and 0.8 (id 9), the answer is 7, 4.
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
  // Clamped so that the partial sort never reaches past the end when fewer candidates than the cap
  // remain.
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

SearchResult SearchIndex::Search(std::string_view query, db::Conn* conn) {
  std::shared_ptr<const SearchSnapshot> snap = ensureFresh(conn);
  if (!snap) return {};
  SearchQuery prepared(query);
  if (prepared.empty()) return {};
  // The flag is set even when no product reaches the score floor, so an empty id list here still
  // counts as an answer from the index.
  return SearchResult{snap->Rank(prepared, kSearchResultCap), true};
}

// A missing snapshot is never fresh, so after a failed first load the next search tries again at
// once instead of waiting out the interval.
bool SearchIndex::Fresh(const std::shared_ptr<const SearchSnapshot>& snap) const {
  // A clock that went backwards counts as fresh.
  return snap != nullptr && now_() - last_check_.load() < kSearchCheckIntervalNanos;
}

std::shared_ptr<const SearchSnapshot> SearchIndex::ensureFresh(db::Conn* conn) {
  std::shared_ptr<const SearchSnapshot> snap = snap_.load();
  if (Fresh(snap)) return snap;
  if (conn != nullptr) return Refresh(conn, snap == nullptr);

  // A connection of our own, taken before the lock: whoever holds the lock
  // must never wait for the pool.
  auto own = source_->TakeConnection();
  if (!own.ok()) return snap;
  // `own` keeps the connection until Refresh returns. A source that supplies no connection leads
  // to a null pointer here.
  return Refresh(own->has_value() ? &(*own)->get() : nullptr, snap == nullptr);
}

std::shared_ptr<const SearchSnapshot> SearchIndex::Refresh(db::Conn* conn, bool wait) {
  // With a snapshot to serve, a search never queues behind another's
  // refresh: it answers from the current one.
  std::unique_lock lock(mu_, std::defer_lock);
  if (wait) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return snap_.load();
  }
  // Read again under the lock, since the snapshot seen before it may have been replaced meanwhile.
  std::shared_ptr<const SearchSnapshot> snap = snap_.load();
  if (Fresh(snap)) return snap;  // another thread has just refreshed it

  Result<std::string> sig = source_->Signature(conn);
  // Advanced whatever the outcome, so a failing database is asked again
  // only after the interval while a snapshot exists.
  last_check_.store(now_());
  if (!sig.ok()) return snap;
  if (snap && snap->signature() == *sig) return snap;

  // The signature was read before the rows. A change landing between the two is stored under the
  // older signature, so the next check sees a difference and reloads; the opposite order could
  // label old rows as current.
  auto built = build(conn, std::move(sig).value());
  if (!built.ok()) return snap;
  snap_.store(*built);
  return *built;
}

Result<std::shared_ptr<const SearchSnapshot>> SearchIndex::build(db::Conn* conn, std::string signature) {
  SearchSnapshot::Builder builder;
  // The signature starts with the number of live products.
  size_t rows = 0;
  // Parsing stops at the separator, so "1200|..." gives 1200. The number only sizes the
  // reservation: if it cannot be read, rows stays 0 and loading still works.
  std::from_chars(signature.data(), signature.data() + signature.size(), rows);
  builder.Reserve(std::min<size_t>(rows, 10'000'000));
  Status st = source_->Load(conn, [&](const SearchRow& row) { builder.Add(row); });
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
  // Weak pointers let an index die with its last reader instead of being kept alive here.
  static std::map<const db::Database*, std::weak_ptr<SearchIndex>> indexes;  // guarded by mu
  std::lock_guard lock(mu);
  // Drop the indexes no reader holds any more, so that a database opened
  // later at the same address never meets the index of an earlier one.
  std::erase_if(indexes, [](const auto& kv) { return kv.second.expired(); });
  // A database not seen before gets an empty slot, whose lock() yields null and falls through to
  // creation. The mutex is held throughout, so simultaneous first callers share one index.
  std::weak_ptr<SearchIndex>& slot = indexes[&db];
  if (auto index = slot.lock()) return index;
  auto index = NewSearchIndex(NewDatabaseSearchSource(db));
  slot = index;
  return index;
}

}  // namespace quelmar::product
