// Requests for ranges of one kind and reference: a pending twin widens to
// cover every range asked, a twin in processing gets a pending successor
// that waits for it, and no asked range is lost when the processing one
// fails or is found cut off at start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/taskqueue/queue.h"
#include "tests/support/temp_dir.h"
#include "tests/taskqueue/tasks_fixture.h"

namespace quelmar::taskqueue {
namespace {

using quelmar::testing::CreateTasksTable;
using quelmar::testing::SteppingClock;
using quelmar::testing::TempDir;

// The one type these tests declare as widening; a request of any other type is refused.
constexpr char kType[] = "rebuild_range";

// Without a device_id key the range stands for every device, which the widening cases rely on.
Payload Range(const std::string& start, const std::string& end) {
  return Payload{{"start_date", start}, {"end_date", end}};
}
Payload Range(const std::string& start, const std::string& end, int64_t device) {
  Payload p = Range(start, end);
  p["device_id"] = device;
  return p;
}

class WideningTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test meets a null queue. The type
  // is declared before the first request.
  void SetUp() override {
    auto opened = db::Database::Open(dir_.File("quelmar.db"));
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(CreateTasksTable(*db_).ok());
    queue_ = std::make_unique<Queue>(*db_, clock_);
    queue_->DeclareWidening(kType, {"start_date", "end_date"});
  }

  // EnqueueWidening works inside the caller's transaction, so each request gets a write
  // transaction of its own. The placeholder error is replaced once the callback runs. The
  // transaction's status is looked at first, so a request whose transaction fails is not reported
  // as accepted.
  Result<Task> Ask(const Payload& payload, const std::string& type = kType) {
    Result<Task> task = Status::Error("not run");
    Status st = db_->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
      task = queue_->EnqueueWidening(tx, type, "range", 0, {.priority = 1, .max_retries = 3, .payload = payload});
      return task.status();
    });
    if (!st.ok()) return st;
    return task;
  }
  // Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value; 0 stands
  // for no task.
  int64_t MustAsk(const Payload& payload) {
    auto task = Ask(payload);
    EXPECT_TRUE(task.ok()) << task.status().message();
    return task.ok() ? task->id : 0;
  }
  // An empty queue and a failing Dequeue both give 0, so 0 means that nothing was handed out.
  int64_t Claim() {
    auto task = queue_->Dequeue();
    return task.ok() ? task->id : 0;
  }
  // "id|status|payload|deleted" of every row, by id.
  std::vector<std::string> Rows() {
    // Deleted rows are not filtered out: a task that handed its range over still shows, with a
    // final 1.
    auto conn = db_->Acquire();
    return quelmar::testing::Rows(**conn,
                                  "SELECT id, status, payload, deleted_at IS NOT NULL FROM tasks ORDER BY id");
  }

  // Members are destroyed in reverse order, so the queue goes before the database and clock it was
  // built on, and the directory with the database file goes last.
  TempDir dir_;
  SteppingClock clock_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<Queue> queue_;
};

// The pending task ends up with the earliest start and the latest end. Ranges that do not touch
// also become one span: March 10 and January 1 give January 1 to March 10, with the days between.
// Two requests for device 7 keep device_id, while 7 with 8, or every device with 8, drops it,
// since one device would no longer cover both.
TEST_F(WideningTest, APendingTwinTakesInEveryRangeAsked) {
  struct Case {
    const char* name;
    std::vector<Payload> asked;
    std::string payload;  // of the one pending task
  } cases[] = {
      {"a later start and end", {Range("2025-03-10", "2025-03-12"), Range("2025-03-11", "2025-03-20")},
       R"({"end_date":"2025-03-20","start_date":"2025-03-10"})"},
      {"an earlier range inside", {Range("2025-03-10", "2025-03-12"), Range("2025-03-05", "2025-03-11")},
       R"({"end_date":"2025-03-12","start_date":"2025-03-05"})"},
      {"apart", {Range("2025-03-10", "2025-03-10"), Range("2025-01-01", "2025-01-01")},
       R"({"end_date":"2025-03-10","start_date":"2025-01-01"})"},
      {"the same device", {Range("2025-03-10", "2025-03-10", 7), Range("2025-03-11", "2025-03-11", 7)},
       R"({"device_id":7,"end_date":"2025-03-11","start_date":"2025-03-10"})"},
      {"other devices", {Range("2025-03-10", "2025-03-10", 7), Range("2025-03-10", "2025-03-10", 8)},
       R"({"end_date":"2025-03-10","start_date":"2025-03-10"})"},
      {"every device, then one", {Range("2025-03-10", "2025-03-10"), Range("2025-03-10", "2025-03-10", 8)},
       R"({"end_date":"2025-03-10","start_date":"2025-03-10"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto conn = db_->Acquire();
      // Each case expects its task to have id 1, so the rows of the case before must be gone and
      // numbering must start again.
      ASSERT_TRUE(conn->get().Exec("DELETE FROM tasks").ok());
    }
    std::vector<int64_t> ids;
    for (const Payload& p : c.asked) ids.push_back(MustAsk(p));
    // Each request must return the id of the first one, which shows that the twin was reused and
    // no row was added.
    EXPECT_EQ(ids, std::vector<int64_t>(c.asked.size(), ids[0]));
    EXPECT_EQ(Rows(), std::vector<std::string>{"1|pending|" + c.payload + "|0"});
  }
}

