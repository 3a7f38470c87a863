// A business domain as the server assembles it.
//
// Each domain (products, warehouses, users, ...) is one object, built once at
// server start from the shared Deps. It owns its repositories, services,
// schemas and decoders for the life of the server, gives the server its
// routes (Mount, in the order of the route table) and registers its task
// handlers before the worker pool starts. Its routes borrow what it owns, so
// a domain outlives every router it mounted into and never moves.
//
//     class Domain final : public app::Domain {
//      public:
//       explicit Domain(const app::Deps& deps);
//       void Mount(httpkit::Router& top) const override {
//         top.Handle("/warehouse", {"GET"},
//                    app::Guarded(deps_, {"product", "read"}, list_decoder_,
//                                 app::Bind(GetWarehouseEndpoint, service_)));
//       }
//      ...
//     };
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/auth/auth_endpoint.h"
#include "internal/auth/jwt.h"
#include "internal/auth/permission.h"
#include "internal/database/database.h"
#include "internal/httpkit/error_answers.h"
#include "internal/httpkit/logger.h"
#include "internal/httpkit/router.h"
#include "internal/httpkit/server.h"
#include "internal/taskqueue/queue.h"
#include "internal/taskqueue/worker_pool.h"

namespace quelmar::app {

// What every domain is built from. Borrowed: each lives as long as the
// server, longer than any domain.
struct Deps {
  httpkit::LoggerPtr logger;
  db::Database& db;
  taskqueue::Queue& queue;
  const auth::TokenVerifier& tokens;
  auth::PermissionManager& permissions;
};

// The indexes a domain's queries rely on: `CREATE INDEX IF NOT EXISTS`
// statements that change no data, and the name a failure is logged under
// ("failed to create <what> indexes"). The statements are constants of the
// domain's repository, so the list outlives every use.
struct Indexes {
  std::string_view what;
  std::span<const std::string_view> statements;
};

// The (resource, action) pair that guards a route.
struct Grant {
  std::string resource;
  std::string action;
};

class Domain {
 public:
  Domain() = default;
  Domain(const Domain&) = delete;
  Domain& operator=(const Domain&) = delete;
  virtual ~Domain() = default;

  // Adds the domain's routes to `top`, in the order of the route table.
  virtual void Mount(httpkit::Router& top) const = 0;
  // Registers the domain's task handlers; called before the pool starts.
  virtual void RegisterTasks(taskqueue::WorkerPool& pool) const {}
  // The indexes the domain declares (none by default); see CreateIndexes.
  virtual Indexes DeclaredIndexes() const { return {}; }
};

// Creates the indexes every domain declares, once, before the server
// serves: all on one connection, in one write transaction with a savepoint
// per domain. They only make queries faster, so a domain whose statements
// fail is logged ("failed to create <what> indexes: <why>") and the others
// are kept.
void CreateIndexes(db::Database& db, const std::vector<std::unique_ptr<Domain>>& domains,
                   const httpkit::LoggerPtr& logger);
// The same for lists given as they are (tools that build no domain): the
// failures, in order; none when every index was made.
[[nodiscard]] std::vector<Status> CreateIndexes(db::Database& db, const std::vector<Indexes>& lists);

// A route guarded by `grant`: the decoder, then the token and permission
// check, then the endpoint, then the encoder (JSON by default), joined by
// NewServer. A request that fails decoding answers 400 before any token
// check.
template <typename Decoder, typename Endpoint, typename Encoder = httpkit::JsonResponseEncoder>
[[nodiscard]] httpkit::Handler Guarded(const Deps& deps, Grant grant, Decoder decoder, Endpoint endpoint,
                                       Encoder encoder = {}) {
  return httpkit::NewServer(auth::NewAuthEndpoint(deps.tokens, deps.permissions, std::move(endpoint),
                                                  std::move(grant.resource), std::move(grant.action)),
                            std::move(decoder), std::move(encoder), deps.logger);
}

// Who may use a guarded route, and how its refusals are worded. By grant:
// holders of the (resource, action) pair and "admin"; token only: any
// current user with a valid login token. Refusals answer as the permission
// wrapper's (auth_endpoint.h), their message one text unless Listed(): a
// list of one text, for routes whose every error answers a list.
//
//     app::Guarded(deps_, app::Access::TokenOnly().Listed(), decoder, endpoint)
class Access {
 public:
  static Access Granted(Grant grant) { return Access(std::move(grant)); }
  static Access TokenOnly() { return Access(std::nullopt); }
  [[nodiscard]] Access Listed() const {
    Access listed = *this;
    listed.refusals_ = httpkit::MessageForm::kList;
    return listed;
  }

