// The JSON body reader: typed members, nested objects and lists, the path
// an error names, and what a decoder answers in front of it.
#include "internal/httpkit/json_body.h"

#include <gtest/gtest.h>

#include "internal/httpkit/errors.h"

namespace quelmar::httpkit {
namespace {

// The element type for both list tests: Body reads Qty with Read, Sale reads it with Amount. A
// member absent from the JSON keeps the default given here, so {"qty":2} leaves ProductId at 0.
struct Line {
  int64_t ProductId = 0;
  double Qty = 0;
};
// The defaults are part of the tests, since the reader writes only members it finds. Name starts
// as a text no body sends, which lets a test tell "never written" from "read as empty".
struct Body {
  std::string Name = "unchanged";
  int64_t Count = 0;
  double Price = 0;
  bool Active = false;
  std::optional<double> Rate;
  std::vector<std::string> Days;
  std::map<std::string, std::vector<std::string>> Grants;
  int64_t WarehouseId = 0;
  std::vector<Line> Lines;
};

// Binds JSON member names to fields. Object hands its callback the same Body it was given, so the
// nested warehouse.id lands in the flat field WarehouseId, while errors still carry the full path.
void ReadBody(JsonReader& r, Body& out) {
  r.Read("name", out.Name).Read("count", out.Count).Read("price", out.Price).Read("active", out.Active);
  r.Read("rate", out.Rate).Read("days", out.Days).Read("grants", out.Grants);
  r.Object("warehouse", out, [](JsonReader& w, Body& b) { w.Read("id", b.WarehouseId); });
  // The callback runs on one Line per array element and names only the inner member. The reader
  // puts the list name and the zero-based position in front, as in lines.1.qty.
  r.List("lines", out.Lines, [](JsonReader& l, Line& line) { l.Read("product_id", line.ProductId).Read("qty", line.Qty); });
}

// Shared by the tests that call Decode on plain text. Decode gives the bare reading error, without
// the request line that calling the decoder on a Request puts around it.
const JsonBodyDecoder<Body> kDecoder("", ReadBody);

// The client's 400 holding `message`, and the answer a decoding gives ("" when it reads).
std::string Refused(const std::string& message) { return R"({"message":[")" + message + R"("],"status_code":400})"; }
// Gives the client's JSON for a failed result and an empty text for one that reads. An error that
// ErrorJson does not turn into an answer fails the test and prints its own message.
template <typename T>
std::string AnswerOf(const Result<T>& result) {
  std::string body;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not compile
  // in a function that returns a string.
  if (!result.ok()) EXPECT_TRUE(ErrorJson(result.status(), body)) << result.status().message();
  return body;
}

TEST(JsonBody, ReadsEveryKindOfMember) {
  // One body with a member of each kind, plus cases at the edges: a whole number written as 3.0, a
  // null for an optional, a second line without product_id, and an unknown member x that must be
  // ignored.
  auto body = kDecoder.Decode(
      R"({"name":"Tea","count":3.0,"price":2.5,"active":true,"rate":null,"days":["Fri"],)"
      R"("grants":{"product":["read"]},"warehouse":{"id":2},"lines":[{"product_id":7,"qty":-1.5},{"qty":2}],"x":1})");
  ASSERT_TRUE(body.ok()) << body.status().message();
  EXPECT_EQ(body->Name, "Tea");
  EXPECT_EQ(body->Count, 3);  // an integral number is an integer
  EXPECT_EQ(body->Price, 2.5);
  EXPECT_TRUE(body->Active);
  EXPECT_FALSE(body->Rate.has_value());  // null is absent
  EXPECT_EQ(body->Days, std::vector<std::string>{"Fri"});
  EXPECT_EQ(body->Grants.at("product"), std::vector<std::string>{"read"});
  EXPECT_EQ(body->WarehouseId, 2);
  ASSERT_EQ(body->Lines.size(), 2u);
  EXPECT_EQ(body->Lines[0].ProductId, 7);
  EXPECT_EQ(body->Lines[1].Qty, 2);

  // A body that is null as a whole reads like one without members: it succeeds and the defaults
  // stay.
  auto empty = kDecoder.Decode("null");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Name, "unchanged");
}

TEST(JsonBody, ErrorsNameTheMemberByItsPath) {
  // List positions in a path count from zero, so the 3 in ["Fri",3] is days.1, and a fault of the
  // whole body is named (root). For count, 18446744073709551615 is 2^64-1, which is an integer but
  // above the signed 64-bit maximum, so it is refused just like the fractional 1.5.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":5})", "cannot decode name: expected string, given number"},
      {R"({"count":1.5})", "cannot decode count: expected 64-bit integer, given number"},
      {R"({"count":18446744073709551615})", "cannot decode count: expected 64-bit integer, given number"},
      {R"({"count":1e300})", "cannot decode count: expected 64-bit integer, given number"},
      {R"({"active":"yes"})", "cannot decode active: expected boolean, given string"},
      {R"({"days":["Fri",3]})", "cannot decode days.1: expected string, given number"},
      {R"({"grants":{"product":"read"}})", "cannot decode grants.product: expected array of strings, given string"},
      {R"({"warehouse":[1]})", "cannot decode warehouse: expected object, given array"},
      {R"({"warehouse":{"id":"2"}})", "cannot decode warehouse.id: expected 64-bit integer, given string"},
      {R"({"lines":[{"qty":1},{"qty":"x"}]})", "cannot decode lines.1.qty: expected finite number, given string"},
      {R"({"lines":[3]})", "cannot decode lines.0: expected object, given number"},
      {R"([1,2])", "cannot decode (root): expected object, given array"},
      {R"({"name":)", "body is not JSON"},
  };
  for (const auto& [text, error] : cases) {
    auto body = kDecoder.Decode(text);
    ASSERT_FALSE(body.ok()) << text;
    EXPECT_EQ(body.status().message(), error) << text;
  }
}

