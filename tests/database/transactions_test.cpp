// The data-access layer under concurrent writers, on a real file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "internal/database/database.h"
#include "tests/support/journal_mode.h"
#include "tests/support/temp_dir.h"

namespace quelmar::db {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds the starting state the tests below share: a file in the test journal mode holding one
// row, id 1 with n = 0. The checks are EXPECT because ASSERT needs a void function. A failed open
// therefore comes back as null, and callers must test for that before using the result.
std::unique_ptr<Database> OpenFresh(const testing::TempDir& dir, LogLevel level = LogLevel::kSilent) {
  EXPECT_TRUE(testing::UseTestJournalMode(dir.File("shop.sqlite3")).ok());
  Options options;
  options.log_level = level;
  auto database = Database::Open(dir.File("shop.sqlite3"), options);
  EXPECT_TRUE(database.ok()) << database.status().message();
  if (!database.ok()) return nullptr;
  auto conn = (*database)->Acquire();
  EXPECT_TRUE((*conn)->ExecScript("CREATE TABLE counters (id INTEGER PRIMARY KEY, n INTEGER NOT NULL);"
                                  "INSERT INTO counters VALUES (1, 0);")
                  .ok());
  // Moves just the owning pointer; the Database object stays where it is, so conn, still in scope
  // here, remains valid until it is destroyed.
  return std::move(*database);
}

TEST(Transactions, ConcurrentReadThenWriteNeverBusy) {
  testing::TempDir dir;
  auto database = OpenFresh(dir);
  ASSERT_NE(database, nullptr);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  std::atomic<int> failures{0};
  // One slot per thread, so the threads write their messages without a lock. A later failure in
  // the same thread replaces the earlier message.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. The rest
    // is captured by reference and must outlive the threads, which the joins below ensure.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The new value is computed here from the value read, not by SQL. If two transactions both
        // read 7, both would write 8 and the final sum would fall short of 8 * 40 = 320.
        Status st = database->WithTransaction(TxMode::kWrite, [](Conn& conn) -> Status {
          auto n = conn.QueryInt("SELECT n FROM counters WHERE id = ?", {1});
          if (!n.ok()) return n.status();
          return conn.Exec("UPDATE counters SET n = ? WHERE id = ?", {*n + 1, 1}).status();
        });
        if (!st.ok()) {
          ++failures;
          errors[size_t(t)] = st.message();
        }
      }
    });
  }
  // Joining comes before reading errors, whose strings have no other synchronisation.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << ::testing::PrintToString(errors);
  auto conn = database->Acquire();
  // Read-then-write lost no update.
  EXPECT_EQ(*(*conn)->QueryInt("SELECT n FROM counters WHERE id = 1"), kThreads * kPerThread);
}

TEST(Transactions, RolledBackLeavesNothing) {
  testing::TempDir dir;
  auto database = OpenFresh(dir);
  ASSERT_NE(database, nullptr);
  Status st = database->WithTransaction(TxMode::kWrite, [](Conn& conn) -> Status {
    // If the insert itself failed, its own message would be returned and the comparison below
    // would catch it.
    QUELMAR_RETURN_IF_ERROR(conn.Exec("INSERT INTO counters (id, n) VALUES (?, ?)", {2, 5}).status());
    return Status::Error("changed my mind");
  });
  EXPECT_EQ(st.message(), "changed my mind");
  // A write that throws is rolled back and the exception passed on.
  EXPECT_THROW((void)database->WithTransaction(TxMode::kWrite,
                                               [](Conn& conn) -> Status {
                                                 // Checked inside the callback, because the throw
                                                 // follows whether or not the row went in.
                                                 EXPECT_TRUE(conn.Exec("INSERT INTO counters (id, n) VALUES (?, ?)",
                                                                       {3, 5}).ok());
                                                 throw std::runtime_error("boom");
                                               }),
               std::runtime_error);
  auto conn = database->Acquire();
  // The one row from OpenFresh. A surviving id 2 or id 3 would raise the count.
  EXPECT_EQ(*(*conn)->QueryInt("SELECT count(*) FROM counters"), 1);
}

