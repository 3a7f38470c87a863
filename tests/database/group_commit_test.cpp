// Writes that ask at the same moment share one commit, and grouping never
// changes an answer: each write is refused, fails or is kept alone, sees its
// own rows and those of the writes before it, and is answered only after the
// commit that holds it. On a real file, in the journal mode of the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "tests/support/journal_mode.h"
#include "tests/support/temp_dir.h"
#include "tests/taskqueue/tasks_fixture.h"

namespace quelmar::db {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A file with the table `rows (id, writer, note)`, in the run's journal mode.
std::unique_ptr<Database> OpenShop(const std::string& path, Options options = {}) {
  EXPECT_TRUE(testing::UseTestJournalMode(path).ok());
  options.check_nesting = true;
  auto database = Database::Open(path, options);
  EXPECT_TRUE(database.ok()) << database.status().message();
  if (!database.ok()) return nullptr;
  Status made = (*database)->WithTransaction(TxMode::kWrite, [](Conn& tx) {
    return tx.ExecScript("CREATE TABLE IF NOT EXISTS rows (id INTEGER PRIMARY KEY, writer TEXT NOT NULL UNIQUE, "
                         "note TEXT NOT NULL DEFAULT '')");
  });
  EXPECT_TRUE(made.ok()) << made.message();
  return std::move(*database);
}

// Groups that are closed only by their count, and writes that keep their
// place in line, however long a loaded machine takes to line them up.
Options Unhurried() {
  Options options;
  options.group_max_work = std::chrono::minutes(1);
  options.acquire_timeout = std::chrono::minutes(1);
  return options;
}

std::vector<std::string> Writers(Database& db) {
  std::vector<std::string> out;
  auto conn = db.Acquire();
  EXPECT_TRUE(conn.ok());
  EXPECT_TRUE((*conn)->Query("SELECT writer FROM rows ORDER BY id", {}, [&](const Row& row) {
                       out.push_back(row.Text(0));
                       return Status::OK();
                     }).ok());
  return out;
}

// Runs `first` in a write that holds its turn until `n` more writes, started
// by `start(i)` one after another, wait in line behind it; then lets it go.
// All of them run in the group `first` began, unless a bound closes it.
// Returns the answer of `first`.
Status InOneGroup(Database& db, int n, const std::function<Status(Conn&)>& first,
                  const std::function<void(int)>& start, std::vector<std::thread>& threads) {
  std::promise<void> holding, lined_up;
  Status answer;
  std::thread holder([&] {
    answer = db.WithTransaction(TxMode::kWrite, [&](Conn& tx) {
      holding.set_value();
      lined_up.get_future().wait();
      return first(tx);
    });
  });
  holding.get_future().wait();
  for (int i = 0; i < n; ++i) {
    threads.emplace_back(start, i);
    while (db.waiting_to_write() < size_t(i + 1)) std::this_thread::yield();
  }
  lined_up.set_value();
  holder.join();
  for (auto& t : threads) t.join();
  return answer;
}

class Notes : public Repository<Notes> {
 public:
  using Repository::Repository;
  Status Add(const std::string& writer) const {
    return Write([&](Conn& c) { return c.Exec("INSERT INTO rows (writer) VALUES (?)", {writer}).status(); });
  }
};

const ErrorKind kRefused{"refused"};

TEST(GroupCommit, EachWriteIsKeptRefusedOrFailedAloneInOneCommit) {
  testing::TempDir dir;
  auto db = OpenShop(dir.File("shop.sqlite3"), Unhurried());
  ASSERT_NE(db, nullptr);
  Notes notes(*db);
  std::vector<int64_t> reported;
  auto watch = db->WatchCommits({"rows"}, [&](const CommitNotice& n) {
    for (const RowChange& r : n.rows) reported.push_back(r.rowid);
  });

  // Each write adds its own row first, then does what its case says.
  struct Case {
    std::string writer;
    std::function<Status(Conn&)> then;
    bool kept;
    std::string answer;  // what its caller gets, when not OK
  };
  const std::vector<Case> cases = {
      {"kept", [](Conn&) { return Status::OK(); }, true, ""},
      {"refused", [](Conn&) { return Status::Coded(kRefused, 0, "refused: not enough stock"); }, false,
       "refused: not enough stock"},
      {"sql error",
       [](Conn& tx) { return tx.Exec("INSERT INTO rows (writer) VALUES ('kept')").status(); },  // UNIQUE
       false, "UNIQUE constraint failed: rows.writer"},
      {"throws", [](Conn&) -> Status { throw std::runtime_error("boom"); }, false, "boom"},
      {"kept after a failed savepoint",
       [&](Conn& tx) {
         Status inner = WithSavepoint(tx, [](Conn& c) {
           QUELMAR_RETURN_IF_ERROR(c.Exec("INSERT INTO rows (writer) VALUES ('inner, rolled back')").status());
           return Status::Error("inner refusal");
         });
         EXPECT_EQ(inner.message(), "inner refusal");
         return notes.WithTx(tx).Add("bound repository");
       },
       true, ""},
      {"refused after a kept savepoint",
       [&](Conn& tx) {
         EXPECT_TRUE(notes.WithTx(tx).Add("inner, kept then dropped").ok());
         return Status::Coded(kRefused, 0, "refused: after its savepoint");
       },
       false, "refused: after its savepoint"},
      {"kept last", [](Conn&) { return Status::OK(); }, true, ""},
  };

  const int64_t commits = db->commit_count();
  std::vector<std::string> answers(cases.size());
  std::vector<std::thread> threads;
  Status first = InOneGroup(
      *db, int(cases.size()), [](Conn& tx) { return tx.Exec("INSERT INTO rows (writer) VALUES ('first')").status(); },
      [&](int i) {
        const Case& c = cases[size_t(i)];
        try {
          Status st = db->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
            QUELMAR_RETURN_IF_ERROR(tx.Exec("INSERT INTO rows (writer) VALUES (?)", {c.writer}).status());
            return c.then(tx);
          });
          answers[size_t(i)] = st.ok() ? "" : st.message();
        } catch (const std::runtime_error& e) {
          answers[size_t(i)] = e.what();  // passed on to the caller as it was thrown
        }
      },
      threads);

  EXPECT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(db->commit_count() - commits, 1) << "one commit for the whole group";
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].writer);
    if (cases[i].answer.empty()) {
      EXPECT_EQ(answers[i], "");
    } else {
      EXPECT_THAT(answers[i], HasSubstr(cases[i].answer));
    }
  }
  std::vector<std::string> expected = {"first"};
  for (const Case& c : cases) {
    if (c.kept) expected.push_back(c.writer);
    if (c.writer == "kept after a failed savepoint") expected.push_back("bound repository");
  }
  const std::vector<std::string> stored = Writers(*db);
  EXPECT_THAT(stored, ElementsAreArray(expected));
  // The watchers hear of the kept rows only: a refused write's rows were
  // dropped with its savepoint.
  EXPECT_EQ(reported.size(), stored.size());
}

