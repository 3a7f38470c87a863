// The search index: ranking, the cap, freshness and failure handling, over an
// in-memory source and over a real database file.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/database/database.h"
#include "internal/product/search_index.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelmar::product {
namespace {

// Products held in memory; the test changes them and can make either query
// fail.
class FakeSource final : public SearchSource {
 public:
  struct Row {
    int64_t id;
    std::string name, sku;
  };

  // Rows and signature change together under the lock, but Signature and Load each lock
  // separately. A Set that lands between those two calls therefore gives a reader the older
  // signature with the newer rows.
  void Set(std::vector<Row> rows, std::string signature) {
    std::lock_guard lock(mu_);
    rows_ = std::move(rows);
    signature_ = std::move(signature);
  }
  void FailSignature(bool fail) { fail_signature_ = fail; }
  void FailLoad(bool fail) { fail_load_ = fail; }
  int signature_calls() const { return signature_calls_; }
  int load_calls() const { return load_calls_; }

  // The count goes up before the failure check, so failed calls are counted too; the failure tests
  // depend on that. The connection argument is ignored.
  Result<std::string> Signature(db::Conn*) override {
    ++signature_calls_;
    if (fail_signature_) return Status::Error("database is locked");
    std::lock_guard lock(mu_);
    return signature_;
  }
  // The callback runs with mu_ held, and std::mutex is not recursive, so a callback that called
  // Set or Signature would deadlock. A forced failure returns before the first row is handed over.
  Status Load(db::Conn*, const std::function<void(const SearchRow&)>& fn) override {
    ++load_calls_;
    if (fail_load_) return Status::Error("disk I/O error");
    std::lock_guard lock(mu_);
    for (const Row& r : rows_) fn(SearchRow{r.id, r.name, r.sku});
    return Status::OK();
  }

