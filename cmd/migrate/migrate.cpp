/*
 * Builds the `migrate` command and does the work behind its subcommands. `up` reads the carried
 * scripts, may check the administrator password, opens the database, then has a Runner prepare it
 * and either force a version or apply the scripts. `new` turns a name and the current time into a
 * script pair on disk, while `cat` only reads the carried scripts. Failures in `up` and `new` go
 * to Stop, which the code relies on not to return; `cat` hands back a Status instead.
 */
#include "cmd/migrate/migrate.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "cmd/helper/helper.h"
#include "internal/core/quote.h"
#include "internal/database/database.h"
#include "internal/migrate/runner.h"

namespace quelmar::cmd {
namespace {

using migrate::MigrationSet;
using migrate::Runner;
using migrate::RunnerOptions;

// `up` and `cat` both take their scripts from here, so `cat` prints the same text that `up` works
// from.
const embed::FileSet& BuiltInMigrations() { return embed::GetSet("migrations"); }

// A decimal integer with an optional sign.
Result<int64_t> ParseVersion(const std::string& text) {
  // The digits are checked by hand because strtoll alone would skip leading blanks and stop
  // quietly at the first bad character, reading `12abc` as 12. For a lone `-`, i equals the size,
  // so digits is false and the text is refused.
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  bool digits = i < text.size();
  for (size_t k = i; k < text.size(); ++k) digits = digits && std::isdigit(static_cast<unsigned char>(text[k]));
  if (!digits) return Status::Error(fmt::format("parsing {}: invalid syntax", Quote(text)));
  // strtoll reports overflow through errno and does not reset it on success, so a leftover ERANGE
  // would look like a failure here.
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return Status::Error(fmt::format("parsing {}: value out of range", Quote(text)));
  return int64_t(value);
}

// Whether this run of `up` will apply the seed migration that needs the
// administrator password. Read without writing, so that a missing password
// stops the run before the file or the version table is created.
bool SeedPending(const std::string& db_path, const MigrationSet& set) {
  if (!set.Has(migrate::kAdminSeedVersion)) return false;
  auto state = migrate::PeekVersion(db_path);
  if (!state.ok()) return false;  // opening reports it below
  if (!*state) return true;
  const migrate::VersionState& v = **state;
  // A negative version skips the lookup, since the cast to uint64_t would turn -1 into a huge
  // number; unless dirty, it goes on to the comparison below.
  if (v.dirty || (v.version >= 0 && !set.Has(uint64_t(v.version)))) return false;  // up refuses anyway
  return v.version < int64_t(migrate::kAdminSeedVersion);
}

// The order of steps decides which error the operator sees first: a missing password, then a
// database that fails to open, then a failed Prepare, and only then unreadable scripts.
void RunUp(const std::string& db_path, bool debug, const std::string& force) {
  if (debug) std::printf("db name: %s\nmigration folder: %s \n", db_path.c_str(), ".");

  const embed::FileSet& files = BuiltInMigrations();
  auto set = MigrationSet::Read(files);

  RunnerOptions options;
  options.admin_password_hash = migrate::AdminPasswordHashFromEnvironment;
  // A forced version skips the password check, as that path returns before Up is called.
  if (force.empty() && set.ok() && SeedPending(db_path, *set)) {
    auto hash = migrate::AdminPasswordHashFromEnvironment();
    if (!hash.ok()) Stop(hash.status().message());
    // Keeps the hash just obtained, so the runner is given that same value without a second look
    // at the environment.
    options.admin_password_hash = [hash = *hash]() -> Result<std::string> { return hash; };
  }

  auto opened = db::OpenPlain(db_path);
  if (!opened.ok()) Stop("failed to open sqlite DB " + opened.status().message());
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(*opened, sqlite3_close_v2);

  if (!set.ok()) {
    // The runner needs the set to exist before it prepares; prepare on an
    // empty one so the order of reports stays that of the steps.
    static const embed::FileSet kNone;
    auto empty = MigrationSet::Read(kNone);
    Status st = Runner(db.get(), *empty).Prepare();
    if (!st.ok()) Stop("instance error: " + st.message());
    Stop("unable to read from embed source: " + set.status().message());
  }
  Runner runner(db.get(), *set, options);
  if (Status st = runner.Prepare(); !st.ok()) Stop("instance error: " + st.message());

  if (debug) {
    for (const std::string& name : set->Names()) std::printf("%s\n", name.c_str());
  }

  if (!force.empty()) {
    auto version = ParseVersion(force);
    if (!version.ok()) Stop("migrate error: " + version.status().message());
    if (Status st = runner.Force(*version); !st.ok()) Stop("migrate error: " + st.message());
    std::printf("forced migrated to version %lld", static_cast<long long>(*version));
    std::fflush(stdout);
    return;
  }

  if (Status st = runner.Up(); !st.ok()) Stop("failed to migrate Up: " + st.message());
  std::printf("Migrate up done with success\n");
}

// Creates two empty files and prints each path. The folder must already exist, since fopen makes
// none, and mode "wb" empties a file already at that path. If the second file fails, the first
// stays on disk.
void RunNew(const std::string& folder, const std::string& name) {
  // Checked before anything is created, because MigrationNamePart keeps slashes and its result
  // becomes part of a path.
  if (name.find_first_of("/\\") != std::string::npos) {
    Stop(fmt::format("unable to generate migration files: the name {} holds a path separator", Quote(name)));
  }
  int64_t version = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  std::printf("generating migration files..\n");
  for (const std::string& path : NewMigrationPaths(folder, version, name)) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
      Stop(fmt::format("unable to generate {} file: open {}: {}", path, path, std::strerror(errno)));
    }
    std::printf("%s\n", path.c_str());
    if (std::fclose(file) != 0) Stop(fmt::format("unable to close {} file close {}: {}", path, path, std::strerror(errno)));
  }
}

}  // namespace