TEST(GroupCommit, AWriteSeesItsOwnRowsAndThoseOfTheWritesBeforeIt) {
  testing::TempDir dir;
  auto db = OpenShop(dir.File("shop.sqlite3"), Unhurried());
  ASSERT_NE(db, nullptr);
  constexpr int kWriters = 6;
  // Writer 2 is refused: nobody after it sees its row.
  std::vector<std::string> seen(kWriters);
  std::vector<std::thread> threads;
  const int64_t commits = db->commit_count();
  ASSERT_TRUE(InOneGroup(
      *db, kWriters, [](Conn& tx) { return tx.Exec("INSERT INTO rows (writer) VALUES ('w-first')").status(); },
      [&](int i) {
        Status st = db->WithTransaction(TxMode::kWrite, [&](Conn& tx) -> Status {
          const std::string me = fmt::format("w{}", i);
          auto id = tx.Insert("INSERT INTO rows (writer) VALUES (?)", {me});
          if (!id.ok()) return id.status();
          auto mine = tx.QueryText("SELECT writer FROM rows WHERE id = ?", {*id});
          if (!mine.ok() || *mine != me) return Status::Error("own row not read back");
          auto all = tx.QueryText("SELECT group_concat(writer, ' ') FROM (SELECT writer FROM rows ORDER BY id)");
          if (!all.ok()) return all.status();
          seen[size_t(i)] = *all;
          return i == 2 ? Status::Error("refused") : Status::OK();
        });
        EXPECT_EQ(st.ok(), i != 2) << st.message();
      },
      threads).ok());
  EXPECT_EQ(db->commit_count() - commits, 1);
  EXPECT_EQ(seen[0], "w-first w0");
  EXPECT_EQ(seen[1], "w-first w0 w1");
  EXPECT_EQ(seen[2], "w-first w0 w1 w2");
  EXPECT_EQ(seen[3], "w-first w0 w1 w3");
  EXPECT_EQ(seen[5], "w-first w0 w1 w3 w4 w5");
}

