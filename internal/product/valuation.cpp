#include "internal/product/valuation.h"

#include <algorithm>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "internal/database/select.h"

namespace quelmar::product {
namespace {

// The tables whose rows the figures depend on, in the order the commit
// notices index them.
enum Table : size_t { kProducts = 0, kInventories = 1, kPurchaseItems = 2 };

// One product's figures, exactly as the view computes them: stock total,
// and the rounded stock, retail and profit values.
std::string FiguresSql(const std::string& where) {
  return fmt::format(
      "SELECT id, q, ROUND(c * q, 2), ROUND(b * q, 2), ROUND(b * q - c * q, 2), live FROM ("
      " SELECT products.id AS id, COALESCE(products.base_price, 0) AS b, {} AS q, {} AS c,"
      " products.deleted_at IS NULL AS live FROM products{}) ORDER BY id",
      kTotalQtyExpr, kCostPriceExpr, where);
}

}  // namespace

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

ValuationCache::ValuationCache(db::Database& db) : db_(db) {
  watch_commits_ = db.WatchCommits({"products", "warehouse_inventories", "purchase_items"},
                                   [this](const db::CommitNotice& notice) { OnCommit(notice); });
  auto watch = db::OpenPlain(db.path());
  if (watch.ok()) watch_ = *watch;
}

ValuationCache::~ValuationCache() {
  watch_commits_.reset();
  if (watch_ != nullptr) sqlite3_close_v2(watch_);
}

void ValuationCache::OnCommit(const db::CommitNotice& notice) {
  std::lock_guard lock(mu_);
  if (notice.overflow) {
    ++rebuild_asked_;
    ++reported_;
    return;
  }
  for (const db::RowChange& row : notice.rows) changes_.push_back(Change{++reported_, row.table, row.rowid});
  // Changes nobody has read yet are looked up one by one by the next read:
  // past a bound, one full read is cheaper, and the list stops growing
  // while no one lists products.
  if (changes_.size() > kMaxPendingChanges) {
    changes_.clear();
    ++rebuild_asked_;
  }
}

bool ValuationCache::MovedElsewhere() {
  std::unique_lock lock(watch_mu_, std::try_to_lock);
  if (!lock.owns_lock() || watch_ == nullptr) return false;
  // The count first. A commit of this process is counted as it starts, so
  // one that moved the version before this look is always counted by now;
  // only one that starts between the two reads below is taken for
  // another's (a needless full read, never a missed one). Counted after the
  // commit instead, every commit in progress read as another process's, and
  // a busy shop recomputed everything many times a second.
  const int64_t commits = db_.commit_count();
  sqlite3_stmt* stmt = nullptr;
  int64_t version = -1;
  if (sqlite3_prepare_v2(watch_, "PRAGMA data_version", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    version = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  bool moved = false;
  if (version != seen_version_) {
    // The version moved; if no commit of this process came since the last
    // look, another process (or a commit not yet reported) moved it.
    moved = seen_version_ >= 0 && commits == seen_commits_;
    seen_version_ = version;
  }
  seen_commits_ = commits;
  return moved;
}

Result<std::vector<ValuationCache::Figures>> ValuationCache::Read(db::Conn& conn, const std::vector<int64_t>* ids,
                                                                  int64_t version) {
  std::vector<Figures> out;
  auto scan = [&](const db::Row& row) {
    Figures f;
    f.id = row.Int(0);
    f.version = version;
    f.exists = true;
    f.live = row.Bool(5);
    f.qty = row.Double(1);
    f.in_stock = f.qty > 0;
    if (f.in_stock) {
      f.stock = row.Double(2);
      f.retail = row.Double(3);
      f.profit = row.Double(4);
    }
    out.push_back(f);
    return Status::OK();
  };
  if (ids == nullptr) {
    static const std::string all = FiguresSql("");
    QUELMAR_RETURN_IF_ERROR(conn.Query(all, {}, scan));
    return out;
  }
  static const std::string some = FiguresSql(" WHERE products.id IN ({ids})");
  QUELMAR_RETURN_IF_ERROR(db::QueryByIds(conn, some, *ids, scan));
  // A product asked for and not found is gone.
  std::sort(out.begin(), out.end(), [](const Figures& a, const Figures& b) { return a.id < b.id; });
  for (int64_t id : *ids) {
    auto at = std::lower_bound(out.begin(), out.end(), id, [](const Figures& f, int64_t v) { return f.id < v; });
    if (at == out.end() || at->id != id) out.insert(at, Figures{.id = id, .version = version});
  }
  return out;
}

Result<std::optional<std::vector<int64_t>>> ValuationCache::Resolve(db::Conn& conn, std::vector<Change> changes) {
  // A row changed by several commits is looked up once.
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return std::tie(a.table, a.rowid) < std::tie(b.table, b.rowid); });
  changes.erase(std::unique(changes.begin(), changes.end(),
                            [](const Change& a, const Change& b) { return a.table == b.table && a.rowid == b.rowid; }),
                changes.end());
  std::vector<int64_t> ids;
  for (const Change& c : changes) {
    if (c.table == kProducts) {
      ids.push_back(c.rowid);
      continue;
    }
    const char* sql = c.table == kInventories ? "SELECT product_id FROM warehouse_inventories WHERE rowid = ?"
                                              : "SELECT product_id FROM purchase_items WHERE rowid = ?";
    auto product = conn.QueryInt(sql, {c.rowid});
    if (!product.ok()) {
      if (product.status().Is(db::kNoRows)) return std::optional<std::vector<int64_t>>();
      return product.status();
    }
    ids.push_back(*product);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return std::optional<std::vector<int64_t>>(std::move(ids));
}

void ValuationCache::Merge(std::vector<Figures> read, int64_t version, bool everything) {
  // Both lists are in id order; what is held and newer than this read stays.
  std::vector<Figures> merged;
  merged.reserve(std::max(figures_.size(), read.size()));
  size_t i = 0, j = 0;
  while (i < figures_.size() || j < read.size()) {
    if (j == read.size() || (i < figures_.size() && figures_[i].id < read[j].id)) {
      Figures held = figures_[i++];
      // A full read that did not see a product held at an older version
      // means the product is gone.
      if (everything && held.version <= version) held = Figures{.id = held.id, .version = version};
      merged.push_back(held);
    } else if (i == figures_.size() || read[j].id < figures_[i].id) {
      merged.push_back(read[j++]);
    } else {
      merged.push_back(figures_[i].version > version ? figures_[i] : read[j]);
      ++i;
      ++j;
    }
  }
  figures_ = std::move(merged);
  totals_due_ = true;
  by_qty_due_ = true;
}

void ValuationCache::Sum() {
  StockValuation v;
  for (const Figures& f : figures_) {
    if (!f.exists) continue;
    ++v.TotalProducts;
    if (!f.in_stock) continue;
    v.TotalStockValue += f.stock;
    v.TotalRetailValue += f.retail;
    v.PotentialProfit += f.profit;
    ++v.ProductsInStock;
  }
  totals_ = v;
  totals_due_ = false;
}

Status ValuationCache::Update(db::Conn& conn) {
  const bool moved = MovedElsewhere();
  std::vector<Change> pending;
  int64_t version = 0;
  int64_t rebuild_asked = 0;
  bool everything = false;
  {
    std::lock_guard lock(mu_);
    if (moved) ++rebuild_asked_;
    version = reported_;
    rebuild_asked = rebuild_asked_;
    everything = !built_ || rebuild_asked_ > rebuild_done_;
    if (!everything) {
      if (applied_ >= reported_) return Status::OK();
      for (const Change& c : changes_) {
        if (c.seq > applied_) pending.push_back(c);
      }
    }
  }

  // The queries run with no lock held.
  std::optional<std::vector<int64_t>> ids;
  if (!everything) {
    auto resolved = Resolve(conn, std::move(pending));
    if (!resolved.ok()) return resolved.status();
    ids = std::move(*resolved);
    if (!ids) everything = true;
  }
  auto read = Read(conn, everything ? nullptr : &*ids, version);
  if (!read.ok()) return read.status();

  std::lock_guard lock(mu_);
  Merge(std::move(*read), version, everything);
  if (everything) {
    ++computations_;
    built_ = true;
    // It answers every call for one made before it began; one made since
    // is left for the next read.
    rebuild_done_ = std::max(rebuild_done_, rebuild_asked);
  }
  applied_ = std::max(applied_, version);
  std::erase_if(changes_, [&](const Change& c) { return c.seq <= applied_; });
  return Status::OK();
}

Result<StockValuation> ValuationCache::Get(db::Conn& conn) {
  // A transaction sees its own snapshot, which may be older or newer than
  // what is held: value it for itself.
  if (conn.InTransaction()) return ComputeStockValuation(conn);
  QUELMAR_RETURN_IF_ERROR(Update(conn));
  std::lock_guard lock(mu_);
  if (totals_due_) Sum();
  return totals_;
}

Result<std::optional<ValuationCache::QtyPage>> ValuationCache::ByQty(db::Conn& conn, bool ascending, int64_t limit,
                                                                     int64_t offset) {
  if (conn.InTransaction()) return std::optional<QtyPage>();
  QUELMAR_RETURN_IF_ERROR(Update(conn));
  std::shared_ptr<const std::vector<std::pair<double, int64_t>>> order;
  {
    std::lock_guard lock(mu_);
    if (by_qty_due_) {
      auto sorted = std::make_shared<std::vector<std::pair<double, int64_t>>>();
      for (const Figures& f : figures_) {
        if (f.exists && f.live) sorted->emplace_back(f.qty, f.id);
      }
      std::sort(sorted->begin(), sorted->end());
      by_qty_ = std::move(sorted);
      by_qty_due_ = false;
    }
    order = by_qty_;
  }
  QtyPage page;
  const int64_t n = int64_t(order->size());
  page.total = n;
  const int64_t from = std::clamp<int64_t>(offset, 0, n);
  const int64_t to = limit < 0 ? n : std::min(n, from + limit);
  for (int64_t i = from; i < to; ++i) page.ids.push_back((*order)[size_t(ascending ? i : n - 1 - i)].second);
  return std::optional<QtyPage>(std::move(page));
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
