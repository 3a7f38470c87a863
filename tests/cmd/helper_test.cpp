/*
 * Opens a database through the command helper and checks both outcomes: a usable connection with
 * one line on standard output, or a process that ends with a message.
 */
#include "cmd/helper/helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace quelmar::cmd {
namespace {

TEST(GetDatabaseConnection, OpensAndAnswers) {
  testing::TempDir dir;
  std::string path = dir.File("shop.sqlite3");
  ::testing::internal::CaptureStdout();
  auto database = GetDatabaseConnection(path, "migrations", "8080", "localhost", 1, "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "connecting to database at path " + path + "\n");
  ASSERT_NE(database, nullptr);
  auto conn = database->Acquire();
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(*(*conn)->QueryInt("SELECT 1"), 1);
}

TEST(GetDatabaseConnection, MissingFolderStopsTheProcess) {
  // The call runs in a child process, because it exits instead of returning; status 2 and the text
  // on standard error are what is compared.
  EXPECT_EXIT(
      {
        auto database = GetDatabaseConnection("/nonexistent-folder/shop.sqlite3", "migrations", "8080", "localhost",
                                              4, "");
      },
      ::testing::ExitedWithCode(2),
      R"(failed to connect database\.\.\. Status\{code:14, message:"unable to open database file"\})");
}

}  // namespace
}  // namespace quelmar::cmd