TEST(JsonBody, DecoderAnswers) {
  // The schema asks only for name and says nothing of count. That gap lets a body pass the schema
  // and still fail in ReadBody.
  const JsonBodyDecoder<Body> with_schema(R"({"type":"object","required":["name"]})", ReadBody);
  Request request;
  request.method = "POST";
  request.url = "/things";
  std::string answer;

  request.body = R"({"count":1})";  // the schema first
  auto refused = with_schema(request);
  ASSERT_FALSE(refused.ok());
  ASSERT_TRUE(ErrorJson(refused.status(), answer));
  EXPECT_EQ(answer, R"x({"message":["name is required, (root)"],"status_code":400})x");

  // name satisfies the schema, so the text in count is first met by the reader. By default such a
  // failure is a server error whose message names the method and URL, unlike the 400 a schema
  // violation gives.
  request.body = R"({"name":"x","count":"one"})";  // then the decoding, a server error
  auto undecodable = with_schema(request);
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.status().error_class(), ErrorClass::kServer);
  EXPECT_EQ(undecodable.status().message(),
            "unable to decode request POST /things error: cannot decode count: expected 64-bit integer, given string");
}

// Amounts, prices, discounts and quantities: in the range, or the client's
// 400 naming the member by its path and the value.
TEST(JsonBody, AmountsStayInRange) {
  struct Sale {
    double Total = 0;
    std::optional<double> Discount;
    std::vector<Line> Lines;
  };
  // Amount takes a plain double and an optional one, and works inside a list too. The order of
  // these calls matters: total is read before discount, and the first failure is the one reported.
  const JsonBodyDecoder<Sale> decode("", [](JsonReader& r, Sale& out) {
    r.Amount("total", out.Total).Amount("discount", out.Discount);
    r.List("lines", out.Lines, [](JsonReader& l, Line& line) { l.Read("product_id", line.ProductId).Amount("qty", line.Qty); });
  });
  // Both bounds belong to the range: 1e12 and -1e12 themselves are accepted, in either notation.
  auto edge = decode.Decode(R"({"total":1e12,"discount":-1000000000000,"lines":[{"qty":0.001}]})");
  ASSERT_TRUE(edge.ok()) << edge.status().message();
  EXPECT_EQ(edge->Total, 1e12);
  EXPECT_EQ(edge->Discount, -1e12);
  // A null amount is absent and is not checked against the range.
  EXPECT_EQ(decode.Decode(R"({"discount":null})")->Discount, std::nullopt);

  // Doubles near 1e12 lie about 0.0001 apart, so 1000000000000.001 stays distinct from the bound
  // and is refused. The value is printed from the double, not copied from the body:
  // 18446744073709551615 comes back as 1.8446744073709552e+19. In the last row discount stands
  // first in the text, yet total is reported, since the reader asks for it first.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"total":1e308})", "total 1e+308 is out of range"},
      {R"({"total":-1e308})", "total -1e+308 is out of range"},
      {R"({"total":1000000000000.001})", "total 1.000000000000001e+12 is out of range"},
      {R"({"total":18446744073709551615})", "total 1.8446744073709552e+19 is out of range"},
      {R"({"discount":2e12})", "discount 2e+12 is out of range"},
      {R"({"lines":[{"qty":1},{"qty":1e308}]})", "lines.1.qty 1e+308 is out of range"},
      {R"({"discount":2e12,"total":1e308})", "total 1e+308 is out of range"},  // the first one read
  };
  Request request;
  for (const auto& [text, message] : refused) {
    request.body = text;
    EXPECT_EQ(AnswerOf(decode(request)), Refused(message)) << text;
  }
  // Not a number at all is a decoding failure, as for any number.
  EXPECT_EQ(decode.Decode(R"({"total":"1"})").status().message(),
            "cannot decode total: expected finite number, given string");
}