TEST(GroupCommit, AGroupHoldsAtMostItsCountOfWrites) {
  testing::TempDir dir;
  Options options = Unhurried();
  options.group_max_writers = 64;
  auto db = OpenShop(dir.File("shop.sqlite3"), options);
  ASSERT_NE(db, nullptr);
  const int64_t commits = db->commit_count();
  std::vector<std::thread> threads;
  // The first and 99 behind it: 64, then 36.
  ASSERT_TRUE(InOneGroup(
      *db, 99, [](Conn& tx) { return tx.Exec("INSERT INTO rows (writer) VALUES ('first')").status(); },
      [&](int i) {
        Status st = db->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
          return tx.Exec("INSERT INTO rows (writer) VALUES (?)", {fmt::format("w{:02}", i)}).status();
        });
        EXPECT_TRUE(st.ok()) << st.message();
      },
      threads).ok());
  EXPECT_EQ(db->commit_count() - commits, 2);
  const auto stored = Writers(*db);
  ASSERT_EQ(stored.size(), 100u);
  // In the order they asked.
  for (int i = 0; i < 99; ++i) EXPECT_EQ(stored[size_t(i) + 1], fmt::format("w{:02}", i));
}

TEST(GroupCommit, ReadersFindThePoolFreeWhileWritesWaitInLine) {
  testing::TempDir dir;
  Options options = Unhurried();
  options.max_connections = 2;
  auto db = OpenShop(dir.File("shop.sqlite3"), options);
  ASSERT_NE(db, nullptr);
  std::vector<std::thread> threads;
  std::vector<Status> reads;
  ASSERT_TRUE(InOneGroup(
      *db, 20,
      [&](Conn& tx) {
        // Twenty writes wait; every pooled connection is still free.
        for (int i = 0; i < 4; ++i) {
          std::async(std::launch::async, [&] {
            auto a = db->Acquire();
            auto b = std::async(std::launch::async, [&] { return db->Acquire().status(); }).get();
            reads.push_back(a.status());
            reads.push_back(b);
          }).get();
        }
        return tx.Exec("INSERT INTO rows (writer) VALUES ('first')").status();
      },
      [&](int i) {
        EXPECT_TRUE(db->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
          return tx.Exec("INSERT INTO rows (writer) VALUES (?)", {fmt::format("w{}", i)}).status();
        }).ok());
      },
      threads).ok());
  ASSERT_EQ(reads.size(), 8u);
  for (const Status& st : reads) EXPECT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(Writers(*db).size(), 21u);
}

