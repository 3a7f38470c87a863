// The pool of workers that runs the tasks of the queue inside the server.
//
// Each worker polls the queue once per poll interval; at each tick it claims
// tasks until none is waiting, runs the handler registered for each one's
// type and completes or fails it. A commit of this process that adds tasks
// wakes one worker at once, which does the same without waiting for its
// tick. Handlers are registered before Start; each worker gets its own copy
// of the table at Start, so later registrations never reach it and the
// tables are read without locks.
//
// Tasks whose work is only database writes are run in batches: a worker
// claims up to kBatchTasks of them at once (in the queue's order, up to the
// first task of another kind), prepares each (its reads, outside any
// transaction), then runs their writes one after another in one write
// transaction, each task in a savepoint of its own together with its
// completion. A task that fails is rolled back to its savepoint and its
// failure counted there; the others commit together. A batch's transaction
// holds about kBatchWork of work, and gives way after its current task as
// soon as another write waits (which then shares its commit); the rest of
// the batch goes on in the next.
// Other tasks are claimed and run one at a time, each handler with its own
// transactions.
//
// Life cycle: built, filled with handlers, started once, stopped once. At
// Start, tasks left in "processing" by an earlier stop or crash are taken up
// again before any handler runs. Stop lets running handlers finish within a
// grace period.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/status.h"
#include "internal/taskqueue/queue.h"

namespace quelmar::taskqueue {

// Runs one task. OK completes it; an error fails it with the error's text
// (retried while attempts are left); a kWaiting error (Queue::AwaitEarlier)
// puts it back for a later tick without using an attempt. A handler that completes its task
// itself, inside the transaction of its own writes (Queue::Complete on that
// transaction's connection), returns OK: the pool's completion of an already
// completed task changes nothing.
using TaskHandler = std::function<Status(const Task& task)>;

// The writes of a batched task, run on the batch's write transaction `tx`
// (in a savepoint of it). OK completes the task in the same savepoint; an
// error fails it with the error's text.
using TaskWork = std::function<Status(db::Conn& tx)>;
// Prepares a batched task: runs before the batch's transaction, holding no
// connection (it may read through the database as any reader does), and
// returns the task's writes, or an error that fails the task.
using TaskPreparer = std::function<Result<TaskWork>(const Task& task)>;

// The most tasks a worker claims for one batch, and about how long one
// transaction of a batch works before the rest of the batch goes on in the
// next.
inline constexpr size_t kBatchTasks = 32;
inline constexpr std::chrono::milliseconds kBatchWork{10};

class WorkerPool {
 public:
  WorkerPool(Queue& queue, int workers) : queue_(queue), workers_(workers) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops a pool that was never stopped, waiting for its handlers without
  // limit. After Stop it does not wait again.
  ~WorkerPool();

  // Puts the handler for `task_type` into the table, replacing an earlier
  // one of either kind. Only registrations made before Start reach the
  // workers.
  void RegisterHandler(const std::string& task_type, TaskHandler handler);
  // The same for a task type whose work is run in batches.
  void RegisterBatchedHandler(const std::string& task_type, TaskPreparer prepare);

  // Takes up interrupted tasks, then starts the workers and returns at once.
  [[nodiscard]] Status Start(std::chrono::milliseconds poll_interval);

  // Workers take no new task; running handlers get `grace` to finish. True
  // when every worker has ended. A handler still running after the grace
  // period is left to end on its own; its task stays "processing" and is
  // taken up again at the next Start. The queue must outlive such a handler;
  // calling Stop again waits once more for the handlers left behind.
  bool Stop(std::chrono::milliseconds grace);

  struct Shared;  // stop signal, the count of running workers and the wake-ups owed
  // A task type's handler, of one kind or the other.
  struct Handler {
    TaskHandler run;
    TaskPreparer prepare;
  };

 private:
  Queue& queue_;
  const int workers_;
  std::map<std::string, Handler, std::less<>> handlers_;  // filled before Start only
  std::shared_ptr<Shared> shared_;               // set by Start
  std::shared_ptr<void> watch_;                  // set by Start: commits of new tasks wake a worker
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

// A pool of `workers` workers on the queue; the server uses five.
[[nodiscard]] std::unique_ptr<WorkerPool> NewWorkerPool(Queue& queue, int workers);

}  // namespace quelmar::taskqueue
