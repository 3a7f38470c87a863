// JSON Schema validation of request bodies and queries.
//
// A JsonSchemaValidator holds one schema text (draft 6 or draft 7, chosen by
// its "$schema"; a schema without "$schema" is read as draft 6, so "if",
// "then" and "else" act only where draft 7 is declared). It checks a body,
// or a query turned into an object of texts, and answers:
//
//   - OK when the document satisfies the schema;
//   - a server error "invalid json schema: <schema text>" when the schema
//     text itself is not JSON (the client sees the fixed 500 answer);
//   - a client error 400 ["not valid json content"] when the body is not JSON;
//   - a client error 400 [<fault>] when the schema is JSON but unusable (an
//     unknown "$schema", a keyword of the wrong form, a bad pattern, a
//     "$ref" that points nowhere); a log line names the fault and the body,
//     with every member named "password" masked;
//   - otherwise a client error 400 whose list holds one "<description>,
//     <field>" text per violation, the field being the dotted path of the
//     offending value (items.0.qty) or "(root)".
//
// The schema is read and compiled once, at construction; the result is
// immutable, so one validator may serve every request thread at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/status.h"

namespace quelmar::httpkit {

// The key/value pairs of one log line, in order (a key may repeat).
using LogPairs = std::vector<std::pair<std::string, std::string>>;
// Where the validator writes its one log line (an unusable schema). The
// server passes the console logger here; without one the line goes to
// standard error.
using LogLineFn = std::function<void(const LogPairs&)>;

// What request decoders hold: something that checks a body.
class validator {
 public:
  virtual ~validator() = default;
  [[nodiscard]] virtual Status Validate(std::string_view body) const = 0;
};

class JsonSchemaValidator final : public validator {
 public:
  explicit JsonSchemaValidator(std::string schema, LogLineFn log = nullptr);

  // The schema text, as given.
  const std::string& Schema() const { return schema_; }

  // Checks a request body (JSON text).
  [[nodiscard]] Status Validate(std::string_view body) const override;

  // Checks a query: the object whose members are the keys, each with its
  // first value as a text.
  [[nodiscard]] Status ValidateQuery(const std::map<std::string, std::string>& first_values) const;
  // The same from every value sent; the first value of each key is used.
  [[nodiscard]] Status ValidateQuery(const std::multimap<std::string, std::string>& values) const;

  struct Compiled;  // the parsed and checked schema

 private:
  std::string schema_;
  LogLineFn log_;
  std::shared_ptr<const Compiled> compiled_;  // constant after construction
};

[[nodiscard]] JsonSchemaValidator NewJsonSchemaValidator(std::string schema, LogLineFn log = nullptr);

}  // namespace quelmar::httpkit