TEST(GroupCommit, AWriteNeverWaitsForEverForItsTurn) {
  testing::TempDir dir;
  Options options;
  options.acquire_timeout = std::chrono::milliseconds(300);
  auto db = OpenShop(dir.File("shop.sqlite3"), options);
  ASSERT_NE(db, nullptr);
  std::promise<void> holding, release;
  std::thread holder([&] {
    EXPECT_TRUE(db->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
      holding.set_value();
      release.get_future().wait();
      return tx.Exec("INSERT INTO rows (writer) VALUES ('holder')").status();
    }).ok());
  });
  holding.get_future().wait();
  Status late = db->WithTransaction(TxMode::kWrite, [](Conn&) { return Status::OK(); });
  EXPECT_TRUE(late.Is(kPoolExhausted)) << late.message();
  EXPECT_EQ(late.message(), "database: no turn to write came within 300ms (1 writes waiting)");
  EXPECT_EQ(db->waiting_to_write(), 0u);
  release.set_value();
  holder.join();
  EXPECT_TRUE(db->WithTransaction(TxMode::kWrite, [](Conn& tx) {
    return tx.Exec("INSERT INTO rows (writer) VALUES ('after')").status();
  }).ok());
  EXPECT_THAT(Writers(*db), ElementsAreArray({"holder", "after"}));
}

TEST(GroupCommit, AWriteInsideAWriteIsRefusedEvenWithTheCheckOff) {
  testing::TempDir dir;
  Options options;
  auto db = OpenShop(dir.File("shop.sqlite3"), options);
  ASSERT_NE(db, nullptr);
  db.reset();
  options.check_nesting = false;
  auto unchecked = Database::Open(dir.File("shop.sqlite3"), options);
  ASSERT_TRUE(unchecked.ok());
  Status inner;
  Status outer = (*unchecked)->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
    inner = (*unchecked)->WithTransaction(TxMode::kWrite, [](Conn&) { return Status::OK(); });
    return tx.Exec("INSERT INTO rows (writer) VALUES ('outer')").status();
  });
  EXPECT_TRUE(outer.ok()) << outer.message();
  EXPECT_TRUE(inner.Is(kNestedAcquire)) << inner.message();
  EXPECT_THAT(inner.message(), HasSubstr("group_commit_test.cpp:"));
}

