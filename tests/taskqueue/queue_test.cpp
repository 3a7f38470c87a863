/*
 * Drives Queue against a real SQLite file in a fresh folder, with a clock that the tests move by
 * hand, so that locks run out without waiting. Tasks go through pending, processing, completed and
 * failed by way of Enqueue, Dequeue, Complete, Fail and Defer, and the rows are read back through
 * GetTask or plain SQL. A queue remembers which claims are its own, so several Queue objects on
 * one database stand for several processes. The concurrency tests share one queue among threads
 * instead.
 */
#include "internal/taskqueue/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/temp_dir.h"
#include "tests/taskqueue/tasks_fixture.h"

namespace quelmar::taskqueue {
namespace {

using namespace std::chrono_literals;
using quelmar::testing::CreateTasksTable;
using quelmar::testing::SteppingClock;
using quelmar::testing::TempDir;

// Members are destroyed in reverse order: the queue goes before the database it works on, and the
// folder goes last.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::Open(dir_.File("quelmar.db"));
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(CreateTasksTable(*db_).ok());
    queue_ = std::make_unique<Queue>(*db_, clock_);
  }

  // ASSERT macros return from a void function and cannot be used here. A failure is recorded with
  // EXPECT, and an empty Task lets the test go on.
  Task MustEnqueue(const std::string& type, int64_t ref, const TaskOptions& options = {}) {
    auto task = queue_->Enqueue(type, "sale_order", ref, options);
    EXPECT_TRUE(task.ok()) << task.status().message();
    return task.ok() ? *task : Task{};
  }
  Task MustGet(int64_t id) {
    auto task = queue_->GetTask(id);
    EXPECT_TRUE(task.ok()) << task.status().message();
    return task.ok() ? *task : Task{};
  }
  // The condition is pasted into the SQL as it stands. The default "1" is true for every row,
  // soft-deleted ones included.
  int64_t Count(const std::string& where = "1") {
    auto conn = db_->Acquire();
    return *conn->get().QueryInt("SELECT COUNT(*) FROM tasks WHERE " + where);
  }

  TempDir dir_;
  SteppingClock clock_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<Queue> queue_;
};

// A live twin is an unfinished task with the same type, reference type and reference id. The
// second call differs in every option, so that any overwritten column would show.
TEST_F(QueueTest, EnqueueReturnsTheLiveTwinUnchanged) {
  Task first = MustEnqueue("stock_movement", 7, {.priority = 1, .max_retries = 5, .payload = Payload{{"order_id", 7}}});
  EXPECT_EQ(first.status, "pending");
  EXPECT_EQ(first.retry_count, 0);
  EXPECT_FALSE(first.locked_until);

  Task again = MustEnqueue("stock_movement", 7, {.priority = 9, .max_retries = 1, .payload = Payload{{"x", 1}}});
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.payload, R"({"order_id":7})");
  EXPECT_EQ(again.priority, 1);
  EXPECT_EQ(again.max_retries, 5);

  // A twin being processed is returned as well.
  ASSERT_TRUE(queue_->Dequeue().ok());
  EXPECT_EQ(MustEnqueue("stock_movement", 7).id, first.id);

  // Another type or reference is another task.
  EXPECT_NE(MustEnqueue("cost_storage", 7).id, first.id);
  EXPECT_NE(MustEnqueue("stock_movement", 8).id, first.id);
  // The reference type counts too: the same task type and number 7, but of a sales return, make a
  // new task.
  EXPECT_NE(queue_->Enqueue("stock_movement", "sales_return", 7, {})->id, first.id);

  // Once final, the reference takes a new task.
  ASSERT_TRUE(queue_->Complete(first.id).ok());
  EXPECT_NE(MustEnqueue("stock_movement", 7).id, first.id);
}

// The keys are given out of order and must come back sorted, from "flag" to "ratio", which makes
// the stored text predictable.
TEST_F(QueueTest, EnqueueWritesThePayloadWithSortedKeysAndDefaults) {
  Task task = MustEnqueue("stock_movement", 1,
                          {.payload = Payload{{"order_id", 7}, {"movement_type", "sale"}, {"ratio", 0.5},
                                              {"flag", true}, {"none", nullptr}}});
  EXPECT_EQ(task.payload, R"({"flag":true,"movement_type":"sale","none":null,"order_id":7,"ratio":0.5})");
  EXPECT_EQ(task.max_retries, 3);  // 0 means the default
  EXPECT_EQ(task.priority, 0);
  EXPECT_EQ(task.error_message, "");
  EXPECT_FALSE(task.processed_at);
  // The time comes from the queue's clock and not from SQLite, so it can be compared exactly.
  EXPECT_EQ(task.created_at, FormatStoredTime(clock_.Now()));

  // Without a payload the text is the JSON word null, not an empty string.
  EXPECT_EQ(MustEnqueue("rebuild_sessions", 2).payload, "null");
  // What Enqueue returned must equal what a later read of the row gives.
  EXPECT_EQ(MustGet(task.id).payload, task.payload);
}

