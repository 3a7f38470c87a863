/*
 * Runs a five-worker pool on a queue in a fresh database and checks what becomes of tasks whose
 * handlers succeed, fail, throw, wait, are cut off or outlast a stop. A test usually registers
 * handlers, adds tasks and starts the pool, then polls the task rows, because handlers run on the
 * pool's threads and report back through atomics. The queue reads a clock that stands still until
 * a test advances it, so a claim's lock or a delay runs out only when the test says so. The waits
 * for a result use real time.
 */
#include "internal/taskqueue/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "tests/support/temp_dir.h"
#include "tests/taskqueue/tasks_fixture.h"

namespace quelmar::taskqueue {
namespace {

using namespace std::chrono_literals;
using quelmar::testing::CreateTasksTable;
using quelmar::testing::Eventually;
using quelmar::testing::SteppingClock;
using quelmar::testing::TempDir;

// Short, so that a task which becomes due again after the clock is advanced is picked up soon.
constexpr auto kFastPoll = 10ms;
// An upper limit and not a pause: long enough that a Stop returning false points to a stuck
// handler, not to a slow machine.
constexpr auto kGenerousGrace = std::chrono::milliseconds(20s);

class WorkerPoolTest : public ::testing::Test {
 protected:
  // The pool is created but not started, so that each test can register handlers and prepare rows
  // first. The worker count of 5 is part of what the log test expects.
  void SetUp() override {
    auto opened = db::Database::Open(dir_.File("quelmar.db"));
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(CreateTasksTable(*db_).ok());
    queue_ = std::make_unique<Queue>(*db_, clock_);
    pool_ = NewWorkerPool(*queue_, 5);
  }
  // Ends the workers before the members go. Several tests have stopped the pool already, so a
  // repeated Stop has to return true as well.
  void TearDown() override { EXPECT_TRUE(pool_->Stop(kGenerousGrace)); }

  // Gives 0 when the enqueue fails, after recording the failure.
  int64_t Enqueue(const std::string& type, int64_t ref, int64_t max_retries = 3) {
    auto task = queue_->Enqueue(type, "sale_order", ref, {.max_retries = max_retries});
    EXPECT_TRUE(task.ok()) << task.status().message();
    return task.ok() ? task->id : 0;
  }
  // A failed read gives a default Task, so Reaches simply polls again instead of ending the test.
  Task Get(int64_t id) {
    auto task = queue_->GetTask(id);
    return task.ok() ? *task : Task{};
  }
  // Waits until the task reaches the status with the given attempts counted.
  bool Reaches(int64_t id, const std::string& status, int64_t retry_count) {
    // Status and count are compared from one read of the row. The count is needed because a task
    // is pending both before its first run and after a failed one: pending with 1 can only be the
    // latter.
    return Eventually([&] {
      Task t = Get(id);
      return t.status == status && t.retry_count == retry_count;
    });
  }
  // Runs any statement, and is also used to create tables. A failed ASSERT leaves only this
  // helper; the calling test goes on but is marked as failed.
  void InsertRow(const std::string& sql) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn->get().Exec(sql).ok()) << sql;
  }

  // Destruction runs from the bottom up: the pool before the queue it works on, the queue before
  // the database and clock, and the directory last.
  TempDir dir_;
  SteppingClock clock_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<Queue> queue_;
  std::unique_ptr<WorkerPool> pool_;
};

TEST_F(WorkerPoolTest, HandlerOutcomeCompletesOrFailsTheTask) {
  pool_->RegisterHandler("ok", [](const Task&) { return Status::OK(); });
  pool_->RegisterHandler("bad", [](const Task&) { return Status::Error("stock missing"); });
  // The return type is spelled out because a lambda that only throws would otherwise be deduced as
  // void.
  pool_->RegisterHandler("throws", [](const Task&) -> Status { throw std::runtime_error("boom"); });
  int64_t ok = Enqueue("ok", 1);
  int64_t bad = Enqueue("bad", 2);
  int64_t throws = Enqueue("throws", 3);
  ASSERT_TRUE(pool_->Start(kFastPoll).ok());

  ASSERT_TRUE(Reaches(ok, "completed", 0));
  EXPECT_TRUE(Get(ok).processed_at.has_value());
  // One of three attempts is used, so the task goes back to pending. The clock stands still, so
  // the lock of the claim does not run out and the count stays at 1 while the test looks.
  ASSERT_TRUE(Reaches(bad, "pending", 1));
  EXPECT_EQ(Get(bad).error_message, "stock missing");
  ASSERT_TRUE(Reaches(throws, "pending", 1));
  // The exception must not leave the worker's thread, which would end the process; its text is
  // stored behind a fixed prefix.
  EXPECT_EQ(Get(throws).error_message, "task handler threw: boom");
}

