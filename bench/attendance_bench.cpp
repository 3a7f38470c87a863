// Check-ins as the check-in route makes them: CreateEvent with the session
// builder (store the punch, pair the user's day again, rewrite the day's
// summary, one write transaction each). 200 users with pay settings punch a
// month of working days, four punches a day, each user's punches in time
// order; the users are shared out over 1, 8 and 64 threads. Each run starts
// from a fresh database that already holds the month before (the same
// punches, paired and summarised). Reported: p50/p99 of one CreateEvent in
// ms, check-ins per second, and errors (must be 0).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/attendance/calculator.h"
#include "internal/attendance/service.h"
#include "tests/schema/migrations_fixture.h"

namespace quelmar::attendance {
namespace {

constexpr int kUsers = 200;
constexpr int kFirstUser = 2;  // after the seeded administrator

// The punches of one user's working day: 09:00, 13:00, 14:00, 18:00 (+05:00).
std::vector<ZonedTime> DayPunches(std::chrono::sys_days day, int user) {
  std::vector<ZonedTime> out;
  for (int minutes : {9 * 60, 13 * 60, 14 * 60, 18 * 60}) {
    auto local = std::chrono::local_days(day.time_since_epoch()) + std::chrono::minutes(minutes + user % 7);
    out.push_back(ZonedTime::FromLocal(local, 5 * 3600));
  }
  return out;
}

// Mondays to Saturdays of a month.
std::vector<std::chrono::sys_days> WorkingDays(std::chrono::year_month month) {
  std::vector<std::chrono::sys_days> out;
  for (auto d = std::chrono::sys_days(month / 1); d <= std::chrono::sys_days(month / std::chrono::last);
       d += std::chrono::days(1)) {
    if (std::chrono::weekday(d) != std::chrono::Sunday) out.push_back(d);
  }
  return out;
}

class BenchDb {
 public:
  BenchDb() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quelmar-attendance-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    if (!testing::MigrateUp(dir_ + "/bench.db").ok()) std::abort();
    db_ = db::Database::Open(dir_ + "/bench.db").value();
    Status st = db_->WithTransaction(db::TxMode::kWrite, [](db::Conn& c) {
      return c.ExecScript(R"sql(
WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 201)
INSERT INTO users (id, username, password, full_name) SELECT i, 'user' || i, '', 'User ' || i FROM n;
INSERT INTO user_settings (user_id, hourly_rate, max_daily_hours, allow_overtime, overtime_rate,
                           monthly_salary, weekly_off_days, double_salary_deduction_days)
  SELECT id, 100, 8, 1, 150, CASE WHEN id % 2 = 0 THEN 30000 END, '["Sunday"]', '["Friday"]'
  FROM users WHERE id >= 2;
)sql");
    });
    if (!st.ok()) std::abort();
  }
  ~BenchDb() {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  db::Database& db() { return *db_; }

 private:
  std::string dir_;
  std::unique_ptr<db::Database> db_;
};

struct Services {
  explicit Services(db::Database& db)
      : repo(db),
        session_repo(db),
        calculator(db, repo, user::UserReaderRepository(db), user::UserWriterRepository(db)),
        sessions(repo, &calculator, session_repo),
        events(NewAttendanceEventService(db, user::UserWriterRepository(db), settings::SettingsReaderRepository(db),
                                         sessions)) {}
  Repository repo;
  AttendanceSessionRepository session_repo;
  DailySummaryCalculator calculator;
  AttendanceSessionService sessions;
  AttendanceEventService events;
};

// The month before, stored and paired day by day as a rebuild does (in one
// transaction, to keep the set-up short).
void SeedHistory(db::Database& db, Services& s) {
  using namespace std::chrono;
  Status st = db.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    const AttendanceEventRepository events = AttendanceEventRepository(db).WithTx(tx);
    const DailySummaryCalculator calculator = s.calculator.WithTx(tx);
    for (sys_days day : WorkingDays(year(2025) / 2)) {
      for (int u = kFirstUser; u < kFirstUser + kUsers; ++u) {
        for (const ZonedTime& t : DayPunches(day, u)) {
          AttendanceEvent event{0, u, t, "device_sync", std::nullopt};
          QUELMAR_RETURN_IF_ERROR(events.CreateAttendanceEventIgnoreDuplicate(event));
        }
      }
      const ZonedTime midnight = ZonedTime::FromLocal(local_days(day.time_since_epoch()), 5 * 3600);
      QUELMAR_RETURN_IF_ERROR(s.session_repo.WithTx(tx).RebuildSessionsByWorkDate(midnight));
      for (int u = kFirstUser; u < kFirstUser + kUsers; ++u) {
        QUELMAR_RETURN_IF_ERROR(calculator.UpdateDailySummary(u, FormatDate(midnight)));
      }
    }
    return Status::OK();
  });
  if (!st.ok()) {
    fprintf(stderr, "seed: %s\n", st.message().c_str());
    std::abort();
  }
}

void BM_CheckInMonth(benchmark::State& state) {
  const int threads = int(state.range(0));
  setenv("TZ", "Asia/Karachi", 1);
  tzset();
  const std::vector<std::chrono::sys_days> days = WorkingDays(std::chrono::year(2025) / 3);
  for (auto _ : state) {
    state.PauseTiming();
    BenchDb bench;
    Services services(bench.db());
    SeedHistory(bench.db(), services);
    std::vector<std::vector<double>> ms(threads);
    std::atomic<int> errors{0};
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w) {
      workers.emplace_back([&, w] {
        for (std::chrono::sys_days day : days) {
          for (int u = kFirstUser + w; u < kFirstUser + kUsers; u += threads) {
            for (const ZonedTime& t : DayPunches(day, u)) {
              const auto t0 = std::chrono::steady_clock::now();
              auto r = services.events.CreateEvent({u, t, "manual/ui"});
              ms[w].push_back(
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
              if (!r.ok() || r->ID == 0) {
                if (errors.fetch_add(1) == 0) fprintf(stderr, "%s\n", r.status().message().c_str());
              }
            }
          }
        }
      });
    }
    for (auto& t : workers) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    std::vector<double> all;
    for (auto& v : ms) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    auto at = [&](double q) { return all[std::min(all.size() - 1, size_t(q * double(all.size())))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["checkins"] = double(all.size());
    state.counters["per_s"] = double(all.size()) / seconds;
    state.counters["errors"] = errors.load();
    auto conn = bench.db().Acquire();
    if (!conn.ok()) std::abort();
    // Every user-day of the month: two completed sessions and one summary.
    const int64_t expected_days = int64_t(days.size()) * kUsers;
    auto completed = conn->get().QueryInt(
        "SELECT COUNT(*) FROM attendance_sessions WHERE work_date >= '2025-03-01' AND status = 'completed'");
    auto summaries = conn->get().QueryInt(
        "SELECT COUNT(*) FROM attendance_daily_summary WHERE work_date >= '2025-03-01' AND total_sessions = 2 "
        "AND completed_sessions = 2");
    if (!completed.ok() || *completed != 2 * expected_days || !summaries.ok() || *summaries != expected_days) {
      state.SkipWithError("the month's sessions or summaries are not what the punches make");
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CheckInMonth)->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelmar::attendance

BENCHMARK_MAIN();
