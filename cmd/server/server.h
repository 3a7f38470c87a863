// The `server` command: the HTTP API of the whole system with its task
// workers, until the operator stops it.
#pragma once

#include <memory>
#include <string>

#include "cmd/command.h"
#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/httpkit/router.h"

namespace quelmar::cmd {

// The variable that supplies the token-signing secret when the loaded
// configuration carries none.
inline constexpr char kJwtSecretVariable[] = "QUELMAR_JWT_SECRET";

// The routes and prefix mounts the server serves, assembled over `db` (a
// migrated database) exactly as the `server` command assembles them; nothing
// listens, no worker starts and no token can be checked. For checks of the
// route table (the API description covers every route).
Result<httpkit::RouteTable> ServerRouteTable(std::unique_ptr<db::Database> db);

Command NewHttpServer(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                      const std::string& host, int log_level, const std::string& secret);

}  // namespace quelmar::cmd