TEST(Transactions, LogShowsStatementsNeverValues) {
  testing::TempDir dir;
  auto database = OpenFresh(dir, LogLevel::kInfo);
  ASSERT_NE(database, nullptr);
  const std::string secret = "$2a$10$do-not-log-this-bound-value";
  ::testing::internal::CaptureStdout();
  Status st = database->WithTransaction(TxMode::kWrite, [&](Conn& conn) -> Status {
    // SQLite keeps text that is not a number as text even in an INTEGER column, so this insert
    // succeeds.
    return conn.Exec("INSERT INTO counters (id, n) VALUES (?, ?)", {Value(7), Value(secret)}).status();
  });
  auto conn = database->Acquire();
  (void)(*conn)->QueryText("SELECT n FROM counters WHERE n = ?", {secret});
  (void)(*conn)->Exec("INSERT INTO missing_table (x) VALUES (?)", {secret});
  // Capture ends before the expectations, otherwise their own failure messages would land in the
  // captured text.
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(st.ok()) << st.message();
  EXPECT_THAT(log, HasSubstr("INSERT INTO counters (id, n) VALUES (?, ?)"));
  EXPECT_THAT(log, HasSubstr("SELECT n FROM counters WHERE n = ?"));
  EXPECT_THAT(log, HasSubstr("no such table: missing_table"));
  // Looks for the middle of the value, so a log that cut or quoted its ends would still be caught.
  EXPECT_THAT(log, Not(HasSubstr("do-not-log-this")));
}

// A row callback that throws must not leave its statement running: a
// running read keeps the file locked against every other writer.
TEST(Transactions, ThrowingRowCallbackReleasesTheFile) {
  testing::TempDir dir;
  auto database = OpenFresh(dir);
  ASSERT_NE(database, nullptr);
  auto reader = database->Acquire();
  ASSERT_TRUE(reader.ok());
  // With three rows, the throw on the first leaves the statement with rows still to read.
  ASSERT_TRUE((*reader)->ExecScript("INSERT INTO counters VALUES (2, 0), (3, 0);").ok());
  EXPECT_THROW((void)(*reader)->Query("SELECT id FROM counters ORDER BY id", {},
                                      [](const Row&) -> Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // Another thread, as another request would (one thread never holds two).
  std::async(std::launch::async, [&] {
    // The reader connection is still held here, so the file has to be free because the statement
    // ended, not because its connection closed.
    auto writer = database->Acquire();
    ASSERT_TRUE(writer.ok());
    auto changed = (*writer)->Exec("UPDATE counters SET n = n + 1 WHERE id = ?", {1});
    EXPECT_TRUE(changed.ok()) << changed.status().message();
  }).get();
}

// A bulk write tells "everything changed" only to the watchers of the table
// it filled; a watcher of another table it touched gets its rows, and one of
// a table it left alone hears nothing.
TEST(Transactions, ABulkWriteOverflowsOnlyTheWatchersOfItsTable) {
  testing::TempDir dir;
  auto database = OpenFresh(dir);
  ASSERT_NE(database, nullptr);
  {
    // The inner block gives the connection back before this thread starts the transaction below.
    auto conn = database->Acquire();
    ASSERT_TRUE((*conn)->ExecScript("CREATE TABLE bulk (x INTEGER); CREATE TABLE idle (x INTEGER);").ok());
  }
  // Declared before the watch handles, so destroyed after them; the callbacks hold references to
  // these vectors.
  std::vector<CommitNotice> bulk, counters, idle;
  auto follow = [&](const char* table, std::vector<CommitNotice>& into) {
    return database->WatchCommits({table}, [&into](const CommitNotice& n) { into.push_back(n); });
  };
  auto a = follow("bulk", bulk);
  auto b = follow("counters", counters);
  auto c = follow("idle", idle);

  ASSERT_TRUE(database->WithTransaction(TxMode::kWrite, [](Conn& tx) -> Status {
    // Counts from 1 while i < 20001, so 20001 rows go into bulk in one statement.
    QUELMAR_RETURN_IF_ERROR(tx.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20001)"
                                    " INSERT INTO bulk SELECT i FROM n").status());
    return tx.Exec("UPDATE counters SET n = n + 1 WHERE id = 1").status();
  }).ok());

  // Read straight after the commit with no waiting, so the notices must have arrived by the time
  // WithTransaction returns.
  ASSERT_EQ(bulk.size(), 1u);
  EXPECT_TRUE(bulk[0].overflow);
  EXPECT_TRUE(bulk[0].rows.empty());
  ASSERT_EQ(counters.size(), 1u);
  EXPECT_FALSE(counters[0].overflow);
  ASSERT_EQ(counters[0].rows.size(), 1u);
  EXPECT_EQ(counters[0].rows[0].rowid, 1);
  EXPECT_TRUE(idle.empty());
}

}  // namespace
}  // namespace quelmar::db