// The tasks are a second apart with priorities 1, 2, 1, 2. The second and fourth must come first,
// then the first and third: age decides only between equal priorities.
TEST_F(QueueTest, DequeueTakesHighestPriorityThenOldest) {
  Task old_low = MustEnqueue("a", 1, {.priority = 1});
  clock_.Advance(1s);
  Task old_high = MustEnqueue("a", 2, {.priority = 2});
  clock_.Advance(1s);
  Task new_low = MustEnqueue("a", 3, {.priority = 1});
  clock_.Advance(1s);
  Task new_high = MustEnqueue("a", 4, {.priority = 2});

  std::vector<int64_t> order;
  // The clock stands still in this loop, so no 30-second lock runs out and the queue empties after
  // four claims.
  for (;;) {
    auto task = queue_->Dequeue(30s);
    if (!task.ok()) {
      EXPECT_TRUE(task.status().Is(kNoTasksAvailable)) << task.status().message();
      EXPECT_EQ(task.status().message(), "no tasks available");
      break;
    }
    EXPECT_EQ(task->status, "processing");
    ZonedTime lock_end{clock_.Now().utc + 30s, clock_.Now().offset_seconds};
    EXPECT_EQ(task->locked_until, FormatStoredTime(lock_end));
    order.push_back(task->id);
  }
  EXPECT_EQ(order, (std::vector<int64_t>{old_high.id, new_high.id, old_low.id, new_low.id}));
}

// With max_retries 3, failures 1 and 2 put the task back to pending with retry_count 1 and 2, and
// the third makes it failed.
TEST_F(QueueTest, FailedAttemptKeepsTheLockAndTheLastFailsAndClearsIt) {
  Task task = MustEnqueue("a", 1, {.max_retries = 3});
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto claimed = queue_->Dequeue(30s);
    ASSERT_TRUE(claimed.ok()) << "attempt " << attempt << ": " << claimed.status().message();
    ASSERT_EQ(claimed->id, task.id);
    ASSERT_TRUE(queue_->Fail(task.id, "boom " + std::to_string(attempt)).ok());

    Task after = MustGet(task.id);
    EXPECT_EQ(after.retry_count, attempt);
    EXPECT_EQ(after.error_message, "boom " + std::to_string(attempt));
    if (attempt < 3) {
      EXPECT_EQ(after.status, "pending");
      // The lock of the claim is left in place on purpose of the retry delay: a task claimed at
      // second 0 for 30 seconds is not offered again before that time is over.
      EXPECT_EQ(after.locked_until, claimed->locked_until);
      // Not taken again while the lock of the last claim runs.
      EXPECT_TRUE(queue_->Dequeue(30s).status().Is(kNoTasksAvailable));
      // One second past the 30-second lock, so the next round can claim the task.
      clock_.Advance(31s);
    } else {
      EXPECT_EQ(after.status, "failed");
      EXPECT_FALSE(after.locked_until);
    }
  }
  // An hour is far past any lock used here, so what keeps the task back is its final status.
  clock_.Advance(1h);
  EXPECT_TRUE(queue_->Dequeue(30s).status().Is(kNoTasksAvailable));
}

TEST_F(QueueTest, FinalTasksStayFinal) {
  Task task = MustEnqueue("a", 1);
  ASSERT_TRUE(queue_->Dequeue().ok());
  ASSERT_TRUE(queue_->Complete(task.id).ok());
  Task done = MustGet(task.id);
  EXPECT_EQ(done.status, "completed");
  EXPECT_FALSE(done.locked_until);
  // The clock has not moved since the task was completed, so the times match exactly.
  EXPECT_EQ(done.processed_at, FormatStoredTime(clock_.Now()));

  // Completing again is a no-op; failing a completed task is refused.
  EXPECT_TRUE(queue_->Complete(task.id).ok());
  // The row exists, but a completed task answers Fail with the same status as a missing one.
  EXPECT_TRUE(queue_->Fail(task.id, "late").Is(kTaskNotFound));
  EXPECT_EQ(MustGet(task.id).status, "completed");

  // The fresh table holds one task, so 999 belongs to none.
  for (int64_t missing : {int64_t(999)}) {
    EXPECT_EQ(queue_->Complete(missing).message(), "task not found");
    EXPECT_EQ(queue_->Fail(missing, "x").message(), "task not found");
    EXPECT_EQ(queue_->GetTask(missing).status().message(), "task not found");
  }
}

