// A record written as text for internal log texts, declared field by field:
//
//     Describe("product.SaveProductParams").Field("Name", "Tea").Field("BasePrice", 12.5).Done()
//         == R"(product.SaveProductParams{Name:"Tea", BasePrice:12.5})"      the source form
//     Describe::Plain().Field("Name", "Tea").Field("Priority", 1).Done()
//         == "{Name:Tea Priority:1}"                                       the plain form
//     Describe::Named("GetUserRequest").Field("Username", "ann").Field("ID", 3).Done()
//         == R"(GetUserRequest{Username:"ann" ID:3})"                      the named form
//
// The source form quotes texts and separates fields with ", "; the plain
// form writes texts as they are and separates with a blank; the named form
// quotes texts and separates with a blank. Numbers print in their shortest
// form, an absent optional as "<nil>", a time in RFC 3339 (an absent one as
// the zero time); a nested record or list is passed as already described
// text through Raw().
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/quote.h"
#include "internal/core/timefmt.h"

namespace quelmar {

// The shortest text that reads back as the same double.
std::string ShortestDouble(double value);

// An optional value as the internal log texts print it: "<nil>" when absent.
std::string DescribeOptional(const std::optional<bool>& value);
std::string DescribeOptional(const std::optional<double>& value);
std::string DescribeOptional(const std::optional<int64_t>& value);

class Describe {
 public:
  // The source form, "type{A:"x", B:1}".
  explicit Describe(std::string_view type_name) : Describe(type_name, ", ", true) {}
  // The plain form, "{A:x B:1}", after `prefix` ("&" for a pointer).
  static Describe Plain(std::string_view prefix = "") { return Describe(prefix, " ", false); }
  // The named form, "type{A:"x" B:1}".
  static Describe Named(std::string_view type_name) { return Describe(type_name, " ", true); }

  Describe& Field(std::string_view name, std::string_view text) { return Raw(name, quote_ ? Quote(text) : std::string(text)); }
  Describe& Field(std::string_view name, const char* text) { return Field(name, std::string_view(text)); }
  Describe& Field(std::string_view name, const std::string& text) { return Field(name, std::string_view(text)); }
  Describe& Field(std::string_view name, bool value) { return Raw(name, value ? "true" : "false"); }
  Describe& Field(std::string_view name, double value) { return Raw(name, ShortestDouble(value)); }
  template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool>)
  Describe& Field(std::string_view name, T value) {
    return Raw(name, std::to_string(value));
  }
  Describe& Field(std::string_view name, const std::optional<bool>& value) { return Raw(name, DescribeOptional(value)); }
  Describe& Field(std::string_view name, const std::optional<double>& value) {
    return Raw(name, DescribeOptional(value));
  }
  Describe& Field(std::string_view name, const std::optional<int64_t>& value) {
    return Raw(name, DescribeOptional(value));
  }
  Describe& Field(std::string_view name, const std::optional<std::string>& value) {
    return value ? Raw(name, Quote(*value)) : Raw(name, "<nil>");
  }
  Describe& Field(std::string_view name, const std::optional<ZonedTime>& value) {
    return Raw(name, FormatRfc3339OrZero(value));
  }
  // A field whose value is already in its written form.
  Describe& Raw(std::string_view name, std::string_view literal) {
    if (!first_) out_ += separator_;
    first_ = false;
    out_.append(name).append(":").append(literal);
    return *this;
  }

  std::string Done() { return out_ + '}'; }

 private:
  Describe(std::string_view prefix, std::string_view separator, bool quote)
      : out_(prefix), separator_(separator), quote_(quote) {
    out_ += '{';
  }

  std::string out_;
  std::string_view separator_;
  bool quote_;
  bool first_ = true;
};

// A list in the source form, "[]type{a, b}" (an empty list "[]type{}"), or,
// with an empty `type`, in the plain form, "[a b]"; each element written by
// `describe(element)`.
template <typename T, typename Fn>
std::string DescribeList(std::string_view type, const std::vector<T>& items, Fn describe) {
  const bool plain = type.empty();
  std::string out = plain ? std::string("[") : std::string(type) + "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += plain ? " " : ", ";
    out += describe(items[i]);
  }
  return out + (plain ? "]" : "}");
}

}  // namespace quelmar
