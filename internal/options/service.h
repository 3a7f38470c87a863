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

struct FindOptionsParams {
  int64_t ID = 0;
  std::string Name;
  int64_t Limit = 0;
  int64_t Offset = 0;
};

// One value of an answered option: {"id", "name"}.
struct OptionValueAnswer {
  int64_t ID = 0;
  std::string Name;
  void ToJson(httpkit::JsonWriter& w) const;
};

// One answered option: {"id", "name", "option_values"} (null when it has none).
struct OptionAnswer {
  int64_t ID = 0;
  std::string Name;
  std::vector<OptionValueAnswer> OptionValues;
  void ToJson(httpkit::JsonWriter& w) const;
};

// {"options": [...] or null, "meta": {"total": N}}
struct OptionsResponse {
  std::vector<OptionAnswer> Options;
  int64_t Total = 0;
  void ToJson(httpkit::JsonWriter& w) const;
};

// Stateless over its reader; shared by every request thread.
class OptionsReaderService {
 public:
  explicit OptionsReaderService(std::shared_ptr<const OptionReader> reader) : reader_(std::move(reader)) {}

  // Errors: "fail to find options with params <params> <cause>".
  [[nodiscard]] Result<OptionsResponse> FindOptions(const FindOptionsParams& params) const;

 private:
  std::shared_ptr<const OptionReader> reader_;  // constant after construction
};

// The parameters in a source-like form, for internal log texts.
std::string DescribeParams(const FindOptionsParams& p);

}  // namespace quelmar::options
