// The configuration loader, in process for the values and through the real
// executable for what an operator sees at start-up.
#include "configs/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace quelmar::configs {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks how settings are found, decoded and overridden, first by calling ReadConfig directly and
// then by running the executable. The LoadConfig cases write a file into a temporary folder, in
// some cases set override variables through ScopedEnv, and compare the resulting Config with a
// Want. Two outcomes are kept apart: a file that is absent or does not parse falls back to the
// embedded set and fills the report, while one that parses but has a wrong type is an error. The
// StartUp cases look at the same rules from outside, through exit status, stdout and stderr.
constexpr const char* kOverrides[] = {"ALL.MIGRATION.DEFAULTDBNAMEPATH", "ALL.MIGRATION.DEFAULTFOLDER",
                                      "ALL.SERVER.PORT",  "ALL.SERVER.HOST", "ALL.LOG.LEVEL", "ALL.JWT.SECRET"};

// The stream is a temporary, so the file is flushed and closed at the end of the statement, before
// anything reads it. Binary mode keeps the bytes as given.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Environment variables for one case, removed afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& vars) {
    // Clears values inherited from the shell first, as they would override the file in cases that
    // set nothing.
    for (const char* name : kOverrides) unsetenv(name);
    for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
  }
  // Removes the names in kOverrides and no others, so a case that sets a new variable needs it
  // added to that list, or it leaks into later cases. Earlier values are not restored.
  ~ScopedEnv() {
    for (const char* name : kOverrides) unsetenv(name);
  }
};

// Filled by position in the tables below, so the field order matters: four texts, the level, then
// the secret. The port is text because it is kept as written.
struct Want {
  std::string db, folder, port, host;
  int level;
  std::string secret;
};

void ExpectConfig(const Config& c, const Want& w) {
  EXPECT_EQ(c.All.Migration.DefaultDbNamePath, w.db);
  EXPECT_EQ(c.All.Migration.DefaultFolder, w.folder);
  EXPECT_EQ(c.All.Server.Port, w.port);
  EXPECT_EQ(c.All.Server.Host, w.host);
  EXPECT_EQ(c.All.Log.Level, w.level);
  EXPECT_EQ(c.All.Jwt.Secret, w.secret);
}

// What the embedded files must yield for test, prod and dev. They repeat those files' values, so a
// change there has to be made here too. Prod and dev differ in the database path alone.
const Want kTestSet{"db/test-inventory-db.sqlite3", "migrations", "8090", "localhost", 1, ""};
const Want kProdSet{"build/default-inventory-db.sqlite3", "migrations", "8080", "localhost", 4, ""};
const Want kDevSet{"default-inventory-db.sqlite3", "migrations", "8080", "localhost", 4, ""};

// Gives a value to all six settings, so a case can show that an override changes its own key and
// leaves the rest.
constexpr const char* kFull =
    "all:\n"
    "  migration:\n"
    "    defaultDbNamePath: shop.sqlite3\n"
    "    defaultFolder: scripts\n"
    "  server:\n"
    "    port: 8080\n"
    "    host: 0.0.0.0\n"
    "  log:\n"
    "    level: 3\n"
    "  jwt:\n"
    "    secret: from-file\n";

// Shared by the success and the wrong-type tables; the latter leaves want empty, as no record
// comes back. The file is written even when its text is "", which counts as found.
struct FoundCase {
  const char* name;
  const char* file;  // config.yml
  std::map<std::string, std::string> env;
  Want want;
};

