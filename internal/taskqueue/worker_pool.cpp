#include "internal/taskqueue/worker_pool.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>

#include "internal/core/plain_log.h"

namespace quelmar::taskqueue {

struct WorkerPool::Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;  // guarded by mu
  int running = 0;        // workers whose loop has not ended; guarded by mu
  int wakes = 0;          // commits of new tasks no worker has woken for yet; guarded by mu
  int64_t highest_task = 0;  // the highest task id a commit has shown; guarded by mu
};

namespace {

using HandlerTable = std::map<std::string, WorkerPool::Handler, std::less<>>;

// Runs `fn`, turning an escaped exception into a failure of the task.
template <typename T, typename Fn>
Result<T> Guarded(const Fn& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return Status::Error(fmt::format("task handler threw: {}", e.what()));
  } catch (...) {
    return Status::Error("task handler threw an unknown exception");
  }
}

Status RunHandler(const TaskHandler& handler, const Task& task) {
  auto ran = Guarded<bool>([&]() -> Result<bool> {
    QUELMAR_RETURN_IF_ERROR(handler(task));
    return true;
  });
  return ran.status();
}

// Runs one task with a handler of its own transactions.
Status ProcessAlone(Queue& queue, const TaskHandler* handler, const Task& task) {
  if (handler == nullptr) {
    return queue.Fail(task.id, fmt::format("no handler registered for task type: {}", task.task_type));
  }
  // The handler's own error is recorded on the task, not logged here. A
  // task waiting for an earlier one is put back without using an attempt.
  Status result = RunHandler(*handler, task);
  return result.ok()             ? queue.Complete(task.id)
         : result.Is(kWaiting) ? queue.Defer(task.id)
                               : queue.Fail(task.id, result.message());
}

// Runs a batch of batched tasks: prepared first, then their writes in as
// few write transactions as the work bound allows. Errors of the queue's
// own bookkeeping are logged; a task's error is recorded on it.
void ProcessBatch(Queue& queue, db::Database& db, const HandlerTable& handlers, const std::vector<Task>& batch) {
  std::vector<Result<TaskWork>> works;
  works.reserve(batch.size());
  for (const Task& task : batch) {
    const TaskPreparer& prepare = handlers.find(task.task_type)->second.prepare;
    works.push_back(Guarded<TaskWork>([&] { return prepare(task); }));
  }
  size_t next = 0;
  while (next < batch.size()) {
    const size_t from = next;
    size_t upto = batch.size();  // where the transaction stopped; all, when it never ran
    Status st = db.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
      const auto began = std::chrono::steady_clock::now();
      size_t i = from;
      while (i < batch.size()) {
        const Task& task = batch[i];
        const Result<TaskWork>& work = works[i];
        ++i;
        Status done = work.status();
        if (done.ok()) {
          done = db::WithSavepoint(tx, [&](db::Conn& c) -> Status {
            QUELMAR_RETURN_IF_ERROR(Guarded<bool>([&]() -> Result<bool> {
                                      QUELMAR_RETURN_IF_ERROR((*work)(c));
                                      return true;
                                    }).status());
            return queue.Complete(c, task.id);
          });
        }
        if (!done.ok()) {
          // Its writes are gone with its savepoint; the failure is counted
          // in the batch's commit (a task waiting for an earlier one is put
          // back without using an attempt).
          Status failed = done.Is(kWaiting) ? queue.Defer(tx, task.id) : queue.Fail(tx, task.id, done.message());
          if (!failed.ok()) PlainLogf("Error processing task: {}", failed.message());
        }
        // A request waiting to write gets its turn after this task, in the
        // same commit, rather than after the whole batch.
        if (db.waiting_to_write() > 0 || std::chrono::steady_clock::now() - began >= kBatchWork) break;
      }
      upto = i;
      return Status::OK();
    });
    if (!st.ok()) {
      // Nothing of those tasks was kept: each fails on its own.
      for (size_t i = from; i < upto; ++i) {
        Status failed = queue.Fail(batch[i].id, st.message());
        if (!failed.ok()) PlainLogf("Error processing task: {}", failed.message());
      }
    } else {
      // Their outcomes are committed: the claims end.
      for (size_t i = from; i < upto; ++i) queue.Release(batch[i].id);
    }
    next = upto;
  }
}

// Claims the next task or batch and runs it; answers whether there was any.
Result<bool> ProcessNext(Queue& queue, db::Database& db, const HandlerTable& handlers,
                         const std::set<std::string, std::less<>>& batched) {
  auto claimed = queue.DequeueBatch(kClaimLock, kBatchTasks, batched);
  if (!claimed.ok()) return claimed.status().Wrap("failed to dequeue task");
  if (claimed->empty()) return false;
  const Task& first = claimed->front();
  auto it = handlers.find(first.task_type);
  if (it == handlers.end() || !it->second.prepare) {
    QUELMAR_RETURN_IF_ERROR(ProcessAlone(queue, it == handlers.end() ? nullptr : &it->second.run, first));
    return true;
  }
  ProcessBatch(queue, db, handlers, *claimed);
  return true;
}

bool Stopping(WorkerPool::Shared& shared) {
  std::lock_guard<std::mutex> lock(shared.mu);
  return shared.stopping;
}

