// The connection pool's guards: a thread that asks for a second connection
// while it holds one is refused at once (the nesting check), nobody waits for
// a free connection for ever, and waiters, for a connection or to begin a
// write, are served in the order they came.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <source_location>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "tests/support/temp_dir.h"

namespace quelmar::db {
namespace {

using ::testing::HasSubstr;

std::unique_ptr<Database> OpenPool(const testing::TempDir& dir, Options options) {
  auto database = Database::Open(dir.File("pool.sqlite3"), options);
  EXPECT_TRUE(database.ok()) << database.status().message();
  return database.ok() ? std::move(*database) : nullptr;
}

Options Checked(int connections = 4) {
  Options options;
  options.max_connections = connections;
  options.check_nesting = true;
  return options;
}

// "pool_test.cpp:<line>" of the caller.
std::string Here(std::source_location at = std::source_location::current()) {
  return fmt::format("tests/database/pool_test.cpp:{}", at.line());
}

class Counter : public Repository<Counter> {
 public:
  using Repository::Repository;
  Result<int64_t> One() const {
    int64_t n = 0;
    QUELMAR_RETURN_IF_ERROR(Read([&](Conn& c) -> Status {
      auto v = c.QueryInt("SELECT 1");
      if (!v.ok()) return v.status();
      n = *v;
      return Status::OK();
    }));
    return n;
  }
};

TEST(PoolNesting, EveryWayOfTakingASecondConnectionIsRefusedNamingBothSites) {
  testing::TempDir dir;
  auto db = OpenPool(dir, Checked());
  ASSERT_NE(db, nullptr);
  Counter counter(*db);

  // The connection the thread holds, taken in each of the ways there are.
  struct Holder {
    std::string what;
    std::function<void(const std::function<void(const std::string& site)>&)> hold;
  };
  std::vector<Holder> holders = {
      {"Acquire",
       [&](const auto& inside) {
         std::string site = Here(); auto held = db->Acquire();
         ASSERT_TRUE(held.ok());
         inside(site);
       }},
      {"BeginRead",
       [&](const auto& inside) {
         std::string site = Here(); auto tx = db->BeginRead();
         ASSERT_TRUE(tx.ok());
         inside(site);
       }},
      {"WithTransaction",
       [&](const auto& inside) {
         std::string site = Here(); ASSERT_TRUE(db->WithTransaction(TxMode::kWrite, [&](Conn&) {
           inside(site);
           return Status::OK();
         }).ok());
       }},
  };
  // The second request, in each of the ways there are.
  struct Asker {
    std::string what;
    std::function<Status(std::string& site)> ask;
  };
  std::vector<Asker> askers = {
      {"Acquire", [&](std::string& site) { site = Here(); return db->Acquire().status(); }},
      {"BeginRead", [&](std::string& site) { site = Here(); return db->BeginRead().status(); }},
      {"WithTransaction",
       [&](std::string& site) {
         site = Here(); return db->WithTransaction(TxMode::kWrite, [](Conn&) { return Status::OK(); });
       }},
      {"a repository's read", [&](std::string& site) { site = Here(); return counter.One().status(); }},
  };
  for (const Holder& holder : holders) {
    for (const Asker& asker : askers) {
      SCOPED_TRACE(holder.what + " then " + asker.what);
      holder.hold([&](const std::string& held_at) {
        std::string asked_at;
        Status st = asker.ask(asked_at);
        ASSERT_TRUE(st.Is(kNestedAcquire)) << st.message();
        EXPECT_THAT(st.message(), HasSubstr("database: nested connection: "));
        if (asker.what != "a repository's read") EXPECT_THAT(st.message(), HasSubstr(asked_at + " ("));
        EXPECT_THAT(st.message(), HasSubstr("while this thread holds one taken at " + held_at + " ("));
      });
    }
  }
  // A repository's read names the read itself.
  {
    auto held = db->Acquire();
    auto nested = counter.One();
    EXPECT_THAT(nested.status().message(), HasSubstr("tests/database/pool_test.cpp:"));
    EXPECT_THAT(nested.status().message(), HasSubstr("Counter::One"));
  }

  // What is allowed: the held connection passed down, one after another,
  // another thread, another database.
  EXPECT_TRUE(db->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
    EXPECT_EQ(*counter.WithTx(tx).One(), 1);
    std::async(std::launch::async, [&] { EXPECT_TRUE(db->Acquire().ok()); }).get();
    testing::TempDir other_dir;
    auto other = OpenPool(other_dir, Checked());
    EXPECT_TRUE(other->Acquire().ok());
    return Status::OK();
  }).ok());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*counter.One(), 1);
  EXPECT_TRUE(db->WithTransaction(TxMode::kWrite, [](Conn&) { return Status::OK(); }).ok());
}