TEST_F(WorkerPoolTest, WaitingTasksAreAllTakenAtOneTick) {
  // Five workers taking one task per 5 s tick would need 100 s for these;
  // taking the next one at once, they finish within the first tick's work.
  std::atomic<int> ran{0};
  pool_->RegisterHandler("ok", [&](const Task&) {
    ++ran;
    return Status::OK();
  });
  constexpr int kTasks = 100;
  for (int ref = 1; ref <= kTasks; ++ref) Enqueue("ok", ref);
  ASSERT_TRUE(pool_->Start(5s).ok());

  // Eventually gives up after 20 s. At one task per worker and tick, about 25 of the 100 tasks
  // would be done by then, so such a pool fails here.
  EXPECT_TRUE(Eventually([&] { return ran.load() == kTasks; }));
}

TEST_F(WorkerPoolTest, ACommitThatAddsTasksWakesAWorkerBeforeItsTick) {
  // No tick falls due during the test: only the enqueue's commit can start
  // the work, for a task added later as for the first.
  pool_->RegisterHandler("ok", [](const Task&) { return Status::OK(); });
  // One hour is far beyond the 20 s that Reaches waits, so a missed wake-up shows as a failure and
  // not as a slow pass.
  ASSERT_TRUE(pool_->Start(1h).ok());
  int64_t first = Enqueue("ok", 1);
  ASSERT_TRUE(Reaches(first, "completed", 0));
  // The first task is completed by now, so this commit has to wake workers that have run out of
  // work.
  int64_t second = Enqueue("ok", 2);
  EXPECT_TRUE(Reaches(second, "completed", 0));
}

TEST_F(WorkerPoolTest, TypeWithoutHandlerFailsThroughItsAttempts) {
  int64_t id = Enqueue("unknown_type", 1, /*max_retries=*/3);
  ASSERT_TRUE(pool_->Start(kFastPoll).ok());
  // Failures 1 and 2 of 3 put the task back to pending. The clock is advanced only after each
  // count was seen, because the lock to pass belongs to that claim.
  for (int64_t attempt = 1; attempt < 3; ++attempt) {
    ASSERT_TRUE(Reaches(id, "pending", attempt)) << "attempt " << attempt;
    clock_.Advance(31s);  // past the lock of the claim
  }
  // The third failure uses up max_retries, so the task ends as failed and its lock is cleared.
  ASSERT_TRUE(Reaches(id, "failed", 3));
  Task task = Get(id);
  EXPECT_EQ(task.error_message, "no handler registered for task type: unknown_type");
  EXPECT_FALSE(task.locked_until.has_value());
}

