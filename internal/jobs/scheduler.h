// A small in-process scheduler for recurring background jobs of the server.
//
// Each job runs on a thread of its own: at once when the scheduler starts,
// then once per tick of its interval; a job with interval 0 runs once, for
// as long as it likes. A job's error is logged and later runs go on. The
// server starts the scheduler after its listener and stops it first on
// shutdown.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/status.h"

namespace quelmar::jobs {

class Job {
 public:
  virtual ~Job() = default;
  // `stop` is requested when the scheduler stops; a long run should honour it.
  [[nodiscard]] virtual Status Run(const std::stop_token& stop) = 0;
};

class Scheduler {
 public:
  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler();  // stops and waits, as Stop

  // Adds a job before Start; returns its name, "job_<position from 1>".
  // `interval` is 0 (run once) or positive.
  std::string AddJob(std::unique_ptr<Job> job, std::chrono::nanoseconds interval);

  // Starts every job on a thread of its own and returns at once.
  void Start();

  // Ends the jobs' stop token and waits for every job loop to end (a job
  // that is running finishes its run first).
  void Stop();

 private:
  void RunJob(const std::string& name, Job& job, std::chrono::nanoseconds interval);

  std::vector<std::unique_ptr<Job>> jobs_;              // filled before Start
  std::map<std::string, std::chrono::nanoseconds> intervals_;  // by job name
  std::stop_source stop_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

// An empty scheduler.
[[nodiscard]] std::unique_ptr<Scheduler> NewScheduler();

}  // namespace quelmar::jobs