// Another process holding the file's write lock: the write whose turn it is
// waits the busy timeout and gets SQLite's refusal; a write that asked after
// that wait began tries again in its own turn.
TEST(GroupCommit, AFileLockedByAnotherProcessFailsOnlyTheWritesThatWaitedForIt) {
  testing::TempDir dir;
  const std::string path = dir.File("shop.sqlite3");
  auto db = OpenShop(path);
  ASSERT_NE(db, nullptr);
  auto other = OpenPlain(path);
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(sqlite3_exec(*other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto write = [&](const std::string& who) {
    return std::async(std::launch::async, [&db, who] {
      return db->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
        return tx.Exec("INSERT INTO rows (writer) VALUES (?)", {who}).status();
      });
    });
  };
  auto first = write("first");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the first is waiting for the lock
  auto later = write("later");
  Status refused = first.get();
  EXPECT_EQ(SqlCode(refused), SQLITE_BUSY) << refused.message();
  ASSERT_EQ(sqlite3_exec(*other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(*other);
  Status kept = later.get();
  EXPECT_TRUE(kept.ok()) << kept.message();
  EXPECT_THAT(Writers(*db), ElementsAreArray({"later"}));
}

// A commit that fails (here: another process reads the file, so the rollback
// journal cannot take it over within the busy timeout) fails every write of
// its group; none is answered as kept, none is stored.
TEST(GroupCommit, AFailedCommitFailsEveryWriteOfTheGroup) {
  if (testing::TestsUseWal()) GTEST_SKIP() << "in WAL a reader never holds up a commit";
  testing::TempDir dir;
  const std::string path = dir.File("shop.sqlite3");
  auto db = OpenShop(path, Unhurried());
  ASSERT_NE(db, nullptr);
  auto reader = OpenPlain(path);
  ASSERT_TRUE(reader.ok());

  std::vector<Status> answers(4);
  std::vector<std::thread> threads;
  Status first = InOneGroup(
      *db, 4,
      [&](Conn& tx) {
        // The reader takes its shared lock while the group runs.
        EXPECT_EQ(sqlite3_exec(*reader, "BEGIN; SELECT count(*) FROM rows;", nullptr, nullptr, nullptr), SQLITE_OK);
        return tx.Exec("INSERT INTO rows (writer) VALUES ('first')").status();
      },
      [&](int i) {
        answers[size_t(i)] = db->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
          QUELMAR_RETURN_IF_ERROR(tx.Exec("INSERT INTO rows (writer) VALUES (?)", {fmt::format("w{}", i)}).status());
          return i == 1 ? Status::Error("refused on its own") : Status::OK();
        });
      },
      threads);
  EXPECT_EQ(SqlCode(first), SQLITE_BUSY) << first.message();
  EXPECT_EQ(SqlCode(answers[0]), SQLITE_BUSY) << answers[0].message();
  EXPECT_EQ(answers[1].message(), "refused on its own");
  EXPECT_EQ(SqlCode(answers[2]), SQLITE_BUSY) << answers[2].message();
  EXPECT_EQ(SqlCode(answers[3]), SQLITE_BUSY) << answers[3].message();
  ASSERT_EQ(sqlite3_exec(*reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(*reader);
  EXPECT_TRUE(Writers(*db).empty());
  // The line goes on.
  EXPECT_TRUE(db->WithTransaction(TxMode::kWrite, [](Conn& tx) {
    return tx.Exec("INSERT INTO rows (writer) VALUES ('after')").status();
  }).ok());
}

// While a reader holds the file, a group's commit waits for it; the writes
// that ask meanwhile join that commit, each still kept or refused alone, in
// the order they asked, and none is answered before the commit.
TEST(GroupCommit, WritesAskingWhileReadersHoldUpACommitJoinIt) {
  if (testing::TestsUseWal()) GTEST_SKIP() << "in WAL a reader never holds up a commit";
  testing::TempDir dir;
  const std::string path = dir.File("shop.sqlite3");
  Options options = Unhurried();
  options.group_max_work = std::chrono::milliseconds(0);  // every group tries to commit at once
  auto db = OpenShop(path, options);
  ASSERT_NE(db, nullptr);
  auto reader = OpenPlain(path);
  ASSERT_TRUE(reader.ok());
  ASSERT_EQ(sqlite3_exec(*reader, "BEGIN; SELECT count(*) FROM rows;", nullptr, nullptr, nullptr), SQLITE_OK);

  constexpr int kJoining = 5;
  std::atomic<int> worked{0};
  std::atomic<bool> reader_gone{false};
  std::vector<Status> answers(kJoining + 1);
  // One byte per write: the threads set theirs at once (a vector<bool>
  // would pack them into shared words).
  std::vector<char> answered_after_reader(kJoining + 1);
  const int64_t commits = db->commit_count();
  auto write = [&](int i) {
    answers[size_t(i)] = db->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
      QUELMAR_RETURN_IF_ERROR(tx.Exec("INSERT INTO rows (writer) VALUES (?)", {fmt::format("w{}", i)}).status());
      ++worked;
      return i == 2 ? Status::Error("refused on its own") : Status::OK();
    });
    answered_after_reader[size_t(i)] = reader_gone.load();
  };
  std::vector<std::thread> threads;
  threads.emplace_back(write, 0);  // its commit finds the reader
  while (worked.load() < 1) std::this_thread::yield();
  for (int i = 1; i <= kJoining; ++i) {
    threads.emplace_back(write, i);
    while (worked.load() < i + 1) std::this_thread::yield();  // joined, one after another
  }
  reader_gone = true;
  ASSERT_EQ(sqlite3_exec(*reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(*reader);
  for (auto& t : threads) t.join();

  EXPECT_EQ(db->commit_count() - commits, 1) << "one commit for the writes that waited for the reader";
  for (int i = 0; i <= kJoining; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[size_t(i)].ok(), i != 2) << answers[size_t(i)].message();
    EXPECT_TRUE(answered_after_reader[size_t(i)]);
  }
  EXPECT_THAT(Writers(*db), ElementsAreArray({"w0", "w1", "w3", "w4", "w5"}));
}

// The write connection's page cache goes back when the server is idle, even
// when a write (a follow-up task) holds the turn at that moment: the release
// takes its own turn after it, and writes nothing.
TEST(GroupCommit, TheWriteConnectionsCacheGoesBackAfterTheWriteHoldingTheTurn) {
  testing::TempDir dir;
  auto db = OpenShop(dir.File("shop.sqlite3"), Unhurried());
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->WithTransaction(TxMode::kWrite, [](Conn& tx) {
    return tx.ExecScript("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                         "INSERT INTO rows (writer, note) SELECT 'r' || i, printf('%.200c', 'x') FROM n");
  }).ok());
  auto cache_used = [&] {
    int used = -1;
    db->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
      int high = 0;
      sqlite3_db_status(tx.raw(), SQLITE_DBSTATUS_CACHE_USED, &used, &high, 0);
      return Status::Error("only looking");
    }).IgnoreError();
    return used;
  };
  const int full = cache_used();
  ASSERT_GT(full, 1 << 20);
  const int64_t commits = db->commit_count();

  std::promise<void> holding, release;
  std::thread holder([&] {
    EXPECT_TRUE(db->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
      holding.set_value();
      release.get_future().wait();
      return tx.Exec("INSERT INTO rows (writer) VALUES ('task')").status();
    }).ok());
  });
  holding.get_future().wait();
  std::thread idle([&] { db->ReleaseIdleMemory(); });
  while (db->waiting_to_write() < 1) std::this_thread::yield();
  release.set_value();
  holder.join();
  idle.join();
  EXPECT_LT(cache_used(), full / 10);
  EXPECT_EQ(db->commit_count() - commits, 1) << "the task's commit only";
  EXPECT_EQ(Writers(*db).size(), 20001u);
}

