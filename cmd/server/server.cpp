#include "cmd/server/server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "cmd/helper/helper.h"
#include "internal/app/domain.h"
#include "internal/attendance/handlers.h"
#include "internal/auth/enforcer.h"
#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/auth/permission_handler.h"
#include "internal/auth/repository.h"
#include "internal/core/text.h"
#include "internal/customer/accounts/handlers.h"
#include "internal/customer/handlers.h"
#include "internal/embed/embed.h"
#include "internal/expense/handlers.h"
#include "internal/expense_category/handlers.h"
#include "internal/httpkit/listener.h"
#include "internal/inventory_adjustment/handlers.h"
#include "internal/httpkit/logger.h"
#include "internal/httpkit/router.h"
#include "internal/httpkit/server.h"
#include "internal/httpkit/static_files.h"
#include "internal/jobs/scheduler.h"
#include "internal/options/handlers.h"
#include "internal/order/handlers.h"
#include "internal/order_return/handlers.h"
#include "internal/payment_method/handlers.h"
#include "internal/platform/signals.h"
#include "internal/pnl/day_figures.h"
#include "internal/pnl/handlers.h"
#include "internal/pnl/view_generator.h"
#include "internal/product/handlers.h"
#include "internal/purchase/handlers.h"
#include "internal/settings/handlers.h"
#include "internal/summary/handlers.h"
#include "internal/supplier/handlers.h"
#include "internal/supplier_account/handlers.h"
#include "internal/supplier_account/repository.h"
#include "internal/taskqueue/queue.h"
#include "internal/taskqueue/worker_pool.h"
#include "internal/user/handlers.h"
#include "internal/warehouse/handlers.h"

namespace quelmar::cmd {
namespace {

constexpr auto kShutdownGrace = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::seconds(1);
// How often the profit-and-loss days that writes marked are stored.
constexpr auto kDayFiguresInterval = std::chrono::seconds(5);
constexpr int kWorkers = 5;

// Everything the running server owns. Members are declared in the order
// they are built, so they are torn down in reverse.
struct RunningServer {
  httpkit::LoggerPtr logger;
  std::unique_ptr<db::Database> db;
  std::unique_ptr<jobs::Scheduler> scheduler;
  std::unique_ptr<auth::PermissionRepository> permission_reader;
  std::unique_ptr<auth::PermissionManager> permissions;
  std::unique_ptr<auth::TokenManager> tokens;
  std::unique_ptr<taskqueue::Queue> queue;
  // Before the pool: the workers are stopped before the task handlers the
  // domains own go away.
  std::vector<std::unique_ptr<app::Domain>> domains;
  std::unique_ptr<taskqueue::WorkerPool> pool;
  std::unique_ptr<httpkit::HttpListener> listener;
  std::thread serving;