// An integer given as a number or as digits, and a body whose decoding
// failure is the client's to mend.
TEST(JsonBody, IntegersAsDigitsAndClientDecodingFailures) {
  struct Method {
    int64_t Priority = 0;
    std::optional<int64_t> Rank;
  };
  // kClientError turns a decoding failure into a 400 whose text starts with "failed to decode
  // request: ". Without it the same failure would be the server error seen in DecoderAnswers.
  const JsonBodyDecoder<Method> decode(
      R"({"type":"object"})",
      [](JsonReader& r, Method& out) { r.IntOrDigits("priority", out.Priority).IntOrDigits("rank", out.Rank); },
      Undecodable::kClientError);
  Request request;
  // Digits are read as decimal whatever zeros lead them, so "007" is 7. A missing member and a
  // null both leave the optional empty, and a missing priority keeps its 0.
  const struct {
    const char* body;
    int64_t priority;
    std::optional<int64_t> rank;
  } good[] = {
      {R"({"priority":7})", 7, std::nullopt},
      {R"({"priority":"007","rank":"12"})", 7, 12},
      {R"({"priority":3.0,"rank":null})", 3, std::nullopt},
      {"{}", 0, std::nullopt},
  };
  for (const auto& k : good) {
    request.body = k.body;
    auto read = decode(request);
    ASSERT_TRUE(read.ok()) << k.body << " " << read.status().message();
    EXPECT_EQ(read->Priority, k.priority) << k.body;
    EXPECT_EQ(read->Rank, k.rank) << k.body;
  }
  // A bad text and a bad number are worded differently. Digits too large for 64 bits are told
  // apart from text that is no decimal integer, such as "1e3", and both name the member without
  // the decoding prefix. The backslashes belong to the expected JSON, because Refused pastes its
  // message in unescaped.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"priority":"99999999999999999999"})",
       R"(invalid priority value: \"99999999999999999999\" does not fit a 64-bit integer)"},
      {R"({"rank":"1e3"})", R"(invalid rank value: \"1e3\" is not a decimal 64-bit integer)"},
      {R"({"priority":99999999999999999999})",
       "failed to decode request: cannot decode priority: expected 64-bit integer, given number"},
      {R"({"priority":2.5})", "failed to decode request: cannot decode priority: expected 64-bit integer, given number"},
      {R"({"priority":true})", "failed to decode request: cannot decode priority: expected 64-bit integer, given boolean"},
  };
  for (const auto& [body, message] : refused) {
    request.body = body;
    EXPECT_EQ(AnswerOf(decode(request)), Refused(message)) << body;
  }
}

