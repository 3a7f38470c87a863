// The list-query reader: each kind of key, its bad values and their exact
// answers, the order in which keys are read, and the schema in front.
#include "internal/httpkit/list_query.h"

#include <gtest/gtest.h>

#include "internal/httpkit/errors.h"

namespace quelmar::httpkit {
namespace {

// The optional members can tell "not sent" from a real value such as false; the plain ones just
// keep their initial value when the key is absent.
struct Query {
  int64_t ID = 0;
  std::string Name;
  std::string Search;
  std::optional<ZonedTime> From;
  std::optional<ZonedTime> Day;
  std::optional<bool> Active;
  std::vector<int64_t> Ids;
  std::string OrderBy;
  std::string Direction;
  std::string Column;
  Pagination Page;
};

// Builds the table most tests here share. The order of the calls is the order of reading, so it
// decides which refusal a query with several bad values gets. The last argument of Int, DateTime,
// Date and IntList is the name shown in the refusal, which is why a bad filter[id] is reported as
// "id". Both Direction entries write the same member: with only sort[direction] sent, the absent
// order_by_dir leaves that value alone.
ListQuery<Query> Table() {
  return ListQuery<Query>()
      .Paging(&Query::Page)
      .Int("filter[id]", &Query::ID, "id")
      .Text("filter[name]", &Query::Name)
      .Text("filter[search]", &Query::Search, Trim::kSpaces)
      .DateTime("filter[date_from]", &Query::From, "dateFrom")
      .Date("filter[day]", &Query::Day, "day")
      .Bool("filter[active]", &Query::Active)
      .IntList("filter[ids]", &Query::Ids, "ids")
      .Sort("sort[order_by]", &Query::OrderBy, {"id", "name"}, Unknown::kPass)
      .Direction("sort[direction]", &Query::Direction, Unknown::kPass)
      .Sort("order_by", &Query::Column, {"id", "name", "phone"}, Unknown::kRefuse)
      .Direction("order_by_dir", &Query::Direction, Unknown::kRefuse);
}

// Only the query string is set, still percent-encoded; decoding happens inside the table's call.
Result<Query> Read(const ListQuery<Query>& table, const std::string& query) {
  Request request;
  request.query = query;
  return table(request);
}

// The client's message of a refusal, or "" when the query reads.
std::string Refusal(const Result<Query>& read) {
  // An accepted query gives "", which equals none of the expected bodies, so a bad value that
  // slips through fails its case. The checks below are EXPECT rather than ASSERT because gtest's
  // ASSERT macros need a function returning void.
  if (read.ok()) return "";
  std::string body;
  EXPECT_TRUE(ErrorJson(read.status(), body)) << read.status().message();
  EXPECT_EQ(read.status().http_status(), 400);
  return body;
}

TEST(ListQuery, BadValuesAndTheirAnswers) {
  // The twenty nines are all digits but exceed the int64_t maximum of 9223372036854775807, so they
  // are refused like letters. DateTime does not take a bare date, and Date wants two-digit months
  // and days. One bad or empty item refuses a whole integer list, and the message repeats the list
  // as sent. Direction is case-sensitive: ASC is refused where asc is allowed.
  const std::pair<const char*, const char*> cases[] = {
      {"filter[id]=12abc", R"({"message":["id 12abc is not valid"],"status_code":400})"},
      {"filter[id]=99999999999999999999", R"({"message":["id 99999999999999999999 is not valid"],"status_code":400})"},
      {"filter[date_from]=2025-03-01", R"({"message":["dateFrom 2025-03-01 is not valid"],"status_code":400})"},
      {"filter[date_from]=yesterday", R"({"message":["dateFrom yesterday is not valid"],"status_code":400})"},
      {"filter[day]=2025-3-1", R"({"message":["day 2025-3-1 is not valid"],"status_code":400})"},
      {"filter[ids]=1,x,3", R"({"message":["ids 1,x,3 is not valid"],"status_code":400})"},
      {"filter[ids]=1,,3", R"({"message":["ids 1,,3 is not valid"],"status_code":400})"},
      {"order_by=code",
       R"({"message":["order_by 'code' is not valid, allowed values `id`, `name` or `phone`"],"status_code":400})"},
      {"order_by_dir=ASC",
       R"({"message":["order_by_dir 'ASC' is not valid, allowed values `asc` or `desc`"],"status_code":400})"},
      {"page[limit]=x", R"({"message":["limit x is not valid"],"status_code":400})"},
      // Paging is read first in this table, so its refusal wins.
      {"filter[id]=x&page[number]=y", R"({"message":["number y is not valid"],"status_code":400})"},
  };
  const ListQuery<Query> table = Table();
  for (const auto& [query, answer] : cases) EXPECT_EQ(Refusal(Read(table, query)), answer) << query;
}

TEST(ListQuery, GoodValues) {
  // The %2B carries the plus sign of the time offset. The blank before 5 in the id list is
  // accepted, unlike an empty item. Name and Search both arrive with blanks around them, and only
  // Search, declared with Trim::kSpaces, loses them.
  auto read = Read(Table(),
                   "filter[id]=-7&filter[name]=%20Tea%20&filter[search]=%20cup%20&filter[date_from]=2025-03-01T10:00:"
                   "00%2B05:00&filter[day]=2025-03-02&filter[active]=TRUE&filter[ids]=3,%205,8&sort[order_by]=whatever"
                   "&sort[direction]=up&order_by=phone&page[number]=2&page[limit]=10&filter[id]=9");
  ASSERT_TRUE(read.ok()) << read.status().message();
  EXPECT_EQ(read->ID, -7);  // the first value of a key counts
  EXPECT_EQ(read->Name, " Tea ");
  EXPECT_EQ(read->Search, "cup");
  ASSERT_TRUE(read->From);
  EXPECT_EQ(FormatRfc3339(*read->From), "2025-03-01T10:00:00+05:00");
  ASSERT_TRUE(read->Day);
  // A plain date becomes midnight UTC, while the date-time above keeps the offset it was sent
  // with.
  EXPECT_EQ(FormatRfc3339(*read->Day), "2025-03-02T00:00:00Z");
  EXPECT_EQ(read->Active, std::optional<bool>(true));
  EXPECT_EQ(read->Ids, (std::vector<int64_t>{3, 5, 8}));
  EXPECT_EQ(read->OrderBy, "whatever");  // passed: the repository falls back to its default order
  EXPECT_EQ(read->Direction, "up");
  EXPECT_EQ(read->Column, "phone");
  EXPECT_EQ(read->Page.PageNumber, 2);
  // Page 2 at 10 per page skips the 10 rows of page 1, so pages count from 1.
  EXPECT_EQ(read->Page.Offset, 10);
}

TEST(ListQuery, AbsentOrEmptyKeysLeaveTheirFields) {
  // Format and ID start with values other than empty and zero, so a reader that overwrote them for
  // an absent or empty key would be noticed.
  struct WithDefaults {
    std::string Format = "csv";
    std::optional<bool> Flag;
    int64_t ID = 4;
  };
  const auto table = ListQuery<WithDefaults>()
                         .Text("format", &WithDefaults::Format)
                         .Bool("flag", &WithDefaults::Flag)
                         .Int("id", &WithDefaults::ID, "id");
  // The last query shows that Bool ignores a word it cannot read and leaves the member unset;
  // Flag, tested further down, refuses it instead.
  for (const char* query : {"", "format=&flag=&id=", "flag=maybe"}) {
    Request request;
    request.query = query;
    auto read = table(request);
    ASSERT_TRUE(read.ok()) << query;
    EXPECT_EQ(read->Format, "csv") << query;
    EXPECT_FALSE(read->Flag.has_value()) << query;
    EXPECT_EQ(read->ID, 4) << query;
  }
}

// The forms a list uses for a flag it refuses, an integer it may leave
// unset, and members typed by the query's decoding.
struct Filters {
  std::optional<bool> Active;
  std::optional<int64_t> Priority;
  int64_t OrderID = 0;
  std::optional<ZonedTime> Date;
};
// This text appears inside the refusals of the decoded members, so changing its format changes the
// messages expected below.
std::string Describe(const Filters& f) { return "Filters{OrderID:" + std::to_string(f.OrderID) + "}"; }

TEST(ListQuery, FlagsOptionalIntegersAndDecodedMembers) {
  // The decoded members are declared first, so with both order_id=abc and active=yes in the query
  // the decoding error is the one reported.
  const auto table = ListQuery<Filters>()
                         .DecodedInt("filter[order_id]", &Filters::OrderID)
                         .DecodedDateTime("filter[date]", &Filters::Date)
                         .Flag("filter[active]", &Filters::Active, "active")
                         .OptionalInt("filter[priority]", &Filters::Priority, "priority");
  auto read = [&](const char* query) {
    Request request;
    request.query = query;
    return table(request);
  };
  // A decoding refusal quotes the whole query as a JSON object with sorted keys: filter[active] is
  // printed first although it was sent second. It shows OrderID:0 because the bad value was never
  // stored. In the TRUE row the flag is accepted, so the refusal comes from priority.
  const std::pair<const char*, const char*> refused[] = {
      {"filter[active]=yes", "active yes is not valid"},
      {"filter[active]=%20true", "active  true is not valid"},  // no blanks around a flag
      {"filter[active]=TRUE&filter[priority]=x", "priority x is not valid"},
      {"filter[priority]=99999999999999999999", "priority 99999999999999999999 is not valid"},
      {"filter[priority]=1.5", "priority 1.5 is not valid"},
      {"filter[order_id]=abc&filter[active]=yes",
       R"(fail to unmarshal req {\"filter[active]\":\"yes\",\"filter[order_id]\":\"abc\"} to struct )"
       R"(Filters{OrderID:0} err filter[order_id]: abc is not an integer)"},
      {"filter[date]=2025-03-01",
       R"(fail to unmarshal req {\"filter[date]\":\"2025-03-01\"} to struct Filters{OrderID:0} )"
       R"(err filter[date]: 2025-03-01 is not an RFC 3339 date-time)"},
  };
  for (const auto& [query, message] : refused) {
    Request request;
    request.query = query;
    auto result = table(request);
    ASSERT_FALSE(result.ok()) << query;
    std::string body;
    ASSERT_TRUE(ErrorJson(result.status(), body));
    // The message is pasted into the body as it stands, so the rows above must already carry their
    // inner quotes escaped.
    EXPECT_EQ(body, std::string(R"({"message":[")") + message + R"("],"status_code":400})") << query;
  }
  // The expected members are optionals so that an unset value differs from false and 0:
  // filter[priority]=0 must give a set zero, while an empty filter[priority]= must give nothing.
  const struct {
    const char* query;
    std::optional<bool> active;
    std::optional<int64_t> priority;
  } good[] = {
      {"", std::nullopt, std::nullopt},
      {"filter[active]=&filter[priority]=", std::nullopt, std::nullopt},
      {"filter[active]=f&filter[priority]=0", false, 0},
      {"filter[active]=1&filter[priority]=-3", true, -3},
      {"filter[active]=True", true, std::nullopt},
  };
  for (const auto& k : good) {
    auto result = read(k.query);
    ASSERT_TRUE(result.ok()) << k.query;
    EXPECT_EQ(result->Active, k.active) << k.query;
    EXPECT_EQ(result->Priority, k.priority) << k.query;
  }
  // After decoding, the integer is "+12"; a leading plus is accepted.
  auto typed = read("filter[order_id]=%2B12&filter[date]=2025-03-01T10:00:00Z");
  ASSERT_TRUE(typed.ok());
  EXPECT_EQ(typed->OrderID, 12);
  EXPECT_EQ(FormatRfc3339(*typed->Date), "2025-03-01T10:00:00Z");
}

// The forms that name the key and quote the value, and the list of texts.
TEST(ListQuery, QuotedFormsAndTextLists) {
  struct Ledger {
    int64_t ID = 0;
    std::optional<ZonedTime> From;
    std::vector<std::string> Types;
    std::string OrderBy;
  };
  // These forms take no separate display name, so their refusals show the full key.
  // Unknown::kRefuseAsList prints the allowed values in brackets, separated by spaces, where
  // Unknown::kRefuse joins them with commas and "or".
  const auto table = ListQuery<Ledger>()
                         .QuotedInt("filter[id]", &Ledger::ID)
                         .TextList("filter[transaction_type]", &Ledger::Types)
                         .QuotedDate("filter[date_from]", &Ledger::From)
                         .Sort("sort[order_by]", &Ledger::OrderBy, {"id", "date", "amount"}, Unknown::kRefuseAsList);
  auto read = [&](const char* query) {
    Request request;
    request.query = query;
    return table(request);
  };
  // 2025-3-5 fails on its shape, while 2025-02-30 has the right shape but names a day that does
  // not exist; both get the same answer.
  const std::pair<const char*, const char*> refused[] = {
      {"filter[id]=abc", R"({"message":["filter[id] 'abc' is not valid"],"status_code":400})"},
      {"filter[id]=1.5", R"({"message":["filter[id] '1.5' is not valid"],"status_code":400})"},
      {"filter[date_from]=2025-3-5",
       R"({"message":["filter[date_from] '2025-3-5' is not valid, expected YYYY-MM-DD"],"status_code":400})"},
      {"filter[date_from]=2025-02-30",
       R"({"message":["filter[date_from] '2025-02-30' is not valid, expected YYYY-MM-DD"],"status_code":400})"},
      {"sort[order_by]=supplier_id",
       R"({"message":["sort[order_by] 'supplier_id' is not valid, allowed values [id date amount]"],"status_code":400})"},
  };
  for (const auto& [query, answer] : refused) {
    auto r = read(query);
    ASSERT_FALSE(r.ok()) << query;
    std::string body;
    ASSERT_TRUE(ErrorJson(r.status(), body));
    EXPECT_EQ(body, answer) << query;
  }
  // The text list decodes to "payment, ,return,,". Blank and empty items are dropped, leaving two,
  // whereas an integer list is refused for an empty item.
  auto good = read("filter[id]=%2B7&filter[transaction_type]=payment,%20,return,,&filter[date_from]=2025-03-05"
                   "&sort[order_by]=date");
  ASSERT_TRUE(good.ok()) << good.status().message();
  EXPECT_EQ(good->ID, 7);
  EXPECT_EQ(good->Types, (std::vector<std::string>{"payment", "return"}));
  ASSERT_TRUE(good->From);
  EXPECT_EQ(FormatRfc3339(*good->From), "2025-03-05T00:00:00Z");
  EXPECT_EQ(good->OrderBy, "date");
  // A list of nothing but blanks is accepted and comes out empty.
  EXPECT_TRUE(read("filter[transaction_type]=,%20,")->Types.empty());
}

TEST(ListQuery, TheSchemaComesFirst) {
  // The schema types filter[id] as a string, so "x" satisfies it and only the Int entry can refuse
  // that value.
  const auto table = ListQuery<Query>(R"({"type": "object", "additionalProperties": false,
                                         "properties": {"filter[id]": {"type": "string"}}})")
                         .Int("filter[id]", &Query::ID, "id");
  // Both parts of this query are bad, and the answer names foo, which proves the schema ran before
  // the id was read. The expected text needs the R"x( delimiter because it contains a parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(Refusal(Read(table, "filter[id]=x&foo=1")),
            R"x({"message":["Additional property foo is not allowed, (root)"],"status_code":400})x");
  EXPECT_EQ(Refusal(Read(table, "filter[id]=x")), R"({"message":["id x is not valid"],"status_code":400})");
  EXPECT_TRUE(Read(table, "filter[id]=3").ok());
}

}  // namespace
}  // namespace quelmar::httpkit
