// A real server on a loopback port for the access and user tests: a fresh
// database built by the real migrations, the permission engine over it, a
// token manager with a test secret, and the routes of the user domain and
// /permission. Log lines are kept for the tests to read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/app/domain.h"
#include "internal/auth/enforcer.h"
#include "internal/auth/jwt.h"
#include "internal/auth/password.h"
#include "internal/auth/permission.h"
#include "internal/auth/permission_handler.h"
#include "internal/auth/repository.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/httpkit/listener.h"
#include "internal/httpkit/logger.h"
#include "internal/httpkit/router.h"
#include "internal/httpkit/server.h"
#include "internal/taskqueue/queue.h"
#include "internal/user/handlers.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace quelmar::testing {

inline constexpr char kTestSecret[] = "test-secret-for-tokens";

class AccessServer {
 public:
  // `extra` adds routes of the test's own before the server starts;
  // `options` opens the database (a small pool, say).
  explicit AccessServer(const std::function<void(httpkit::Router&, AccessServer&)>& extra = nullptr,
                        db::Options options = {})
      : today_(ZonedTime::FromLocal(
            std::chrono::local_days(std::chrono::year(2025) / 3 / 14) + std::chrono::hours(10), 5 * 3600)) {
    Status migrated = MigrateUp(dir_.File("quelmar.db"));
    EXPECT_TRUE(migrated.ok()) << migrated.message();
    auto db = db::Database::Open(dir_.File("quelmar.db"), options);
    EXPECT_TRUE(db.ok()) << db.status().message();
    db_ = std::move(*db);
    catalogue_ = std::make_unique<auth::PermissionRepository>(*db_);
    auto enforcer = auth::NewEnforcerFromBuiltInModel(*db_);
    EXPECT_TRUE(enforcer.ok()) << enforcer.status().message();
    permissions_ = auth::NewPermissionManager(std::move(*enforcer), *catalogue_);
    tokens_ = std::make_unique<auth::TokenManager>(kTestSecret);
    queue_ = std::make_unique<taskqueue::Queue>(*db_);

    logger_ = std::make_shared<httpkit::KeyValueLogger>([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      log_.emplace_back(line);
    });
    httpkit::Router router;
    Add(std::make_unique<user::Domain>(deps(), *tokens_, &today_)).Mount(router);
    Add(std::make_unique<auth::PermissionDomain>(deps())).Mount(router);
    if (extra) extra(router, *this);
    router.NotFound(httpkit::RouteNotFoundHandler(logger_));
    // As the server does: the routes' own body caps and head checks, lanes.
    httpkit::ListenerOptions options = httpkit::RoutedListenerOptions(std::make_shared<const httpkit::Router>(router));
    listener_ = std::make_unique<httpkit::HttpListener>(router.AsHandler(), options);
    Status bound = listener_->Bind("127.0.0.1", 0);
    EXPECT_TRUE(bound.ok()) << bound.message();
    listener_->Start();
    client_ = std::make_unique<HttpClient>(listener_->port());
  }

  ~AccessServer() { listener_->Shutdown(std::chrono::seconds(5)).IgnoreError(); }

  const HttpClient& client() const { return *client_; }
  db::Database& db() { return *db_; }
  auth::PermissionManager& permissions() { return *permissions_; }
  const auth::TokenManager& tokens() const { return *tokens_; }
  httpkit::LoggerPtr logger() const { return logger_; }
  taskqueue::Queue& queue() { return *queue_; }
  // What the domains of a test are built from.
  app::Deps deps() { return app::Deps{logger_, *db_, *queue_, *tokens_, *permissions_}; }
  // Keeps a domain until the listener has stopped.
  template <typename D>
  D& Add(std::unique_ptr<D> domain) {
    D& added = *domain;
    domains_.push_back(std::move(domain));
    return added;
  }
  const std::string& path() const { return db_->path(); }
  // The server's "today": 2025-03-14 in the list of active sessions.
  static constexpr char kToday[] = "2025-03-14";
  static constexpr char kYesterday[] = "2025-03-13";

  // "Bearer <token>" for user `id` named `name`. A token holds only for a
  // stored user of that name, so the row is added (with no usable password)
  // when no user has that id or that name yet, as if it had been created.
  std::string BearerFor(int64_t id, const std::string& name) const {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn.ok());
    EXPECT_TRUE((*conn)->Exec("INSERT OR IGNORE INTO users (id, username, password, full_name) VALUES (?, ?, '', ?)",
                              {id, name, name})
                    .ok());
    auto token = tokens_->Generate({id, name}, std::chrono::hours(1));
    EXPECT_TRUE(token.ok());
    return "Bearer " + token.value();
  }
  httpkit::Headers AdminHeaders() const { return {{"Authorization", BearerFor(1, "admin")}}; }

  // Runs statements on a connection of its own, as another program would.
  void ExecElsewhere(const std::string& sql) {
    auto raw = db::OpenPlain(db_->path());
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(sqlite3_exec(*raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(*raw);
    sqlite3_close_v2(*raw);
  }

  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn.ok());
    return Rows(**conn, sql, params);
  }

  // Sets the password of a stored user by id.
  void SetPassword(int64_t id, const std::string& password) {
    auto hash = auth::HashPassword(password);
    ASSERT_TRUE(hash.ok());
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE((*conn)->Exec("UPDATE users SET password = ? WHERE id = ?", {*hash, id}).ok());
  }

  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }

 private:
  TempDir dir_;
  FixedClock today_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<auth::PermissionRepository> catalogue_;
  std::unique_ptr<auth::PermissionManager> permissions_;
  std::unique_ptr<auth::TokenManager> tokens_;
  httpkit::LoggerPtr logger_;
  std::unique_ptr<taskqueue::Queue> queue_;
  std::vector<std::unique_ptr<app::Domain>> domains_;
  std::unique_ptr<httpkit::HttpListener> listener_;
  std::unique_ptr<HttpClient> client_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

}  // namespace quelmar::testing
