// The `doctor` command through the real executable, on files brought to a
// chosen schema by the built-in scripts and then edited by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "internal/doctor/doctor.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace quelmar::doctor {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::kLatestVersion;

// Used both as the schema to migrate a file to and as the version its row claims. Prepare takes
// the two separately, which is how the tests tell a file that is behind from one that has drifted.
constexpr uint64_t kOneBehind = 1782600000000;  // lacks settings.logo_image
constexpr const char* kPreamble =
    "aws accessKeyID or secretAccessKey is not set\nApp is running in  test  environment\n";

// Runs statements on a file; fails the test on an error.
void Sql(const std::string& path, const std::string& sql) {
  // A failed ASSERT in here returns from this function alone; the calling test carries on with the
  // failure recorded.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // The message is copied before sqlite3_free releases it, and the connection is closed before the
  // result is asserted, so a failing statement does not leave the file open.
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message << "\n" << sql;
}

// Every row of a query, columns joined by "|".
std::vector<std::string> Rows(const std::string& path, const std::string& sql) {
  // Problems come back as rows instead of failing here, so a comparison in the test shows the
  // SQLite message beside the expected rows. The read-only open keeps a check from creating or
  // changing the file it looks at.
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return {"cannot open"};
  sqlite3_stmt* stmt = nullptr;
  // On a prepare error stmt stays null, which skips the loop and makes sqlite3_finalize a no-op.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) rows.push_back(sqlite3_errmsg(db));
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // SQLite returns a null pointer for an SQL NULL and text for numbers, so a version row (5,
      // false) reads "5|0" and a missing location reads "NULL".
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Table and view names with their column names, the version table aside.
std::vector<std::string> SchemaNames(const std::string& path) {
  // Columns are sorted by name, not position, because a repaired column is appended at the end of
  // its table and would otherwise differ from a fresh file. Types and constraints are not
  // compared. The version table is left out because the migrated reference file has none; Prepare
  // adds it separately.
  return Rows(path,
              "SELECT m.type, m.name, p.name FROM sqlite_master m LEFT JOIN pragma_table_info(m.name) p "
              "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite_%' AND m.name <> 'schema_migrations' "
              "ORDER BY m.type, m.name, p.name");
}

// What the report prints after the preamble.
std::string Report(const std::string& version_line, const std::string& schema_lines, const std::string& diagnosis) {
  // The tests compare this text in full, so labels, spacing and blank lines matter. schema_lines
  // must end in a newline; the one added after it makes the empty line before the diagnosis.
  return "Orvane — DB doctor\n=====================\n"
         "DB path            : shop.sqlite3\n" +
         version_line + "\nLatest version     : " + std::to_string(kLatestVersion) + "\n\n" + schema_lines + "\n" +
         diagnosis;
}
std::string Version(uint64_t version, bool dirty) {
  return "Migration version  : " + std::to_string(version) + (dirty ? " (dirty=true)" : " (dirty=false)");
}
constexpr const char* kNoRow = "Migration version  : <no schema_migrations row — DB is un-migrated or very old>";
constexpr const char* kNoDrift = "Schema: no missing tables, columns or views. ✔\n";
// Takes lines that already end in a newline, in the order the report prints them: tables, columns,
// then views.
std::string Drifted(const std::string& lines) { return "Schema drift detected:\n" + lines; }
constexpr const char* kHealthy = "Diagnosis: healthy. ✔\n";
constexpr const char* kDrifted =
    "Diagnosis: schema has DRIFTED — objects are missing even though the version may look applied.\n"
    "Fix: run `doctor --repair` to additively create the missing objects and reconcile the version.\n";
constexpr const char* kBehind = "Diagnosis: DB is simply BEHIND and clean.\nFix: run `migrate up`.\n";
// v is the version in the row, not the latest one. It appears three times, in the inspect, cat and
// force hints.
std::string Dirty(uint64_t v) {
  std::string s = std::to_string(v);
  return "Diagnosis: migration state is DIRTY — a previous `migrate up` failed partway.\n"
         "Fix: inspect migration " + s + " (`migrate cat " + s + "`), apply/fix it, then `migrate up --force " + s +
         "` and `migrate up`.\n";
}

// Each test gets its own folder with a config that names the database by a relative path. Prepare
// stages the file, Run starts the real program, and the remaining helpers read what it left
// behind. The folder for temporary files is private to the fixture, so anything forgotten there
// can be blamed on the run.
class Doctor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unnamed stream is destroyed at the end of the statement, which flushes the config to
    // disk before any process reads it.
    std::ofstream(dir_.File("config.yml")) << "all:\n  migration:\n    defaultDbNamePath: shop.sqlite3\n"
                                              "  log:\n    level: 1\n";
    fs::create_directory(Tmp());
  }
  void TearDown() override {
    // The reference folder never outlives a run.
    EXPECT_TRUE(fs::is_empty(Tmp()));
  }

  std::string Db() const { return dir_.File("shop.sqlite3"); }
  std::string Tmp() const { return dir_.File("tmp"); }

  // The file at a schema version, with a version row when asked, then edited.
  void Prepare(uint64_t schema_version, std::optional<std::pair<uint64_t, bool>> row, const std::string& edits = "") {
    // The schema comes first, then the version row, then the edits, so edits can drop or alter
    // anything made before them. A failed migration ends Prepare here with the failure recorded.
    ASSERT_TRUE(testing::MigrateUp(Db(), schema_version).ok());
    // Without a row the version table is not created at all, which is the state reported as
    // kNoRow.
    if (row) {
      Sql(Db(), "CREATE TABLE schema_migrations (version uint64, dirty bool);"
                "CREATE UNIQUE INDEX version_unique ON schema_migrations (version);"
                "INSERT INTO schema_migrations VALUES (" +
                    std::to_string(row->first) + ", " + (row->second ? "1" : "0") + ");");
    }
    if (!edits.empty()) Sql(Db(), edits);
  }

  testing::ProcessResult Run(bool repair) {
    std::vector<std::string> args = {"doctor"};
    if (repair) args.push_back("--repair");
    // The temp folder is passed along because config.yml and the relative name shop.sqlite3 are
    // resolved there. TMPDIR points at the folder that TearDown expects to find empty.
    return testing::RunQuelmar(dir_.path().string(), args, {{"APP_ENV", "test"}, {"TMPDIR", Tmp()}});
  }

  std::vector<std::string> Backups() const {
    std::vector<std::string> out;
    // Directory order is unspecified, so callers take the first name only after asserting that
    // there is exactly one.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("shop.sqlite3.bak-")) out.push_back(name);
    }
    return out;
  }

  // Reads in binary mode so that two calls can be compared byte for byte.
  std::string Bytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // GoogleTest builds a new fixture object for each test, so this folder is new per test but
  // shared by the cases inside one test's loop.
  testing::TempDir dir_;
};

