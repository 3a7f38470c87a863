// The operator's console editor of the business settings: `settings store`.
#pragma once

#include <string>

#include "cmd/command.h"
#include "internal/platform/console.h"

namespace quelmar::cmd {

// The variable holding the hexadecimal MD5 digest of the operator password.
inline constexpr char kSettingsPasswordVariable[] = "QUELMAR_SETTINGS_PASSWORD_MD5";

Command NewSettingsCommand(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                           const std::string& host, int log_level, const std::string& secret);

// The `store` action on a given console (tests drive it with their own).
Status RunSettingsStore(platform::Console& console, const std::string& db_path, const std::string& migration_folder,
                        const std::string& port, const std::string& host, int log_level, const std::string& secret);

}  // namespace quelmar::cmd
