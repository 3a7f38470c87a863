// The schema of a JsonSchemaValidator, read and checked once.
//
// Internal to the validator (json_schema.cpp and json_schema_compile.cpp):
// it carries the JSON library's header, which the rest of the system does
// not need to see.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "internal/httpkit/json_schema.h"
#include "internal/httpkit/json_schema_regex.h"

namespace quelmar::httpkit {

// Member order is kept, so violations come in the order the schema and the
// document were written.
using SchemaJson = nlohmann::ordered_json;

enum class SchemaDraft { k6, k7 };

struct JsonSchemaValidator::Compiled {
  bool schema_is_json = false;
  // Empty when the schema can be used; else why it cannot.
  std::string compile_error;
  SchemaJson doc;
  SchemaDraft draft = SchemaDraft::k6;
  // Each schema object holding "$ref", to the schema it refers to.
  std::unordered_map<const SchemaJson*, const SchemaJson*> refs;
  // Every "pattern" and "patternProperties" key, compiled.
  std::map<std::string, SchemaRegex, std::less<>> regexes;
};

// Parses and checks a schema text. Never fails: the outcome is recorded in
// schema_is_json and compile_error.
[[nodiscard]] std::shared_ptr<const JsonSchemaValidator::Compiled> CompileSchema(std::string_view text);

}  // namespace quelmar::httpkit