TEST_F(QueueTest, SoftDeletedTasksAreInvisible) {
  Task task = MustEnqueue("a", 1);
  {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn->get().Exec("UPDATE tasks SET deleted_at = '2024-01-01 00:00:00' WHERE id = ?", {task.id}).ok());
  }
  EXPECT_TRUE(queue_->GetTask(task.id).status().Is(kTaskNotFound));
  EXPECT_TRUE(queue_->Dequeue().status().Is(kNoTasksAvailable));
  // A soft-deleted row does not count as a live twin, although its status is still pending.
  EXPECT_NE(MustEnqueue("a", 1).id, task.id);
}

// Five threads empty one queue of 300 tasks, completing what they claim while the others go on
// claiming.
TEST_F(QueueTest, FiveConcurrentClaimersNeverTakeOneTaskTwice) {
  constexpr int kTasks = 300;
  for (int i = 1; i <= kTasks; ++i) MustEnqueue("a", i);

  std::mutex mu;
  // A multiset keeps duplicates: a task claimed twice would make it larger than the set built from
  // it below.
  std::multiset<int64_t> claimed;
  std::atomic<int> errors{0};
  std::vector<std::thread> claimers;
  for (int w = 0; w < 5; ++w) {
    claimers.emplace_back([&] {
      for (;;) {
        auto task = queue_->Dequeue(30s);
        // An empty queue is the normal end of a claimer. Any other error ends it too, but is
        // counted, so that it cannot pass for an empty queue.
        if (!task.ok()) {
          if (!task.status().Is(kNoTasksAvailable)) {
            ++errors;
            ADD_FAILURE() << "claim: " << task.status().message();
          }
          return;
        }
        {
          // The mutex guards only the record of claims. Complete runs outside it, so that the
          // database work of the threads can overlap.
          std::lock_guard<std::mutex> lock(mu);
          claimed.insert(task->id);
        }
        if (Status done = queue_->Complete(task->id); !done.ok()) {
          ++errors;
          ADD_FAILURE() << "complete: " << done.message();
        }
      }
    });
  }
  for (auto& t : claimers) t.join();

  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(claimed.size(), size_t(kTasks));
  EXPECT_EQ(std::set<int64_t>(claimed.begin(), claimed.end()).size(), size_t(kTasks));
  EXPECT_EQ(Count("status = 'completed'"), kTasks);
}

// Six threads enqueue the same reference at once, in 30 rounds with a new reference each, and all
// six must be given the same id.
TEST_F(QueueTest, ConcurrentEnqueuesOfOneReferenceShareOneTask) {
  for (int ref = 1; ref <= 30; ++ref) {
    std::vector<int64_t> ids(6, 0);
    std::vector<std::thread> writers;
    for (size_t w = 0; w < ids.size(); ++w) {
      writers.emplace_back([&, w] {
        auto task = queue_->Enqueue("stock_movement", "sale_order", ref, {});
        // Each thread writes its own element, so no mutex is needed. An error becomes -1; six
        // equal errors would pass the comparison below but not the check that the id is above 0.
        ids[w] = task.ok() ? task->id : -1;
      });
    }
    for (auto& t : writers) t.join();
    for (int64_t id : ids) EXPECT_EQ(id, ids[0]) << "reference " << ref;
    EXPECT_GT(ids[0], 0);
  }
  // 180 calls leave 30 rows, one for each reference.
  EXPECT_EQ(Count(), 30);
}

