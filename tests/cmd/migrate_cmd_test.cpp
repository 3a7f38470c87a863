// The `migrate` command: its pure parts in process, the rest through the
// real executable on a fresh folder.
#include "cmd/migrate/migrate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "internal/auth/password.h"
#include "internal/migrate/runner.h"
#include "tests/support/journal_mode.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace quelmar::cmd {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Tests the migrate command at two levels: pure functions called directly, some on a small
// in-memory set of scripts, and the built executable run in a temporary folder. MigrateCommand
// writes a config.yml into that folder before a case runs, Run starts the program there, and Query
// looks into the database file it leaves behind. MigrateUp builds on this for the embedded scripts
// and is skipped when they are absent. Successive Run calls in one test are separate processes, so
// what one leaves for the next lies in the folder, chiefly in shop.sqlite3.
TEST(MigrateNew, NamePart) {
  // Capitals are split one by one, not as a word, so HTTPCache gives h_t_t_p_cache. A leading
  // capital gets no underscore, digits do not split (addPhone2 gives add_phone2), and other
  // characters pass through, which is why Add-Logo keeps its hyphen as add_-_logo.
  const std::pair<const char*, const char*> cases[] = {
      {"AddLogoImage", "add_logo_image"}, {"addPhone2", "add_phone2"}, {"add_logo", "add_logo"},
      {"HTTPCache", "h_t_t_p_cache"},     {"x", "x"},                  {"", ""},
      {"Add-Logo", "add_-_logo"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(MigrationNamePart(name), want) << name;
  // The timestamp is an argument, so the expected names can be exact. The up path comes first,
  // then the down path.
  EXPECT_EQ(NewMigrationPaths("migrations", 1782700000000, "AddLogoImage"),
            (std::vector<std::string>{"migrations/1782700000000_add_logo_image.up.sql",
                                      "migrations/1782700000000_add_logo_image.down.sql"}));
}

// The last version has an up script but no down script; the "no down match" case depends on that
// gap. The first down script is empty, to show what is printed for a script without text.
const embed::FileSet kFixture = {
    {"1660664445398_create_initial_structure.down.sql", ""},
    {"1660664445398_create_initial_structure.up.sql", "CREATE TABLE a (x);"},
    {"1730744921088_add_phone_number_in_settings.down.sql", "\n"},
    {"1730744921088_add_phone_number_in_settings.up.sql", "ALTER TABLE a ADD y;"},
    {"1782700000000_add_logo_image.up.sql", "ALTER TABLE a ADD z;"},
};

TEST(MigrateCat, ListsAndPrints) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool down;
    std::string out;
    const char* error;
  };
  // An argument matches any part of the file name: "17" occurs in 1730744921088 and 1782700000000
  // but not in 1660664445398, so two scripts are printed. A script is printed as a header line,
  // its text and a newline, hence the two newlines after the header of the empty down script.
  const Case cases[] = {
      {"list", {}, false,
       "Embedded migrations (pass a version to print its SQL):\n"
       "  1660664445398  create_initial_structure\n"
       "  1730744921088  add_phone_number_in_settings\n"
       "  1782700000000  add_logo_image\n",
       nullptr},
      {"substring anywhere", {"17"}, false,
       "-- 1730744921088_add_phone_number_in_settings.up.sql\nALTER TABLE a ADD y;\n"
       "-- 1782700000000_add_logo_image.up.sql\nALTER TABLE a ADD z;\n",
       nullptr},
      {"down script", {"1660664445398"}, true, "-- 1660664445398_create_initial_structure.down.sql\n\n", nullptr},
      {"by name", {"logo"}, false, "-- 1782700000000_add_logo_image.up.sql\nALTER TABLE a ADD z;\n", nullptr},
      {"no match", {"99"}, false, "", "no up.sql migration matching \"99\""},
      {"no down match", {"1782700000000"}, true, "", "no down.sql migration matching \"1782700000000\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    Status st = CatMigrations(kFixture, c.args, c.down, out);
    // Compared before the status is looked at, so a failing lookup must also leave the output
    // empty.
    EXPECT_EQ(out, c.out);
    if (c.error) {
      EXPECT_EQ(st.message(), c.error);
    } else {
      EXPECT_TRUE(st.ok()) << st.message();
    }
  }
}

// Start-up lines that precede the command's own output on stdout. The second one holds only while
// Run sets APP_ENV to test.
constexpr const char* kPreamble =
    "aws accessKeyID or secretAccessKey is not set\nApp is running in  test  environment\n";

// A folder with a config.yml that points the database and the migration
// folder into it.
class MigrateCommand : public ::testing::Test {
 protected:
  // Both paths are relative to the folder the program runs in. The scripts folder is named here
  // but not created; the "folder missing" case needs it absent.
  void SetUp() override {
    std::ofstream(dir_.File("config.yml")) << "all:\n  migration:\n    defaultDbNamePath: shop.sqlite3\n"
                                              "    defaultFolder: scripts\n  log:\n    level: 1\n";
  }
  testing::ProcessResult Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    // emplace leaves an existing key alone, so a case that passes its own APP_ENV keeps it.
    env.emplace("APP_ENV", "test");
    return testing::RunQuelmar(dir_.path().string(), args, env);
  }
  std::string Db() const { return dir_.File("shop.sqlite3"); }

  // One text from the database, or "" when there is none.
  std::string Query(const std::string& sql) {
    sqlite3* db = nullptr;
    // Opened read-only without the create flag, so looking for a missing database does not bring
    // the file into being.
    sqlite3_open_v2(Db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    // A missing file, a statement that does not compile and a result without rows all end as "",
    // so an empty answer alone does not tell them apart.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      // The text belongs to the statement and dies with sqlite3_finalize, so it is copied first.
      // An SQL NULL comes back as a null pointer and is read as "".
      out = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(MigrateCommand, NewWritesTwoEmptyFiles) {
  // The command does not make this folder itself; without it the run ends with status 2, as the
  // next test shows.
  fs::create_directory(dir_.File("scripts"));
  auto run = Run({"migrate", "new", "--name", "AddLogoImage"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(run.out, m,
                               std::regex(std::string(kPreamble) +
                                          "generating migration files\\.\\.\n"
                                          "scripts/([0-9]{13})_add_logo_image\\.up\\.sql\n"
                                          "scripts/([0-9]{13})_add_logo_image\\.down\\.sql\n")))
      << run.out;
  // The two scripts of a migration are paired by version, so both names must carry the same
  // timestamp.
  EXPECT_EQ(m[1], m[2]);
  for (const char* dir : {"up", "down"}) {
    fs::path file = dir_.path() / "scripts" / (m[1].str() + "_add_logo_image." + dir + ".sql");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
  }
}

TEST_F(MigrateCommand, NewRefusesWhatItCannotWrite) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  // A missing flag is a usage error with status 1, while a failure during the work gives 2. The
  // scripts folder is absent in the separator case too, yet its message differs from the "folder
  // missing" one, so the name is what gets refused.
  const Case cases[] = {
      {"folder missing", {"migrate", "new", "-n", "AddX"}, 2, "unable to generate scripts/"},
      {"name required", {"migrate", "new"}, 1, "Error: --name is required"},
      {"path separator", {"migrate", "new", "-n", "../../etc/x"}, 2, "unable to generate migration files: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Run(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.err, StartsWith(c.err));
  }
}

// The remaining cases drive the scripts carried by this build.
class MigrateUp : public MigrateCommand {
 protected:
  // The base SetUp has to be called by hand, since this override replaces it and the config.yml
  // would be missing. A skip raised here keeps the test body from running.
  void SetUp() override {
    MigrateCommand::SetUp();
    auto set = migrate::MigrationSet::Read(embed::GetSet("migrations"));
    ASSERT_TRUE(set.ok());
    if (!set->Has(migrate::kAdminSeedVersion)) GTEST_SKIP() << "this build carries no migrations";
    // The migrations are ordered by version, so the last entry is the highest one, where a full
    // run must end.
    latest_ = std::to_string(set->migrations().rbegin()->first);
  }
  std::string latest_;
};

TEST_F(MigrateUp, WithoutAdminPasswordWritesNothing) {
  // An empty password and one of 73 bytes are both refused; the next test passes 72 bytes, which
  // pins the upper limit exactly. The refusal must come before the database file is created.
  for (const std::string& password : {std::string(), std::string(73, 'p')}) {
    auto run = Run({"migrate", "up"}, {{"QUELMAR_ADMIN_PASSWORD", password}});
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, StartsWith("QUELMAR_ADMIN_PASSWORD "));
    EXPECT_FALSE(fs::exists(Db()));
  }
}

TEST_F(MigrateUp, FreshUpThenNothingPendingThenForce) {
  // Prepares the database file before the program first opens it, so the run must work on an
  // existing file and leave its journal mode as found.
  ASSERT_TRUE(testing::UseTestJournalMode(Db()).ok());
  std::string password(72, 'p');
  auto run = Run({"migrate", "up", "-d"}, {{"QUELMAR_ADMIN_PASSWORD", password}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith(std::string(kPreamble) + "db name: shop.sqlite3\nmigration folder: . \n"));
  EXPECT_THAT(run.out, HasSubstr("1660664445398_create_initial_structure.up.sql\n"));
  EXPECT_THAT(run.out, ::testing::EndsWith("Migrate up done with success\n"));
  // Version and dirty flag are joined into one text, so a finished run reads as the latest version
  // followed by ",0".
  EXPECT_EQ(Query("SELECT version || ',' || dirty FROM schema_migrations"), latest_ + ",0");
  EXPECT_TRUE(auth::CheckPassword(Query("SELECT password FROM users WHERE id = 1"), password));
  // The file keeps the journal mode it was given.
  EXPECT_EQ(Query("PRAGMA journal_mode"), testing::TestsUseWal() ? "wal" : "delete");

  // Nothing pending: no password needed, no error.
  run = Run({"migrate", "up"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kPreamble) + "Migrate up done with success\n");

  struct Case {
    const char* force;
    int status;
    std::string out_tail;
    std::string err;
    std::string version;  // the table afterwards
  };
  // The order matters, as all cases share one database. Forcing -1 empties the version table, so
  // Query gives "", and the two rejected inputs after it must leave it so. Zero comes last because
  // the final run below starts from it.
  const Case cases[] = {
      {"1782600000000", 0, "forced migrated to version 1782600000000", "", "1782600000000,0"},
      {"-1", 0, "forced migrated to version -1", "", ""},
      {"abc", 2, "", "migrate error: parsing \"abc\": invalid syntax\n", ""},
      {"-2", 2, "", "migrate error: version must be >= -1\n", ""},
      {"0", 0, "forced migrated to version 0", "", "0,0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.force);
    run = Run({"migrate", "up", "--force", c.force});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, kPreamble + c.out_tail);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Query("SELECT version || ',' || dirty FROM schema_migrations"), c.version);
  }
  // Zero was stored as a real version, unlike -1, so the program looks for a migration of that
  // number and fails.
  run = Run({"migrate", "up"});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, StartsWith("failed to migrate Up: no migration found for version 0: "));
}

TEST_F(MigrateUp, DirtyVersionStopsUp) {
  ASSERT_TRUE(testing::UseTestJournalMode(Db()).ok());
  auto run = Run({"migrate", "up"}, {{"QUELMAR_ADMIN_PASSWORD", "secret"}});
  ASSERT_EQ(run.status, 0) << run.err;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
  // Sets the flag by hand on a fully migrated database. The next run must stop on it even though
  // no script is pending.
  sqlite3_exec(db, "UPDATE schema_migrations SET dirty = 1", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  run = Run({"migrate", "up"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "failed to migrate Up: Dirty database version " + latest_ + ". Fix and force version.\n");
}

// The carried set may grow, so the output is searched for one known version rather than compared
// whole.
TEST_F(MigrateUp, CatPrintsTheCarriedScripts) {
  auto run = Run({"migrate", "cat"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("  1660664445398  create_initial_structure\n"));
  run = Run({"migrate", "cat", "--down", "1660664445398"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("-- 1660664445398_create_initial_structure.down.sql\n"));
  run = Run({"migrate", "cat", "99"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, StartsWith("Error: no up.sql migration matching \"99\"\n"));
}

}  // namespace
}  // namespace quelmar::cmd