 private:
  std::mutex mu_;
  std::vector<Row> rows_;
  // The same text the database source gives for an empty table, so an untouched fake looks like an
  // empty catalogue.
  std::string signature_ = "0|";
  // Atomic because these are read and written without mu_, and the concurrency test calls the
  // source from several threads.
  std::atomic<bool> fail_signature_{false}, fail_load_{false};
  std::atomic<int> signature_calls_{0}, load_calls_{0};
};

constexpr int64_t kSecond = 1'000'000'000;

// The clock lambda captures this, so the fixture has to stay where it was built. The index is
// declared after now and so is destroyed before it.
struct IndexFixture {
  IndexFixture() {
    auto owned = std::make_unique<FakeSource>();
    // Taken before the move, which leaves owned null. The index owns the source afterwards, and
    // this raw pointer is only good while the source lives.
    source = owned.get();
    index = NewSearchIndex(std::move(owned), [this] { return now.load(); });
  }
  std::atomic<int64_t> now{1'700'000'000 * kSecond};
  FakeSource* source;
  std::shared_ptr<SearchIndex> index;
};

using Ids = std::vector<int64_t>;

TEST(SearchIndex, AnswersAndFlags) {
  IndexFixture f;
  f.source->Set({{1, "Mango-Juice 1.5L", "MJ-15"}, {2, "Orange Juice", ""}, {3, "Basmati Rice", "BR-5"}},
                "3|2025-03-04 10:11:12+00:00");
  struct Case {
    const char* query;
    Ids want;
    bool ok;
  };
  // Ids are compared in order, so each row checks ranking as well as matching. For "juice",
  // "orangejuice" has 11 characters against 13 for "mangojuice15l". An empty list with ok true
  // means the query was usable but matched nothing; ok false means there was nothing to search
  // for.
  const Case cases[] = {
      {"juice", {2, 1}, true},   // "orangejuice" is shorter: larger length bonus
      {"Mango", {1}, true},
      {"mj15", {1}, true},       // SKU prefix
      {"ric", {3}, true},
      {"zzzz", {}, true},        // nothing reaches the floor
      {"kg", {}, true},
      {"-- !!", {}, false},      // no letter or digit
      {"", {}, false},
  };
  for (const auto& c : cases) {
    SearchResult r = f.index->Search(c.query);
    EXPECT_EQ(r.ids, c.want) << c.query;
    EXPECT_EQ(r.ok, c.ok) << c.query;
  }
}

TEST(SearchIndex, EqualScoresPutTheHigherIdFirstAndBetterScoresBeforeThem) {
  IndexFixture f;
  // The tied ids arrive as 3, 9, 5, neither rising nor falling, so the expected order cannot come
  // from load order.
  f.source->Set({{3, "Green Tea", ""}, {9, "Green Tea", ""}, {5, "Greentea", ""}, {7, "Green Tea Bags", ""}, {8, "Black Tea", ""}},
                "4|x");
  // "greentea" equals the compact name of all three green teas: 5 has the
  // same score as 3 and 9; the longer name scores less, "Black Tea" nothing.
  EXPECT_EQ(f.index->Search("green tea").ids, (Ids{9, 5, 3, 7}));
}

TEST(SearchIndex, KeepsTheBest300) {
  IndexFixture f;
  std::vector<FakeSource::Row> rows;
  for (int64_t id = 1; id <= 350; ++id) rows.push_back({id, "Milk", ""});
  // It has the highest id of all, so it would come first if the cap went by id instead of score.
  rows.push_back({400, "Milky Way Milk Chocolate Bar", ""});  // scores lower than "Milk"
  f.source->Set(rows, "351|x");
  Ids want;
  // Runs from 350 down to 51, which is exactly 300 ids; the 50 lowest of the tied rows are cut.
  for (int64_t id = 350; id > 50; --id) want.push_back(id);
  EXPECT_EQ(f.index->Search("milk").ids, want);
}

TEST(SearchIndex, SeesChangesAfterTheCheckInterval) {
  IndexFixture f;
  f.source->Set({{1, "Tea", ""}}, "1|a");
  EXPECT_EQ(f.index->Search("coffee").ids, Ids{});
  EXPECT_EQ(f.source->signature_calls(), 1);

  f.source->Set({{1, "Tea", ""}, {2, "Coffee", ""}}, "2|b");
  // One nanosecond short of the interval.
  f.now += 3 * kSecond - 1;
  EXPECT_EQ(f.index->Search("coffee").ids, Ids{});  // not asked yet
  EXPECT_EQ(f.source->signature_calls(), 1);

  // Now exactly three seconds since the last check, so the boundary itself already counts as due.
  f.now += 1;
  EXPECT_EQ(f.index->Search("coffee").ids, Ids{2});
  EXPECT_EQ(f.source->signature_calls(), 2);
  EXPECT_EQ(f.source->load_calls(), 2);

  // An unchanged signature keeps the snapshot without loading again.
  f.now += 3 * kSecond;
  EXPECT_EQ(f.index->Search("coffee").ids, Ids{2});
  EXPECT_EQ(f.source->signature_calls(), 3);
  EXPECT_EQ(f.source->load_calls(), 2);

  // A clock that went backwards counts as fresh.
  f.now -= 60 * kSecond;
  EXPECT_EQ(f.index->Search("coffee").ids, Ids{2});
  EXPECT_EQ(f.source->signature_calls(), 3);
}

TEST(SearchIndex, FailingQueriesKeepTheOldSnapshot) {
  IndexFixture f;
  f.source->Set({{1, "Tea", ""}}, "1|a");
  EXPECT_EQ(f.index->Search("tea").ids, Ids{1});

  // The id changes along with the name, so the returned id tells which snapshot answered.
  f.source->Set({{2, "Tea bags", ""}}, "1|b");
  f.source->FailSignature(true);
  f.now += 3 * kSecond;
  SearchResult r = f.index->Search("tea");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.ids, Ids{1});
  EXPECT_EQ(f.source->signature_calls(), 2);
  // The check time moved on despite the failure: no new query for 3 seconds.
  f.now += 2 * kSecond;
  EXPECT_EQ(f.index->Search("tea").ids, Ids{1});
  EXPECT_EQ(f.source->signature_calls(), 2);

