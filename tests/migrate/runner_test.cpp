// The migration runner on a fresh database file with small script sets.
#include "internal/migrate/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "internal/auth/password.h"
#include "internal/database/database.h"
#include "tests/support/journal_mode.h"
#include "tests/support/temp_dir.h"

namespace quelmar::migrate {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// These equal the number in front of the file names below. Scripts are keyed by unsigned versions
// while the stored version is signed, hence the int64_t casts in the tests.
constexpr uint64_t kItems = 1700000000000;
constexpr uint64_t kBroken = 1800000000000;

const embed::FileSet kFixture = {
    {"1660664445398_create_initial_structure.up.sql",
     "CREATE TABLE users (id INTEGER PRIMARY KEY, username TEXT, password TEXT NOT NULL);\n"
     "INSERT INTO users (id, username, password) VALUES (1, 'admin', '{{QUELMAR_ADMIN_PASSWORD_HASH}}');\n"},
    {"1660664445398_create_initial_structure.down.sql", ""},
    {"1700000000000_add_items.up.sql", "CREATE TABLE items (id INTEGER);\nINSERT INTO items VALUES (1);\n"},
    {"1700000000000_add_items.down.sql", "DROP TABLE items;\n"},
    {"README.md", "not a migration"},
    {"notes_1.up.sql", "not a migration either"},
};

// The fixture and a third script whose second statement fails.
embed::FileSet WithBroken() {
  // Works on a copy, so the shared fixture stays as it is. The new script has the highest version
  // and so runs last, and its first statement succeeds, which gives a rollback something to undo.
  embed::FileSet files = kFixture;
  files.emplace("1800000000000_broken.up.sql", "CREATE TABLE broken (id INTEGER);\nINSERT INTO nowhere VALUES (1);\n");
  return files;
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::UseTestJournalMode(dir_.File("shop.sqlite3")).ok());
    auto db = db::OpenPlain(dir_.File("shop.sqlite3"));
    ASSERT_TRUE(db.ok()) << db.status().message();
    // The unique_ptr takes over the raw handle and closes it with sqlite3_close_v2.
    db_.reset(*db);
  }

  // The callback captures the hash by value, because it is called during Up, after this function's
  // parameter is gone. The default is the locked hash, which the tests later read back as "!".
  Runner MakeRunner(const MigrationSet& set, std::string hash = std::string(kLockedPasswordHash)) {
    RunnerOptions options;
    options.admin_password_hash = [hash]() -> Result<std::string> { return hash; };
    return Runner(db_.get(), set, options);
  }

  // There are two layers here: the read itself can fail, and a read that worked can find no
  // version. A failure is recorded as a test failure and then returned as nullopt, so the check
  // above the return is what tells the two apart.
  std::optional<VersionState> Version(Runner& runner) {
    auto v = runner.ReadVersion();
    EXPECT_TRUE(v.ok()) << v.status().message();
    return v.ok() ? *v : std::nullopt;
  }

  // Returns the first column of the first row, or -1 if there is no row, which no count(*) can
  // yield and so cannot pass for a real answer.
  int64_t Count(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    int64_t n = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }

  bool HasTable(const std::string& name) {
    return Count("SELECT count(*) FROM sqlite_master WHERE name = '" + name + "'") == 1;
  }

  // Gives an empty string when the users table has no row 1.
  std::string AdminPassword() {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_.get(), "SELECT password FROM users WHERE id = 1", -1, &stmt, nullptr);
    std::string out;
    // The text belongs to the statement and dies with sqlite3_finalize, so it is copied into the
    // string first.
    if (sqlite3_step(stmt) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
  }

  // Declared before the connection and therefore destroyed after it, so the database is closed
  // before its directory object goes away.
  testing::TempDir dir_;
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_{nullptr, sqlite3_close_v2};
};

