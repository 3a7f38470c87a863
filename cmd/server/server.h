// The `server` command: the HTTP API of the whole system with its task
// workers, until the operator stops it.
#pragma once

#include <string>

#include "cmd/command.h"

namespace quelmar::cmd {

// The variable that supplies the token-signing secret when the loaded
// configuration carries none.
inline constexpr char kJwtSecretVariable[] = "QUELMAR_JWT_SECRET";

Command NewHttpServer(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                      const std::string& host, int log_level, const std::string& secret);

}  // namespace quelmar::cmd