// The refusals of a path id, each route's form, and which part answers first.
TEST(JsonBody, PathIdRules) {
  struct Update {
    int64_t ID = 0;
    std::string Name;
  };
  const JsonBodyDecoder<Update> body(R"({"type":"object"})", [](JsonReader& r, Update& u) { r.Read("name", u.Name); });
  // {raw} is the id as given and {quoted} the id in quotes with its own quotes escaped. For a"b
  // they give a"b and "a\"b", and the answer's JSON then escapes both once more. With a missing
  // text set, an empty id gets that text in place of not_valid.
  const PathIdRule kOrder{.not_valid = "failed to parse order {raw}: {quoted}", .missing = "order id is required"};
  // The order shows only when both parts are wrong. The last two rows send the id abc with the
  // body []: kBodyFirst answers with the schema's message, kIdFirst with the id's.
  const struct {
    const char* id;
    const char* body;
    PathIdRule rule;
    PathIdOrder order;
    const char* message;  // "" when it reads
  } cases[] = {
      {"12", R"({"name":"x"})", {}, PathIdOrder::kBodyFirst, ""},
      {"-12", R"({"name":"x"})", kInvalidIdInPath, PathIdOrder::kBodyFirst, ""},
      {"abc", R"({"name":"x"})", {}, PathIdOrder::kBodyFirst, "id abc is not valid"},
      {"", R"({"name":"x"})", {}, PathIdOrder::kBodyFirst, "id  is not valid"},
      {"1.5", R"({"name":"x"})", kInvalidIdInPath, PathIdOrder::kBodyFirst,
       R"(invalid id in path: \"1.5\" is not a decimal 64-bit integer)"},
      {"99999999999999999999", R"({"name":"x"})", kInvalidIdInPath, PathIdOrder::kBodyFirst,
       R"(invalid id in path: \"99999999999999999999\" is not a decimal 64-bit integer)"},
      {"a\"b", R"({"name":"x"})", kOrder, PathIdOrder::kIdFirst, R"(failed to parse order a\"b: \"a\\\"b\")"},
      {"", R"({"name":"x"})", kOrder, PathIdOrder::kIdFirst, "order id is required"},
      // Which part answers first.
      {"abc", "[]", {}, PathIdOrder::kBodyFirst, "Invalid type. Expected: object, given: array, (root)"},
      {"abc", "[]", kOrder, PathIdOrder::kIdFirst, R"(failed to parse order abc: \"abc\")"},
  };
  Request request;
  for (const auto& k : cases) {
    // Built anew for each row, since the rule and the order are fixed at construction. The member
    // pointer tells the decoder which field receives the id.
    const BodyWithPathId<Update> decode(body, &Update::ID, k.rule, k.order);
    request.path_params["id"] = k.id;
    request.body = k.body;
    auto read = decode(request);
    if (std::string(k.message).empty()) {
      ASSERT_TRUE(read.ok()) << k.id << " " << read.status().message();
      // The expected number comes from the same text, so the sign in "-12" has to survive.
      EXPECT_EQ(read->ID, std::stoll(k.id));
      EXPECT_EQ(read->Name, "x");
      continue;
    }
    EXPECT_EQ(AnswerOf(read), Refused(k.message)) << k.id;
  }
  // PathIdGiven looks only at whether an id is there. The default rule has no text for a missing
  // id and accepts the empty one; kOrder refuses it.
  request.path_params["id"] = "";
  EXPECT_TRUE(PathIdGiven(request, {}).ok());
  EXPECT_EQ(PathIdGiven(request, kOrder).client_messages(), std::vector<std::string>{"order id is required"});
}

TEST(JsonBody, BodyWithPathId) {
  struct Update {
    int64_t ID = 0;
    std::string Name;
  };
  // Left at the default rule and order, which the answers below pin down: "id abc is not valid",
  // and the body ahead of the id.
  const BodyWithPathId<Update> decode({R"({"type":"object"})", [](JsonReader& r, Update& u) { r.Read("name", u.Name); }},
                                      &Update::ID);
  Request request;
  request.body = R"({"name":"x"})";
  request.path_params["id"] = "12";
  auto ok = decode(request);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->ID, 12);
  EXPECT_EQ(ok->Name, "x");

  std::string answer;
  request.path_params["id"] = "abc";
  auto bad_id = decode(request);
  ASSERT_TRUE(ErrorJson(bad_id.status(), answer));
  EXPECT_EQ(answer, R"({"message":["id abc is not valid"],"status_code":400})");
  // The id is still abc from the step above, so both parts are wrong here and the answer shows
  // which one is looked at first.
  request.body = "[]";  // the body's answer comes before the id's
  auto bad_body = decode(request);
  ASSERT_TRUE(ErrorJson(bad_body.status(), answer));
  EXPECT_EQ(answer, R"x({"message":["Invalid type. Expected: object, given: array, (root)"],"status_code":400})x");
}

}  // namespace
}  // namespace quelmar::httpkit