// Wakes one waiting worker when a commit of this process adds tasks, so a
// sale's follow-up work starts at once rather than at the next tick: a tick
// would find a second's worth of tasks waiting, and their commits, coming in
// a burst, would hold up every request that writes meanwhile. New rows are
// those beyond the highest id seen; claims and completions change rows
// already there and wake nobody. Tasks added by another process wait for
// the tick.
db::CommitListener WakeOnNewTasks(std::shared_ptr<WorkerPool::Shared> shared, int workers) {
  return [shared = std::move(shared), workers](const db::CommitNotice& notice) {
    {
      std::lock_guard<std::mutex> lock(shared->mu);
      bool added = notice.overflow;
      for (const db::RowChange& row : notice.rows) {
        if (row.rowid > shared->highest_task) {
          shared->highest_task = row.rowid;
          added = true;
        }
      }
      if (!added || shared->wakes >= workers) return;
      ++shared->wakes;
    }
    shared->cv.notify_one();
  };
}

void WorkerLoop(int number, Queue& queue, HandlerTable handlers, std::chrono::milliseconds interval,
                std::shared_ptr<WorkerPool::Shared> shared) {
  PlainLogf("👷 Worker {} starting...", number);
  std::set<std::string, std::less<>> batched;
  for (const auto& [type, handler] : handlers) {
    if (handler.prepare) batched.insert(type);
  }
  auto next = std::chrono::steady_clock::now() + interval;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(shared->mu);
      shared->cv.wait_until(lock, next, [&] { return shared->stopping || shared->wakes > 0; });
      if (shared->stopping) break;
      if (shared->wakes > 0) --shared->wakes;  // woken or at its tick, it takes every waiting task
    }
    // While tasks are waiting the worker takes the next one at once: one task
    // per tick would let a busy day's stock, ledger and cost work fall behind
    // without bound. A failed task keeps its claim lock, so it is not retried
    // at once; an empty queue or an error waits for the next tick or wake-up.
    for (;;) {
      auto claimed = ProcessNext(queue, queue.database(), handlers, batched);
      if (!claimed.ok()) PlainLogf("Error processing task: {}", claimed.status().message());
      if (!claimed.ok() || !*claimed || Stopping(*shared)) break;
    }
    // A wake-up leaves the next tick where it was; ticks that fell due while
    // tasks ran are dropped, not made up.
    auto now = std::chrono::steady_clock::now();
    while (next <= now) next += interval;
  }
  PlainLogf("🛑 Worker {} stopped", number);
  std::lock_guard<std::mutex> lock(shared->mu);
  --shared->running;
  shared->cv.notify_all();
}

}  // namespace

std::unique_ptr<WorkerPool> NewWorkerPool(Queue& queue, int workers) {
  return std::make_unique<WorkerPool>(queue, workers);
}

WorkerPool::~WorkerPool() {
  if (shared_ && !stopped_) Stop(std::chrono::milliseconds::max());
}

void WorkerPool::RegisterHandler(const std::string& task_type, TaskHandler handler) {
  handlers_[task_type] = Handler{std::move(handler), nullptr};
}

void WorkerPool::RegisterBatchedHandler(const std::string& task_type, TaskPreparer prepare) {
  handlers_[task_type] = Handler{nullptr, std::move(prepare)};
}

Status WorkerPool::Start(std::chrono::milliseconds poll_interval) {
  if (shared_) return Status::Error("worker pool already started");
  if (poll_interval <= std::chrono::milliseconds::zero()) return Status::Error("poll interval must be positive");
  PlainLogf("🚀 Starting worker pool with {} workers, poll interval: {}", workers_,
            FormatShortDuration(poll_interval));

  // No handler of this queue runs yet, so every "processing" row it does
  // not hold was cut off earlier.
  auto recovered = queue_.RecoverInterrupted();
  if (!recovered.ok()) {
    PlainLogf("Error recovering interrupted tasks: {}", recovered.status().message());
  } else if (*recovered > 0) {
    PlainLogf("🔁 Took up {} tasks interrupted by the last stop", *recovered);
  }

  shared_ = std::make_shared<Shared>();
  shared_->running = workers_;
  PlainLogf("📋 Registered {} task handlers across {} workers", handlers_.size() * size_t(std::max(workers_, 0)),
            workers_);
  for (int i = 1; i <= workers_; ++i) {
    threads_.emplace_back(WorkerLoop, i, std::ref(queue_), handlers_, poll_interval, shared_);
  }
  watch_ = queue_.database().WatchCommits({"tasks"}, WakeOnNewTasks(shared_, workers_));
  PlainLog("✅ Worker pool started successfully");
  return Status::OK();
}

bool WorkerPool::Stop(std::chrono::milliseconds grace) {
  if (!shared_) return true;
  stopped_ = true;
  watch_.reset();
  bool all_ended;
  {
    std::unique_lock<std::mutex> lock(shared_->mu);
    shared_->stopping = true;
    shared_->cv.notify_all();
    auto done = [&] { return shared_->running == 0; };
    if (grace == std::chrono::milliseconds::max()) {
      shared_->cv.wait(lock, done);
      all_ended = true;
    } else {
      all_ended = shared_->cv.wait_for(lock, grace, done);
    }
    if (!all_ended) {
      PlainLogf("⚠️ {} workers still running a task after the grace period of {}", shared_->running,
                FormatShortDuration(grace));
    }
  }
  for (auto& t : threads_) {
    if (all_ended) {
      t.join();
    } else {
      t.detach();  // its shared state is kept alive by the thread itself
    }
  }
  threads_.clear();
  return all_ended;
}

}  // namespace quelmar::taskqueue
