// The official JSON Schema test cases (Debian package json-schema-test-suite)
// run against JsonSchemaValidator, file by file.
//
// Each case file holds groups of {schema, tests: [{data, valid}]}. The suite's
// schemas carry no "$schema"; the runner declares the draft of the folder,
// since our validator reads an undeclared schema as draft 6.

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/httpkit/json_schema.h"

namespace quelmar::httpkit {
namespace {

using nlohmann::ordered_json;

const std::filesystem::path kSuite = "/usr/share/json-schema-test-suite/tests";

struct SuiteFile {
  std::string draft;  // "draft6" or "draft7"
  std::string file;   // relative to the draft folder
};

std::string Name(const SuiteFile& f) { return f.draft + "/" + f.file; }

// Groups not run, with the reason. Key: "<draft>/<file>|<group description>";
// a group description of "*" stands for every group of the file.
const std::map<std::string, std::string>& SkippedGroups() {
  static const std::map<std::string, std::string> skipped{
      {"draft6/ref.json|remote ref, containing refs itself",
       "refers to the draft-06 meta-schema by its URL: remote references are not fetched"},
      {"draft7/ref.json|remote ref, containing refs itself",
       "refers to the draft-07 meta-schema by its URL: remote references are not fetched"},
      {"draft6/optional/format.json|validation of URIs", "format \"uri\" is not enforced"},
      {"draft6/optional/format.json|validation of URI References", "format \"uri-reference\" is not enforced"},
      {"draft6/optional/format.json|format: uri-template", "format \"uri-template\" is not enforced"},
      {"draft6/optional/format.json|validation of IP addresses", "format \"ipv4\" is not enforced"},
      {"draft6/optional/format.json|validation of IPv6 addresses", "format \"ipv6\" is not enforced"},
      {"draft6/optional/format.json|validation of host names", "format \"hostname\" is not enforced"},
      {"draft6/optional/format.json|validation of JSON-pointers (JSON String Representation)",
       "format \"json-pointer\" is not enforced"},
  };
  return skipped;
}

// Cases where our rule deliberately differs from the suite, with our
// expected outcome. Key: "<draft>/<file>|<group>|<test description>".
const std::map<std::string, bool>& OurOutcome() {
  static const std::map<std::string, bool> ours{
      // "date-time" takes upper-case "T" and "Z" only.
      {"draft6/optional/format.json|validation of date-time strings|case-insensitive T and Z", false},
      {"draft7/optional/format/date-time.json|validation of date-time strings|case-insensitive T and Z", false},
  };
  return ours;
}

// Every keyword the system's schemas use, and the rest of the drafts'
// validation keywords. Not run: refRemote.json and definitions.json (every
// group refers to a remote document: the meta-schema or a localhost URL),
// optional/bignum.json and optional/zeroTerminatedFloats.json (number
// precision beyond 64-bit floats; not a rule of this system),
// optional/ecmascript-regex.json and optional/content.json (formats and
// content keywords that are not enforced), and the draft-7 format files
// other than date-time and email (formats not enforced).
std::vector<SuiteFile> Files() {
  std::vector<SuiteFile> files;
  for (const char* draft : {"draft6", "draft7"}) {
    for (const char* file :
         {"additionalItems.json", "additionalProperties.json", "allOf.json", "anyOf.json", "boolean_schema.json",
          "const.json", "contains.json", "default.json", "dependencies.json", "enum.json",
          "exclusiveMaximum.json", "exclusiveMinimum.json", "items.json", "maxItems.json", "maxLength.json",
          "maxProperties.json", "maximum.json", "minItems.json", "minLength.json", "minProperties.json",
          "minimum.json", "multipleOf.json", "not.json", "oneOf.json", "pattern.json", "patternProperties.json",
          "properties.json", "propertyNames.json", "ref.json", "required.json", "type.json",
          "uniqueItems.json"}) {
      files.push_back({draft, file});
    }
  }
  files.push_back({"draft7", "if-then-else.json"});
  files.push_back({"draft6", "optional/format.json"});
  files.push_back({"draft7", "optional/format/date-time.json"});
  files.push_back({"draft7", "optional/format/email.json"});
  return files;
}

class SchemaSuite : public ::testing::TestWithParam<SuiteFile> {};

TEST_P(SchemaSuite, AgreesWithTheOfficialCases) {
  const SuiteFile& f = GetParam();
  const std::filesystem::path path = kSuite / f.draft / f.file;
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing " << path << " (install the package json-schema-test-suite)";
  const ordered_json groups = ordered_json::parse(in);
  const std::string declared = f.draft == "draft6" ? "http://json-schema.org/draft-06/schema#"
                                                   : "http://json-schema.org/draft-07/schema#";
  int run = 0;
  for (const auto& group : groups) {
    const std::string description = group["description"].get<std::string>();
    if (SkippedGroups().count(Name(f) + "|" + description) != 0) continue;
    ordered_json schema = group["schema"];
    if (schema.is_object() && !schema.contains("$schema")) schema["$schema"] = declared;
    const JsonSchemaValidator validator(schema.dump());
    for (const auto& test : group["tests"]) {
      const std::string test_description = test["description"].get<std::string>();
      SCOPED_TRACE(description + " / " + test_description + "\nschema: " + schema.dump() +
                   "\ndata: " + test["data"].dump());
      bool expected = test["valid"].get<bool>();
      if (auto ours = OurOutcome().find(Name(f) + "|" + description + "|" + test_description);
          ours != OurOutcome().end()) {
        expected = ours->second;
      }
      const Status status = validator.Validate(test["data"].dump());
      ++run;
      if (expected) {
        EXPECT_TRUE(status.ok()) << status.message();
        continue;
      }
      ASSERT_FALSE(status.ok());
      // A refusal must be a violation, not an unusable schema.
      const Status* client = status.error_class() == ErrorClass::kClient ? &status : nullptr;
      ASSERT_NE(client, nullptr) << status.message();
      EXPECT_EQ(client->http_status(), 400);
      ASSERT_FALSE(client->client_messages().empty());
      EXPECT_EQ(client->client_messages()[0].rfind("invalid schema", 0), std::string::npos)
          << client->client_messages()[0];
    }
  }
  EXPECT_GT(run, 0);
}

INSTANTIATE_TEST_SUITE_P(Official, SchemaSuite, ::testing::ValuesIn(Files()),
                         [](const ::testing::TestParamInfo<SuiteFile>& info) {
                           std::string name = Name(info.param);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace quelmar::httpkit
