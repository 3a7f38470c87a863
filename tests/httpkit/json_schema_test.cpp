/*
 * Checks JSON Schema validation by the exact texts a client receives. A case's schema members are
 * joined to a draft declaration, a validator is built from them, and Messages turns the returned
 * status into a list that is compared whole, so wording, order and count all matter. Further tests
 * cover the order of the validation steps, the log line for an unusable schema, query strings, and
 * inputs long or deep enough to strain the stack. The last ones call the regular expression,
 * date-time, email and number helpers directly.
 */
#include "internal/httpkit/json_schema.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/httpkit/json_schema_format.h"
#include "internal/httpkit/json_schema_regex.h"

namespace quelmar::httpkit {
namespace {

// A bare JSON member without braces. Whoever uses it adds the opening brace, a comma and the
// remaining members.
const std::string kDraft6 = R"("$schema": "http://json-schema.org/draft-06/schema#")";
const std::string kDraft7 = R"("$schema": "http://json-schema.org/draft-07/schema#")";

// The list a client receives, or {} when the body passes.
std::vector<std::string> Messages(const Status& s) {
  if (s.ok()) return {};
  const Status* client = s.error_class() == ErrorClass::kClient ? &s : nullptr;
  // A server error becomes a list entry of its own, so it can't be mistaken for a pass and the
  // failed comparison prints its message.
  if (client == nullptr) return {"not a client error: " + s.message()};
  EXPECT_EQ(client->http_status(), 400);
  EXPECT_TRUE(client->client_message_is_list());
  return client->client_messages();
}

// One row of the table: the body is checked against the schema, and want is the complete list
// expected, empty for a body that passes. draft7 comes last with a default so that draft 6 rows
// can leave it out.
struct MessageCase {
  std::string name;
  std::string schema;  // the members after "$schema" (draft 6 unless draft7)
  std::string body;
  std::vector<std::string> want;
  bool draft7 = false;
};

// Each violation reads "description, field". The field is (root) for the whole body, otherwise
// member names and zero-based positions joined by dots, as in items.1.qty. A missing member is
// reported on the object that lacks it, not under its own name.
TEST(JsonSchemaValidator, DescriptionsAndFieldPaths) {
  // Combining keywords give their own message first and then the cause. With anyOf only the
  // closest alternative is explained: -1 passes the integer type and fails just its minimum, so
  // that is shown and the text alternative is not. Numbers compare by value: 2.0 counts as an
  // integer, and in [1, "a", 1.0] items 0 and 2 are duplicates. Violations come as required
  // members, then properties in the schema's order, then additional properties.
  const std::vector<MessageCase> cases = {
      {"false schema", R"("properties": {"a": false})", R"({"a": 1})", {"False always fails validation, a"}},
      {"required at the top", R"("type": "object", "required": ["name", "base_price"])", R"({"base_price": 1})",
       {"name is required, (root)"}},
      {"required inside an array item",
       R"("properties": {"items": {"type": "array", "items": {"required": ["qty"]}}})",
       R"({"items": [{"qty": 1}, {"price": 2}]})",
       {"qty is required, items.1"}},
      {"type given integer", R"("properties": {"name": {"type": "string"}})", R"({"name": 5})",
       {"Invalid type. Expected: string, given: integer, name"}},
      {"type given number", R"("properties": {"add_on_price": {"type": "integer"}})", R"({"add_on_price": 1.5})",
       {"Invalid type. Expected: integer, given: number, add_on_price"}},
      {"integer-valued double is an integer", R"("properties": {"n": {"type": "integer"}})", R"({"n": 2.0})", {}},
      {"several types", R"("properties": {"customer_id": {"type": ["integer", "null"]}})",
       R"({"customer_id": "7"})",
       {"Invalid type. Expected: [integer,null], given: string, customer_id"}},
      {"type of a nested item", R"("properties": {"items": {"items": {"properties": {"qty": {"type": "number"}}}}})",
       R"({"items": [{"qty": 1}, {"qty": "2"}]})",
       {"Invalid type. Expected: number, given: string, items.1.qty"}},
      {"anyOf shows the closest alternative",
       R"("properties": {"priority": {"anyOf": [{"type": "integer", "minimum": 0},
                                                 {"type": "string", "pattern": "^[0-9]+$"}]}})",
       R"({"priority": -1})",
       {"Must validate at least one schema (anyOf), priority", "Must be greater than or equal to 0, priority"}},
      {"oneOf with two matches", R"("oneOf": [{"type": "object"}, {"required": []}])", R"({})",
       {"Must validate one and only one schema (oneOf), (root)"}},
      {"allOf", R"("allOf": [{"required": ["a"]}, {"required": ["b"]}])", R"({"a": 1})",
       {"Must validate all the schemas (allOf), (root)", "b is required, (root)"}},
      {"not", R"("properties": {"a": {"not": {"type": "string"}}})", R"({"a": "x"})",
       {"Must not validate the schema (not), a"}},
      {"dependency", R"("dependencies": {"bar": ["foo"]})", R"({"bar": 1})", {"Has a dependency on foo, (root)"}},
      {"const", R"("properties": {"k": {"const": "x"}})", R"({"k": "y"})", {R"(k does not match: "x", k)"}},
      {"const object at the root", R"("const": {"a": 1.0, "b": [true, null]})", R"({"a": 2})",
       {R"((root) does not match: {"a":1,"b":[true,null]}, (root))"}},
      {"enum of texts", R"("properties": {"sort[direction]": {"enum": ["asc", "desc"]}})",
       R"({"sort[direction]": "ASC"})",
       {R"(sort[direction] must be one of the following: "asc", "desc", sort[direction])"}},
      {"enum of mixed values", R"("enum": [1, 2.5, "x", null])", R"(3)",
       {R"((root) must be one of the following: 1, 2.5, "x", null, (root))"}},
      {"additional items", R"("items": [{"type": "integer"}], "additionalItems": false)", R"([1, 2])",
       {"No additional items allowed on array, (root)"}},
      {"minItems", R"("properties": {"items": {"type": "array", "minItems": 1}})", R"({"items": []})",
       {"Array must have at least 1 items, items"}},
      {"maxItems", R"("maxItems": 2)", R"([1, 2, 3])", {"Array must have at most 2 items, (root)"}},
      {"uniqueItems", R"("uniqueItems": true)", R"([1, "a", 1.0])", {"integer items[0,2] must be unique, (root)"}},
      {"contains", R"("contains": {"const": 5})", R"([1, 2])", {"At least one of the items must match, (root)"}},
      {"minProperties", R"("minProperties": 1)", R"({})", {"Must have at least 1 properties, (root)"}},
      {"maxProperties", R"("maxProperties": 1)", R"({"a": 1, "b": 2})", {"Must have at most 1 properties, (root)"}},
      {"additional property", R"("properties": {"filter[name]": {"type": "string"}}, "additionalProperties": false)",
       R"({"filter[name]": "a", "format": "csv"})",
       {"Additional property format is not allowed, (root)"}},
      {"additional property schema", R"("additionalProperties": {"type": "array", "items": {"enum": ["read"]}})",
       R"({"product": ["read", "write"]})",
       {R"(product.1 must be one of the following: "read", product.1)"}},
      {"pattern property", R"("patternProperties": {"^x-": {"type": "string"}})", R"({"x-a": 1, "y": 2})",
       {R"(Property "x-a" does not match pattern ^x-, (root))"}},
      {"property names", R"("propertyNames": {"maxLength": 2})", R"({"abc": 1})",
       {R"(Property name of "abc" does not match, (root))"}},
      {"minLength counts characters", R"("properties": {"name": {"type": "string", "minLength": 2}})",
       R"({"name": "é"})",
       {"String length must be greater than or equal to 2, name"}},
      {"maxLength", R"("maxLength": 3)", R"("abcd")", {"String length must be less than or equal to 3, (root)"}},
      {"pattern", R"("properties": {"page[number]": {"type": "string", "pattern": ".+"}})",
       R"({"page[number]": ""})",
       {"Does not match pattern '.+', page[number]"}},
      {"format date-time", R"("properties": {"d": {"type": "string", "format": "date-time"}})",
       R"({"d": "2024-05-01 10:00:00"})",
       {"Does not match format 'date-time', d"}},
      {"format email", R"("properties": {"email": {"type": "string", "format": "email"}})",
       R"({"email": "no-at-sign"})",
       {"Does not match format 'email', email"}},
      {"formats not enforced", R"("format": "uri")", R"("not a uri")", {}},
      {"multipleOf", R"("multipleOf": 0.5)", R"(0.3)", {"Must be a multiple of 0.5, (root)"}},
      {"minimum 0", R"("properties": {"credit_reduction_amount": {"type": "number", "minimum": 0}})",
       R"({"credit_reduction_amount": -0.5})",
       {"Must be greater than or equal to 0, credit_reduction_amount"}},
      {"minimum 0.01", R"("minimum": 0.01)", R"(0)", {"Must be greater than or equal to 0.01, (root)"}},
      {"integer-valued double bound", R"("minimum": 5.0)", R"(4)", {"Must be greater than or equal to 5, (root)"}},
      {"exclusiveMinimum", R"("exclusiveMinimum": 0)", R"(0)", {"Must be greater than 0, (root)"}},
      {"maximum", R"("properties": {"vat_percentage": {"maximum": 100}})", R"({"vat_percentage": 100.5})",
       {"Must be less than or equal to 100, vat_percentage"}},
      {"exclusiveMaximum", R"("exclusiveMaximum": 1.5)", R"(1.5)", {"Must be less than 1.5, (root)"}},
      {"several violations in order",
       R"("type": "object", "required": ["name", "base_price"],
          "properties": {"name": {"type": "string", "minLength": 2}, "box_qty": {"type": "number"}},
          "additionalProperties": false)",
       R"({"name": "a", "box_qty": "x", "extra": 1})",
       {"base_price is required, (root)", "String length must be greater than or equal to 2, name",
        "Invalid type. Expected: number, given: string, box_qty", "Additional property extra is not allowed, (root)"}},
      {"$ref to a definition",
       R"("$ref": "#/definitions/CreateSalesOrder",
          "definitions": {
            "CreateSalesOrder": {"type": "object", "required": ["items"],
              "properties": {"items": {"type": "array", "items": {"$ref": "#/definitions/Item"}}}},
            "Item": {"type": "object", "required": ["qty"], "properties": {"qty": {"type": "number", "minimum": 0.01}}}})",
       R"({"items": [{"qty": 1}, {"qty": 0}]})",
       {"Must be greater than or equal to 0.01, items.1.qty"}},
      {"then failed",
       R"("properties": {"payments": {"if": {"type": "array"},
                                      "then": {"items": {"required": ["method", "amount"]}}}})",
       R"({"payments": [{"amount": 1}]})",
       {R"(Must validate "then" as "if" was valid, payments)", "method is required, payments.0"},
       /*draft7=*/true},
      {"else failed", R"("if": {"type": "string"}, "then": {"minLength": 1}, "else": {"type": "integer"})",
       R"(1.5)",
       {R"(Must validate "else" as "if" was not valid, (root))", "Invalid type. Expected: integer, given: number, (root)"},
       /*draft7=*/true},
      {"draft 6 ignores if/then", R"("if": {"type": "string"}, "then": {"minLength": 5})", R"("ab")", {}},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // For maxItems this builds {"$schema": "...", "maxItems": 2}. The comma is always written, so
    // a row's schema needs at least one member.
    const JsonSchemaValidator v("{" + (c.draft7 ? kDraft7 : kDraft6) + ", " + c.schema + "}");
    EXPECT_EQ(Messages(v.Validate(c.body)), c.want);
  }
}