TEST(PoolNesting, OffItLetsANestedAcquireThrough) {
  testing::TempDir dir;
  Options options = Checked();
  options.check_nesting = false;
  auto db = OpenPool(dir, options);
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(db->checks_nesting());
  auto held = db->Acquire();
  EXPECT_TRUE(db->Acquire().ok());
}

TEST(PoolWait, GivesUpAfterTheTimeoutAndServesAConnectionFreedInTime) {
  testing::TempDir dir;
  Options options = Checked(1);
  options.acquire_timeout = std::chrono::milliseconds(300);
  auto db = OpenPool(dir, options);
  ASSERT_NE(db, nullptr);

  auto held = std::make_unique<Result<PooledConn>>(db->Acquire());
  ASSERT_TRUE(held->ok());
  // Every way of taking a pooled connection, from another thread, ends with
  // the same error.
  for (int i = 0; i < 2; ++i) {
    Status st = std::async(std::launch::async, [&] {
                  return i == 0 ? db->Acquire().status() : db->BeginRead().status();
                }).get();
    ASSERT_TRUE(st.Is(kPoolExhausted)) << st.message();
    EXPECT_EQ(st.message(), "database: no connection came free within 300ms (all 1 in use)");
  }
  // A write needs none of them: it runs on the connection kept for writing.
  Status wrote = std::async(std::launch::async, [&] {
                   return db->WithTransaction(TxMode::kWrite, [](Conn& tx) {
                     return tx.ExecScript("CREATE TABLE written (x INTEGER)");
                   });
                 }).get();
  EXPECT_TRUE(wrote.ok()) << wrote.message();

  // A connection given back while another thread waits goes to it.
  auto waiter = std::async(std::launch::async, [&] { return db->Acquire().status(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  held.reset();
  Status got = waiter.get();
  EXPECT_TRUE(got.ok()) << got.message();
}

// Starts `fn(i)` on a thread for each i in turn, each once the one before
// is counted by `waiting`.
template <typename Fn, typename Waiting>
std::vector<std::thread> StartInLine(int n, Fn fn, Waiting waiting) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back(fn, i);
    while (waiting() < size_t(i + 1)) std::this_thread::yield();
  }
  return threads;
}

TEST(PoolWait, ConnectionsGoToWaitersInTheOrderTheyCame) {
  testing::TempDir dir;
  auto db = OpenPool(dir, Checked(1));
  ASSERT_NE(db, nullptr);
  auto held = std::make_unique<Result<PooledConn>>(db->Acquire());
  ASSERT_TRUE(held->ok());

  std::mutex mu;
  std::vector<int> served;
  auto threads = StartInLine(
      5,
      [&](int i) {
        auto conn = db->Acquire();
        ASSERT_TRUE(conn.ok()) << conn.status().message();
        std::lock_guard lock(mu);
        served.push_back(i);
      },
      [&] { return db->waiting_for_connection(); });
  held.reset();
  for (auto& t : threads) t.join();
  EXPECT_THAT(served, ::testing::ElementsAre(0, 1, 2, 3, 4));
}

TEST(WriterLine, WritesBeginInTheOrderTheyAsked) {
  testing::TempDir dir;
  auto db = OpenPool(dir, Checked(6));
  ASSERT_NE(db, nullptr);
  {
    auto conn = db->Acquire();
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE((*conn)->ExecScript("CREATE TABLE arrivals (id INTEGER PRIMARY KEY, writer INTEGER)").ok());
  }
  std::vector<std::thread> threads;
  {
    // The first write holds its turn while the others line up.
    std::promise<void> holding, lined_up;
    std::thread first([&] {
      EXPECT_TRUE(db->WithTransaction(TxMode::kWrite, [&](Conn&) {
        holding.set_value();
        lined_up.get_future().wait();
        return Status::OK();
      }).ok());
    });
    holding.get_future().wait();
    threads = StartInLine(
        4,
        [&](int i) {
          Status st = db->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
            return tx.Exec("INSERT INTO arrivals (writer) VALUES (?)", {i}).status();
          });
          EXPECT_TRUE(st.ok()) << st.message();
        },
        [&] { return db->waiting_to_write(); });
    lined_up.set_value();
    first.join();
  }
  for (auto& t : threads) t.join();

  std::vector<int64_t> order;
  auto conn = db->Acquire();
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE((*conn)->Query("SELECT writer FROM arrivals ORDER BY id", {}, [&](const Row& row) {
                       order.push_back(row.Int(0));
                       return Status::OK();
                     }).ok());
  EXPECT_THAT(order, ::testing::ElementsAre(0, 1, 2, 3));
}

}  // namespace
}  // namespace quelmar::db