  // The signature answers but the load fails: still the old snapshot.
  f.source->FailSignature(false);
  f.source->FailLoad(true);
  // Together with the two seconds above this makes three since the failed check, so the signature
  // is asked again and the load is tried.
  f.now += kSecond;
  EXPECT_EQ(f.index->Search("tea").ids, Ids{1});
  EXPECT_EQ(f.source->load_calls(), 2);

  f.source->FailLoad(false);
  f.now += 3 * kSecond;
  // The signature is still "1|b", as it was when the load failed. Finding id 2 shows that a failed
  // load does not record its signature as current; otherwise the rows would look unchanged and id
  // 1 would stay.
  EXPECT_EQ(f.index->Search("tea").ids, Ids{2});
}

TEST(SearchIndex, WithoutASnapshotEverySearchAsksAgain) {
  IndexFixture f;
  f.source->FailSignature(true);
  // The clock stands still throughout this test, so the repeated calls are not due to the check
  // interval.
  for (int i = 0; i < 3; ++i) {
    SearchResult r = f.index->Search("tea");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.ids.empty());
  }
  EXPECT_EQ(f.source->signature_calls(), 3);
  f.source->FailSignature(false);
  f.source->FailLoad(true);
  EXPECT_FALSE(f.index->Search("tea").ok);
  f.source->FailLoad(false);
  f.source->Set({{1, "Tea", ""}}, "1|a");
  EXPECT_EQ(f.index->Search("tea").ids, Ids{1});
}

TEST(SearchIndex, ConcurrentSearchesDuringRebuilds) {
  IndexFixture f;
  f.source->Set({{1, "Tea", ""}}, "1|a");
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // Readers only count bad answers, and the main thread asserts once after joining. Both
    // accepted lists are complete snapshots: one tea, or two with equal scores and the higher id
    // first. A mixed or missing snapshot would raise the count.
    readers.emplace_back([&] {
      while (!stop) {
        SearchResult r = f.index->Search("tea");
        if (!r.ok || (r.ids != Ids{1} && r.ids != Ids{2, 1})) ++wrong;
      }
    });
  }
  // The round number is part of the signature, so every round differs from the last, and the
  // three-second step makes a new check due each time.
  for (int round = 0; round < 200; ++round) {
    if (round % 2) {
      f.source->Set({{1, "Tea", ""}}, fmt::format("1|{}", round));
    } else {
      f.source->Set({{1, "Tea", ""}, {2, "Tea", ""}}, fmt::format("2|{}", round));
    }
    f.now += 3 * kSecond;
    std::this_thread::yield();
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------
// Over the products table of a real database file.

class DatabaseSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::MigrateUp(dir_.File("search.db")).ok());
    auto opened = db::Database::Open(dir_.File("search.db"));
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    db_ = std::move(*opened);
  }

  // A failed ASSERT returns from this helper only; the calling test carries on.
  void Exec(const std::string& sql, const db::Params& params = {}) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    auto r = (*conn)->Exec(sql, params);
    ASSERT_TRUE(r.ok()) << r.status().message();
  }

  // Declared before db_ so that the database object is destroyed first, while its directory object
  // still exists.
  testing::TempDir dir_;
  std::unique_ptr<db::Database> db_;
};

TEST_F(DatabaseSearch, SignatureCountsLiveRowsAndTheirLatestStamp) {
  auto source = NewDatabaseSearchSource(*db_);
  // Returns a Result because ASSERT macros need a void function. The connection handle stays alive
  // for the whole query.
  auto signature = [&]() -> Result<std::string> {
    auto conn = db_->Acquire();
    if (!conn.ok()) return conn.status();
    return source->Signature(&conn->get());
  };
  auto empty = signature();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "0|");

  Exec("INSERT INTO products (id, name, updated_at) VALUES (1, 'A', '2025-03-04 10:11:12.123456789+00:00')");
  // Inserted later but stamped earlier than row 1, so the expected stamp must be the maximum and
  // not that of the last row.
  Exec("INSERT INTO products (id, name, updated_at) VALUES (2, 'B', '2025-03-01 09:00:00+00:00')");
  Exec("INSERT INTO products (id, name, updated_at, deleted_at) VALUES (3, 'C', '2026-01-01 00:00:00+00:00', "
       "'2026-01-01 00:00:00+00:00')");
  auto sig = signature();
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(*sig, "2|2025-03-04 10:11:12.123456789+00:00");
}

