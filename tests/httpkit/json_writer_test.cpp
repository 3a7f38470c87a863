/*
 * Checks the exact JSON text a JsonWriter builds and the status it keeps beside that text. The
 * scalar tests drive the writer through its chained calls and compare str(), while the record
 * tests go through ToJsonText, which reaches the ToJson methods of Line and Order and so covers
 * nested records, optionals and containers. Text and status are separate results: a value JSON
 * cannot hold still yields text, so status() has to be looked at as well.
 */
#include "internal/httpkit/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace quelmar::httpkit {
namespace {

TEST(JsonWriter, Numbers) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows pin both sides of the switch to exponent form: 1e20 is written out in full and 1e21
  // is not, 1e-6 is and 1e-7 is not. Negative zero keeps its sign.
  const Case cases[] = {
      {12.0, "12"},
      {0.1, "0.1"},
      {1500.5, "1500.5"},
      {-3.25, "-3.25"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    w.Double(c.value);
    EXPECT_EQ(w.str(), c.text) << c.text;
    EXPECT_TRUE(w.status().ok());
  }

  JsonWriter ints;
  ints.BeginArray().Int(0).Int(-42).Int(std::numeric_limits<int64_t>::min());
  ints.Uint(std::numeric_limits<uint64_t>::max()).Value(7).Value(int16_t{-3}).EndArray();
  EXPECT_EQ(ints.str(), "[0,-42,-9223372036854775808,18446744073709551615,7,-3]");
}

TEST(JsonWriter, NotANumberSpoilsTheText) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    JsonWriter w;
    // The bad number becomes null, so the array stays well formed and only status() tells that a
    // value was lost.
    w.BeginArray().Double(bad).EndArray();
    EXPECT_FALSE(w.status().ok());
    EXPECT_EQ(w.str(), "[null]");
  }
}

TEST(JsonWriter, Strings) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nfeed\rtab\t", R"("line\nfeed\rtab\t")"},
      {std::string("\x00\x01\x08\x0c\x1f\x7f", 6), R"("\u0000\u0001\u0008\u000c\u001f)" "\x7f\""},
      {"separators \u2028 \u2029", R"("separators \u2028 \u2029")"},
      {"K\u00e9vin \u20ac \U0001F600", "\"K\u00e9vin \u20ac \U0001F600\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                  // a real U+FFFD stays
      {"bad \xff end", R"("bad \ufffd end")"},
      {"cut \xe2\x82", R"("cut \ufffd\ufffd")"},             // sequence cut short
      {"over \xc0\xaf", R"("over \ufffd\ufffd")"},           // overlong form
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
      {"high \xf4\x90\x80\x80", R"("high \ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    JsonWriter w;
    w.String(c.in);
    EXPECT_EQ(w.str(), c.out) << c.in;
  }
}

struct Line {
  std::string name;
  double qty = 0;
  // Output follows the order of these calls, not of the fields, so qty comes before name.
  void ToJson(JsonWriter& w) const { w.BeginObject().Member("qty", qty).Member("name", name).EndObject(); }
};

struct Order {
  int64_t id = 0;
  std::optional<std::string> note;
  std::vector<Line> items;
  std::vector<Line> payments;
  std::map<std::string, int> counts;
  bool paid = false;
  void ToJson(JsonWriter& w) const {
    w.BeginObject();
    w.Member("id", id).Member("note", note).Member("items", items);
    // An empty payments is written as null, whereas an empty items above stays [].
    w.Member("payments", NullWhenEmpty(payments)).Member("counts", counts).Member("paid", paid);
    w.EndObject();
  }
};

TEST(JsonWriter, RecordsKeepDeclaredOrderAndMapsSortTheirKeys) {
  Order order{7, std::nullopt, {{"b<", 2}, {"a", 0.5}}, {}, {{"z", 1}, {"a", 2}, {"M", 3}}, true};
  EXPECT_EQ(ToJsonText(order),
            R"({"id":7,"note":null,"items":[{"qty":2,"name":"b\u003c"},{"qty":0.5,"name":"a"}],)"
            R"("payments":null,"counts":{"M":3,"a":2,"z":1},"paid":true})");

  order.note = "n";
  order.items.clear();
  order.payments = {{"cash", 10}};
  order.counts.clear();
  EXPECT_EQ(ToJsonText(order),
            R"({"id":7,"note":"n","items":[],"payments":[{"qty":10,"name":"cash"}],"counts":{},"paid":true})");

  // An unordered_map has no stable order, so the expected text holds only because the writer sorts
  // the keys.
  std::unordered_map<std::string, std::vector<std::string>> perms{{"user", {"read"}}, {"order", {"create", "read"}}};
  EXPECT_EQ(ToJsonText(perms), R"({"order":["create","read"],"user":["read"]})");
}

TEST(JsonWriter, ParsedValues) {
  auto ordered = nlohmann::ordered_json::parse(R"({"z":1,"a":[true,null,1.0,-0.0,1e21,"<"],"m":{"y":2,"b":3}})");
  EXPECT_EQ(ToJsonText(ordered), R"({"z":1,"a":[true,null,1,-0,1e+21,"\u003c"],"m":{"y":2,"b":3}})");
  auto sorted = nlohmann::json::parse(R"({"z":1,"a":2,"m":{"y":2,"b":3}})");
  EXPECT_EQ(ToJsonText(sorted), R"({"a":2,"m":{"b":3,"y":2},"z":1})");

  JsonWriter w;
  // Raw text goes in unchanged, and the writer still puts the comma before "n".
  w.BeginObject().Key("payload").Raw(R"({"order_id":3})").Member("n", 1).EndObject();
  EXPECT_EQ(w.str(), R"({"payload":{"order_id":3},"n":1})");
}

}  // namespace
}  // namespace quelmar::httpkit