  // Keeps a domain for the life of the server.
  template <typename D>
  D& Add(std::unique_ptr<D> domain) {
    D& added = *domain;
    domains.push_back(std::move(domain));
    return added;
  }
};

// What the domains are built from, over the opened database: the permission
// engine, the token manager and the task queue.
Status BuildDeps(RunningServer& s, const std::string& secret) {
  auto enforcer = auth::NewEnforcerFromBuiltInModel(*s.db);
  if (!enforcer.ok()) return enforcer.status();
  s.permission_reader = std::make_unique<auth::PermissionRepository>(auth::NewPermissionRepository(*s.db));
  s.permissions = auth::NewPermissionManager(std::move(*enforcer), *s.permission_reader);
  s.tokens = std::make_unique<auth::TokenManager>(secret);
  s.queue = taskqueue::NewQueue(*s.db);
  return Status::OK();
}

// The file trees beside the API: uploaded files and the API description.
void MountFiles(httpkit::Router& top) {
  top.Mount("/static/", httpkit::FolderFileServer("/static/", "./static"));
  top.Mount("/docs/", httpkit::EmbeddedFileServer("/docs/", embed::GetSet("docs")));
}

// The route table, in registration order. Each domain's maker returns a
// router for its own full paths; the first route whose path matches serves.
httpkit::Router MountRoutes(RunningServer& s) {
  httpkit::Router top;
  db::Database& db = *s.db;
  const auth::TokenManager& tokens = *s.tokens;
  auth::PermissionManager& permissions = *s.permissions;

  app::Deps deps{s.logger, db, *s.queue, tokens, permissions};
  auto& options = s.Add(std::make_unique<options::Domain>(deps));
  auto& products = s.Add(std::make_unique<product::Domain>(deps, options.Validator()));
  products.Mount(top);
  options.Mount(top);
  // Sales orders and returns mount here, before the customers; they book on
  // the ledger through the accounts domain's writer and find or create
  // customers through the customer domain's services.
  auto& orders = s.Add(std::make_unique<order::Domain>(deps, products.Reader()));
  auto& accounts = s.Add(std::make_unique<customer::accounts::Domain>(deps));
  auto& customers = s.Add(std::make_unique<customer::Domain>(deps));
  auto& returns = s.Add(std::make_unique<order_return::Domain>(deps, customers.Reader(), accounts.Writer()));
  orders.Mount(top);
  returns.Mount(top);
  accounts.Mount(top);
  customers.Mount(top);
  // Suppliers and purchases mount here, in that order, as they are built;
  // purchases write the supplier ledger through the ledger domain's Reader()
  // and Writer(), bound to their transactions.
  s.Add(std::make_unique<supplier::Domain>(deps)).Mount(top);
  auto& ledger = s.Add(std::make_unique<supplier_account::Domain>(deps));
  ledger.Mount(top);
  auto& purchases =
      s.Add(std::make_unique<purchase::Domain>(deps, products.Reader(), ledger.Reader(), ledger.Writer()));
  purchases.Mount(top);
  auto& adjustments = s.Add(std::make_unique<inventory_adjustment::Domain>(deps));
  adjustments.Mount(top);
  // The stock task reads the documents of the domains that move stock;
  // sales and purchasing hand it their readers when they exist.
  warehouse::tasks::StockReaders readers;
  readers.orders = &orders.StockReader();
  readers.returns = &returns.Reader();
  readers.purchases = &purchases.StockReader();
  readers.adjustments = &adjustments.StockReader();
  s.Add(std::make_unique<warehouse::Domain>(deps, readers)).Mount(top);
  // Profit and loss, expenses and the summary mount here. The summary reads
  // the totals through the readers of the expenses, sales, purchases and
  // returns.
  s.Add(std::make_unique<pnl::Domain>(deps)).Mount(top);
  auto& expenses = s.Add(std::make_unique<expense::Domain>(deps));
  expenses.Mount(top);
  s.Add(std::make_unique<expense_category::Domain>(deps)).Mount(top);
  s.Add(std::make_unique<summary::Domain>(
             deps, summary::Fetchers{deps.db, expenses.Reader(), orders.Reader(), purchases.Reader(), returns.Reader()}))
      .Mount(top);
  s.Add(std::make_unique<settings::Domain>(deps)).Mount(top);
  s.Add(std::make_unique<payment_method::Domain>(deps)).Mount(top);
  s.Add(std::make_unique<user::Domain>(deps, tokens)).Mount(top);
  s.Add(std::make_unique<auth::PermissionDomain>(deps)).Mount(top);
  // The attendance routes mount here, under the prefix "/attendance/", with
  // their own plain-text not-found answer: as a Router (Router::Mount), so
  // that the route table lists its routes.
  s.Add(std::make_unique<attendance::Domain>(deps)).Mount(top);
  return top;
}

Status RunServer(RunningServer& s, const std::string& db_path, const std::string& migration_folder,
                 const std::string& port, const std::string& host, int log_level, const std::string& secret) {
  s.db = GetDatabaseConnection(db_path, migration_folder, port, host, log_level, secret);
  s.scheduler = jobs::NewScheduler();

  // The daily profit-and-loss view, made when the database lacks it; the
  // server starts without it when it cannot be made.
  Status view = pnl::NewDynamicViewGenerator(*s.db).CheckAndGenerateView();
  if (view.ok()) {
    s.logger->Log({"message", "P&L view generated successfully"});
  } else {
    s.logger->Log({"error", "failed to generate P&L view", "err", view});
  }
  // Its days kept as rows, so that a report reads only the days that changed.
  Status days = pnl::PnlDayFigures(*s.db).Prepare();
  if (!days.ok()) s.logger->Log({"error", "failed to prepare the P&L day figures", "err", days});

  Status built = BuildDeps(s, secret);
  if (!built.ok()) Stop(built.message());
  s.pool = taskqueue::NewWorkerPool(*s.queue, kWorkers);

  httpkit::Router top = MountRoutes(s);
  top.NotFound(httpkit::RouteNotFoundHandler(s.logger));
  // The indexes every domain declares, once, before anything is served.
  app::CreateIndexes(*s.db, s.domains, s.logger);
  // The schema is final now: the pool's connections are opened and read it.
  Status pool = s.db->OpenPool();
  if (!pool.ok()) s.logger->Log({"error", "failed to open the connection pool", "err", pool});
  for (const auto& domain : s.domains) domain->RegisterTasks(*s.pool);

  QUELMAR_RETURN_IF_ERROR(s.pool->Start(kPollInterval));

  MountFiles(top);

  httpkit::Handler handler = httpkit::Cors(httpkit::CanonicalPaths(top.AsHandler()));
  // Every route keeps the listener's usual body cap (JSON bodies) but those
  // that declare their own (the uploads), which may also refuse a request
  // from its headers before its body is read; large uploads and downloads
  // run on lanes of their own.
  httpkit::ListenerOptions options = httpkit::RoutedListenerOptions(std::make_shared<const httpkit::Router>(top));
  options.decorate_refusal = httpkit::SetCorsHeaders;
  // The database's caches go when it has written since they last went (its
  // background tasks often still write when requests have stopped).
  options.on_idle = [&db = *s.db, released_at = std::make_shared<std::atomic<int64_t>>(-1)] {
    const int64_t commits = db.commit_count();
    if (released_at->exchange(commits) == commits) return false;
    db.ReleaseIdleMemory();
    return true;
  };
  s.listener = std::make_unique<httpkit::HttpListener>(std::move(handler), options);
  std::string address = host + ":" + port;
  std::optional<int64_t> port_number = ParseInt64(port);
  Status bound = !port_number || *port_number < 0 || *port_number > 65535
                     ? Status::Error(fmt::format("listen tcp {}: invalid port", address))
                     : s.listener->Bind(host, int(*port_number));
  if (!bound.ok()) {
    // A server that cannot serve must not look alive.
    s.logger->Log({"error", bound});
    return bound;
  }
  s.serving = std::thread([&s, address] {
    s.logger->Log({"message", "starting web server", "address:", address});
    Status served = s.listener->Serve();
    if (!served.ok()) s.logger->Log({"error", served});
  });

  // The profit-and-loss days marked by writes are stored every few seconds.
  s.scheduler->AddJob(std::make_unique<pnl::DayFiguresJob>(*s.db), kDayFiguresInterval);
  s.scheduler->Start();
  return Status::OK();
}

Status RunServerCommand(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                        const std::string& host, int log_level, const std::string& secret) {
  if (secret.empty()) {
    Stop(fmt::format("no token-signing secret: set {} (or all.jwt.secret in config.yml)", kJwtSecretVariable));
  }
  // Before any thread starts, so that every thread inherits the mask.
  platform::StopSignals signals;

  RunningServer s;
  s.logger = httpkit::ConsoleLogger();
  Status started = RunServer(s, db_path, migration_folder, port, host, log_level, secret);
  if (!started.ok()) {
    if (s.pool) s.pool->Stop(std::chrono::seconds(0));
    if (s.scheduler) s.scheduler->Stop();
    return started;
  }

  std::string signal = signals.Wait();
  s.logger->Log({"terminated", signal});
  s.logger->Log({"message", "shutting down job scheduler..."});
  s.scheduler->Stop();
  s.logger->Log({"message", "shutting down HTTP server..."});
  Status shutdown = s.listener->Shutdown(kShutdownGrace);
  if (!shutdown.ok()) s.logger->Log({"error", "HTTP server shutdown error", "err", shutdown});
  // Workers take no new task; a running handler gets the same grace period
  // as a request.
  bool workers_ended = s.pool->Stop(kShutdownGrace);
  s.logger->Log({"message", "server shutdown complete"});
  if (!shutdown.ok() || !workers_ended) {
    // A request or a task outlived its grace period: it still uses the
    // database and the queue, so they cannot be torn down under it. The
    // process ends here, as the operator asked.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  if (s.serving.joinable()) s.serving.join();
  return Status::OK();
}

}  // namespace

Result<httpkit::RouteTable> ServerRouteTable(std::unique_ptr<db::Database> db) {
  RunningServer s;
  s.logger = std::make_shared<httpkit::KeyValueLogger>([](std::string_view) {});
  s.db = std::move(db);
  // No secret: the table is read, never served.
  QUELMAR_RETURN_IF_ERROR(BuildDeps(s, ""));
  httpkit::Router top = MountRoutes(s);
  MountFiles(top);
  return top.Table();
}

Command NewHttpServer(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                      const std::string& host, int log_level, const std::string& secret) {
  Command server;
  server.name = "server";
  server.short_help = fmt::format("runs the server on {}:{}", host, port);
  server.run = [=](const Invocation&) {
    return RunServerCommand(db_path, migration_folder, port, host, log_level, secret);
  };
  return server;
}

}  // namespace quelmar::cmd
