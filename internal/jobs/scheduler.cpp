/*
 * Runs each added job on a thread of its own. AddJob must come before Start, which finds a job's
 * interval by its position name and hands both to RunJob. One stop source serves all threads: it
 * cuts their waits short and is passed to the jobs, and Stop then joins the threads.
 */
#include "internal/jobs/scheduler.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "internal/core/plain_log.h"

namespace quelmar::jobs {
namespace {

// An exception that left a thread's function would end the process, so it becomes an error for
// RunJob to log.
Status RunOnce(Job& job, const std::stop_token& stop) {
  try {
    return job.Run(stop);
  } catch (const std::exception& e) {
    return Status::Error(fmt::format("job threw: {}", e.what()));
  } catch (...) {
    return Status::Error("job threw an unknown exception");
  }
}

// Sleeps until `deadline` or until a stop is requested; true when stopped.
bool WaitUntilOrStop(std::chrono::steady_clock::time_point deadline, const std::stop_token& stop) {
  // Nothing notifies this local condition variable; the deadline or the stop token ends the wait.
  // The predicate is constantly false, so stop_requested() decides the result.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  return cv.wait_until(lock, stop, deadline, [] { return false; }) || stop.stop_requested();
}

}  // namespace

std::unique_ptr<Scheduler> NewScheduler() { return std::make_unique<Scheduler>(); }

Scheduler::~Scheduler() {
  // Destroying a std::thread that is still joinable ends the process.
  if (!threads_.empty() && !stopped_) Stop();
}

std::string Scheduler::AddJob(std::unique_ptr<Job> job, std::chrono::nanoseconds interval) {
  jobs_.push_back(std::move(job));
  std::string name = fmt::format("job_{}", jobs_.size());
  if (interval > std::chrono::nanoseconds::zero()) intervals_[name] = interval;
  return name;
}

void Scheduler::Start() {
  PlainLog("Starting job scheduler...");
  for (size_t i = 0; i < jobs_.size(); ++i) {
    // Must build the same name as AddJob, or the interval is not found and the job runs just once.
    std::string name = fmt::format("job_{}", i + 1);
    auto it = intervals_.find(name);
    auto interval = it == intervals_.end() ? std::chrono::nanoseconds::zero() : it->second;
    threads_.emplace_back([this, name, job = jobs_[i].get(), interval] { RunJob(name, *job, interval); });
  }
}

void Scheduler::RunJob(const std::string& name, Job& job, std::chrono::nanoseconds interval) {
  PlainLogf("Started job {} with interval {}", name, FormatShortDuration(interval));
  std::stop_token stop = stop_.get_token();
  if (interval <= std::chrono::nanoseconds::zero()) {
    PlainLogf("Job {} is configured to run forever", name);
    Status st = RunOnce(job, stop);
    if (!st.ok()) PlainLogf("Error running forever job {}: {}", name, st.message());
    return;
  }
  // Taken before the first run, so that run's length counts toward the interval.
  auto next = std::chrono::steady_clock::now() + interval;
  Status st = RunOnce(job, stop);
  if (!st.ok()) PlainLogf("Error running job {}: {}", name, st.message());
  for (;;) {
    if (WaitUntilOrStop(next, stop)) {
      PlainLogf("Job {} stopped", name);
      return;
    }
    st = RunOnce(job, stop);
    if (!st.ok()) PlainLogf("Error running job {}: {}", name, st.message());
    // Ticks that fell due while the job ran are dropped, not made up.
    auto now = std::chrono::steady_clock::now();
    // With a 10 s interval, a run from 10 s to 35 s moves `next` through 20 and 30 to 40, so ticks
    // stay on the original grid.
    next += interval;
    while (next <= now) next += interval;
  }
}

void Scheduler::Stop() {
  PlainLog("Stopping job scheduler...");
  stop_.request_stop();
  // A second join on the same thread would throw. A job must not call Stop itself, as its thread
  // would then join itself.
  if (stopped_) return;
  stopped_ = true;
  for (auto& t : threads_) t.join();
}

}  // namespace quelmar::jobs