TEST_F(WorkerPoolTest, StartTakesUpTasksCutOffWhileProcessing) {
  // Cut off on their last attempt and on their 20th interruption.
  InsertRow(
      "INSERT INTO tasks (id, task_type, reference_type, reference_id, status, payload, retry_count, max_retries, "
      "locked_until, created_at, error_message) VALUES "
      "(1, 'work', 'sale_order', 1, 'processing', 'null', 2, 3, '2999-01-01 00:00:30+00:00', "
      "'2000-01-01 00:00:00+00:00', 'stock missing'),"
      "(2, 'work', 'sale_order', 2, 'processing', 'null', 0, 3, '2999-01-01 00:00:30+00:00', "
      "'2000-01-01 00:00:00+00:00', 'interrupted 19 times: the server stopped while the task was running')");
  std::atomic<int> runs{0};
  std::atomic<bool> saw_recovered_state{false};
  pool_->RegisterHandler("work", [&](const Task& task) {
    ++runs;
    // The retry count must still be 2, and the old "stock missing" text must have given way to the
    // interruption count. The flag is overwritten by each run, so it is conclusive only together
    // with the check that there was one run.
    saw_recovered_state = task.id == 1 && task.retry_count == 2 &&
                          task.error_message == "interrupted 1 time: the server stopped while the task was running";
    return Status::OK();
  });
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(pool_->Start(kFastPoll).ok());
  // Run at once: the lock of the cut-off claim is not waited for.
  ASSERT_TRUE(Reaches(1, "completed", 2));
  // Stopping before the capture ends keeps later worker output out of the test's own stderr.
  EXPECT_TRUE(pool_->Stop(kGenerousGrace));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(saw_recovered_state.load());
  Task last = Get(2);
  EXPECT_EQ(last.status, "failed");
  // Interruptions are counted apart from attempts: the task is given up at 20 of them with no
  // attempt used.
  EXPECT_EQ(last.retry_count, 0);
  EXPECT_EQ(last.error_message, "interrupted 20 times");
  EXPECT_FALSE(last.locked_until.has_value());
  EXPECT_EQ(runs.load(), 1);
  // The 2 includes the task that was given up, not only the one put back to run.
  EXPECT_NE(log.find("🔁 Took up 2 tasks interrupted by the last stop\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Task 2 (work of sale_order 2) failed: interrupted 20 times\n"), std::string::npos) << log;
}

TEST_F(WorkerPoolTest, ATaskWaitingForAnEarlierOneUsesNoAttempt) {
  std::atomic<bool> earlier_done{false};
  std::atomic<int> waits{0};
  pool_->RegisterHandler("later", [&](const Task&) {
    if (!earlier_done) {
      ++waits;
      // The code sits under a wrapped message, so the pool has to recognise waiting by the status
      // code and not by the text.
      return Status::Coded(kWaiting, 0, "waiting for task 1").Wrap("failed to process");
    }
    return Status::OK();
  });
  // With a single attempt allowed, counting even one wait as a failure would end the task as
  // failed.
  int64_t id = Enqueue("later", 1, /*max_retries=*/1);
  ASSERT_TRUE(pool_->Start(kFastPoll).ok());
  for (int i = 1; i <= 3; ++i) {
    // Put back after each run, and taken again only once its delay passed.
    ASSERT_TRUE(Eventually([&] { return waits.load() >= i; }));
    // Pending with 0 also holds before the first run, so the wait counter is checked first; this
    // then waits for the put-back.
    ASSERT_TRUE(Reaches(id, "pending", 0));
    // The clock has not moved since the put-back, so no further run can have happened: the count
    // is exactly i.
    EXPECT_EQ(waits.load(), i);
    clock_.Advance(kWaitDelay + 10ms);
  }
  earlier_done = true;
  // The loop's last advance already made the task due, so a fourth run may have waited before the
  // flag was set. This advance lets it be taken once more in that case.
  clock_.Advance(kWaitDelay + 10ms);
  ASSERT_TRUE(Reaches(id, "completed", 0));
  // The text of the earlier waits must not stay on a completed task.
  EXPECT_EQ(Get(id).error_message, "");
}

TEST_F(WorkerPoolTest, HandlerCompletesItsTaskInsideItsOwnTransaction) {
  InsertRow("CREATE TABLE notes (task_id INTEGER)");
  pool_->RegisterHandler("noted", [&](const Task& task) {
    return db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& conn) -> Status {
      auto inserted = conn.Exec("INSERT INTO notes (task_id) VALUES (?)", {task.id});
      if (!inserted.ok()) return inserted.status();
      // The note and the completion share one transaction, so neither is stored without the other.
      return queue_->Complete(conn, task.id);
    });
  });
  int64_t id = Enqueue("noted", 1);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(pool_->Start(kFastPoll).ok());
  bool completed = Reaches(id, "completed", 0);
  // The handler returns OK for a task that is already completed, and the pool must not log that as
  // an error. The capture is closed before the assertions, so that a failed one cannot leave
  // stderr redirected.
  EXPECT_TRUE(pool_->Stop(kGenerousGrace));
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(completed);
  EXPECT_EQ(log.find("Error processing task"), std::string::npos) << log;
  auto conn = db_->Acquire();
  EXPECT_EQ(*conn->get().QueryInt("SELECT COUNT(*) FROM notes WHERE task_id = ?", {id}), 1);
}