// The report and the diagnosis, without --repair: always status 0.
TEST_F(Doctor, ReportsEachVerdict) {
  // schema is what the file really contains, row is what it claims to contain, and edits are
  // applied last. Choosing the first two apart from each other stages the verdicts.
  struct Case {
    const char* name;
    uint64_t schema;
    std::optional<std::pair<uint64_t, bool>> row;
    std::string edits;
    std::string report;
  };
  // For example, the latest schema with row kOneBehind lacks nothing, so it is merely behind. A
  // kOneBehind schema with the same row lacks settings.logo_image, so it is drift. A dirty row
  // wins over both, though the missing objects are still listed. Extra views, indexes, tables and
  // columns do not count, and neither does a version above the latest. Table names are compared
  // with their letter case.
  const Case cases[] = {
      {"healthy, with what the server and the shop add",
       kLatestVersion,
       {{kLatestVersion, false}},
       "CREATE VIEW daily_pnl AS SELECT 1 AS x;"
       "CREATE INDEX IF NOT EXISTS idx_products_server ON products (name);"
       "CREATE TABLE shop_notes (id INTEGER); ALTER TABLE products ADD COLUMN shelf TEXT;",
       Report(Version(kLatestVersion, false), kNoDrift, kHealthy)},
      {"no version row", kLatestVersion, std::nullopt, "", Report(kNoRow, kNoDrift, kHealthy)},
      {"version above the latest", kLatestVersion, {{kLatestVersion + 1, false}}, "",
       Report(Version(kLatestVersion + 1, false), kNoDrift, kHealthy)},
      {"behind", kLatestVersion, {{kOneBehind, false}}, "", Report(Version(kOneBehind, false), kNoDrift, kBehind)},
      {"one migration short is drift, not behind", kOneBehind, {{kOneBehind, false}}, "",
       Report(Version(kOneBehind, false), Drifted("  - MISSING COLUMN settings.logo_image (TEXT)\n"), kDrifted)},
      {"dirty", kLatestVersion, {{kLatestVersion, true}}, "",
       Report(Version(kLatestVersion, true), kNoDrift, Dirty(kLatestVersion))},
      {"dirty outranks drift", kOneBehind, {{kLatestVersion, true}}, "",
       Report(Version(kLatestVersion, true), Drifted("  - MISSING COLUMN settings.logo_image (TEXT)\n"),
              Dirty(kLatestVersion))},
      {"missing table, columns and view, each in name order",
       kLatestVersion,
       {{kLatestVersion, false}},
       "DROP TABLE holidays; DROP TABLE attendance_devices;"
       "ALTER TABLE warehouses DROP COLUMN location; ALTER TABLE user_settings DROP COLUMN hourly_rate;"
       "ALTER TABLE settings DROP COLUMN logo_image;"
       "DROP VIEW product_valuation_view; DROP VIEW customer_balances;",
       Report(Version(kLatestVersion, false),
              Drifted("  - MISSING TABLE  attendance_devices\n"
                      "  - MISSING TABLE  holidays\n"
                      "  - MISSING COLUMN settings.logo_image (TEXT)\n"
                      "  - MISSING COLUMN user_settings.hourly_rate (DECIMAL(10, 2))\n"
                      "  - MISSING COLUMN warehouses.location (VARCHAR(255))\n"
                      "  - MISSING VIEW   customer_balances\n"
                      "  - MISSING VIEW   product_valuation_view\n"),
              kDrifted)},
      {"a table under another letter case is missing",
       kLatestVersion,
       {{kLatestVersion, false}},
       "ALTER TABLE holidays RENAME TO holidays_old; ALTER TABLE holidays_old RENAME TO HOLIDAYS;",
       Report(Version(kLatestVersion, false), Drifted("  - MISSING TABLE  holidays\n"), kDrifted)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path. Without this, the next migration would start from the previous
    // case's edited file and version table.
    fs::remove(Db());
    Prepare(c.schema, c.row, c.edits);
    auto run = Run(false);
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole output is compared, so one extra or reordered line fails the case.
    EXPECT_EQ(run.out, kPreamble + c.report);
    EXPECT_TRUE(Backups().empty());
  }
}

TEST_F(Doctor, EmptyFileMissesEveryTableAndView) {
  // Leaves a file of zero bytes, which SQLite accepts as a database without tables.
  std::ofstream(Db()).close();
  std::string fresh = dir_.File("fresh.sqlite3");
  ASSERT_TRUE(testing::MigrateUp(fresh).ok());
  // The expected lines are built from a freshly migrated file, so a new migration needs no change
  // here. A missing table gets one line and its columns are not listed separately.
  std::string lines;
  // Names starting with sqlite_ belong to SQLite itself and are not part of the migrated schema.
  for (const auto& t : Rows(fresh, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                   "'sqlite_%' ORDER BY name")) {
    lines += "  - MISSING TABLE  " + t + "\n";
  }
  for (const auto& v : Rows(fresh, "SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name")) {
    lines += "  - MISSING VIEW   " + v + "\n";
  }
  auto run = Run(false);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kPreamble + Report(kNoRow, Drifted(lines), kDrifted));
}