TEST(JsonSchemaValidator, UndeclaredDraftReadsAsDraft6) {
  // Under draft 7 the text "ab" would break minLength 5, so its passing shows that if and then
  // were ignored. The minimum shows that the rest of the same schema still applies.
  const JsonSchemaValidator v(R"({"if": {"type": "string"}, "then": {"minLength": 5}, "minimum": 1})");
  EXPECT_TRUE(v.Validate(R"("ab")").ok());
  EXPECT_EQ(Messages(v.Validate("0")), std::vector<std::string>{"Must be greater than or equal to 1, (root)"});
}

TEST(JsonSchemaValidator, StepsComeInOrder) {
  // 1. A schema that is not JSON is the server's fault, whatever the body.
  for (const std::string schema : {"", "{", "{\"type\": }"}) {
    // The body is broken as well, so a server error here proves that the schema's syntax is looked
    // at first. The message carries the schema text itself.
    const Status s = JsonSchemaValidator(schema).Validate("{");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error_class(), ErrorClass::kServer);
    EXPECT_EQ(s.message(), "invalid json schema: " + schema);
  }
  // 2. A body that is not JSON, checked before the schema is used.
  const JsonSchemaValidator broken(R"({"type": 5})", [](const LogPairs&) {});
  for (const std::string body : {"{", "", "{\"a\": 1} x", "nul"}) {
    EXPECT_EQ(Messages(broken.Validate(body)), std::vector<std::string>{"not valid json content"}) << body;
  }
  // 3. An unusable schema: one message naming the fault.
  std::vector<std::string> got = Messages(broken.Validate("{}"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "invalid schema at #/type: must be a JSON type name or an array of them");
  // 4. Violations.
  EXPECT_EQ(Messages(JsonSchemaValidator(R"({"type": "object"})").Validate("[]")),
            std::vector<std::string>{"Invalid type. Expected: object, given: array, (root)"});
}