// `n` commits of one 100 KB row each (about 25 pages of a log each).
Status CommitLargeRows(Database& db, int n) {
  for (int i = 0; i < n; ++i) {
    QUELMAR_RETURN_IF_ERROR(db.WithTransaction(TxMode::kWrite, [&](Conn& tx) {
      return tx.Exec("INSERT INTO rows (writer, note) VALUES (?, printf('%.100000c', 'x'))", {fmt::format("w{}", i)})
          .status();
    }));
  }
  return Status::OK();
}

// On a WAL file the log is copied back into the file by the database's own
// thread, not by the commit that fills it (SQLite's checkpoint at commit is
// replaced), and the log keeps being reused: a stream of commits many times
// the checkpoint's size never leaves a log of that size behind.
TEST(GroupCommit, AFullWalLogIsCheckpointedOffTheCommittingThreads) {
  testing::TempDir dir;
  const std::string path = dir.File("shop.sqlite3");
  ASSERT_TRUE(testing::SwitchToWal(path).ok());
  auto db = OpenShop(path, Unhurried());
  ASSERT_NE(db, nullptr);
  constexpr int kCommits = 400;  // about 25 pages each: 10 times the log's checkpoint size
  ASSERT_TRUE(CommitLargeRows(*db, kCommits).ok());
  testing::Eventually([&] { return db->wal_checkpoints() > 0; }, std::chrono::seconds(60));
  EXPECT_GT(db->wal_checkpoints(), 0);
  const auto log_bytes = std::filesystem::file_size(path + "-wal");
  EXPECT_LT(log_bytes, uintmax_t(kCommits) * 100'000 / 2) << "the log was never reused";
  EXPECT_EQ(Writers(*db).size(), size_t(kCommits));
}

// With the rollback journal there is no log, and no checkpoint is run.
TEST(GroupCommit, NoCheckpointRunsWithTheRollbackJournal) {
  if (testing::TestsUseWal()) GTEST_SKIP() << "the run keeps its files in WAL";
  testing::TempDir dir;
  auto db = OpenShop(dir.File("shop.sqlite3"), Unhurried());
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(CommitLargeRows(*db, 100).ok());
  EXPECT_EQ(db->wal_checkpoints(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("shop.sqlite3-wal")));
}

// At rest the pool's connections let go of the statements they keep; the
// next reading compiles its statement again and answers as before.
TEST(GroupCommit, IdleConnectionsLetGoOfTheirStatements) {
  testing::TempDir dir;
  auto db = OpenShop(dir.File("shop.sqlite3"), Unhurried());
  ASSERT_NE(db, nullptr);
  auto kept_statements = [&] {
    auto conn = db->Acquire();
    EXPECT_TRUE(conn.ok());
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt((*conn)->raw(), nullptr); s; s = sqlite3_next_stmt((*conn)->raw(), s)) ++n;
    return n;
  };
  auto count_rows = [&] {
    auto conn = db->Acquire();
    EXPECT_TRUE(conn.ok());
    auto n = (*conn)->QueryInt("SELECT COUNT(*) FROM rows WHERE writer <> ?", {"nobody"});
    EXPECT_TRUE(n.ok());
    return n.ok() ? *n : -1;
  };
  const int64_t rows = count_rows();
  ASSERT_GT(kept_statements(), 0);
  db->ReleaseIdleMemory();
  EXPECT_EQ(kept_statements(), 0);
  EXPECT_EQ(count_rows(), rows);
}