  const std::optional<Grant>& grant() const { return grant_; }
  httpkit::MessageForm refusals() const { return refusals_; }

 private:
  explicit Access(std::optional<Grant> grant) : grant_(std::move(grant)) {}
  std::optional<Grant> grant_;
  httpkit::MessageForm refusals_ = httpkit::MessageForm::kText;
};

namespace detail {

// The refusal of `access` in its message form.
inline Status Refusal(const Access& access, const Status& refused) {
  if (access.refusals() != httpkit::MessageForm::kList || refused.error_class() != ErrorClass::kClient ||
      refused.client_message_is_list()) {
    return refused;
  }
  return Status::ClientList(refused.http_status(), refused.client_messages());
}

template <typename Next>
class AccessEndpoint {
 public:
  AccessEndpoint(const Deps& deps, Access access, Next next)
      : tokens_(&deps.tokens), permissions_(&deps.permissions), access_(std::move(access)), next_(std::move(next)) {}

  template <typename Req>
  std::invoke_result_t<Next&, httpkit::RequestContext&, Req&> operator()(httpkit::RequestContext& context,
                                                                          Req& request) {
    const auto& grant = access_.grant();
    Status refused = grant ? auth::Authorize(*tokens_, *permissions_, context, grant->resource, grant->action)
                           : auth::AuthorizeToken(*tokens_, *permissions_, context);
    if (!refused.ok()) return Refusal(access_, refused);
    return next_(context, request);
  }

 private:
  const auth::TokenVerifier* tokens_;
  auth::PermissionManager* permissions_;
  Access access_;
  Next next_;
};

}  // namespace detail

// A route guarded as `access` says; otherwise as Guarded above.
template <typename Decoder, typename Endpoint, typename Encoder = httpkit::JsonResponseEncoder>
[[nodiscard]] httpkit::Handler Guarded(const Deps& deps, Access access, Decoder decoder, Endpoint endpoint,
                                       Encoder encoder = {}) {
  return httpkit::NewServer(detail::AccessEndpoint<Endpoint>(deps, std::move(access), std::move(endpoint)),
                            std::move(decoder), std::move(encoder), deps.logger);
}

// The body options of a guarded route whose body may be large (an upload):
// its own cap, and the token and grant checked from the headers before the
// body is read (the route's guard checks again once the body is in).
[[nodiscard]] inline httpkit::RouteOptions LargeBody(const Deps& deps, const Grant& grant, size_t max_body_bytes) {
  httpkit::RouteOptions options;
  options.max_body_bytes = max_body_bytes;
  options.before_body = auth::AuthorizeHead(deps.tokens, deps.permissions, grant.resource, grant.action, deps.logger);
  return options;
}

// The same for a large file upload: its body goes to a temporary file as it
// arrives, and it is worked on the upload lane, a few at a time.
[[nodiscard]] inline httpkit::RouteOptions Upload(const Deps& deps, const Grant& grant, size_t max_body_bytes) {
  httpkit::RouteOptions options = LargeBody(deps, grant, max_body_bytes);
  options.spool_body = true;
  options.lane = httpkit::kUploadLane;
  return options;
}

// A whole file built for its answer (a CSV or PDF download): worked on the
// download lane, a few at a time, so that many clients asking at once never
// hold many files in memory together.
[[nodiscard]] inline httpkit::RouteOptions Download() {
  httpkit::RouteOptions options;
  options.lane = httpkit::kDownloadLane;
  return options;
}

// An endpoint function of a domain,
//     Result<Answer> fn(const Service&, httpkit::RequestContext&, Request&),
// bound to the service it calls (which must outlive the route).
template <typename Service, typename Fn>
[[nodiscard]] auto Bind(Fn fn, const Service& service) {
  return [fn, &service](httpkit::RequestContext& context, auto& request) { return fn(service, context, request); };
}

}  // namespace quelmar::app
