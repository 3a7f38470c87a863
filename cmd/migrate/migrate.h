// The `migrate` command: `up` applies the migrations carried in the
// executable, `new` writes an empty script pair, `cat` lists or prints the
// carried scripts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/command.h"
#include "internal/core/status.h"
#include "internal/embed/embed.h"

namespace quelmar::cmd {

Command NewMigrateCmd(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                      const std::string& host, int log_level, const std::string& secret);

// The name part of a new script: AddLogoImage -> add_logo_image,
// HTTPCache -> h_t_t_p_cache.
std::string MigrationNamePart(std::string_view name);

// The up and down paths of a new script pair.
std::vector<std::string> NewMigrationPaths(const std::string& folder, int64_t version, std::string_view name);

// `cat`: without an argument the list of up scripts; with one, every script
// of the direction whose name holds it. Appends to `out`.
Status CatMigrations(const embed::FileSet& files, const std::vector<std::string>& args, bool down, std::string& out);

}  // namespace quelmar::cmd