TEST_F(RunnerTest, ReadsTheSetByName) {
  auto set = MigrationSet::Read(kFixture);
  ASSERT_TRUE(set.ok());
  ASSERT_EQ(set->migrations().size(), 2u);
  EXPECT_EQ(set->migrations().at(kItems).name, "add_items");
  // Names covers the whole input, six files with the down scripts and the two that are no
  // migrations, whereas migrations holds two.
  EXPECT_EQ(set->Names().size(), kFixture.size());
  // With no version recorded both scripts are pending, in ascending order. With the seed version
  // recorded, that version itself is no longer pending.
  EXPECT_EQ(set->Pending(std::nullopt), (std::vector<uint64_t>{kAdminSeedVersion, kItems}));
  EXPECT_EQ(set->Pending(int64_t(kAdminSeedVersion)), (std::vector<uint64_t>{kItems}));

  // Both names carry version 1, and the second one met is the one reported.
  const embed::FileSet twice = {{"1_a.up.sql", ""}, {"1_b.up.sql", ""}};
  auto duplicate = MigrationSet::Read(twice);
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.status().message(), "duplicate migration file: 1_b.up.sql");
}

TEST_F(RunnerTest, FreshUpAppliesEverythingAndASecondUpNothing) {
  auto set = MigrationSet::Read(kFixture);
  ASSERT_TRUE(set.ok());
  Runner runner = MakeRunner(*set);
  ASSERT_TRUE(runner.Prepare().ok());
  // Prepare sets up the version table and its unique index but records no version, so a prepared
  // database still counts as fresh.
  EXPECT_EQ(Version(runner), std::nullopt);
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'version_unique'"), 1);

  Status st = runner.Up();
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(Version(runner), (VersionState{int64_t(kItems), false}));
  EXPECT_EQ(Count("SELECT count(*) FROM items"), 1);
  EXPECT_EQ(AdminPassword(), "!");

  // Having nothing to do is a success. A second run of add_items would have failed on CREATE
  // TABLE, and the single row in schema_migrations shows that a new version replaces the old one
  // instead of being added to it.
  st = runner.Up();
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(Count("SELECT count(*) FROM items"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM schema_migrations"), 1);
}

TEST_F(RunnerTest, FailedScriptLeavesDirtyVersionAndNothingOfItself) {
  embed::FileSet files = WithBroken();
  auto set = MigrationSet::Read(files);
  ASSERT_TRUE(set.ok());
  Runner runner = MakeRunner(*set);
  ASSERT_TRUE(runner.Prepare().ok());

  Status st = runner.Up();
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.message(), HasSubstr("no such table: nowhere"));
  EXPECT_THAT(st.message(), HasSubstr("INSERT INTO nowhere VALUES (1);"));  // the script's text
  // The dirty mark names the failed script and survives, although the script's own table was
  // rolled back. The mark must therefore be kept outside what the rollback undoes.
  EXPECT_EQ(Version(runner), (VersionState{int64_t(kBroken), true}));
  EXPECT_FALSE(HasTable("broken"));
  EXPECT_TRUE(HasTable("items"));  // earlier migrations stay

  // A dirty version blocks Up with a message that names it, until Force sets a version with the
  // dirty flag off.
  st = runner.Up();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "Dirty database version 1800000000000. Fix and force version.");

  // The operator forces the version before it, so the script runs again.
  ASSERT_TRUE(runner.Force(int64_t(kItems)).ok());
  EXPECT_EQ(Version(runner), (VersionState{int64_t(kItems), false}));
}

TEST_F(RunnerTest, ForceOnlyRewritesTheVersion) {
  auto set = MigrationSet::Read(kFixture);
  ASSERT_TRUE(set.ok());
  Runner runner = MakeRunner(*set);
  ASSERT_TRUE(runner.Prepare().ok());

  // Force runs no script: the version says the seed was applied, yet the users table does not
  // exist.
  ASSERT_TRUE(runner.Force(int64_t(kAdminSeedVersion)).ok());
  EXPECT_EQ(Version(runner), (VersionState{int64_t(kAdminSeedVersion), false}));
  EXPECT_FALSE(HasTable("users"));

  // -1 stands for no version and empties the table. Anything lower is refused.
  ASSERT_TRUE(runner.Force(-1).ok());
  EXPECT_EQ(Version(runner), std::nullopt);
  EXPECT_EQ(Count("SELECT count(*) FROM schema_migrations"), 0);

  Status refused = runner.Force(-2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "version must be >= -1");

  // 0 is stored as an actual version, unlike -1. Up then finds no script numbered 0 and refuses,
  // instead of starting from the first script.
  ASSERT_TRUE(runner.Force(0).ok());
  EXPECT_EQ(Version(runner), (VersionState{0, false}));
  Status st = runner.Up();
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.message(), ::testing::StartsWith("no migration found for version 0: "));
}