TEST(LoadConfig, DecodesAFoundFile) {
  // With 0012 the port stays the text "0012" while the level becomes 12, not the 10 that octal
  // reading would give. An empty ALL.SERVER.HOST counts as not set, so the host remains 0.0.0.0.
  const FoundCase cases[] = {
      {"numeric port reads as text", kFull, {}, {"shop.sqlite3", "scripts", "8080", "0.0.0.0", 3, "from-file"}},
      {"missing keys stay empty", "all:\n  server:\n    port: \"9000\"\n", {}, {"", "", "9000", "", 0, ""}},
      {"an empty file is an empty record", "", {}, {"", "", "", "", 0, ""}},
      {"numbers are decimal as written", "all:\n  server: {port: 0012}\n  log: {level: 0012}\n", {},
       {"", "", "0012", "", 12, ""}},
      {"keys are matched without case", "ALL:\n  Log: {LEVEL: 2}\n", {}, {"", "", "", "", 2, ""}},
      {"environment overrides the file",
       kFull,
       {{"ALL.SERVER.PORT", "9999"}, {"ALL.LOG.LEVEL", "1"}, {"ALL.JWT.SECRET", "from-env"}},
       {"shop.sqlite3", "scripts", "9999", "0.0.0.0", 1, "from-env"}},
      {"an empty variable does not override", kFull, {{"ALL.SERVER.HOST", ""}},
       {"shop.sqlite3", "scripts", "8080", "0.0.0.0", 3, "from-file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Write(dir.File("config.yml"), c.file);
    // Lives for one pass of the loop, so its variables are gone before the next case starts.
    ScopedEnv env(c.env);
    std::string report;
    auto config = ReadConfig("test", {dir.path().string()}, report);
    ASSERT_TRUE(config.ok()) << config.status().message();
    // The report is for the fallback; a file that was found and read must leave it empty.
    EXPECT_EQ(report, "");
    ExpectConfig(*config, c.want);
  }
}

TEST(LoadConfig, WrongTypesEndStartUp) {
  // The last case has a valid file and a bad variable, which shows that overrides are applied
  // before types are checked.
  const FoundCase cases[] = {
      {"level is text", "all:\n  log:\n    level: four\n", {}, {}},
      {"level is a list", "all:\n  log:\n    level: [4]\n", {}, {}},
      {"port is a map", "all:\n  server:\n    port: {a: 1}\n", {}, {}},
      {"a group is text", "all:\n  server: localhost\n", {}, {}},
      {"level from the environment is text", kFull, {{"ALL.LOG.LEVEL", "high"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Write(dir.File("config.yml"), c.file);
    ScopedEnv env(c.env);
    std::string report;
    auto config = ReadConfig("test", {dir.path().string()}, report);
    ASSERT_FALSE(config.ok());
    // The broken file is not replaced by the embedded set: an operator's mistake in a readable
    // file has to surface as an error.
    EXPECT_THAT(config.status().message(), StartsWith("unable to decode into struct "));
  }
}

TEST(LoadConfig, FallsBackToTheBuiltInSet) {
  struct Case {
    const char* name;
    const char* env;
    const char* file;  // nullptr: no file
    Want want;
    const char* reason;
  };
  // A scalar at the top is valid YAML but not a map, and it is reported like a syntax error and
  // falls back. Compare "a group is text" above, where the top is a map and the load fails.
  const Case cases[] = {
      {"no file, prod", "prod", nullptr, kProdSet, "Config File \"config\" Not Found in \"["},
      {"no file, dev", "dev", nullptr, kDevSet, "Not Found"},
      {"no file, test", "test", nullptr, kTestSet, "Not Found"},
      {"invalid YAML", "test", "all: [unclosed\n", kTestSet, "While parsing config: "},
      {"top of the file is not a map", "prod", "just text\n", kProdSet, "While parsing config: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // A null file means none is written, unlike "", which would be found as an empty record.
    if (c.file) Write(dir.File("config.yml"), c.file);
    // Overrides apply only over a found file.
    ScopedEnv env(std::map<std::string, std::string>{{"ALL.SERVER.PORT", "1"}});
    std::string report;
    auto config = ReadConfig(c.env, {dir.path().string()}, report);
    ASSERT_TRUE(config.ok()) << config.status().message();
    ExpectConfig(*config, c.want);
    // The report is checked in three parts, as the reason in the middle holds a folder name or
    // parser text that varies.
    EXPECT_THAT(report, StartsWith(std::string("Error reading config file \n, ")));
    EXPECT_THAT(report, HasSubstr(c.reason));
    EXPECT_THAT(report, ::testing::EndsWith("Trying to read from embedded config files\n"));
  }
}

TEST(LoadConfig, OtherExtensionsAreFound) {
  testing::TempDir dir;
  // Only the base name config is fixed; the extension selects the format. The JSON number 7000
  // becomes text just as a YAML one does.
  Write(dir.File("config.json"), R"({"all": {"server": {"port": 7000}}})");
  std::string report;
  auto config = ReadConfig("test", {dir.path().string()}, report);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->All.Server.Port, "7000");
}

TEST(LoadConfig, SearchesTheFoldersInOrder) {
  testing::TempDir first, second;
  Write(second.File("config.yml"), "all: {server: {host: second}}\n");
  std::string report;
  auto config = ReadConfig("test", {first.path().string(), second.path().string()}, report);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->All.Server.Host, "second");
  // The second folder keeps its file, so the changed answer comes from the search order alone.
  Write(first.File("config.yml"), "all: {server: {host: first}}\n");
  config = ReadConfig("test", {first.path().string(), second.path().string()}, report);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->All.Server.Host, "first");
}

// ---------------------------------------------------------------------------
// Start-up as the operator sees it.

constexpr const char* kPreamble = "aws accessKeyID or secretAccessKey is not set\n";

TEST(StartUp, EnvironmentLineAndConfiguration) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* file;
    std::string out_prefix;
    std::string db;  // the database path `up --debug` shows
  };
  // An empty APP_ENV behaves as an unset one. In the last case the file says mine.sqlite3 and the
  // variable nowhere/x.sqlite3; the latter is shown, so the override reaches the command.
  const Case cases[] = {
      {"APP_ENV unset means prod", {}, nullptr, "App is running in  prod  environment\n",
       "build/default-inventory-db.sqlite3"},
      {"APP_ENV empty means prod", {{"APP_ENV", ""}}, nullptr, "App is running in  prod  environment\n",
       "build/default-inventory-db.sqlite3"},
      {"test", {{"APP_ENV", "test"}}, nullptr, "App is running in  test  environment\n",
       "db/test-inventory-db.sqlite3"},
      {"invalid file falls back", {{"APP_ENV", "test"}}, "all: [\n",
       "App is running in  test  environment\nError reading config file \n, ", "db/test-inventory-db.sqlite3"},
      {"found file with an override", {{"ALL.MIGRATION.DEFAULTDBNAMEPATH", "nowhere/x.sqlite3"}},
       "all: {migration: {defaultDbNamePath: mine.sqlite3}}\n", "App is running in  prod  environment\n",
       "nowhere/x.sqlite3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    if (c.file) Write(dir.File("config.yml"), c.file);
    // Forcing a version in a folder that does not exist writes nothing and
    // shows the configured path.
    auto run = testing::RunQuelmar(dir.path().string(), {"migrate", "up", "--debug", "--force", "1"}, c.env);
    EXPECT_THAT(run.out, StartsWith(kPreamble + c.out_prefix));
    // Searched for rather than matched at a fixed place, since the fallback report may stand
    // between the preamble and these lines.
    EXPECT_THAT(run.out, HasSubstr("db name: " + c.db + "\nmigration folder: . \n"));
    // Each expected path lies in a subfolder that the temporary folder lacks, so opening the
    // database fails after the path has been shown.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_THAT(run.err, StartsWith("failed to open sqlite DB "));
  }
}

TEST(StartUp, UnknownEnvironmentEndsStartUp) {
  // "Dev" differs from a known name by its capital alone, so names are matched with case.
  for (const char* env : {"Dev", "staging"}) {
    SCOPED_TRACE(env);
    testing::TempDir dir;
    auto run = testing::RunQuelmar(dir.path().string(), {"migrate", "cat"}, {{"APP_ENV", env}});
    EXPECT_EQ(run.status, 2);
    // The reason lists the searched folders in order: the working folder, then configs/<env> in
    // the source tree. With no file in either, the embedded set is tried, and its missing entry is
    // the error on stderr.
    EXPECT_EQ(run.out, std::string(kPreamble) + "App is running in  " + env +
                           "  environment\nError reading config file \n, Config File \"config\" Not Found in \"[" +
                           dir.path().string() + " " + QUELMAR_SOURCE_DIR + "/configs/" + env +
                           "]\"Trying to read from embedded config files\n");
    EXPECT_EQ(run.err, std::string("open ") + env + "/config.yml: file does not exist\n");
  }
}

TEST(StartUp, UndecodableFileEndsStartUp) {
  testing::TempDir dir;
  Write(dir.File("config.yml"), "all:\n  log:\n    level: loud\n");
  // Listing scripts does not depend on the log level, yet the run still fails: the configuration
  // is decoded before the command is carried out.
  auto run = testing::RunQuelmar(dir.path().string(), {"migrate", "cat"});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, StartsWith("unable to decode into struct "));
}

TEST(StartUp, CommandErrorIsReportedAndFatal) {
  testing::TempDir dir;
  auto run = testing::RunQuelmar(dir.path().string(), {"migrate", "cat", "1", "2"}, {{"APP_ENV", "test"}});
  // A command error ends with 1, whereas the start-up failures above end with 2.
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, StartsWith("Error: accepts at most 1 arg(s), received 2\n"));
  EXPECT_THAT(run.err, HasSubstr("Usage: quelmar migrate cat [version]"));
  // The message appears twice: after "Error: " at the top, and again on a line with date and time.
  // The closing anchor requires that line to be the last.
  std::regex fatal(R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d accepts at most 1 arg\(s\), received 2\n$)");
  EXPECT_TRUE(std::regex_search(run.err, fatal)) << run.err;
}

TEST(StartUp, NoCommandPrintsHelp) {
  testing::TempDir dir;
  auto run = testing::RunQuelmar(dir.path().string(), {}, {{"APP_ENV", "test"}});
  // Running without a command is not an error, so the help goes to stdout and the status is 0.
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("Entry point command for the application"));
  EXPECT_THAT(run.out, HasSubstr("migrate"));
}

}  // namespace
}  // namespace quelmar::configs