TEST_F(DatabaseSearch, FindsLiveProductsAndFollowsChanges) {
  // Names with invalid UTF-8 and NULL columns load like any other.
  Exec("INSERT INTO products (id, name, sku_code, barcode) VALUES (1, 'Mango-Juice 1.5L', 'MJ-15', '111')");
  // The literal is split because a hex escape takes every hex digit that follows, and the "a" of
  // "ai" is one.
  Exec("INSERT INTO products (id, name, sku_code) VALUES (2, ?, NULL)", {std::string("Ch\xFF" "ai Tea")});
  Exec("INSERT INTO products (id, name) VALUES (3, NULL)");
  Exec("INSERT INTO products (id, name, deleted_at) VALUES (4, 'Mango Pickle', '2025-01-01 00:00:00')");

  std::atomic<int64_t> now{1'700'000'000 * kSecond};
  auto index = NewSearchIndex(NewDatabaseSearchSource(*db_), [&] { return now.load(); });
  EXPECT_EQ(index->Search("mango").ids, Ids{1});
  EXPECT_EQ(index->Search("chai").ids, Ids{2});

  // Saved under a new name (the save sets updated_at): seen after the next check.
  Exec("UPDATE products SET name = 'Mango Lassi', updated_at = '2099-01-01 00:00:00+00:00' WHERE id = 3");
  EXPECT_EQ(index->Search("lassi").ids, Ids{});
  // The live count is 3 before and after the rename, so the new updated_at is what changes the
  // signature.
  now += 3 * kSecond;
  EXPECT_EQ(index->Search("lassi").ids, Ids{3});
  EXPECT_EQ(index->Search("mango").ids, (Ids{3, 1}));  // shorter compact name: larger bonus

  // A product soft-deleted after the build still comes back until the next check.
  Exec("UPDATE products SET deleted_at = '2099-01-02 00:00:00+00:00' WHERE id = 3");
  EXPECT_EQ(index->Search("lassi").ids, Ids{3});
  // The deletion lowers the live count from 3 to 2, so the signature differs at this check.
  now += 3 * kSecond;
  EXPECT_EQ(index->Search("lassi").ids, Ids{});
}

TEST_F(DatabaseSearch, AMissingTableLeavesTheIndexWithoutAnswer) {
  Exec("DROP TABLE products");
  auto index = NewSearchIndex(NewDatabaseSearchSource(*db_));
  EXPECT_FALSE(index->Search("tea").ok);
}

TEST_F(DatabaseSearch, OneIndexPerDatabase) {
  auto a = SearchIndexFor(*db_);
  auto b = SearchIndexFor(*db_);
  EXPECT_EQ(a.get(), b.get());

  testing::TempDir other_dir;
  // Never migrated, which is enough here: only the identity of its index is compared and nothing
  // is searched.
  auto other = db::Database::Open(other_dir.File("other.db"));
  ASSERT_TRUE(other.ok());
  auto c = SearchIndexFor(**other);
  EXPECT_NE(a.get(), c.get());

  // Once no reader holds it, the next reader gets a fresh index.
  Exec("INSERT INTO products (id, name) VALUES (1, 'Tea')");
  EXPECT_EQ(a->Search("tea").ids, Ids{1});
  // Both handles share one index, so both have to go before it is released.
  a.reset();
  b.reset();
  auto d = SearchIndexFor(*db_);
  EXPECT_EQ(d->Search("tea").ids, Ids{1});
}

}  // namespace
}  // namespace quelmar::product
