// The application shell. Every run passes through here: it picks the
// configuration environment, loads the configuration, builds the command
// tree and runs the command that the command line names.
//
// This is the only file that sees the command-line parser.
#include "cmd/app.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "cmd/bulk_import/import.h"
#include "cmd/cli/settings/settings.h"
#include "cmd/command.h"
#include "cmd/doctor/doctor.h"
#include "cmd/helper/helper.h"
#include "cmd/migrate/migrate.h"
#include "cmd/server/server.h"
#include "configs/config.h"
#include "internal/core/heap.h"

#ifndef QUELMAR_CLOUD_ACCESS_KEY_ID
#define QUELMAR_CLOUD_ACCESS_KEY_ID ""
#endif
#ifndef QUELMAR_CLOUD_SECRET_ACCESS_KEY
#define QUELMAR_CLOUD_SECRET_ACCESS_KEY ""
#endif

namespace quelmar::cmd {
namespace {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A command's own usage line where it gives one.
class UsageFormatter : public CLI::Formatter {
 public:
  void SetUsage(const CLI::App* app, std::string usage) { usages_[app] = std::move(usage); }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    auto it = usages_.find(app);
    if (it == usages_.end()) return CLI::Formatter::make_usage(app, std::move(name));
    return "Usage: " + name + " " + it->second + "\n";
  }

  void SetLongHelp(const CLI::App* app, std::string text) { long_helps_[app] = std::move(text); }

  std::string make_description(const CLI::App* app) const override {
    auto it = long_helps_.find(app);
    if (it == long_helps_.end()) return CLI::Formatter::make_description(app);
    return it->second + "\n";
  }

 private:
  std::map<const CLI::App*, std::string> usages_;
  std::map<const CLI::App*, std::string> long_helps_;
};

// The parser's objects for one described command, and what the command
// line gave it.
struct Bound {
  const Command* command = nullptr;
  Invocation invocation;
};

class CommandTree {
 public:
  explicit CommandTree(std::vector<Command> commands)
      : formatter_(std::make_shared<UsageFormatter>()),
        root_("Entry point command for the application", "quelmar") {
    root_.formatter(formatter_);
    root_description_.name = "quelmar";
    root_description_.sub_commands = std::move(commands);
    Bind(root_, root_description_);
  }

  // Parses the command line and runs the command it names; the exit status.
  int Run(int argc, char** argv) {
    try {
      root_.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
      return root_.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
      return root_.exit(e);
    } catch (const CLI::ParseError& e) {
      return Fail(e.what());
    }

    // The deepest command the line selected.
    CLI::App* app = &root_;
    while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
    Bound& bound = bound_.at(app);
    const Command& command = *bound.command;
    if (!command.run) {
      std::fputs(root_.help().c_str(), stdout);
      return 0;
    }
    if (command.max_args != kNoArgs && int(bound.invocation.args.size()) > command.max_args) {
      return Fail(fmt::format("accepts at most {} arg(s), received {}", command.max_args,
                              bound.invocation.args.size()));
    }
    Status st = command.run(bound.invocation);
    if (!st.ok()) return Fail(st.message());
    return 0;
  }

 private:
  void Bind(CLI::App& app, const Command& command) {
    Bound& bound = bound_[&app];
    bound.command = &command;
    if (!command.usage.empty()) formatter_->SetUsage(&app, command.usage);
    if (!command.long_help.empty()) formatter_->SetLongHelp(&app, command.long_help);
    for (const Flag& flag : command.flags) {
      std::string names = (flag.short_name.empty() ? "" : "-" + flag.short_name + ",") + "--" + flag.name;
      CLI::Option* option = nullptr;
      if (flag.takes_text) {
        option = app.add_option(names, bound.invocation.texts[flag.name], flag.help);
      } else {
        option = app.add_flag(names, bound.invocation.switches[flag.name], flag.help);
      }
      if (flag.required) option->required();
    }
    if (command.max_args != kNoArgs) app.add_option("args", bound.invocation.args);
    for (const Command& sub : command.sub_commands) {
      CLI::App* child = app.add_subcommand(sub.name, sub.short_help);
      Bind(*child, sub);
    }
  }

  // The parser reports the error with the command's usage; the shell then
  // writes the fatal log line. Exit status 1.
  int Fail(const std::string& message) {
    std::fflush(stdout);
    std::string usage = root_.help();
    std::fprintf(stderr, "Error: %s\n%s\n", message.c_str(), usage.c_str());
    WriteFatalLine(message);
    return 1;
  }

  std::shared_ptr<UsageFormatter> formatter_;
  CLI::App root_;
  Command root_description_;
  std::map<const CLI::App*, Bound> bound_;
};

// The six configuration values, in the order every command takes them.
int initializeCliCommands(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                          const std::string& host, int log_level, const std::string& secret, int argc, char** argv) {
  std::vector<Command> commands;
  // Sub-commands in the order the help lists them; each a one-line addition.
  commands.push_back(NewMigrateCmd(db_path, migration_folder, port, host, log_level, secret));
  commands.push_back(NewBulkImportCmd(db_path, migration_folder, port, host, log_level, secret));
  commands.push_back(NewHttpServer(db_path, migration_folder, port, host, log_level, secret));
  commands.push_back(NewSettingsCommand(db_path, migration_folder, port, host, log_level, secret));
  commands.push_back(NewDoctorCmd(db_path, migration_folder, port, host, log_level, secret));
  return CommandTree(std::move(commands)).Run(argc, argv);
}

}  // namespace

int RunApplication(int argc, char** argv) {
  ConfigureHeap();
  std::string env = Getenv("APP_ENV");
  if (env.empty()) env = "prod";

  if (std::string_view(QUELMAR_CLOUD_ACCESS_KEY_ID).empty() ||
      std::string_view(QUELMAR_CLOUD_SECRET_ACCESS_KEY).empty()) {
    std::puts("aws accessKeyID or secretAccessKey is not set");
  }
  std::printf("App is running in  %s  environment\n", env.c_str());
  std::fflush(stdout);

  configs::Config config = configs::LoadConfig(env);
  const configs::All& all = config.All;
  std::string secret = all.Jwt.Secret.empty() ? Getenv(kJwtSecretVariable) : all.Jwt.Secret;
  int status = initializeCliCommands(all.Migration.DefaultDbNamePath, all.Migration.DefaultFolder, all.Server.Port,
                                     all.Server.Host, all.Log.Level, secret, argc, argv);
  std::fflush(stdout);
  return status;
}

}  // namespace quelmar::cmd