TEST_F(WideningTest, ATwinInProcessingGetsAPendingSuccessorThatWaitsForIt) {
  const int64_t first = MustAsk(Range("2025-03-10", "2025-03-12"));
  // Claiming moves the first task to processing, and from then on its payload must not change: the
  // worker may already have read it.
  ASSERT_EQ(Claim(), first);
  const int64_t second = MustAsk(Range("2025-03-11", "2025-03-11"));
  EXPECT_NE(second, first);
  // The third request widens the successor and not the running task: March 11 joined with March 1
  // to 2 gives March 1 to 11.
  EXPECT_EQ(MustAsk(Range("2025-03-01", "2025-03-02")), second);
  // Other tasks are not held up by the waiting one.
  ASSERT_TRUE(queue_->Enqueue("stock_movement", "sale_order", 1, {.priority = 0}).ok());
  EXPECT_EQ(Claim(), 3);
  // Task 2 is still pending here, but it is held back until task 1 ends, so there is nothing to
  // hand out.
  EXPECT_EQ(Claim(), 0);
  ASSERT_TRUE(queue_->Complete(first).ok());
  // Completing task 1 is what releases its successor.
  EXPECT_EQ(Claim(), second);
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        R"(1|completed|{"end_date":"2025-03-12","start_date":"2025-03-10"}|0)",
                        R"(2|processing|{"end_date":"2025-03-11","start_date":"2025-03-01"}|0)",
                        "3|processing|null|0",
                    }));
}

TEST_F(WideningTest, AFailedOrCutOffRunHandsItsRangeToThePendingOne) {
  // A failure with attempts left.
  const int64_t first = MustAsk(Range("2025-03-10", "2025-03-12"));
  ASSERT_EQ(Claim(), first);
  const int64_t second = MustAsk(Range("2025-03-20", "2025-03-21"));
  // Only one of three attempts is used, yet the task does not go back to pending, because a
  // successor is there to take its range. March 10 to 12 and March 20 to 21 become March 10 to 21
  // in task 2.
  ASSERT_TRUE(queue_->Fail(first, "boom").ok());
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        R"(1|failed|{"end_date":"2025-03-12","start_date":"2025-03-10"}|1)",
                        R"(2|pending|{"end_date":"2025-03-21","start_date":"2025-03-10"}|0)",
                    }));
  {
    auto conn = db_->Acquire();
    EXPECT_EQ(*conn->get().QueryText("SELECT error_message FROM tasks WHERE id = 1"),
              "boom (its range went to task 2)");
  }

  // Cut off by a stop: at start it hands its range over as well, and a cut
  // off task without a waiting successor goes back to pending.
  ASSERT_EQ(Claim(), second);
  const int64_t third = MustAsk(Range("2025-04-01", "2025-04-01"));
  ASSERT_TRUE(queue_->Enqueue("stock_movement", "sale_order", 1, {}).ok());
  // Task 4 is handed out and not 3, which waits for task 2. Tasks 2 and 4 are now both in
  // processing when the restart comes.
  ASSERT_EQ(Claim(), 4);
  // The next start's queue: the claims above are held by no worker of it.
  Queue restarted(*db_, clock_);
  // The new queue object gets its own declaration, before recovery has to join ranges of this
  // type.
  restarted.DeclareWidening(kType, {"start_date", "end_date"});
  auto recovered = restarted.RecoverInterrupted();
  ASSERT_TRUE(recovered.ok()) << recovered.status().message();
  // Counts both cut-off tasks: 2, which gave its range to task 3, and 4, which went back to
  // pending.
  EXPECT_EQ(*recovered, 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        R"(1|failed|{"end_date":"2025-03-12","start_date":"2025-03-10"}|1)",
                        R"(2|failed|{"end_date":"2025-03-21","start_date":"2025-03-10"}|1)",
                        R"(3|pending|{"end_date":"2025-04-01","start_date":"2025-03-10"}|0)",
                        "4|pending|null|0",
                    }));
  EXPECT_EQ(third, 3);
}

TEST_F(WideningTest, ATypeWithoutWideningIsRefused) {
  auto task = Ask(Range("2025-03-10", "2025-03-12"), "other_type");
  ASSERT_FALSE(task.ok());
  // The refusal carries its own code, so a caller can tell it from a database error, and no row is
  // left behind.
  EXPECT_TRUE(task.status().Is(kNoWidening)) << task.status().message();
  EXPECT_TRUE(Rows().empty());
}

}  // namespace
}  // namespace quelmar::taskqueue
