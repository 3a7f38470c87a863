// The configuration record and its loader.
//
// The record nests exactly as the keys of config.yml do:
//
//   all:
//     migration: { defaultDbNamePath: ..., defaultFolder: ... }
//     server:    { port: ..., host: ... }
//     log:       { level: ... }
//     jwt:       { secret: ... }
//
// Only the application shell reads it; every command receives the six values
// as plain arguments.
#pragma once

#include <string>
#include <vector>

#include "internal/core/status.h"

namespace quelmar::configs {

struct Migration {
  std::string DefaultDbNamePath;
  std::string DefaultFolder;
};

struct Server {
  std::string Port;  // text, also when written as a YAML number
  std::string Host;
};

struct Log {
  int Level = 0;  // data-access log level: 1 silent, 2 error, 3 warning, 4 info
};

struct Jwt {
  std::string Secret;
};

struct All {
  configs::Migration Migration;
  configs::Server Server;
  configs::Log Log;
  configs::Jwt Jwt;
};

struct Config {
  configs::All All;
};

// Loads the configuration of the environment `env`: config.yml (or config.yaml,
// config.json) from the working directory, else from this checkout's
// configs/<env> folder, with environment overrides; else the built-in set of
// `env`. Never fails: when nothing can be read it prints why and ends the
// process with status 2.
Config LoadConfig(const std::string& env);

// The steps of LoadConfig with the folders to search given. The report lines
// that LoadConfig prints on standard output are appended to `report`; the
// error is what LoadConfig stops on.
Result<Config> ReadConfig(const std::string& env, const std::vector<std::string>& search_dirs,
                          std::string& report);

}  // namespace quelmar::configs