// The overload that takes a connection writes within the caller's transaction, so a task exists
// exactly when the business change that asked for it does.
TEST_F(QueueTest, EnqueueInsideATransactionCommitsOrRollsBackWithIt) {
  auto rolled_back = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& conn) -> Status {
    auto task = queue_->Enqueue(conn, "stock_movement", "sale_order", 1, {});
    if (!task.ok()) return task.status();
    // The twin rule sees the uncommitted row of this transaction.
    auto twin = queue_->Enqueue(conn, "stock_movement", "sale_order", 1, {});
    EXPECT_EQ(twin->id, task->id);
    // Both enqueues have succeeded by now; it is this returned error that makes WithTransaction
    // roll back.
    return Status::Error("the business write failed");
  });
  EXPECT_FALSE(rolled_back.ok());
  EXPECT_EQ(Count(), 0);

  int64_t id = 0;
  ASSERT_TRUE(db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& conn) -> Status {
                   auto task = queue_->Enqueue(conn, "stock_movement", "sale_order", 1, {});
                   if (!task.ok()) return task.status();
                   // Carried out of the lambda, so that the row can be looked up after the commit.
                   id = task->id;
                   return Status::OK();
                 }).ok());
  EXPECT_EQ(MustGet(id).status, "pending");
}

// What a task goes through, one step after another: "kill" claims it and
// stops the process that claimed it (a new process takes up what it left),
// "error" claims it and its handler fails.
struct InterruptionCase {
  const char* name;
  std::vector<std::string> steps;
  int64_t max_retries;
  // From here on, what the row and the log must show after the last step.
  std::string status;
  int64_t retry_count;
  std::string error_message;
  bool logged;  // the failure at the 20th interruption reaches the log
};

std::vector<std::string> Times(int n, const std::string& step) { return std::vector<std::string>(size_t(n), step); }

// Interruptions are counted apart from failed attempts: a kill leaves retry_count alone, and the
// limit of 20 interruptions holds whatever max_retries is.
TEST_F(QueueTest, AStopIsNoFailureOfTheTaskItInterrupted) {
  const std::string kStopped = "the server stopped while the task was running";
  auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // With max_retries 1, 19 kills still leave the task pending with retry_count 0; the 20th fails
  // it. A handler's error starts the interruption count again: kill, kill, error, kill ends with
  // retry_count 1 and "interrupted 1 time".
  const std::vector<InterruptionCase> cases = {
      {"killed once", {"kill"}, 3, "pending", 0, "interrupted 1 time: " + kStopped, false},
      {"killed three times", Times(3, "kill"), 3, "pending", 0, "interrupted 3 times: " + kStopped, false},
      {"killed more often than it has attempts", Times(19, "kill"), 1, "pending", 0,
       "interrupted 19 times: " + kStopped, false},
      {"killed 20 times", Times(20, "kill"), 3, "failed", 0, "interrupted 20 times", true},
      {"its handler's own error", {"error"}, 3, "pending", 1, "boom", false},
      {"killed, then its handler's error, then killed", {"kill", "kill", "error", "kill"}, 3, "pending", 1,
       "interrupted 1 time: " + kStopped, false},
      {"its handler's errors use up the attempts", concat(Times(2, "error"), {"kill", "error"}), 3, "failed", 3,
       "boom", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference is 100 plus the position in the table, 100 to 106 here, so no case is handed
    // the task of another as its twin.
    Task task = MustEnqueue("a", 100 + int64_t(&c - cases.data()), {.max_retries = c.max_retries});
    std::string log;
    for (const std::string& step : c.steps) {
      clock_.Advance(31s);  // past the lock of a failed attempt
      // Each step runs in a process of its own: a new queue on the file.
      Queue process(*db_, clock_);
      auto claimed = process.Dequeue(30s);
      ASSERT_TRUE(claimed.ok()) << claimed.status().message();
      ASSERT_EQ(claimed->id, task.id);
      if (step == "error") {
        ASSERT_TRUE(process.Fail(task.id, "boom").ok());
        // Fail has already put the task back or finished it, so there is no claim left to recover.
        continue;
      }
      // This queue has claimed nothing itself, so it treats the row left in processing as cut off,
      // although the 30-second lock of that claim still runs.
      Queue restarted(*db_, clock_);
      ::testing::internal::CaptureStderr();
      auto taken = restarted.RecoverInterrupted();
      // Collected over all steps, because the expected line appears at one of them.
      log += ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(taken.ok()) << taken.status().message();
      // The 20th interruption counts as taken up as well, although it fails the task.
      EXPECT_EQ(*taken, 1);
    }
    Task got = MustGet(task.id);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.retry_count, c.retry_count);
    EXPECT_EQ(got.error_message, c.error_message);
    // Looked for whole, with its line end. It must be absent in every case but the one with 20
    // kills.
    std::string line = fmt::format("Task {} (a of sale_order {}) failed: interrupted 20 times\n", task.id,
                                   task.reference_id);
    EXPECT_EQ(log.find(line) != std::string::npos, c.logged) << log;
    // A case that ends in an error is left out: there the lock of the failed attempt remains, and
    // the task could not be claimed at this moment.
    if (c.steps.back() == "kill" && c.status == "pending") {
      // Taken up at once: no lock of the cut-off claim is kept.
      EXPECT_FALSE(got.locked_until);
      auto again = queue_->Dequeue(30s);
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(again->id, task.id);
      ASSERT_TRUE(queue_->Complete(task.id).ok());
    }
    // Out of the way of the next case.
    auto conn = db_->Acquire();
    // A task left pending, as after a single handler error, would otherwise be older than the next
    // case's task and be claimed in its place.
    ASSERT_TRUE(conn->get().Exec("UPDATE tasks SET deleted_at = '2000-01-01' WHERE id = ?", {task.id}).ok());
  }
}