// Batched tasks write in savepoints of one write transaction: a task that
// fails leaves none of its rows, keeps its claim lock and counts its
// attempt, and the others of its batch commit with their completions.
TEST_F(WorkerPoolTest, ABatchKeepsItsGoodTasksAndCountsTheFailingOnesAttempt) {
  InsertRow("CREATE TABLE notes (task_id INTEGER NOT NULL)");
  auto note = [](const Task& task) {
    // The id is copied into the returned function, because the write runs after the preparer has
    // returned and must not depend on its Task reference.
    return [id = task.id](db::Conn& tx) { return tx.Exec("INSERT INTO notes (task_id) VALUES (?)", {id}).status(); };
  };
  struct Case {
    const char* type;
    TaskPreparer prepare;  // null: a handler of its own transactions
    std::string error;     // the task's error text; empty: completed
  };
  const std::vector<Case> cases = {
      {"good", [&](const Task& t) -> Result<TaskWork> { return TaskWork(note(t)); }, ""},
      {"refused",
       [&](const Task& t) -> Result<TaskWork> {
         // Writes its row before it fails, so that there is something to undo. Failing first would
         // prove nothing about the savepoint.
         return TaskWork([write = note(t)](db::Conn& tx) {
           QUELMAR_RETURN_IF_ERROR(write(tx));
           return Status::Error("stock missing");
         });
       },
       "stock missing"},
      {"throws",
       [&](const Task& t) -> Result<TaskWork> {
         return TaskWork([write = note(t)](db::Conn& tx) -> Status {
           QUELMAR_RETURN_IF_ERROR(write(tx));
           throw std::runtime_error("boom");
         });
       },
       "task handler threw: boom"},
      {"unprepared", [](const Task&) -> Result<TaskWork> { return Status::Error("document not found"); },
       "document not found"},
      {"good too", [&](const Task& t) -> Result<TaskWork> { return TaskWork(note(t)); }, ""},
      {"alone", nullptr, ""},  // ends the batch; runs on its own
      {"good after", [&](const Task& t) -> Result<TaskWork> { return TaskWork(note(t)); }, ""},
  };
  std::vector<int64_t> ids;
  for (const Case& c : cases) {
    // A null preparer selects the plain handler, which opens its own write transaction and so
    // cannot run inside the batch's.
    if (c.prepare) {
      pool_->RegisterBatchedHandler(c.type, c.prepare);
    } else {
      pool_->RegisterHandler(c.type, [&](const Task& t) {
        return db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) { return note(t)(tx); });
      });
    }
    ids.push_back(Enqueue(c.type, int64_t(ids.size()) + 1));
  }
  std::vector<int64_t> committed;
  // Set up before the pool starts, so that no commit to notes is missed.
  auto watch = db_->WatchCommits({"notes"}, [&](const db::CommitNotice& n) {
    for (const auto& row : n.rows) committed.push_back(row.rowid);
  });
  ASSERT_TRUE(pool_->Start(kFastPoll).ok());

  std::vector<int64_t> noted;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].type);
    if (cases[i].error.empty()) {
      ASSERT_TRUE(Reaches(ids[i], "completed", 0));
      noted.push_back(ids[i]);
    } else {
      ASSERT_TRUE(Reaches(ids[i], "pending", 1));
      Task failed = Get(ids[i]);
      EXPECT_EQ(failed.error_message, cases[i].error);
      EXPECT_TRUE(failed.locked_until.has_value());  // not retried before its claim lock passes
    }
  }
  // With the workers stopped, no further commit can add to the rows or to the list of reported
  // ones while they are compared.
  EXPECT_TRUE(pool_->Stop(kGenerousGrace));
  auto conn = db_->Acquire();
  std::vector<int64_t> rows;
  ASSERT_TRUE(conn->get().Query("SELECT task_id FROM notes ORDER BY rowid", {}, [&](const db::Row& row) {
                          rows.push_back(row.Int(0));
                          return Status::OK();
                        }).ok());
  std::sort(rows.begin(), rows.end());  // workers run side by side
  // Ids were given in the order of the cases, so `noted` is already ascending. Four rows stay:
  // "good", "good too", "alone" and "good after".
  EXPECT_EQ(rows, noted);
  // Only the kept rows were reported as committed.
  EXPECT_EQ(committed.size(), noted.size());
}