TEST(JsonSchemaValidator, UnusableSchemas) {
  // Only a telling part of each message is compared. The body is {} in every row, so a faulty
  // pattern, minLength or exclusiveMinimum is reported although none of them applies to an object:
  // the schema is checked as a whole before it is used on the body.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"$schema": "http://json-schema.org/draft-04/schema#"})", "unsupported \"$schema\""},
      {R"({"$ref": "#/definitions/missing"})", "cannot be resolved"},
      {R"({"$ref": "http://example.com/other.json"})", "cannot be resolved"},
      {R"j({"pattern": "(a"})j", "invalid regular expression '(a'"},
      {R"j({"pattern": "(?=a)"})j", "look-around"},
      {R"({"patternProperties": {"\\1": {}}})", "back-references"},
      {R"({"minLength": -1})", "non-negative integer"},
      {R"({"exclusiveMinimum": true})", "must be a number"},
      {R"({"properties": {"a": 3}})", "must be an object or a boolean"},
      {R"({"anyOf": []})", "non-empty array"},
      {R"({"required": [1]})", "array of strings"},
  };
  for (const auto& [schema, fault] : cases) {
    // Messages also requires a 400 with a list, so each of these faults has to reach the caller in
    // the form of a client error.
    std::vector<std::string> got = Messages(JsonSchemaValidator(schema, [](const LogPairs&) {}).Validate("{}"));
    ASSERT_EQ(got.size(), 1u) << schema;
    EXPECT_NE(got[0].find(fault), std::string::npos) << schema << " -> " << got[0];
  }
}

TEST(JsonSchemaValidator, UnusableSchemaLogLineMasksPasswords) {
  std::vector<LogPairs> lines;
  // "text" is not a JSON type name, which makes the schema unusable and triggers the log line. The
  // lambda keeps each line for the checks below.
  const JsonSchemaValidator v(R"({"type": "text"})", [&](const LogPairs& p) { lines.push_back(p); });
  // Two places to mask: a plain password at the top, and a member spelled with a capital inside an
  // array, whose value is an object. Both the spelling and the depth have to be covered, and the
  // whole value has to go.
  const Status s = v.Validate(
      R"({"username": "ann", "password": "s3cret!", "nested": [{"Password": {"x": "deep-secret"}}]})");
  ASSERT_FALSE(s.ok());
  ASSERT_EQ(lines.size(), 1u);
  // The key "err" occurs twice, so the line is an ordered list of pairs and is checked by
  // position: a fixed text, the payload, then the fault.
  const LogPairs& line = lines[0];
  ASSERT_EQ(line.size(), 3u);
  EXPECT_EQ(line[0], (std::pair<std::string, std::string>{"err", "unable to validate request payload against schema"}));
  EXPECT_EQ(line[1].first, "payload");
  EXPECT_EQ(line[1].second.find("s3cret"), std::string::npos) << line[1].second;
  EXPECT_EQ(line[1].second.find("deep-secret"), std::string::npos) << line[1].second;
  // Masking must leave the other members readable.
  EXPECT_NE(line[1].second.find("\"username\":\"ann\""), std::string::npos) << line[1].second;
  EXPECT_EQ(line[2].first, "err");
  // The fault logged is the same text the client receives.
  EXPECT_EQ(std::vector<std::string>{line[2].second}, Messages(s));
}

// Query values are texts, so the schema describes strings only. Keys such as sort[direction] are
// plain member names; the brackets build no nested objects.
TEST(JsonSchemaValidator, QueryUsesTheFirstValueOfEachKey) {
  const JsonSchemaValidator v("{" + kDraft6 + R"(, "type": "object", "additionalProperties": false,
      "properties": {"sort[direction]": {"type": "string", "enum": ["asc", "desc"]},
                     "page[limit]": {"type": "string", "pattern": ".+"}}})");
  // A multimap keeps equal keys in the order they were inserted, so "asc" is the first value.
  // "DESC" would fail the enum, and passing shows that it was not looked at.
  const std::multimap<std::string, std::string> ok_query{{"sort[direction]", "asc"}, {"sort[direction]", "DESC"}};
  EXPECT_TRUE(v.ValidateQuery(ok_query).ok());
  // The reverse case: "ASC" comes first and fails, and the valid "asc" behind it does not help.
  // The messages follow the order of the schema's properties, not the sorted keys of the map, with
  // the additional property last.
  const std::multimap<std::string, std::string> bad_query{
      {"sort[direction]", "ASC"}, {"sort[direction]", "asc"}, {"page[limit]", ""}, {"format", "csv"}};
  EXPECT_EQ(Messages(v.ValidateQuery(bad_query)),
            (std::vector<std::string>{R"(sort[direction] must be one of the following: "asc", "desc", sort[direction])",
                                      "Does not match pattern '.+', page[limit]",
                                      "Additional property format is not allowed, (root)"}));
  // No parameters at all is an empty object, which passes because nothing is required.
  EXPECT_TRUE(v.ValidateQuery(std::map<std::string, std::string>{}).ok());
  // A schema that is not JSON is a server error on the query path too, even with nothing to check.
  EXPECT_EQ(JsonSchemaValidator("nope").ValidateQuery(std::map<std::string, std::string>{}).error_class(),
            ErrorClass::kServer);
}

TEST(JsonSchemaValidator, LongAndDeepInputsDoNotExhaustTheStack) {
  // A megabyte of text against patterns that make a recursive matcher
  // overflow its stack.
  const JsonSchemaValidator pattern(R"({"pattern": "^(a|b)+$"})");
  // That is 1,048,576 characters, each one a turn of the repeated group. The "c" added in the
  // second check makes the anchored pattern fail only at the very end.
  const std::string long_text(1 << 20, 'a');
  EXPECT_TRUE(pattern.Validate("\"" + long_text + "\"").ok());
  EXPECT_FALSE(pattern.Validate("\"" + long_text + "c\"").ok());

  // A body nested deeper than 512 levels is refused before it is built,
  // whatever the schema; with a member after the deep value too.
  const JsonSchemaValidator recursive(R"({"items": {"$ref": "#"}})");
  const std::vector<std::string> too_deep{"json input nested too deeply: the limit is 512 levels"};
  // 513 is the first depth over the limit. The last body never closes its arrays and would not be
  // JSON, yet the depth is what gets reported, since the limit is met long before the text ends.
  for (const std::string& body :
       {std::string(100000, '[') + std::string(100000, ']'), std::string(513, '[') + std::string(513, ']'),
        "{\"a\":" + std::string(50000, '[') + std::string(50000, ']') + ",\"b\":1}",
        std::string(100000, '[')}) {
    SCOPED_TRACE(body.substr(0, 20));
    EXPECT_EQ(Messages(recursive.Validate(body)), too_deep);
    // An empty schema never looks inside the body, so this refusal has to come from reading it.
    EXPECT_EQ(Messages(JsonSchemaValidator("{}").Validate(body)), too_deep);
    EXPECT_EQ(recursive.Validate(body).http_status(), 400);
  }

  // At the deepest nesting allowed, a schema that follows it down stops at
  // its own limit, and comparing and logging stay off the stack.
  const std::string deep = std::string(511, '[') + std::string(511, ']');
  std::vector<std::string> got = Messages(recursive.Validate(deep));
  ASSERT_EQ(got.size(), 1u);
  // rfind from position 0 is a test for a prefix. The validator gives up with one message instead
  // of overflowing the stack.
  EXPECT_EQ(got[0].rfind("Internal Error ", 0), 0u) << got[0];
  // The same body passes when the schema does not follow it down, so the failure above comes from
  // the recursion and not from the depth of the body.
  EXPECT_TRUE(JsonSchemaValidator("{}").Validate(deep).ok());
  // Finding the duplicate means comparing the two values down all 511 levels, as equal arrays show
  // no earlier difference.
  EXPECT_EQ(Messages(JsonSchemaValidator(R"({"uniqueItems": true})").Validate("[" + deep + "," + deep + "]")),
            std::vector<std::string>{"array items[0,1] must be unique, (root)"});
  std::vector<LogPairs> lines;
  const JsonSchemaValidator broken(R"({"type": 1})", [&](const LogPairs& p) { lines.push_back(p); });
  EXPECT_FALSE(broken.Validate(deep).ok());
  ASSERT_EQ(lines.size(), 1u);
  // Entry 1 of the line is the payload. A body this deep is replaced by a fixed text instead of
  // being written out.
  EXPECT_EQ(lines[0][1].second, "[body nested too deeply to log]");
}

TEST(SchemaRegex, MatchesLikeEcmaScript) {
  // match is the result of Search, which may find the pattern anywhere in the text: a|b matches in
  // the middle of "xbx". A pattern covers the whole text only when it has ^ and $.
  struct Case {
    std::string pattern, text;
    bool match;
  };
  // The row (a*)*b on forty a's and a "c" has no match, and a backtracking matcher would try a
  // huge number of splits before saying so. A brace without a lower bound is plain text, so a{,2}
  // matches itself. The dot does not take a newline, and a named group is accepted like an
  // ordinary one.
  const std::vector<Case> cases = {
      {"^[0-9]+$", "123", true},        {"^[0-9]+$", "12a", false},        {".+", "", false},
      {".+", "x", true},                {"a|b", "xbx", true},              {"^(ab)*c{2,3}$", "ababcc", true},
      {"^(ab)*c{2,3}$", "abcccc", false}, {"\\d{3}-\\d{4}", "call 555-1234", true},
      {"[^a-c]", "abc", false},         {"[^a-c]", "abcd", true},          {"\\bfoo\\b", "a foo b", true},
      {"\\bfoo\\b", "afoo", false},     {"^\xC3\xA9.$", "\xC3\xA9x", true}, {"^$", "", true},
      {"(a*)*b", std::string(40, 'a') + "c", false}, {"a{,2}", "a{,2}", true},
      {"^[\\w.+-]+$", "a.b+c-d_e", true}, {"^\\s*$", " \t", true},        {"^\\S+$", "a b", false},
      {"^a(?:b|c)?d$", "ad", true},     {"^a(?:b|c)?d$", "abcd", false},   {"^[a-]+$", "a-a", true},
      {"^\\u0041\\x42$", "AB", true},    {"^.$", "\n", false},              {"x+?y", "xxy", true},
      {"^(?<year>\\d{4})$", "2024", true},
  };
  for (const Case& c : cases) {
    Result<SchemaRegex> re = SchemaRegex::Compile(c.pattern);
    // Compile returns an error instead of throwing, so it must have succeeded before re is used.
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.status().message();
    EXPECT_EQ(re->Search(c.text), c.match) << c.pattern << " on " << c.text;
  }
  // Besides broken syntax such as an unclosed group, a repeat with nothing to repeat or reversed
  // bounds, this refuses well-formed patterns: look-around, back-references and a repeat count as
  // large as 2000.
  for (const std::string bad : {"(", "a)", "[a", "a**", "*a", "(?=a)", "(?!a)", "(?<=a)", "\\1", "a{3,1}", "a{2000}"}) {
    EXPECT_FALSE(SchemaRegex::Compile(bad).ok()) << bad;
  }
}

TEST(SchemaFormats, DateTimeTakesTheFiveLayouts) {
  // A time alone may go without an offset, and a date may stand alone. Fractions of a second
  // appear only in the full form of date, T, time and offset. 2024-02-29 is there because 2024 is
  // a leap year.
  for (const std::string good : {"12:30:00", "00:00:59", "12:30:00Z", "12:30:00+05:00", "12:30:00-08:30", "2024-02-29",
                                 "2024-05-01T13:04:05Z", "2024-05-01T13:04:05+05:00",
                                 "2024-05-01T13:04:05.123456789-03:30", "2024-05-01T13:04:05.5Z"}) {
    EXPECT_TRUE(IsSchemaDateTime(good)) << good;
  }
  // The calendar is checked, not just the shape: 2023 is no leap year, and neither is 1900, being
  // divisible by 100 but not by 400. A date with a time needs an offset, a time alone takes no
  // fraction, second 60 is refused, and an offset needs its colon and an hour below 24.
  for (const std::string bad :
       {"", "2023-02-29", "1900-02-29", "2024-04-31", "2024-13-01", "2024-5-1", "24:00:00", "12:60:00", "12:30:60",
        "12:30", "12:30:00.5", "2024-05-01t13:04:05Z", "2024-05-01T13:04:05z", "2024-05-01T13:04:05",
        "2024-05-01 13:04:05Z", "2024-05-01T13:04:05.Z", "12:30:00+24:00", "12:30:00+0500", "2024-05-01Z",
        "2013-350T01:01:01", " 2024-05-01"}) {
    EXPECT_FALSE(IsSchemaDateTime(bad)) << bad;
  }
}

TEST(SchemaFormats, EmailTakesOneRfc5322Address) {
  // A display name may stand before an address in angle brackets, and may hold a dot. Quotes allow
  // a space in the local part, and a comma inside them does not start a second address. The domain
  // may be a bracketed literal or a single label, and letters outside ASCII are accepted.
  for (const std::string good :
       {"joe@example.com", "joe.bloggs+tag@sub.example.co", "Joe Bloggs <joe@example.com>", "<joe@example.com>",
        "\"joe bloggs\"@example.com", "\"Bloggs, Joe\" <joe@example.com>", "John Q. Public <jqp@example.com>",
        "joe@[192.168.0.1]", "jos\xC3\xA9@example.com", "joe@localhost"}) {
    EXPECT_TRUE(IsSchemaEmail(good)) << good;
  }
  // The counterparts of the rows above: a space without quotes, brackets that do not pair up,
  // empty brackets, and two addresses in one text. Dots may not lead, end or double in the local
  // part, nor double in the domain.
  for (const std::string bad :
       {"", "2962", "joe@", "@example.com", ".joe@example.com", "joe.@example.com", "joe..b@example.com",
        "joe@example..com", "joe@example.com>", "Joe <joe@example.com", "joe@example.com, ann@example.com",
        "joe bloggs@example.com", "Joe <>"}) {
    EXPECT_FALSE(IsSchemaEmail(bad)) << bad;
  }
}

TEST(SchemaFormats, NumbersInMessages) {
  // These texts end up in messages such as "Must be greater than or equal to 0.01". A whole number
  // loses its fraction, so 12.0 prints as 12. 1e20 is still written out in full while 1e21
  // switches to an exponent, and small exponents get no padding zero. 0.1 + 0.2 keeps all the
  // digits needed to read the same double back.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},       {0.01, "0.01"}, {12.0, "12"},     {1500.5, "1500.5"}, {-3.25, "-3.25"},
      {1e-7, "1e-7"}, {1e21, "1e+21"}, {1e20, "100000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatSchemaNumber(value), text);
}

}  // namespace
}  // namespace quelmar::httpkit
