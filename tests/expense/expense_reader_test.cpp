// The list query as the dashboard calls it, with bounds in the client's own
// offset: the midnight rule is applied in that offset, the bounds are then
// compared with the dates stored in UTC, and an end moved to the day's end
// keeps the day's last fraction of a second.
#include <gtest/gtest.h>

#include <string>

#include "internal/expense/repository.h"
#include "tests/schema/migrations_fixture.h"
#include "tests/support/temp_dir.h"

namespace quelmar::expense {
namespace {

ZonedTime At(const char* rfc3339) { return ParseRfc3339(rfc3339).value(); }

class ExpenseReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::MigrateUp(path_).ok());
    db_ = db::Database::Open(path_).value();
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->get()
                    .ExecScript(R"sql(
INSERT INTO expenses (id, user_id, category_id, amount, type, note, date) VALUES
 (1, 1, 1, 1, 'Rent', '', '2024-03-04 18:59:59+00:00'),
 (2, 1, 1, 2, 'Rent', '', '2024-03-04 19:00:00+00:00'),
 (3, 1, 1, 4, 'Rent', '', '2024-03-05 18:59:59.5+00:00'),
 (4, 1, 1, 8, 'Rent', '', '2024-03-05 19:00:00+00:00'),
 (5, 2, 1, 16, 'Rent', '', '2024-03-05 23:59:59.5+00:00'),
 (6, 1, 1, 32, 'Rent', '', '2024-03-06 00:00:00+00:00');
)sql")
                    .ok());
  }
  // "ids total=n sum=x" of FindBy with one row at most, as the dashboard reads it.
  std::string Find(const ExpenseFilter& filter) {
    auto page = ExpenseReaderRepository(*db_).FindBy(filter, 1, 0);
    if (!page.ok()) return page.status().message();
    std::string out;
    for (const auto& e : page->Expenses) out += std::to_string(e.ID) + " ";
    return out + "total=" + std::to_string(page->Total) + " sum=" + std::to_string(int(page->TotalAmount));
  }

  testing::TempDir dir_;
  const std::string path_ = dir_.File("shop.sqlite3");
  std::unique_ptr<db::Database> db_;
};

TEST_F(ExpenseReaderTest, BoundsKeepTheirOwnMidnight) {
  struct Case {
    const char* from;  // "" for none
    const char* to;
    int64_t user;
    const char* found;
  } cases[] = {
      // The 5th in +05:00: 19:00 UTC on the 4th up to before 19:00 UTC on the 5th.
      {"2024-03-05T00:00:00+05:00", "2024-03-05T00:00:00+05:00", 0, "3 total=2 sum=6"},
      // An end alone stays at its midnight (19:00 UTC on the 4th), included.
      {"", "2024-03-05T00:00:00+05:00", 0, "2 total=2 sum=3"},
      {"2024-03-05T00:00:00+05:00", "", 0, "6 total=5 sum=62"},
      // The 5th in UTC keeps its last half second; the 6th's midnight is out.
      {"2024-03-05T00:00:00Z", "2024-03-05T00:00:00Z", 0, "5 total=3 sum=28"},
      {"2024-03-05T00:00:00Z", "2024-03-05T00:00:00Z", 2, "5 total=1 sum=16"},
      // An end that is not midnight is used as written.
      {"2024-03-04T19:00:00Z", "2024-03-05T19:00:00Z", 0, "4 total=3 sum=14"},
      {"2024-03-05T00:00:00-03:00", "2024-03-05T00:00:00-03:00", 0, "6 total=4 sum=60"},
  };
  for (const auto& k : cases) {
    ExpenseFilter f;
    if (*k.from) f.DateFrom = At(k.from);
    if (*k.to) f.DateTo = At(k.to);
    f.UserId = k.user;
    EXPECT_EQ(Find(f), k.found) << k.from << " .. " << k.to << " user " << k.user;
  }
}

// A search looks into the amount's text: a number's for a search that may
// be in one, and an amount stored as text (older rows) for any search.
TEST_F(ExpenseReaderTest, SearchFindsAmountsAsText) {
  {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->get()
                    .ExecScript("INSERT INTO expenses (id, user_id, amount, type, note, date) VALUES"
                                " (7, 1, 1250.5, 'x', '', '2024-03-07 10:00:00+00:00'),"
                                " (8, 1, 'paid in tea', 'x', '', '2024-03-07 10:00:00+00:00'),"
                                " (9, 1, 1e300, 'x', '', '2024-03-07 10:00:00+00:00')")
                    .ok());
  }
  struct Case {
    const char* search;
    const char* ids;
  } cases[] = {
      {"50.5", "7 "},   {"1250", "7 "},  {"2_0", "7 "},   {"tea", "8 "},    {"in t%a", "8 "},
      {"e+300", "9 "},  {"8", "4 8 "},   {"paid", "8 "},  {"1%5", "7 "},    {"32", "6 "},
      {"rent", "1 2 3 4 5 6 "},
  };
  for (const auto& k : cases) {
    ExpenseFilter f;
    f.Search = k.search;
    f.OrderBy = "id";
    auto page = ExpenseReaderRepository(*db_).FindBy(f, 0, 0);
    ASSERT_TRUE(page.ok()) << page.status().message();
    std::string ids;
    for (const auto& e : page->Expenses) ids += std::to_string(e.ID) + " ";
    EXPECT_EQ(ids, k.ids) << k.search;
  }
}

}  // namespace
}  // namespace quelmar::expense