// The claim starts at second 0 and ends at second 30. At second 31 the queue that made it is still
// refused, while another one gets the task and notes an interruption.
TEST_F(QueueTest, AnExpiredClaimIsTakenUpUnlessThisQueueHoldsIt) {
  Task task = MustEnqueue("a", 1);
  Queue other_process(*db_, clock_);
  auto claimed = other_process.Dequeue(30s);
  ASSERT_TRUE(claimed.ok());

  // Within its claim nobody takes it; past it, only a queue that does not
  // hold it (its own handler may simply be slow) takes it up.
  EXPECT_TRUE(queue_->Dequeue(30s).status().Is(kNoTasksAvailable));
  clock_.Advance(31s);
  EXPECT_TRUE(other_process.Dequeue(30s).status().Is(kNoTasksAvailable));
  // The refused Dequeue must leave the row as it was, still claimed.
  EXPECT_EQ(MustGet(task.id).status, "processing");
  auto taken = queue_->Dequeue(30s);
  ASSERT_TRUE(taken.ok()) << taken.status().message();
  EXPECT_EQ(taken->id, task.id);
  // Being taken over uses no attempt.
  EXPECT_EQ(taken->retry_count, 0);
  EXPECT_EQ(taken->error_message, "interrupted 1 time: the server stopped while the task was running");

  // A start takes up none of the tasks its own workers still hold.
  auto recovered = queue_->RecoverInterrupted();
  ASSERT_TRUE(recovered.ok());
  // The takeover made queue_ the holder, so its own recovery must leave the task alone.
  EXPECT_EQ(*recovered, 0);
  ASSERT_TRUE(queue_->Complete(task.id).ok());
}

// With max_retries 1, a used attempt would make the task failed; it is pending with retry_count 0
// instead.
TEST_F(QueueTest, DeferPutsTheTaskBackWithoutUsingAnAttempt) {
  Task task = MustEnqueue("a", 1, {.max_retries = 1});
  ASSERT_TRUE(queue_->Dequeue(30s).ok());
  ASSERT_TRUE(queue_->Defer(task.id, 1s).ok());
  Task back = MustGet(task.id);
  EXPECT_EQ(back.status, "pending");
  EXPECT_EQ(back.retry_count, 0);
  EXPECT_TRUE(queue_->Dequeue(30s).status().Is(kNoTasksAvailable));
  // 1.1 seconds pass the deferral of 1 second but not the 30-second claim, so this also shows that
  // Defer replaces the old lock.
  clock_.Advance(1100ms);
  auto again = queue_->Dequeue(30s);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, task.id);
  EXPECT_TRUE(queue_->Defer(999, 1s).Is(kTaskNotFound));
}

// The earlier tasks of one reference in the order they were enqueued, and
// what a later task that reads their result is told.
struct EarlierCase {
  const char* name;
  std::vector<std::string> earlier;  // statuses, oldest first
  std::string expect;                // "go", "wait" or "fail"
};