TEST_F(WorkerPoolTest, StopGivesRunningHandlersAGracePeriod) {
  std::atomic<bool> started{false}, release{false}, finished{false};
  pool_->RegisterHandler("slow", [&](const Task&) {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
    finished = true;
    return Status::OK();
  });
  int64_t id = Enqueue("slow", 1);
  ASSERT_TRUE(pool_->Start(kFastPoll).ok());
  // Without this wait, Stop could come before the task is claimed, and no handler would be running
  // to be given time.
  ASSERT_TRUE(Eventually([&] { return started.load(); }));

  // Released during the grace period: the handler finishes and its task completes.
  std::thread releaser([&] {
    // The delay makes it likely that Stop is already waiting when the handler is let go.
    std::this_thread::sleep_for(50ms);
    release = true;
  });
  EXPECT_TRUE(pool_->Stop(kGenerousGrace));
  releaser.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(Get(id).status, "completed");
}

TEST_F(WorkerPoolTest, StopLeavesAHandlerThatOutlastsTheGracePeriod) {
  std::atomic<bool> started{false}, release{false};
  pool_->RegisterHandler("stuck", [&](const Task&) {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
    return Status::OK();
  });
  int64_t id = Enqueue("stuck", 1);
  ASSERT_TRUE(pool_->Start(kFastPoll).ok());
  ASSERT_TRUE(Eventually([&] { return started.load(); }));

  // The handler cannot end before `release` is set, so the result does not depend on timing.
  EXPECT_FALSE(pool_->Stop(1ms));
  // The task keeps its claim: putting it back to pending could let it run a second time beside the
  // handler still at work.
  EXPECT_EQ(Get(id).status, "processing");
  release = true;  // the left-behind handler ends on its own
  // A second Stop waits for the same handler, whose outcome is still stored although the first
  // Stop had given up on it.
  EXPECT_TRUE(pool_->Stop(kGenerousGrace));
  EXPECT_EQ(Get(id).status, "completed");
}

TEST_F(WorkerPoolTest, StartAndStopLogLines) {
  pool_->RegisterHandler("a", [](const Task&) { return Status::OK(); });
  pool_->RegisterHandler("b", [](const Task&) { return Status::OK(); });
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(pool_->Start(1s).ok());
  EXPECT_TRUE(pool_->Stop(kGenerousGrace));
  std::string log = ::testing::internal::GetCapturedStderr();
  // The count is handlers times workers: 2 registered types on 5 workers give 10. Each line is
  // searched for on its own, since workers may log in any order.
  for (const char* line : {"🚀 Starting worker pool with 5 workers, poll interval: 1s\n",
                           "📋 Registered 10 task handlers across 5 workers\n", "👷 Worker 1 starting...\n",
                           "👷 Worker 5 starting...\n", "✅ Worker pool started successfully\n",
                           "🛑 Worker 1 stopped\n", "🛑 Worker 5 stopped\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }
  // Every line opens with the local date and time.
  EXPECT_TRUE(log.size() > 20 && log[4] == '/' && log[7] == '/' && log[10] == ' ' && log[13] == ':') << log;
  // Stop has already run here, so a stopped pool refuses to start again too.
  EXPECT_FALSE(pool_->Start(1s).ok());  // started once
}

}  // namespace
}  // namespace quelmar::taskqueue
