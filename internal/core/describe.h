// A record written in a source-like literal form for internal log texts:
//
//     Describe("product.SaveProductParams").Field("Name", "Tea").Field("BasePrice", 12.5).Done()
//     == R"(product.SaveProductParams{Name:"Tea", BasePrice:12.5})"
//
// Texts are quoted with their special characters escaped; numbers print in
// their shortest form; a nested record or list is passed as already
// described text through Raw().
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/quote.h"

namespace quelmar {

// The shortest text that reads back as the same double.
std::string ShortestDouble(double value);

// An optional value as the internal log texts print it: "<nil>" when absent.
std::string DescribeOptional(const std::optional<bool>& value);
std::string DescribeOptional(const std::optional<double>& value);
std::string DescribeOptional(const std::optional<int64_t>& value);

class Describe {
 public:
  explicit Describe(std::string_view type_name) : out_(type_name) { out_ += '{'; }

  Describe& Field(std::string_view name, std::string_view text) { return Raw(name, Quote(text)); }
  Describe& Field(std::string_view name, const char* text) { return Field(name, std::string_view(text)); }
  Describe& Field(std::string_view name, const std::string& text) { return Field(name, std::string_view(text)); }
  Describe& Field(std::string_view name, bool value) { return Raw(name, value ? "true" : "false"); }
  Describe& Field(std::string_view name, double value) { return Raw(name, ShortestDouble(value)); }
  template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool>)
  Describe& Field(std::string_view name, T value) {
    return Raw(name, std::to_string(value));
  }
  // A field whose value is already in literal form.
  Describe& Raw(std::string_view name, std::string_view literal) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_.append(name).append(":").append(literal);
    return *this;
  }

  std::string Done() { return out_ + '}'; }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace quelmar
