// `quelmar settings store` driven through standard input, as an operator
// would type it (one answer a line; an empty line keeps the value).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "tests/schema/migrations_fixture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace quelmar {
namespace {

// Runs `quelmar settings store` as a separate process and compares the settings row before and
// after it. SetUp builds a migrated database in a temporary folder, changes two columns the
// prompts do not ask for, and computes the digest that Store hands over in the environment. The
// input is one text: the password first, then up to eight answers in the order of the first eight
// columns of kRow. Exec and Query open the database for a single statement and close it again, so
// the test holds no connection while the program runs.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.File("config.yml")) << "all:\n  migration:\n    defaultDbNamePath: shop.sqlite3\n"
                                              "    defaultFolder: migrations\n  server:\n    port: 8090\n"
                                              "    host: localhost\n  log:\n    level: 1\n";
    ASSERT_TRUE(testing::MigrateUp(dir_.File("shop.sqlite3")).ok());
    // Neither column is among the prompts. Distinct values make it visible if a save overwrites
    // them.
    Exec("UPDATE settings SET vat_percentage = 17, bill_note = 'thanks' WHERE id = 1");
    digest_ = Md5("operator secret");
  }

  // Gives lower-case hex with two digits a byte. The padding matters: byte 0x0a must become "0a",
  // or the text would fall short of 32 characters.
  static std::string Md5(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
  }

  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(dir_.File("shop.sqlite3").c_str(), &db);
    // ASSERT_EQ returns from the enclosing function, which therefore has to be void; it ends Exec,
    // not the test that called it.
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }

  std::string Query(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(dir_.File("shop.sqlite3").c_str(), &db);
    std::string out;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* p, int n, char** values, char**) {
          auto* s = static_cast<std::string*>(p);
          // Columns are joined with "|", a row ends with a newline and NULL is spelled out, so
          // values 1 and NULL read as "1|NULL". An error yields whatever was collected until then,
          // often "".
          for (int i = 0; i < n; ++i) *s += std::string(i ? "|" : "") + (values[i] ? values[i] : "NULL");
          *s += "\n";
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }

  testing::ProcessResult Store(const std::string& input, bool with_digest = true) {
    std::map<std::string, std::string> env;
    // Leaving the variable out, rather than setting it empty, is what the first test needs.
    if (with_digest) env["QUELMAR_SETTINGS_PASSWORD_MD5"] = digest_;
    return testing::RunQuelmar(dir_.path().string(), {"settings", "store"}, env, input);
  }

  static constexpr char kRow[] =
      "SELECT business_name, address, tax_number, IFNULL(logo, ''), currency, shop_opening_balance, "
      "IFNULL(phone_1, ''), IFNULL(phone_2, ''), vat_percentage, bill_note, timezone FROM settings WHERE id = 1";

  // A NULL text reads as an empty one; a save writes it back as empty.
  testing::TempDir dir_;
  std::string digest_;
};

TEST_F(SettingsStore, WithoutTheDigestItStopsNamingTheVariable) {
  auto r = Store("operator secret\n", false);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("QUELMAR_SETTINGS_PASSWORD_MD5"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("connecting to database"), std::string::npos);
}

TEST_F(SettingsStore, AWrongPasswordStopsBeforeTheDatabaseIsOpened) {
  auto r = Store("guess\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("incorrect password"), std::string::npos) << r.err;
  // The password is checked before the connection message, so a wrong guess never gets that far.
  EXPECT_EQ(r.out.find("connecting to database"), std::string::npos) << r.out;
}

TEST_F(SettingsStore, EnterKeepsEveryValueAndTypingReplacesIt) {
  std::string before = Query(kRow);
  // The first newline ends the password; the eight after it are empty answers, one a prompt.
  auto kept = Store("operator secret\n\n\n\n\n\n\n\n\n");
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.out.find("connecting to database at path shop.sqlite3"), std::string::npos) << kept.out;
  EXPECT_EQ(Query(kRow), before);

  // The answers are name, address, tax number, logo, currency, balance and two phones. Four are
  // typed and the empty ones keep what is stored, so the address stays "Shop Address".
  auto typed = Store("operator secret\nCorner Shop\n\n\n\nPKR\n1500.5\n0300-1234567\n\n");
  ASSERT_EQ(typed.status, 0) << typed.err;
  EXPECT_NE(typed.out.find("{1 Corner Shop Shop Address 123456789  <nil> PKR 1500.5 0300-1234567  "
                           " 0    <nil>}"),
            std::string::npos)
      << typed.out;
  // The record printed above shows 0 for the percentage and no note, yet the row still holds 17
  // and "thanks": the save leaves columns alone that it did not ask for.
  EXPECT_EQ(Query(kRow), "Corner Shop|Shop Address|123456789||PKR|1500.5|0300-1234567||17|thanks|Asia/Karachi\n");
}

TEST_F(SettingsStore, ABadNumberWritesNothing) {
  std::string before = Query(kRow + std::string(", updated_at"));
  // The sixth answer is the opening balance, and the comma in 15,00 makes it unreadable as a
  // number.
  auto r = Store("operator secret\nNew Name\n\n\n\n\n15,00\n\n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed to parse shop opening balance: "), std::string::npos) << r.err;
  EXPECT_EQ(Query(kRow + std::string(", updated_at")), before);
}

TEST_F(SettingsStore, AMissingRowEndsWithTheFatalLine) {
  Exec("DELETE FROM settings");
  // The password is the whole input. The failure is about fetching and not about a prompt, so the
  // row is read before the first question.
  auto r = Store("operator secret\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed to fetch settings"), std::string::npos) << r.err;
}

TEST_F(SettingsStore, EndOfInputAtAPromptWritesNothing) {
  std::string before = Query(kRow + std::string(", updated_at"));
  // Input ends after the business name, so the address prompt meets the end of the stream.
  auto r = Store("operator secret\nNew Name\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("prompt failed ^D"), std::string::npos) << r.err;
  EXPECT_EQ(Query(kRow + std::string(", updated_at")), before);
}

}  // namespace
}  // namespace quelmar
