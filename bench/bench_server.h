// What the server benchmarks share: the database with the indexes the server
// makes at start, the permission check, a token for the admin, the task queue,
// and a listener on a free loopback port for the routes a benchmark mounts;
// and the seeded file each run copies before it writes.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "internal/app/domain.h"
#include "internal/auth/enforcer.h"
#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/auth/repository.h"
#include "internal/customer/repository.h"
#include "internal/httpkit/listener.h"
#include "internal/httpkit/logger.h"
#include "internal/httpkit/router.h"
#include "internal/order/repository.h"
#include "internal/product/repository.h"
#include "internal/taskqueue/queue.h"

namespace quelmar::bench {

class BenchServer {
 public:
  explicit BenchServer(const std::string& path)
      : db_(db::Database::Open(path).value()),
        catalogue_(std::make_unique<auth::PermissionRepository>(*db_)),
        permissions_(auth::NewPermissionManager(auth::NewEnforcerFromBuiltInModel(*db_).value(), *catalogue_)),
        tokens_("bench-secret"),
        queue_(*db_),
        logger_(std::make_shared<httpkit::KeyValueLogger>([](std::string_view) {})) {
    if (!app::CreateIndexes(*db_, {{"product", product::ProductIndexes()},
                                   {"customer", customer::CustomerIndexes()},
                                   {"sales order", order::OrderIndexes()}})
             .empty()) {
      std::abort();
    }
    bearer_ = "Bearer " + tokens_.Generate({1, "admin"}, std::chrono::hours(1)).value();
  }
  ~BenchServer() { Stop(); }

  app::Deps deps() { return app::Deps{logger_, *db_, queue_, tokens_, *permissions_}; }
  // Serves the routes of `router` until Stop.
  void Listen(httpkit::Router& router) {
    listener_ = std::make_unique<httpkit::HttpListener>(router.AsHandler(), httpkit::ListenerOptions{});
    if (!listener_->Bind("127.0.0.1", 0).ok()) std::abort();
    listener_->Start();
  }
  void Stop() {
    if (listener_) listener_->Shutdown(std::chrono::seconds(5)).IgnoreError();
    listener_.reset();
  }

  int port() const { return listener_->port(); }
  const std::string& bearer() const { return bearer_; }
  db::Database& db() { return *db_; }
  taskqueue::Queue& queue() { return queue_; }

 private:
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<auth::PermissionRepository> catalogue_;
  std::unique_ptr<auth::PermissionManager> permissions_;
  auth::TokenManager tokens_;
  taskqueue::Queue queue_;
  httpkit::LoggerPtr logger_;
  std::unique_ptr<httpkit::HttpListener> listener_;
  std::string bearer_;
};

// A working copy of the seeded file at `seeded`, which `seed(path)` makes
// once when it is missing; nothing, with the error printed, when seeding
// fails.
template <typename Seed>
std::optional<std::string> WorkingCopy(const std::string& seeded, Seed seed) {
  if (!std::filesystem::exists(seeded)) {
    std::printf("seeding %s ...\n", seeded.c_str());
    Status st = seed(seeded);
    if (!st.ok()) {
      std::fprintf(stderr, "%s\n", st.message().c_str());
      return std::nullopt;
    }
  }
  const std::string work = seeded + ".run";
  std::filesystem::copy_file(seeded, work, std::filesystem::copy_options::overwrite_existing);
  return work;
}

}  // namespace quelmar::bench
