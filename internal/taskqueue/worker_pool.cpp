#include "internal/taskqueue/worker_pool.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "internal/core/plain_log.h"

namespace quelmar::taskqueue {

struct WorkerPool::Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;  // guarded by mu
  int running = 0;        // workers whose loop has not ended; guarded by mu
};

namespace {

using HandlerTable = std::map<std::string, TaskHandler>;

// Runs the handler, turning an escaped exception into a failure of the task.
Status RunHandler(const TaskHandler& handler, const Task& task) {
  try {
    return handler(task);
  } catch (const std::exception& e) {
    return Status::Error(fmt::format("task handler threw: {}", e.what()));
  } catch (...) {
    return Status::Error("task handler threw an unknown exception");
  }
}

// Claims at most one task and runs it; answers whether there was one.
Result<bool> ProcessOne(Queue& queue, const HandlerTable& handlers) {
  auto task = queue.Dequeue(kClaimLock);
  if (!task.ok()) {
    if (task.status().Is(kNoTasksAvailable)) return false;
    return task.status().Wrap("failed to dequeue task");
  }
  auto it = handlers.find(task->task_type);
  if (it == handlers.end()) {
    Status failed = queue.Fail(task->id, fmt::format("no handler registered for task type: {}", task->task_type));
    if (!failed.ok()) return failed;
    return true;
  }
  // The handler's own error is recorded on the task, not logged here. A
  // task waiting for an earlier one is put back without using an attempt.
  Status result = RunHandler(it->second, *task);
  Status recorded = result.ok()             ? queue.Complete(task->id)
                    : result.Is(kWaiting) ? queue.Defer(task->id)
                                          : queue.Fail(task->id, result.message());
  if (!recorded.ok()) return recorded;
  return true;
}

bool Stopping(WorkerPool::Shared& shared) {
  std::lock_guard<std::mutex> lock(shared.mu);
  return shared.stopping;
}

void WorkerLoop(int number, Queue& queue, HandlerTable handlers, std::chrono::milliseconds interval,
                std::shared_ptr<WorkerPool::Shared> shared) {
  PlainLogf("👷 Worker {} starting...", number);
  auto next = std::chrono::steady_clock::now() + interval;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(shared->mu);
      if (shared->cv.wait_until(lock, next, [&] { return shared->stopping; })) break;
    }
    // While tasks are waiting the worker takes the next one at once: one task
    // per tick would let a busy day's stock, ledger and cost work fall behind
    // without bound. A failed task keeps its claim lock, so it is not retried
    // at once; an empty queue or an error waits for the next tick.
    for (;;) {
      auto claimed = ProcessOne(queue, handlers);
      if (!claimed.ok()) PlainLogf("Error processing task: {}", claimed.status().message());
      if (!claimed.ok() || !*claimed || Stopping(*shared)) break;
    }
    // Ticks that fell due while tasks ran are dropped, not made up.
    auto now = std::chrono::steady_clock::now();
    next += interval;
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
  handlers_[task_type] = std::move(handler);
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
  PlainLog("✅ Worker pool started successfully");
  return Status::OK();
}

bool WorkerPool::Stop(std::chrono::milliseconds grace) {
  if (!shared_) return true;
  stopped_ = true;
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
