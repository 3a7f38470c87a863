// The real server in a process of its own for the attendance routes: a
// fresh database made by the real migrations, the server's local zone
// pinned (TZ) and the same zone pinned in the test, so both agree on work
// days. The test reads and writes the database on connections of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/database/database.h"
#include "tests/attendance/attendance_fixture.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace quelmar::testing {

class AttendanceServer {
 public:
  // The server's local zone is `local_zone`; Start() starts it.
  explicit AttendanceServer(std::string local_zone = "Asia/Karachi") : zone_(std::move(local_zone)) {
    PinLocalZone(zone_);
  }
  void Start(std::map<std::string, std::string> env = {}) {
    env.emplace("TZ", zone_);
    process_.Start(std::move(env));
    client_ = std::make_unique<HttpClient>(process_.port());
  }
  // Stops the server (SIGTERM: workers get their grace period) and starts
  // it again on the same database.
  void Restart() {
    process_.Stop(SIGTERM);
    Start();
  }

  ServerProcess& process() { return process_; }
  const HttpClient& client() const { return *client_; }

  // "Bearer <token>" of user `id` named `name` (added when missing).
  std::string Bearer(int64_t id, const std::string& name) const { return "Bearer " + process_.UserToken(id, name); }
  httpkit::Headers As(const std::string& bearer) const { return {{"Authorization", bearer}}; }
  httpkit::Headers Admin() const { return As("Bearer " + TokenFor(1, "admin")); }

  HttpResponse Get(const std::string& target) const { return client_->Get(target, Admin()); }
  HttpResponse Post(const std::string& target, const std::string& body) const {
    return client_->Post(target, body, Admin());
  }
  HttpResponse Put(const std::string& target, const std::string& body) const {
    return client_->Put(target, body, Admin());
  }
  HttpResponse Delete(const std::string& target) const { return client_->Delete(target, {}, Admin()); }

  // Rows of a query on a connection of the test's own, "a|b|NULL".
  std::vector<std::string> Query(const std::string& sql, const db::Params& params = {}) {
    auto conn = db().Acquire();
    EXPECT_TRUE(conn.ok());
    return conn.ok() ? Rows(**conn, sql, params) : std::vector<std::string>{};
  }
  std::string One(const std::string& sql, const db::Params& params = {}) {
    auto rows = Query(sql, params);
    return rows.empty() ? "" : rows[0];
  }
  void Exec(const std::string& sql, const db::Params& params = {}) {
    auto conn = db().Acquire();
    ASSERT_TRUE(conn.ok());
    auto done = (*conn)->Exec(sql, params);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.status().message();
  }
  // A user with a clock number (none when 0), as the user routes store one.
  int64_t AddUser(int64_t id, const std::string& name, int64_t machine_number = 0) {
    Exec("INSERT INTO users (id, username, password, full_name) VALUES (?, ?, '', ?)", {id, name, name});
    Exec("INSERT INTO user_settings (user_id, attendance_machine_user_id) VALUES (?, ?)",
         {id, machine_number > 0 ? db::Value(machine_number) : db::Value()});
    return id;
  }

  // Waits until no task waits or runs; a failed attempt's lock is lifted
  // so that its retry comes at the workers' next tick, and a task locked
  // far ahead (held back by a test) is not waited for.
  void WaitQuiet() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
      Exec("UPDATE tasks SET locked_until = NULL WHERE status = 'pending' AND retry_count > 0");
      if (One("SELECT COUNT(*) FROM tasks WHERE status IN ('pending', 'processing') AND deleted_at IS NULL "
              "AND (locked_until IS NULL OR locked_until NOT LIKE '9999-%')") == "0") {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "tasks still waiting: " << ::testing::PrintToString(Query("SELECT * FROM tasks"));
  }

  db::Database& db() {
    if (!db_) {
      auto opened = db::Database::Open(process_.db_path());
      EXPECT_TRUE(opened.ok()) << opened.status().message();
      db_ = std::move(*opened);
    }
    return *db_;
  }

 private:
  std::string zone_;
  ServerProcess process_;
  std::unique_ptr<HttpClient> client_;
  std::unique_ptr<db::Database> db_;
};

// "{"message":["<text>"],"status_code":<status>}", the attendance routes'
// error answer.
inline std::string ListError(const std::string& text, int status = 400) {
  return R"({"message":[")" + text + R"("],"status_code":)" + std::to_string(status) + "}";
}

}  // namespace quelmar::testing