// The process dies after a group's writes and before its COMMIT: every write
// answered before that is on the file, and the file is whole.
TEST(GroupCommitDeathTest, ACrashBeforeTheCommitLosesNoAnsweredWrite) {
  testing::TempDir dir;
  const std::string path = dir.File("shop.sqlite3");
  const std::string answered_path = dir.File("answered");
  OpenShop(path).reset();

  auto crash_at_the_fifth_commit = [&] {
    std::atomic<int> commits{0};
    Options options;
    options.before_group_commit = [&] {
      if (commits.fetch_add(1) == 4) std::_Exit(7);
    };
    auto db = Database::Open(path, options);
    if (!db.ok()) std::_Exit(1);
    const int answered = ::open(answered_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          const std::string who = fmt::format("t{}-{}", t, i);
          Status st = (*db)->WithTransaction(TxMode::kWrite, [&](Conn& tx) {
            return tx.Exec("INSERT INTO rows (writer) VALUES (?)", {who}).status();
          });
          if (!st.ok()) std::_Exit(2);
          const std::string line = who + "\n";
          if (::write(answered, line.data(), line.size()) != ssize_t(line.size())) std::_Exit(3);
        }
      });
    }
    for (auto& w : writers) w.join();
    std::_Exit(0);
  };
  EXPECT_EXIT(crash_at_the_fifth_commit(), ::testing::ExitedWithCode(7), "");

  auto db = OpenShop(path);
  ASSERT_NE(db, nullptr);
  const auto stored = Writers(*db);
  const std::set<std::string> on_file(stored.begin(), stored.end());
  std::ifstream in(answered_path);
  int answers = 0;
  for (std::string who; std::getline(in, who); ++answers) EXPECT_TRUE(on_file.count(who)) << who << " was answered";
  EXPECT_GT(answers, 0);
  auto conn = db->Acquire();
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(*(*conn)->QueryText("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace quelmar::db