// In these cases the newest earlier task decides: completed lets the waiting one go, failed makes
// it fail, and pending or processing makes it wait. So failed then completed is "go", and
// completed then failed is "fail".
TEST_F(QueueTest, AwaitEarlierLetsATaskRunOnlyAfterTheTaskItFollows) {
  const std::vector<EarlierCase> cases = {
      {"no earlier task", {}, "go"},
      {"pending", {"pending"}, "wait"},
      {"processing", {"processing"}, "wait"},
      {"completed", {"completed"}, "go"},
      {"failed", {"failed"}, "fail"},
      {"failed, then done again", {"failed", "completed"}, "go"},
      {"done, then a later one failed", {"completed", "failed"}, "fail"},
      {"a failed one and a live one", {"failed", "pending"}, "wait"},
  };
  int64_t ref = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reference for each case keeps the rows of earlier cases out of its answer.
    ++ref;
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    for (const std::string& status : c.earlier) {
      // Written with plain SQL to set the statuses directly. Every row carries the same error
      // text, which the "fail" cases look for in the answer.
      ASSERT_TRUE(conn->get()
                      .Exec("INSERT INTO tasks (task_type, reference_type, reference_id, status, error_message) "
                            "VALUES ('stock_movement', 'sale_order', ?, ?, 'no stock row')",
                            {ref, status})
                      .ok());
    }
    // Another reference and another type never count.
    ASSERT_TRUE(conn->get()
                    .Exec("INSERT INTO tasks (task_type, reference_type, reference_id, status) VALUES "
                          "('stock_movement', 'sale_order', ?, 'pending'), ('cost_storage', 'sale_order', ?, 'pending')",
                          {ref + 1000, ref})
                    .ok());
    // Enqueued after the other rows, which makes them the earlier ones.
    auto waiting = queue_->Enqueue(conn->get(), "stock_movement_return", "sales_return", ref);
    ASSERT_TRUE(waiting.ok());
    Status st = queue_->AwaitEarlier(conn->get(), *waiting, "stock_movement", "sale_order", ref);
    if (c.expect == "go") {
      EXPECT_TRUE(st.ok()) << st.message();
    } else if (c.expect == "wait") {
      EXPECT_TRUE(st.Is(kWaiting)) << st.message();
      // The message names the awaited task; in the second case it contains "(stock_movement of
      // sale_order 2)".
      EXPECT_NE(st.message().find("(stock_movement of sale_order " + std::to_string(ref) + ")"), std::string::npos)
          << st.message();
    } else {
      EXPECT_FALSE(st.ok());
      // A failed predecessor is an error of its own and not kWaiting, so the caller can tell
      // giving up from trying later.
      EXPECT_FALSE(st.Is(kWaiting));
      EXPECT_NE(st.message().find("failed: no stock row"), std::string::npos) << st.message();
    }
  }
  // Only tasks enqueued before the waiting one count.
  ++ref;
  auto conn = db_->Acquire();
  auto first = queue_->Enqueue(conn->get(), "stock_movement", "sale_order", ref);
  ASSERT_TRUE(first.ok());
  // The task is itself a pending stock_movement of this reference. If it counted as earlier, it
  // would wait for itself.
  EXPECT_TRUE(queue_->AwaitEarlier(conn->get(), *first, "stock_movement", "sale_order", ref).ok());
}

// The database logs at info level, and the table is created before the capture starts, so the
// captured text covers the queue's own statements.
TEST(QueueLogging, QueueStatementsNeverReachTheSqlLog) {
  TempDir dir;
  auto db = db::Database::Open(dir.File("quelmar.db"), {.log_level = db::LogLevel::kInfo});
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(CreateTasksTable(**db).ok());
  Queue queue(**db);
  ::testing::internal::CaptureStdout();
  auto first = queue.Enqueue("a", "sale_order", 1, {});
  auto second = queue.Enqueue("a", "sale_order", 2, {});
  auto claimed = queue.Dequeue();
  Status failed = queue.Fail(claimed->id, "x");
  // This task was not claimed first: Complete accepts a pending one too.
  Status completed = queue.Complete(second->id);
  auto got = queue.GetTask(first->id);
  auto recovered = queue.RecoverInterrupted();
  // Nothing is left to claim: one task waits behind the lock of its failed attempt, the other is
  // completed.
  EXPECT_TRUE(queue.Dequeue().status().Is(kNoTasksAvailable));
  std::string log = ::testing::internal::GetCapturedStdout();
  // Checked after the capture has ended, so that a failure message here is printed and does not
  // land in the log under test.
  EXPECT_TRUE(first.ok() && second.ok() && claimed.ok() && failed.ok() && completed.ok() && got.ok() &&
              recovered.ok());
  EXPECT_EQ(log, "");
}

}  // namespace
}  // namespace quelmar::taskqueue