// Starts a new piece at each character that is not a lower-case letter, digit or underscore,
// unless the current piece is still empty. For `AddLogo`, `A` fills the empty first piece and `L`
// opens a second, so `add` and `logo` join as `add_logo`. An empty name gives an empty string.
std::string MigrationNamePart(std::string_view name) {
  std::vector<std::string> segments(1);
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool continues = (c >= 'a' && c <= 'z') || c == '_' || (c >= '0' && c <= '9');
    if (!continues && !segments.back().empty()) segments.emplace_back();
    segments.back() += char(std::tolower(c));
  }
  std::string out;
  for (const std::string& segment : segments) {
    if (segment.empty()) continue;
    if (!out.empty()) out += '_';
    out += segment;
  }
  return out;
}

std::vector<std::string> NewMigrationPaths(const std::string& folder, int64_t version, std::string_view name) {
  std::string part = MigrationNamePart(name);
  return {fmt::format("{}/{}_{}.up.{}", folder, version, part, "sql"),
          fmt::format("{}/{}_{}.down.{}", folder, version, part, "sql")};
}

// An argument that matches nothing is an error and leaves `out` unchanged; an empty set without an
// argument still gives the heading and OK.
Status CatMigrations(const embed::FileSet& files, const std::vector<std::string>& args, bool down, std::string& out) {
  // The set is kept in name order.
  if (args.empty()) {
    constexpr std::string_view kUp = ".up.sql";
    out += "Embedded migrations (pass a version to print its SQL):\n";
    for (const auto& [file, text] : files) {
      std::string_view name = file;
      if (!name.ends_with(kUp)) continue;
      name.remove_suffix(kUp.size());
      // Only the first underscore splits: `3_add_logo` gives version `3` and the rest `add_logo`.
      // Without an underscore, npos makes the next substr take the whole name.
      size_t sep = name.find('_');
      std::string_view version = name.substr(0, sep);
      std::string_view rest = sep == std::string_view::npos ? std::string_view() : name.substr(sep + 1);
      out += fmt::format("  {}  {}\n", version, rest);
    }
    return Status::OK();
  }
  const std::string& wanted = args.front();
  std::string_view suffix = down ? ".down.sql" : ".up.sql";
  bool matched = false;
  for (const auto& [file, text] : files) {
    // A substring search over the whole file name, so `1` also picks `10_x.up.sql` and
    // `21_y.up.sql`.
    if (!std::string_view(file).ends_with(suffix) || file.find(wanted) == std::string::npos) continue;
    out += fmt::format("-- {}\n{}\n", file, text);
    matched = true;
  }
  if (!matched) return Status::Error(fmt::format("no {} migration matching {}", suffix.substr(1), Quote(wanted)));
  return Status::OK();
}

// The lambdas capture the database path and the folder by value, so they still hold them after the
// caller's strings are gone.
Command NewMigrateCmd(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                      const std::string& host, int log_level, const std::string& secret) {
  Command up{
      .name = "up",
      .short_help = "runs the migration up to the latest version",
      .flags = {{.name = "debug", .short_name = "d", .help = "will output debug values"},
                {.name = "force", .short_name = "f", .help = "force the version of migration", .takes_text = true}},
      .run =
          [db_path](const Invocation& in) {
            RunUp(db_path, in.Switch("debug"), in.Text("force"));
            return Status::OK();
          },
  };
  Command create{
      .name = "new",
      .short_help = "generates a new migration file",
      .usage = "[--name or -n] name of the migration in camel case",
      .flags = {{.name = "name",
                 .short_name = "n",
                 .help = "name of the migration in camel case",
                 .takes_text = true,
                 .required = true}},
      .run =
          [migration_folder](const Invocation& in) {
            RunNew(migration_folder, in.Text("name"));
            return Status::OK();
          },
  };
  Command cat{
      .name = "cat",
      .short_help = "print embedded migration SQL (no repo needed)",
      .usage = "[version]",
      .flags = {{.name = "down", .help = "print the .down.sql instead of .up.sql"}},
      .max_args = 1,
      .run =
          [](const Invocation& in) {
            std::string out;
            Status st = CatMigrations(BuiltInMigrations(), in.args, in.Switch("down"), out);
            std::fwrite(out.data(), 1, out.size(), stdout);
            return st;
          },
  };
  return Command{
      .name = "migrate",
      .short_help = "runs the migration either Up or down",
      .sub_commands = {std::move(up), std::move(create), std::move(cat)},
  };
}

}  // namespace quelmar::cmd
