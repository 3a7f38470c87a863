// Reading client JSON at a bounded cost: nesting and memory.
#include "internal/httpkit/json_input.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quelmar::httpkit {
namespace {

// Joins count copies with commas between the brackets: Repeat("{}", 3) is [{},{},{}], and a count
// of 0 gives just the brackets.
std::string Repeat(const std::string& item, size_t count, const std::string& open = "[",
                   const std::string& close = "]") {
  std::string text = open;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += item;
  }
  return text + close;
}

// Arrays inside one another and nothing else: Nested(2) is [[]], so depth is exactly the number of
// levels.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// kNotJson differs in kind from the two refusals: there the parser returns an ok result holding a
// discarded value, while too deep and too costly are error statuses.
enum class Outcome { kParsed, kNotJson, kTooDeep, kTooCostly };

// Runs both parsers on the same text and requires them to agree before it sorts the result into
// one outcome.
Outcome Read(const std::string& text) {
  auto parsed = ParseJsonInput(text);
  auto ordered = ParseOrderedJsonInput(text);
  EXPECT_EQ(parsed.ok(), ordered.ok());
  if (!parsed.ok()) {
    EXPECT_EQ(parsed.status().http_status(), 400);
    const auto& messages = parsed.status().client_messages();
    EXPECT_TRUE(parsed.status().client_message_is_list());
    if (messages.size() == 1 && messages[0] == kJsonTooDeepMessage) return Outcome::kTooDeep;
    if (messages.size() == 1 && messages[0] == kJsonTooCostlyMessage) return Outcome::kTooCostly;
    ADD_FAILURE() << parsed.status().message();
    return Outcome::kNotJson;
  }
  EXPECT_EQ(parsed->is_discarded(), ordered->is_discarded());
  // This must come before the comparison below, because nlohmann's parse() throws on text that is
  // not JSON.
  if (parsed->is_discarded()) return Outcome::kNotJson;
  // The same document parse() gives.
  EXPECT_EQ(*parsed, nlohmann::json::parse(text));
  EXPECT_EQ(*ordered, nlohmann::ordered_json::parse(text));
  return Outcome::kParsed;
}

TEST(JsonInput, RefusesDeepNestingAndCostlyShapes) {
  struct Case {
    std::string name;
    std::string text;
    Outcome outcome;
  };
  // Shape alone does not decide the cost: 10000 empty objects (30,001 bytes) parse, 400000 of them
  // (1,200,001 bytes) are refused. Numbers and long texts of that count or size still pass.
  const Case cases[] = {
      {"object", R"({"a":[1,2,{"b":null}],"c":"x"})", Outcome::kParsed},
      {"not json", R"({"a":)", Outcome::kNotJson},
      {"trailing text", R"({} x)", Outcome::kNotJson},
      {"512 levels", Nested(512), Outcome::kParsed},
      {"513 levels", Nested(513), Outcome::kTooDeep},
      {"50,000 levels, a member after", R"({"username":)" + Nested(50000) + R"(,"password":"x"})",
       Outcome::kTooDeep},
      {"unclosed", std::string(100000, '{'), Outcome::kTooDeep},
      {"brackets in strings do not count", "[\"" + std::string(1000, '[') + "\"]", Outcome::kParsed},
      {"escaped quotes in strings", "[\"\\\"" + std::string(1000, '[') + "\"]", Outcome::kParsed},
      {"small bodies of any shape", Repeat("{}", 10000), Outcome::kParsed},
      {"empty objects", Repeat("{}", 400000), Outcome::kTooCostly},
      {"empty arrays", Repeat("[]", 400000), Outcome::kTooCostly},
      {"tiny members", Repeat(R"({"":[]})", 200000), Outcome::kTooCostly},
      {"item lists", R"({"items":)" + Repeat(R"({"product_id":12,"qty":3})", 40000) + "}", Outcome::kParsed},
      {"long texts", Repeat("\"" + std::string(200, 't') + "\"", 20000), Outcome::kParsed},
      {"numbers", Repeat("12345", 400000), Outcome::kParsed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.text), c.outcome) << c.name;
  }
}

// What a parse holds stays within twelve times the text and the allowance,
// for the costliest shapes still accepted (the estimate counts no less than
// glibc really takes); a list of items is read up to the 4 MiB body cap.
TEST(JsonInput, APayloadTakesAtMostTwelveTimesItsSize) {
  for (const std::string& text :
       {Repeat("{}", 15000), Repeat("[]", 30000), Repeat(R"({"":[]})", 7000),
        Repeat(R"({"product_id":12,"qty":3})", 160000), Repeat("0", 80000), Repeat("\"\"", 20000)}) {
    SCOPED_TRACE(text.substr(0, 30) + " " + std::to_string(text.size()));
    // Large blocks may be mapped outside the heap, so the in-use heap bytes and the mapped bytes
    // are added. The second reading is taken while parsed is alive, and the difference is what it
    // holds.
    size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    auto parsed = ParseJsonInput(text);
    size_t held = mallinfo2().uordblks + mallinfo2().hblkhd - before;
    ASSERT_TRUE(parsed.ok());
    // For 15000 empty objects the text is 45,001 bytes, which allows 540,012 bytes plus the fixed
    // 1 MiB, 1,588,588 in all.
    EXPECT_LE(held, 12 * text.size() + (size_t(1) << 20));
  }
}

}  // namespace
}  // namespace quelmar::httpkit
