// The background task queue: rows of the table `tasks`.
//
// Work that follows a committed business change is not done inside the
// request: the request enqueues a task row, and the worker pool of the
// server takes the rows one at a time and runs the handler of each type.
// The queue lives entirely in the database, so a task enqueued by another
// command waits until the server next runs.
//
// A task moves pending -> processing -> completed; a failure with attempts
// left sends it back to pending (keeping the lock of its claim, so the retry
// waits for the lock to pass), the last failure makes it failed. Completed
// and failed are final. `max_retries` counts attempts: only a handler's own
// errors use them up.
//
// A stop is not a failure of the task it cut off: a task found in
// "processing" when no worker of this process holds it (at the pool's start,
// or once its claim has expired) goes back to pending at once without using
// an attempt. Its error text counts the interruptions ("interrupted 3 times:
// ..."); the 20th makes it failed with "interrupted 20 times", so a task that
// stops the server whenever it runs cannot loop for ever.
//
// A task that reads what an earlier task wrote waits for it (AwaitEarlier):
// while the earlier one is pending or processing, its handler returns a
// kWaiting error and the task goes back to pending for a later tick, again
// without using an attempt (Defer).
//
// The queue writes its own times (created_at, processed_at, locked_until) in
// the machine's local time, and none of its statements reach the SQL log.
// Every write of the queue goes through the database's write transactions,
// in the line of writes with the rest of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"

