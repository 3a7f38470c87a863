// The option list as the API answers it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/httpkit/json_writer.h"
#include "internal/options/repository.h"

namespace quelmar::options {

// The list's filter with its page.
struct FindOptionsParams : OptionsFilter {
  int64_t Limit = 0;
  int64_t Offset = 0;
};

// One value of an answered option: {"id", "name"}.
struct OptionValueAnswer {
  const OptionValue& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

// One answered option: {"id", "name", "option_values"} (null when it has none).
struct OptionAnswer {
  const Option& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

// {"options": [...] or null, "meta": {"total": N}}
struct OptionsResponse : OptionsPage {
  void ToJson(httpkit::JsonWriter& w) const;
};

// Shared by every request thread.
class OptionsReaderService {
 public:
  explicit OptionsReaderService(db::Database& db) : reader_(db) {}

  // Errors: "fail to find options with params <params> <cause>".
  [[nodiscard]] Result<OptionsResponse> FindOptions(const FindOptionsParams& params) const;

 private:
  OptionReaderRepository reader_;
};

// The parameters in a source-like form, for internal log texts.
std::string Describe(const FindOptionsParams& p);

}  // namespace quelmar::options
