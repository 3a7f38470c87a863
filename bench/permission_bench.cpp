// The cost of a permission check with unchanged policy rows (one
// `PRAGMA data_version` and an indexed lookup) against a full read of the
// rows, which is what a check costs right after another connection commits.
//
//   ninja -C build benchmarks && ./build/permission_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "internal/auth/permission.h"
#include "tests/auth/access_tables.h"

namespace quelmar::auth {
namespace {

const char* kResources[] = {"product", "order", "returns", "customer_accounts", "customer",
                            "supplier", "purchase", "expense", "user"};
const char* kActions[] = {"read", "create", "update", "delete"};

// A database in a fresh folder with `users` users holding every pair.
struct Fixture {
  explicit Fixture(int users) {
    char dir_template[] = "/tmp/quelmar-permission-bench-XXXXXX";
    dir = mkdtemp(dir_template);
    db = db::Database::Open(dir + "/bench.db").value();
    testing::CreateAccessTables(*db).IgnoreError();
    reader = std::make_unique<PermissionRepository>(*db);
    manager = NewPermissionManager(NewEnforcerFromBuiltInModel(*db).value(), *reader);
    db->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
          for (int u = 0; u < users; ++u) {
            for (const char* r : kResources) {
              for (const char* a : kActions) manager->AddPermission(tx, "user" + std::to_string(u), r, a).status().IgnoreError();
            }
          }
          return Status::OK();
        }).IgnoreError();
    manager->LoadPolicy().IgnoreError();
  }
  ~Fixture() {
    manager.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  std::unique_ptr<db::Database> db;
  std::unique_ptr<PermissionRepository> reader;
  std::unique_ptr<PermissionManager> manager;
};

void BM_EnforceUnchanged(benchmark::State& state) {
  Fixture f(int(state.range(0)));
  std::string user = "user" + std::to_string(state.range(0) / 2);
  for (auto _ : state) {
    auto allowed = f.manager->Enforce(user, "purchase", "update");
    benchmark::DoNotOptimize(allowed);
  }
  state.counters["rows"] = double(state.range(0) * 36);
  state.counters["reloads"] = double(f.manager->load_count());
}
BENCHMARK(BM_EnforceUnchanged)->Arg(1)->Arg(20)->Arg(200);

void BM_EnforceRefused(benchmark::State& state) {
  Fixture f(int(state.range(0)));
  for (auto _ : state) {
    auto allowed = f.manager->Enforce("stranger", "purchase", "update");
    benchmark::DoNotOptimize(allowed);
  }
}
BENCHMARK(BM_EnforceRefused)->Arg(200);

// What every check cost when it read all rows first.
void BM_FullReload(benchmark::State& state) {
  Fixture f(int(state.range(0)));
  for (auto _ : state) {
    auto st = f.manager->LoadPolicy();
    benchmark::DoNotOptimize(st);
  }
  state.counters["rows"] = double(state.range(0) * 36);
}
BENCHMARK(BM_FullReload)->Arg(1)->Arg(20)->Arg(200);

// A check right after a foreign commit: the commit (timing paused) and the
// check that reads the rows again.
void BM_EnforceAfterCommit(benchmark::State& state) {
  Fixture f(int(state.range(0)));
  auto writer = db::OpenPlain(f.db->path());
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string sql = "UPDATE permissions SET updated_at = '" + std::to_string(++i) + "' WHERE id = 1";
    sqlite3_exec(*writer, sql.c_str(), nullptr, nullptr, nullptr);
    state.ResumeTiming();
    auto allowed = f.manager->Enforce("user0", "purchase", "update");
    benchmark::DoNotOptimize(allowed);
  }
  sqlite3_close_v2(*writer);
}
BENCHMARK(BM_EnforceAfterCommit)->Arg(20)->Arg(200);

void BM_EnforceUnchangedThreads(benchmark::State& state) {
  static Fixture* f = nullptr;
  if (state.thread_index() == 0) f = new Fixture(20);
  for (auto _ : state) {
    auto allowed = f->manager->Enforce("user3", "order", "read");
    benchmark::DoNotOptimize(allowed);
  }
  if (state.thread_index() == 0) {
    delete f;
    f = nullptr;
  }
}
BENCHMARK(BM_EnforceUnchangedThreads)->Threads(1)->Threads(4)->UseRealTime();

void BM_ImplicitPermissions(benchmark::State& state) {
  Fixture f(int(state.range(0)));
  for (auto _ : state) {
    auto perms = f.manager->GetImplicitPermissionsForUser("user0");
    benchmark::DoNotOptimize(perms);
  }
}
BENCHMARK(BM_ImplicitPermissions)->Arg(20)->Arg(200);

}  // namespace
}  // namespace quelmar::auth

BENCHMARK_MAIN();