namespace quelmar::taskqueue {

inline const ErrorKind kNoTasksAvailable{"no tasks available"};
inline const ErrorKind kTaskNotFound{"task not found"};

inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusProcessing = "processing";
inline constexpr std::string_view kStatusCompleted = "completed";
inline constexpr std::string_view kStatusFailed = "failed";

// The lock a worker takes on a claimed task.
inline constexpr std::chrono::seconds kClaimLock{30};

// What the error text of a task cut off by a stop or a crash says after its
// count ("interrupted 2 times: ...").
inline constexpr std::string_view kInterruptedText = "the server stopped while the task was running";
// Interruptions after which a task is failed ("interrupted 20 times").
inline constexpr int kMaxInterruptions = 20;
// How long a task that waits for an earlier one stays back (a tick or so).
inline constexpr std::chrono::seconds kWaitDelay{1};

// A handler's answer when its task must wait for an earlier task: the pool
// defers the task instead of failing it.
inline const ErrorKind kWaiting{"waiting for an earlier task"};

// One row of `tasks`. Times are stored texts in local time.
struct Task {
  int64_t id = 0;
  std::string task_type;
  std::string reference_type;
  int64_t reference_id = 0;
  std::string status;
  int64_t priority = 0;
  std::string payload;  // the raw JSON document; empty when none
  std::string created_at;
  std::optional<std::string> processed_at;
  std::string error_message;  // empty when none
  int64_t retry_count = 0;
  int64_t max_retries = 3;
  std::optional<std::string> locked_until;
};

// A payload value; the payload itself is a map, written as JSON with its
// keys in sorted order.
using PayloadValue = std::variant<std::nullptr_t, bool, int64_t, double, std::string>;
using Payload = std::map<std::string, PayloadValue>;

// How a pending task takes in a later request of its kind and reference
// for a range (EnqueueWidening). The payload's `low_key` and `high_key`
// hold the range's ends as texts that sort as they order (days
// "YYYY-MM-DD"); the widened range runs from the lower start to the higher
// end. Every other key stays when both payloads give it the same value and
// is dropped when they differ, its absence standing for "all" (every
// device, say).
struct Widening {
  std::string low_key;
  std::string high_key;
};

inline const ErrorKind kNoWidening{"no widening declared for the task type"};

struct TaskOptions {
  int64_t priority = 0;
  int64_t max_retries = 0;          // 0 stores the default of 3 attempts
  std::optional<Payload> payload = std::nullopt;  // absent is written as the JSON `null`
};

class Queue {
 public:
  // `clock` gives "now" in local time; tests substitute a fixed clock.
  explicit Queue(db::Database& db, const Clock& clock = SystemLocalClock()) : db_(db), clock_(clock) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Adds a pending task, or returns the live twin (same type and reference,
  // pending or processing) unchanged: nothing is inserted and `options` are
  // ignored. A twin inserted at the same moment by another writer is
  // returned as well. Runs on a connection of its own.
  [[nodiscard]] Result<Task> Enqueue(std::string_view task_type, std::string_view reference_type,
                                     int64_t reference_id, const TaskOptions& options = {});
  // The same on the caller's connection, normally inside the transaction of
  // the business write the task follows, so that both commit or neither.
  [[nodiscard]] Result<Task> Enqueue(db::Conn& conn, std::string_view task_type, std::string_view reference_type,
                                     int64_t reference_id, const TaskOptions& options = {});

  // Declares how tasks of `task_type` widen. Made at start, before any
  // EnqueueWidening of the type and before the workers start.
  void DeclareWidening(std::string task_type, Widening widening);

  // A request for the range of `options.payload`, on `conn`, which the
  // caller holds in a write transaction so that the look and the write are
  // one:
  //   - a pending twin (same type and reference) widens to cover it
  //     (Widening) and is returned; nothing else of it changes;
  //   - otherwise a new pending task is inserted and returned, also beside
  //     a twin in "processing", which runs only the range it was given;
  //     the new one waits for that twin to end (Dequeue passes over it).
  // No asked range is ever dropped: a twin in processing that fails with
  // attempts left, or is found interrupted at start, hands its range to
  // the pending one (Fail, RecoverInterrupted). kNoWidening when none is
  // declared for the type.
  [[nodiscard]] Result<Task> EnqueueWidening(db::Conn& conn, std::string_view task_type,
                                             std::string_view reference_type, int64_t reference_id,
                                             const TaskOptions& options);

  // Claims the runnable task with the highest priority, then the oldest:
  // "processing", locked for `lock`. kNoTasksAvailable when there is none.
  // A pending task whose twin is still processing is not runnable. One write
  // transaction, so concurrent claimers never take the same task.
  [[nodiscard]] Result<Task> Dequeue(std::chrono::milliseconds lock = kClaimLock);

  // Claims, in the same order and in one write transaction, the first
  // runnable task and, when its type is one of `batched`, the tasks after it
  // up to `max` in all for as long as their types are too. Empty when none
  // is runnable.
  [[nodiscard]] Result<std::vector<Task>> DequeueBatch(std::chrono::milliseconds lock, size_t max,
                                                       const std::set<std::string, std::less<>>& batched);

  // Marks a live task "completed". Completing a task that is already
  // completed is a no-op, so a handler may complete its own task inside its
  // own transaction and the pool's completion afterwards changes nothing.
  // kTaskNotFound when no live, unfailed task has the id.
  [[nodiscard]] Status Complete(int64_t id);
  [[nodiscard]] Status Complete(db::Conn& conn, int64_t id);

  // Records a failed attempt: back to "pending" with its lock kept while
  // attempts are left, else "failed" with the lock cleared. Only pending or
  // processing tasks can fail; kTaskNotFound otherwise.
  [[nodiscard]] Status Fail(int64_t id, std::string_view error_text);
  // The same on the caller's write transaction.
  [[nodiscard]] Status Fail(db::Conn& conn, int64_t id, std::string_view error_text);

  // A claim of this queue's workers ends: its task, completed, failed or
  // deferred (or left to be taken up once its claim expires), is no longer
  // held. Complete, Fail and Defer by id end it themselves; a caller that
  // records them on its own transaction ends it once that has ended.
  void Release(int64_t id);

  db::Database& database() const { return db_; }

  // Puts a claimed task back to "pending" without using an attempt, not to
  // be taken again for `delay` (a task waiting for an earlier one). Its
  // error text stays. kTaskNotFound unless it is processing.
  [[nodiscard]] Status Defer(int64_t id, std::chrono::milliseconds delay = kWaitDelay);
  // The same on the caller's write transaction.
  [[nodiscard]] Status Defer(db::Conn& conn, int64_t id, std::chrono::milliseconds delay = kWaitDelay);

  // The rule of a task `waiting` that reads what an earlier task wrote: the
  // live tasks of (task_type, reference_type, reference_id) enqueued before
  // it (lower id). While one of them is pending or processing: a kWaiting
  // error naming it (the handler returns it; the pool defers the task). When
  // the latest of them failed: an error naming it, which fails this attempt.
  // Otherwise (completed, or none): OK. Run it on the waiting task's own
  // write transaction, so that the earlier task cannot finish between the
  // check and the writes that depend on it.
  [[nodiscard]] Status AwaitEarlier(db::Conn& tx, const Task& waiting, std::string_view task_type,
                                    std::string_view reference_type, int64_t reference_id);

  // The live task with the id, or kTaskNotFound.
  [[nodiscard]] Result<Task> GetTask(int64_t id);

  // Takes up every task cut off in "processing" that no worker of this
  // queue holds: back to "pending" with no lock and no attempt used, its
  // interruptions counted in its error text; failed at the 20th (logged).
  // Called by the pool at start, before any handler runs. Returns the
  // number of tasks taken up.
  [[nodiscard]] Result<int64_t> RecoverInterrupted();

 private:
  std::string Now() const { return FormatStoredTime(clock_.Now()); }
  Status CompleteOn(db::Conn& conn, int64_t id);
  // Takes up the processing tasks that `where` selects (bound to `params`)
  // and no worker of this queue holds.
  Result<int64_t> TakeUpInterrupted(db::Conn& conn, std::string_view where, const db::Params& params);
  void Hold(int64_t id);
  // Runs `fn` in a write transaction, its statements kept out of the log.
  Status QuietWrite(const std::function<Status(db::Conn&)>& fn);
  std::optional<Widening> WideningOf(std::string_view task_type) const;
  // Hands the range of `task` (processing, failed or cut off with `error`)
  // to its pending twin, when its type widens and it has one: the twin
  // widens and `task` is set aside (deleted softly) with `error` and the
  // twin's id. True when it did.
  Result<bool> HandToPendingTwin(db::Conn& conn, int64_t id, std::string_view error);

  db::Database& db_;
  const Clock& clock_;
  mutable std::mutex widenings_mu_;  // guards widenings_
  std::map<std::string, Widening, std::less<>> widenings_;
  std::mutex held_mu_;
  std::set<int64_t> held_;  // guarded by held_mu_: claimed here, not yet recorded
};

// The queue on the shared database handle.
[[nodiscard]] std::unique_ptr<Queue> NewQueue(db::Database& db);

}  // namespace quelmar::taskqueue