TEST_F(Doctor, MissingFileFailsAndCreatesNothing) {
  // The file is absent in both rounds; the check at the end of the first also guarantees that for
  // the second.
  for (bool repair : {false, true}) {
    auto run = Run(repair);
    EXPECT_EQ(run.status, 1);
    // The text stops before the system's reason, whose wording differs between platforms.
    EXPECT_THAT(run.err, HasSubstr("Error: cannot find DB at \"shop.sqlite3\": stat shop.sqlite3: "));
    EXPECT_EQ(run.out, kPreamble);
    // SQLite's default open would create an empty file here, which the next run would then report
    // as full drift instead of a missing file.
    EXPECT_FALSE(fs::exists(Db()));
  }
}

// --repair with nothing missing changes nothing, not even a dirty flag, and
// writes no backup.
TEST_F(Doctor, RepairWithNothingMissingChangesNothing) {
  // Starts with an empty line because it follows the usual report.
  constexpr const char* kNothing = "\n--repair: nothing to additively repair (no missing tables/columns).\n";
  struct Case {
    const char* name;
    std::pair<uint64_t, bool> row;
    std::string tail;
  };
  // All three files have the latest schema and differ in the version row. Only the clean but older
  // version adds the hint about migrate up; the dirty one gets no such hint although its version
  // is older too.
  const Case cases[] = {
      {"healthy", {kLatestVersion, false}, kNothing},
      {"behind", {kOneBehind, false}, std::string(kNothing) + "The DB is just behind — run `migrate up` instead.\n"},
      {"dirty", {kOneBehind, true}, kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Db());
    Prepare(kLatestVersion, c.row);
    // Taken after Prepare and before the run. Comparing bytes also notices a rewritten version row
    // or header that a query on the tables would miss.
    std::string before = Bytes(Db());
    auto run = Run(true);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, ::testing::EndsWith(c.tail));
    EXPECT_EQ(Bytes(Db()), before);
    EXPECT_TRUE(Backups().empty());
  }
}

