/*
 * Drives a scheduler with small counting jobs and judges it from outside, by how often an atomic
 * counter rose and by the lines it wrote to stderr. A test adds its jobs, begins capturing stderr,
 * calls Start, polls the counter until the expected runs have happened, calls Stop and only then
 * takes the captured text. That order matters: capturing after Start could miss the first lines,
 * and reading before Stop would miss the stop lines. The counters are atomics declared before the
 * scheduler, so they outlive the jobs that hold references to them.
 */
#include "internal/jobs/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <fmt/format.h>

namespace quelmar::jobs {
namespace {

using namespace std::chrono_literals;

// A job that counts its runs and answers with `result(run number)`.
class CountingJob final : public Job {
 public:
  explicit CountingJob(std::atomic<int>& runs, std::function<Status(int)> result = nullptr)
      : runs_(runs), result_(std::move(result)) {}
  Status Run(const std::stop_token&) override {
    // The increment and the read are one atomic step, so the first run sees 1 and the callback
    // gets its own run number even while the test thread polls the counter.
    int n = ++runs_;
    return result_ ? result_(n) : Status::OK();
  }

 private:
  std::atomic<int>& runs_;
  std::function<Status(int)> result_;
};

// Looks every 5 ms for up to 20 s, so a fast machine moves on at once and a loaded one is not
// failed for being slow.
bool Eventually(const std::function<bool()>& pred) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return pred();
}

// The added newline pins the end of the line, so "interval 20ms" cannot match a longer text. The
// front stays open because a timestamp precedes the message.
bool Contains(const std::string& log, const std::string& line) { return log.find(line + "\n") != std::string::npos; }

TEST(Scheduler, IntervalZeroRunsOnce) {
  std::atomic<int> runs{0};
  auto scheduler = NewScheduler();
  EXPECT_EQ(scheduler->AddJob(std::make_unique<CountingJob>(runs, [](int) { return Status::Error("bad input"); }),
                              0s),
            "job_1");
  ::testing::internal::CaptureStderr();
  scheduler->Start();
  ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
  scheduler->Stop();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(Contains(log, "Started job job_1 with interval 0s")) << log;
  EXPECT_TRUE(Contains(log, "Job job_1 is configured to run forever")) << log;
  EXPECT_TRUE(Contains(log, "Error running forever job job_1: bad input")) << log;
}

TEST(Scheduler, PositiveIntervalRunsAtStartAndPerTick) {
  std::atomic<int> at_start{0}, ticking{0};
  auto scheduler = NewScheduler();
  scheduler->AddJob(std::make_unique<CountingJob>(at_start), 1h);
  EXPECT_EQ(scheduler->AddJob(std::make_unique<CountingJob>(ticking), 20ms), "job_2");
  ::testing::internal::CaptureStderr();
  scheduler->Start();
  // The hourly job cannot reach a tick within the test, so its one run must be the one at start.
  // Three runs of the other need ticks as well.
  ASSERT_TRUE(Eventually([&] { return at_start.load() == 1 && ticking.load() >= 3; }));
  scheduler->Stop();  // returns although the first job's next tick is an hour away
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(at_start.load(), 1);
  EXPECT_TRUE(Contains(log, "Started job job_1 with interval 1h0m0s")) << log;
  EXPECT_TRUE(Contains(log, "Started job job_2 with interval 20ms")) << log;
  EXPECT_TRUE(Contains(log, "Job job_1 stopped")) << log;
  EXPECT_TRUE(Contains(log, "Job job_2 stopped")) << log;

  // 60 ms spans three intervals of 20 ms, so a job that was still ticking would move the counter.
  int after_stop = ticking.load();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(ticking.load(), after_stop);
}

TEST(Scheduler, AnErrorDoesNotStopLaterRuns) {
  std::atomic<int> runs{0};
  auto scheduler = NewScheduler();
  scheduler->AddJob(std::make_unique<CountingJob>(runs, [](int n) -> Status {
                      if (n == 2) throw std::runtime_error("exploded");
                      return Status::Error(fmt::format("run {} failed", n));
                    }),
                    10ms);
  ::testing::internal::CaptureStderr();
  scheduler->Start();
  // The counter rises before Run returns, so waiting for a fourth run, not a third, gives the
  // error of run 3 time to reach the log.
  ASSERT_TRUE(Eventually([&] { return runs.load() >= 4; }));
  scheduler->Stop();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Contains(log, "Error running job job_1: run 1 failed")) << log;
  EXPECT_TRUE(Contains(log, "Error running job job_1: job threw: exploded")) << log;
  EXPECT_TRUE(Contains(log, "Error running job job_1: run 3 failed")) << log;
}

TEST(Scheduler, EmptySchedulerLogsOnlyStartAndStop) {
  auto scheduler = NewScheduler();
  ::testing::internal::CaptureStderr();
  scheduler->Start();
  scheduler->Stop();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_TRUE(Contains(log, "Starting job scheduler...")) << log;
  EXPECT_TRUE(Contains(log, "Stopping job scheduler...")) << log;
  // Checks the shape of a leading date such as "2025/03/14 ", with slashes at 4 and 7 and a space
  // at 10. The length is tested first so that the indexes are in range.
  EXPECT_TRUE(log.size() > 20 && log[4] == '/' && log[7] == '/' && log[10] == ' ') << log;
}

}  // namespace
}  // namespace quelmar::jobs
