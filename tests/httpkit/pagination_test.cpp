/*
 * Runs query strings through NewPagination and checks the page number, limit and offset that come
 * out. Numbers out of range are replaced by usable ones, while text that is not an integer gives a
 * client error. The two tables keep these outcomes apart, and the first also checks that the
 * overload taking parsed query values agrees with the one taking a request.
 */
#include "internal/httpkit/pagination.h"

#include <gtest/gtest.h>

#include <limits>

namespace quelmar::httpkit {
namespace {

TEST(NewPagination, Table) {
  struct Case {
    const char* query;
    int64_t page, limit, offset;
  };
  // A limit outside 1 to 1000 becomes 1000 and a page below 1 becomes 1. The offset is (page - 1)
  // * limit, so page 3 with limit 10 gives 20. For the largest page that product does not fit in
  // int64_t, and the offset stays at the maximum instead of wrapping.
  const Case cases[] = {
      {"", 1, 1000, 0},
      {"page[limit]=0", 1, 1000, 0},
      {"page[limit]=5000", 1, 1000, 0},
      {"page[limit]=-1", 1, 1000, 0},
      {"page[limit]=1000", 1, 1000, 0},
      {"page[limit]=1", 1, 1, 0},
      {"page[number]=-3", 1, 1000, 0},
      {"page[number]=0&page[limit]=10", 1, 10, 0},
      {"page[number]=3&page[limit]=10", 3, 10, 20},
      {"page%5Bnumber%5D=2&page%5Blimit%5D=25", 2, 25, 25},
      {"page[number]=%2B2&page[limit]=", 2, 1000, 1000},
      {"page[number]=2&page[number]=abc&page[limit]=7", 2, 7, 7},  // the first value counts
      {"page[number]=9223372036854775807&page[limit]=10", 9223372036854775807, 10,
       std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) {
    Request request;
    request.query = c.query;
    auto page = NewPagination(request);
    ASSERT_TRUE(page.ok()) << c.query << ": " << page.status().message();
    EXPECT_EQ(page->PageNumber, c.page) << c.query;
    EXPECT_EQ(page->Limit, c.limit) << c.query;
    EXPECT_EQ(page->Offset, c.offset) << c.query;

    auto from_map = NewPagination(request.QueryValues());
    ASSERT_TRUE(from_map.ok()) << c.query;
    EXPECT_EQ(from_map->Offset, c.offset) << c.query;
  }
}

TEST(NewPagination, RefusesValuesThatAreNotIntegers) {
  struct Case {
    const char* query;
    const char* message;
  };
  // %2B decodes to a plus sign and %20 to a blank: one leading plus is accepted in the table
  // above, but +-1 and a leading blank are refused. Twenty nines overflow int64_t, which is an
  // error here and not a clamp.
  const Case cases[] = {
      {"page[limit]=abc", "limit abc is not valid"},
      {"page[limit]=1.5&page[number]=x", "limit 1.5 is not valid"},  // the limit is checked first
      {"page[number]=2x", "number 2x is not valid"},
      {"page[number]=%201", "number  1 is not valid"},
      {"page[limit]=99999999999999999999", "limit 99999999999999999999 is not valid"},
      {"page[limit]=%2B-1", "limit +-1 is not valid"},
  };
  for (const auto& c : cases) {
    Request request;
    request.query = c.query;
    auto page = NewPagination(request);
    ASSERT_FALSE(page.ok()) << c.query;
    const Status& error = page.status();
    EXPECT_EQ(error.error_class(), ErrorClass::kClient);
    EXPECT_EQ(error.http_status(), 400);
    // The single message is still sent as a list, which is why the combined text has it in square
    // brackets.
    EXPECT_TRUE(error.client_message_is_list());
    EXPECT_EQ(error.client_messages(), std::vector<std::string>{c.message}) << c.query;
    EXPECT_EQ(error.message(), std::string("[") + c.message + "] status code: 400");
  }
}

}  // namespace
}  // namespace quelmar::httpkit