TEST_F(Doctor, RepairBringsADriftedFileToTheLatestSchema) {
  // One migration short, dirty, and missing a table, columns of every kind
  // and a view; the shop's own rows and objects must survive.
  Prepare(kOneBehind, {{kOneBehind, true}},
          "DROP TABLE holidays;"
          "ALTER TABLE warehouses DROP COLUMN location;"        // NOT NULL, no default
          "ALTER TABLE user_settings DROP COLUMN hourly_rate;"  // NOT NULL with a default
          "DROP VIEW customer_balances;"
          "INSERT INTO warehouses (id, name) VALUES (77, 'Back room');"
          "CREATE VIEW daily_pnl AS SELECT 1 AS x;");
  auto run = Run(true);
  ASSERT_EQ(run.status, 0) << run.err;

  // The name holds the time of the run, so it is matched by pattern and then copied into the
  // expected output below.
  std::vector<std::string> backups = Backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(std::regex_match(backups[0], std::regex(R"(shop\.sqlite3\.bak-[0-9]{8}-[0-9]{6})"))) << backups[0];
  std::string latest = std::to_string(kLatestVersion);
  // The steps follow the order of the drift list: table, columns by name, view.
  // warehouses.location loses its NOT NULL because SQLite refuses to add a NOT NULL column without
  // a non-null default; hourly_rate has the default 0.00 and keeps its constraint.
  EXPECT_EQ(run.out,
            kPreamble +
                Report(Version(kOneBehind, true),
                       Drifted("  - MISSING TABLE  holidays\n"
                               "  - MISSING COLUMN settings.logo_image (TEXT)\n"
                               "  - MISSING COLUMN user_settings.hourly_rate (DECIMAL(10, 2))\n"
                               "  - MISSING COLUMN warehouses.location (VARCHAR(255))\n"
                               "  - MISSING VIEW   customer_balances\n"),
                       Dirty(kOneBehind)) +
                "\n--repair requested.\n"
                "NOTE: close the app first so the server isn't holding the DB open.\n"
                "Backup written: " + backups[0] + "\n"
                "  CREATE TABLE holidays\n"
                "  ALTER TABLE \"settings\" ADD COLUMN \"logo_image\" TEXT DEFAULT NULL\n"
                "  ALTER TABLE \"user_settings\" ADD COLUMN \"hourly_rate\" DECIMAL(10, 2) DEFAULT 0.00 NOT NULL\n"
                "  WARN: warehouses.location is NOT NULL in the schema but has no default; adding it nullable.\n"
                "  ALTER TABLE \"warehouses\" ADD COLUMN \"location\" VARCHAR(255)\n"
                "  CREATE VIEW customer_balances\n"
                "Set migration version to " + latest + " and cleared dirty flag.\n"
                "\nRepair complete. ✔  Re-run `doctor` to confirm, then start the app.\n");

  // The names of a fresh database, the latest clean version alone, and the
  // shop's rows and view kept.
  std::string fresh = dir_.File("fresh.sqlite3");
  ASSERT_TRUE(testing::MigrateUp(fresh).ok());
  std::vector<std::string> want = SchemaNames(fresh);
  // The shop's own view is not in the fresh file, so it is inserted where the sorted query returns
  // it, after customer_balances. Appending it would compare unequal once later views follow.
  want.insert(std::upper_bound(want.begin(), want.end(), "view|daily_pnl|x"), "view|daily_pnl|x");
  EXPECT_EQ(SchemaNames(Db()), want);
  // One row only: the repair replaced kOneBehind and did not add a second version beside it.
  EXPECT_EQ(Rows(Db(), "SELECT version, dirty FROM schema_migrations"), std::vector<std::string>{latest + "|0"});
  // The row was inserted before the repair, so its re-added location is NULL.
  EXPECT_EQ(Rows(Db(), "SELECT name, location FROM warehouses WHERE id = 77"),
            std::vector<std::string>{"Back room|NULL"});
  EXPECT_EQ(Rows(Db(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // The mode the file was prepared in must survive the repair.
  EXPECT_EQ(Rows(Db(), "PRAGMA journal_mode"), std::vector<std::string>{testing::TestsUseWal() ? "wal" : "delete"});

  // The backup is a sound copy of the file as it was.
  std::string backup = dir_.File(backups[0]);
  EXPECT_EQ(Rows(backup, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // The old version with its dirty flag, and the absent holidays table, show that the copy was
  // taken before the first change.
  EXPECT_EQ(Rows(backup, "SELECT version, dirty FROM schema_migrations"),
            std::vector<std::string>{std::to_string(kOneBehind) + "|1"});
  EXPECT_EQ(Rows(backup, "SELECT count(*) FROM sqlite_master WHERE name = 'holidays'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(Rows(backup, "SELECT name FROM warehouses WHERE id = 77"), std::vector<std::string>{"Back room"});

  // A second look must find nothing, which also shows that a location without its NOT NULL is not
  // counted as drift.
  run = Run(false);
  EXPECT_EQ(run.out, kPreamble + Report(Version(kLatestVersion, false), kNoDrift, kHealthy));
}

// A failed step keeps the backup and what was added before it, and leaves the
// version row alone.
TEST_F(Doctor, RepairFailureKeepsTheBackupAndWhatWasAdded) {
  struct Case {
    const char* name;
    std::string edits;
    std::string cause;
    // Must return the single value 1 when the earlier step survived.
    std::string added;  // a query that shows what was added before the failure
  };
  // In the first case holidays is created, then created_at fails because SQLite cannot add a
  // column with a computed default to a table that has rows. In the second the column is added,
  // then a table occupies the view's name. In the third the first step fails, since SQLite ignores
  // letter case in table names while the report does not; nothing was added, so its query is just
  // the constant 1.
  const Case cases[] = {
      {"non-constant default in a table with rows",
       "DROP TABLE holidays; ALTER TABLE warehouses DROP COLUMN created_at;"
       "INSERT INTO warehouses (id, name, location) VALUES (5, 'Main', 'Here');",
       "adding column warehouses.created_at: Cannot add a column with non-constant default",
       "SELECT count(*) FROM sqlite_master WHERE name = 'holidays'"},
      {"a view that can never be created",
       "ALTER TABLE settings DROP COLUMN logo_image; DROP VIEW customer_balances;"
       "CREATE TABLE customer_balances (x INTEGER);",
       "creating view customer_balances: ",
       "SELECT count(*) FROM pragma_table_info('settings') WHERE name = 'logo_image'"},
      {"a table under another letter case",
       "ALTER TABLE holidays RENAME TO holidays_old; ALTER TABLE holidays_old RENAME TO HOLIDAYS;",
       "creating table holidays: table holidays already exists",
       "SELECT 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Old backups go first so the count below stays at one. Their names also resolve only to the
    // second, and a backup refuses a name that is already taken.
    for (const auto& b : Backups()) fs::remove(dir_.File(b));
    fs::remove(Db());
    // The row claims an older version than the schema has, so a version row wrongly moved to the
    // latest would show.
    Prepare(kLatestVersion, {{kOneBehind, false}}, c.edits);
    auto run = Run(true);
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    // The backup's name must be in the error, so the user can find the copy. The cause is matched
    // from its start and may continue.
    EXPECT_THAT(run.err, HasSubstr("Error: repair failed (backup is safe at " + backups[0] + "): " + c.cause));
    EXPECT_THAT(run.out, Not(HasSubstr("Set migration version")));
    EXPECT_EQ(Rows(Db(), c.added), std::vector<std::string>{"1"});
    EXPECT_EQ(Rows(Db(), "SELECT version, dirty FROM schema_migrations"),
              std::vector<std::string>{std::to_string(kOneBehind) + "|0"});
  }
}

TEST(DoctorRepair, StatementsQuoteNamesAndTakeTheReferenceTypes) {
  struct Case {
    const char* table;
    const char* col;
    const char* typ;
    bool not_null;
    // Null means no DEFAULT clause at all, while the text "NULL" gives DEFAULT NULL; the first and
    // last cases show the difference.
    const char* dflt;  // none when null
    const char* sql;
    bool nullable_fallback;
  };
  // Defaults are copied as SQL text, quotes included. The third case is NOT NULL without a
  // default, so the constraint is dropped and the fallback reported. In the last one a quote
  // inside a name is doubled: odd"table becomes "odd""table".
  const Case cases[] = {
      {"settings", "logo_image", "TEXT", false, "NULL",
       R"(ALTER TABLE "settings" ADD COLUMN "logo_image" TEXT DEFAULT NULL)", false},
      {"settings", "tz", "TEXT", true, "'Asia/Karachi'",
       R"(ALTER TABLE "settings" ADD COLUMN "tz" TEXT DEFAULT 'Asia/Karachi' NOT NULL)", false},
      {"warehouses", "location", "VARCHAR(255)", true, nullptr,
       R"(ALTER TABLE "warehouses" ADD COLUMN "location" VARCHAR(255))", true},
      {"odd\"table", "odd\"col", "INTEGER", false, nullptr,
       R"(ALTER TABLE "odd""table" ADD COLUMN "odd""col" INTEGER)", false},
  };
  for (const auto& c : cases) {
    missingColumn missing{.table = c.table, .col = {.name = c.col, .typ = c.typ, .notNull = c.not_null}};
    if (c.dflt) missing.col.dflt = c.dflt;
    // Starts as the opposite of the expected value, so the function has to write the flag in both
    // directions for the check to pass.
    bool fallback = !c.nullable_fallback;
    EXPECT_EQ(AddColumnStatement(missing, fallback), c.sql);
    EXPECT_EQ(fallback, c.nullable_fallback) << c.sql;
  }
  std::tm at{};
  // tm counts years from 1900 and months from 0, so month 0 prints as 01. Single digits are
  // padded, giving 20260105-070809.
  at.tm_year = 2026 - 1900, at.tm_mon = 0, at.tm_mday = 5, at.tm_hour = 7, at.tm_min = 8, at.tm_sec = 9;
  EXPECT_EQ(BackupPath("db/shop.sqlite3", at), "db/shop.sqlite3.bak-20260105-070809");
}

// The backup copies what is committed, while another connection is writing,
// and never overwrites a file.
TEST(DoctorBackup, ConsistentCopyIntoANewFileOnly) {
  testing::TempDir dir;
  std::string path = dir.File("shop.sqlite3");
  Sql(path, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);");

  // Two connections to one file: the backup reads through source while writer keeps a transaction
  // open.
  sqlite3* source = nullptr;
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &source), SQLITE_OK);
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, and the second row stays uncommitted for the
  // rest of the test.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; INSERT INTO t VALUES (2);", nullptr, nullptr, nullptr), SQLITE_OK);

  std::string copy = dir.File("copy");
  ASSERT_TRUE(Backup(source, copy).ok());
  // Copying the uncommitted row as well would give "1,2".
  EXPECT_EQ(Rows(copy, "SELECT group_concat(x) FROM t"), std::vector<std::string>{"1"});
  EXPECT_EQ(Rows(copy, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

  std::ofstream(dir.File("taken")) << "an earlier backup";
  Status st = Backup(source, dir.File("taken"));
  EXPECT_FALSE(st.ok());
  EXPECT_THAT(st.message(), HasSubstr("already exists"));
  // The old content is read back because an error status alone would not show that the file was
  // left untouched.
  std::ifstream in(dir.File("taken"));
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "an earlier backup");

  // The transaction is ended and both connections closed before dir, declared first, is destroyed.
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  sqlite3_close(source);
}

}  // namespace
}  // namespace quelmar::doctor
