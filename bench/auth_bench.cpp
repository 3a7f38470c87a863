// The cost of access: a permission check as the wrapper makes it (token
// verification and an unchanged-policy check), a login (bcrypt at cost 10
// dominates), and a server for load runs with wrk.
//
//   ninja -C build benchmarks && ./build/auth_bench
//   ./build/auth_bench --serve 18080 60     # serves for 60 s on 127.0.0.1:18080; then, e.g.
//   wrk -t4 -c64 -d10s --latency -H "Authorization: Bearer $(cat /tmp/quelmar-auth-bench.token)" \
//       http://127.0.0.1:18080/permission
//   wrk -t4 -c64 -d10s --latency http://127.0.0.1:18080/nowhere
//   wrk -t4 -c8 -d10s --latency -s bench/login.lua http://127.0.0.1:18080/user/login
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "internal/auth/auth_endpoint.h"
#include "internal/auth/enforcer.h"
#include "internal/auth/password.h"
#include "internal/auth/permission_handler.h"
#include "internal/httpkit/listener.h"
#include "internal/httpkit/server.h"
#include "internal/user/endpoint.h"
#include "internal/user/handlers.h"
#include "tests/schema/migrations_fixture.h"

namespace quelmar {
namespace {

constexpr char kSecret[] = "bench-secret";
constexpr char kPassword[] = "bench-password";

// A migrated database in a fresh folder with a user "clerk" (password
// kPassword) granted ("user", "read") and ("product", "read").
struct Fixture {
  Fixture() {
    char dir_template[] = "/tmp/quelmar-auth-bench-XXXXXX";
    dir = mkdtemp(dir_template);
    testing::MigrateUp(dir + "/bench.db").IgnoreError();
    db = db::Database::Open(dir + "/bench.db").value();
    catalogue = std::make_unique<auth::PermissionRepository>(*db);
    permissions = auth::NewPermissionManager(auth::NewEnforcerFromBuiltInModel(*db).value(), *catalogue);
    tokens = std::make_unique<auth::TokenManager>(kSecret);
    auto hash = auth::HashPassword(kPassword).value();
    db->WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
          tx.Insert("INSERT INTO users (username, password, full_name) VALUES ('clerk', ?, 'Clerk')", {hash})
              .status()
              .IgnoreError();
          permissions->AddPermission(tx, "clerk", "user", "read").status().IgnoreError();
          return permissions->AddPermission(tx, "clerk", "product", "read").status();
        }).IgnoreError();
  }
  ~Fixture() {
    permissions.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
  std::string Bearer() const { return "Bearer " + tokens->Generate({2, "clerk"}, std::chrono::hours(1)).value(); }

  std::string dir;
  std::unique_ptr<db::Database> db;
  std::unique_ptr<auth::PermissionRepository> catalogue;
  std::unique_ptr<auth::PermissionManager> permissions;
  std::unique_ptr<auth::TokenManager> tokens;
};

// What the wrapper does before every guarded endpoint.
void BM_Authorize(benchmark::State& state) {
  Fixture f;
  httpkit::RequestContext context;
  context.values[httpkit::kContextKeyRequestAuthorization] = context.authorization = f.Bearer();
  for (auto _ : state) {
    Status st = auth::Authorize(*f.tokens, *f.permissions, context, "product", "read");
    if (!st.ok()) state.SkipWithError(st.message().c_str());
  }
}
BENCHMARK(BM_Authorize)->Threads(1)->Threads(8)->UseRealTime();

// One login through its endpoint: lookup, bcrypt check, grants, token.
void BM_Login(benchmark::State& state) {
  static Fixture f;  // shared by the threads; built once
  user::UserReaderRepository users(*f.db);
  user::UserReaders readers{users, *f.tokens, *f.permissions};
  httpkit::RequestContext context;
  for (auto _ : state) {
    user::UserLoginRequest request{"clerk", kPassword};
    auto answer = user::UserLoginEndpoint(readers, context, request);
    if (!answer.ok()) state.SkipWithError(answer.status().message().c_str());
  }
}
BENCHMARK(BM_Login)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// Serves login, the user routes, /permission and the JSON 404 for a load run.
int Serve(int port, int seconds) {
  Fixture f;
  auto logger = std::make_shared<httpkit::KeyValueLogger>([](std::string_view) {});  // no log cost in the figures
  httpkit::Router router;
  taskqueue::Queue queue(*f.db);
  app::Deps deps{logger, *f.db, queue, *f.tokens, *f.permissions};
  user::Domain users(deps, *f.tokens);
  auth::PermissionDomain permission(deps);
  router.Include(users.MakeLoginHandler());
  router.Include(users.MakeUserHandler());
  permission.Mount(router);
  router.NotFound(httpkit::RouteNotFoundHandler(logger));
  httpkit::HttpListener listener(router.AsHandler());
  if (Status st = listener.Bind("127.0.0.1", port); !st.ok()) {
    std::cerr << st.message() << "\n";
    return 1;
  }
  std::ofstream("/tmp/quelmar-auth-bench.token") << f.Bearer().substr(7);
  std::cout << "serving on 127.0.0.1:" << listener.port() << " for " << seconds << " s" << std::endl;
  listener.Start();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  listener.Shutdown(std::chrono::seconds(5)).IgnoreError();
  return 0;
}

}  // namespace
}  // namespace quelmar

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--serve") == 0) {
    int port = argc >= 3 ? std::atoi(argv[2]) : 18080;
    int seconds = argc >= 4 ? std::atoi(argv[3]) : 60;
    return quelmar::Serve(port, seconds);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