TEST_F(RunnerTest, SeedTakesTheGivenHashAndNeverShowsIt) {
  auto set = MigrationSet::Read(WithBroken());
  ASSERT_TRUE(set.ok());
  // A real hash, so that the last check can prove that the stored value accepts this password.
  auto hash = auth::HashPassword("correct horse");
  ASSERT_TRUE(hash.ok());
  Runner runner = MakeRunner(*set, *hash);
  ASSERT_TRUE(runner.Prepare().ok());
  Status st = runner.Up();  // fails at the broken script, after the seed
  ASSERT_FALSE(st.ok());
  // Errors quote script text, as the test of the failed script shows, so this makes sure that no
  // bcrypt hash, recognised by its prefix, comes along with it.
  EXPECT_THAT(st.message(), Not(HasSubstr("$2a$")));
  EXPECT_TRUE(auth::CheckPassword(AdminPassword(), "correct horse"));
}

TEST_F(RunnerTest, SeedRefusesBeforeWritingWithoutAGoodHash) {
  auto set = MigrationSet::Read(kFixture);
  ASSERT_TRUE(set.ok());
  struct Case {
    const char* name;
    std::optional<std::string> hash;  // none: no hash source at all
  };
  // The third value begins like a bcrypt hash, so a check of the prefix alone would accept it. Its
  // quote would end the SQL literal around the placeholder and turn the rest into statements.
  const Case cases[] = {
      {"no source", std::nullopt},
      {"malformed", std::string("plain text")},
      {"quote in it", std::string("$2a$10$'); DROP TABLE users; --")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerOptions options;
    if (c.hash) options.admin_password_hash = [h = *c.hash]() -> Result<std::string> { return h; };
    // The cases share one database. This works because a refusal leaves neither a version nor a
    // users table, so the next case again starts from nothing.
    Runner runner(db_.get(), *set, options);
    ASSERT_TRUE(runner.Prepare().ok());
    EXPECT_FALSE(runner.Up().ok());
    EXPECT_EQ(Version(runner), std::nullopt);
    EXPECT_FALSE(HasTable("users"));
  }
  // Read accepts a seed script without the placeholder, and the refusal comes from Up. The
  // database was already prepared in the loop above.
  const embed::FileSet without_marker = {{"1660664445398_create_initial_structure.up.sql", "SELECT 1;"}};
  auto bad = MigrationSet::Read(without_marker);
  ASSERT_TRUE(bad.ok());
  Runner runner = MakeRunner(*bad);
  EXPECT_THAT(runner.Up().message(), HasSubstr("exactly once"));
}

TEST(AdminPassword, ReadFromTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool ok;
    const char* message;
  };
  // 72 bytes is the most that bcrypt takes into account, so 72 passes and 73 is refused rather
  // than cut short. An empty value counts as unset.
  const Case cases[] = {
      {"unset", std::nullopt, false, "QUELMAR_ADMIN_PASSWORD is not set"},
      {"empty", std::string(), false, "QUELMAR_ADMIN_PASSWORD is not set"},
      {"73 bytes", std::string(73, 'x'), false, "QUELMAR_ADMIN_PASSWORD is longer than 72 bytes"},
      {"72 bytes", std::string(72, 'x'), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets or removes the variable itself, so none depends on what the one before it
    // left.
    if (c.value) {
      setenv(kAdminPasswordVariable, c.value->c_str(), 1);
    } else {
      unsetenv(kAdminPasswordVariable);
    }
    auto hash = AdminPasswordHashFromEnvironment();
    ASSERT_EQ(hash.ok(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(IsSeedableHash(*hash));
      EXPECT_TRUE(auth::CheckPassword(*hash, *c.value));
    } else {
      EXPECT_THAT(hash.status().message(), ::testing::StartsWith(c.message));
    }
  }
  // The environment belongs to the whole process, so the last case's value must not reach tests
  // that run later.
  unsetenv(kAdminPasswordVariable);
}

TEST(PeekVersion, ReadsWithoutCreating) {
  testing::TempDir dir;
  std::string path = dir.File("absent.sqlite3");
  // Opening a SQLite file in the usual way can create it. A missing file has to read as no
  // version, without an error and without appearing on disk.
  auto v = PeekVersion(path);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace quelmar::migrate
