// The one JSON writer behind every answer of the system.
//
// A small streaming writer: objects whose members come out in the order the
// code writes them, arrays, strings, numbers, booleans, null. Its output form
// is fixed and the same everywhere:
//   - "<", ">", "&", U+2028 and U+2029 inside strings as \u003c \u003e \u0026
//     \u2028 \u2029; \" \\ \n \r \t as short escapes; other control
//     characters as \u00XX; each byte of invalid UTF-8 as \ufffd;
//   - integers plain; doubles in their shortest round-trip form without a
//     trailing ".0" (12, 0.1, 1500.5), in fixed notation for
//     1e-6 <= |x| < 1e21 and in exponent form otherwise (1e-7, 1e+21); -0 as -0;
//   - map keys in sorted (byte) order.
//
// Answer records write themselves through a member
//     void ToJson(JsonWriter& w) const;
// and Value() picks it up, so records nest in records, lists and maps:
//
//     void Customer::ToJson(JsonWriter& w) const {
//       w.BeginObject();
//       w.Member("id", id).Member("name", name).Member("phone", phone);
//       w.Member("orders", NullWhenEmpty(orders));   // null for an empty list
//       w.EndObject();
//     }
//
// A NaN or an infinity cannot be written as JSON: the writer notes the error
// (status()), writes null in its place, and the answer is refused as a whole.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "internal/core/status.h"

namespace quelmar::httpkit {

class JsonWriter;

// A record that writes itself.
template <typename T>
concept JsonRecord = requires(const T& t, JsonWriter& w) { t.ToJson(w); };

// Writes a list as null when it is empty (where an answer's empty list is
// null rather than []).
template <typename T>
struct NullWhenEmptyList {
  const std::vector<T>& items;
  void ToJson(JsonWriter& w) const;
};
template <typename T>
NullWhenEmptyList<T> NullWhenEmpty(const std::vector<T>& items) {
  return NullWhenEmptyList<T>{items};
}

// Writes each row of a list through its answer view, `View{row}` (a record
// that holds a reference to the row and writes its answer form); an empty
// list is null or [] as asked.
template <typename View, typename T>
struct ViewList {
  const std::vector<T>& rows;
  bool null_when_empty;
  void ToJson(JsonWriter& w) const;
};
template <typename View, typename T>
ViewList<View, T> NullWhenEmptyAs(const std::vector<T>& rows) {
  return ViewList<View, T>{rows, true};
}
template <typename View, typename T>
ViewList<View, T> ListAs(const std::vector<T>& rows) {
  return ViewList<View, T>{rows, false};
}

class JsonWriter {
 public:
  JsonWriter() = default;

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The name of the next member of the open object.
  JsonWriter& Key(std::string_view key);

  JsonWriter& String(std::string_view text);
  JsonWriter& Int(int64_t value);
  JsonWriter& Uint(uint64_t value);
  JsonWriter& Double(double value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // Text that already is one JSON value, written as it is (the caller
  // vouches that it is valid, compact JSON).
  JsonWriter& Raw(std::string_view json);
  // A parsed JSON value: objects of plain json in sorted key order, of
  // ordered_json in member order.
  JsonWriter& Json(const nlohmann::json& value);
  JsonWriter& Json(const nlohmann::ordered_json& value);

  // Value() writes whatever it is given by its type.
  JsonWriter& Value(std::string_view text) { return String(text); }
  JsonWriter& Value(const char* text) { return String(text); }
  JsonWriter& Value(const std::string& text) { return String(text); }
  JsonWriter& Value(bool value) { return Bool(value); }
  JsonWriter& Value(std::nullptr_t) { return Null(); }
  JsonWriter& Value(char) = delete;  // a character is neither a number nor a text
  JsonWriter& Value(const nlohmann::json& value) { return Json(value); }
  JsonWriter& Value(const nlohmann::ordered_json& value) { return Json(value); }
  template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
  JsonWriter& Value(T value) {
    if constexpr (std::is_signed_v<T>) return Int(static_cast<int64_t>(value));
    else return Uint(static_cast<uint64_t>(value));
  }
  template <std::floating_point T>
  JsonWriter& Value(T value) {
    return Double(static_cast<double>(value));
  }
  template <JsonRecord T>
  JsonWriter& Value(const T& record) {
    record.ToJson(*this);
    return *this;
  }
  // An absent optional is null.
  template <typename T>
  JsonWriter& Value(const std::optional<T>& value) {
    if (!value) return Null();
    return Value(*value);
  }
  // A list is an array ([] when empty; see NullWhenEmpty).
  template <typename T>
  JsonWriter& Value(const std::vector<T>& items) {
    BeginArray();
    for (const auto& item : items) Value(item);
    return EndArray();
  }
  // A map is an object with its keys in sorted order.
  template <typename T>
  JsonWriter& Value(const std::map<std::string, T>& members) {
    BeginObject();
    for (const auto& [key, value] : members) Member(key, value);
    return EndObject();
  }
  template <typename T>
  JsonWriter& Value(const std::unordered_map<std::string, T>& members) {
    std::vector<const typename std::unordered_map<std::string, T>::value_type*> sorted;
    sorted.reserve(members.size());
    for (const auto& entry : members) sorted.push_back(&entry);
    SortByKey(sorted);
    BeginObject();
    for (const auto* entry : sorted) Member(entry->first, entry->second);
    return EndObject();
  }

  // Key(key) followed by Value(value).
  template <typename T>
  JsonWriter& Member(std::string_view key, const T& value) {
    Key(key);
    return Value(value);
  }

  // The text written so far.
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }
  // OK, or the reason the text is not valid JSON (a NaN or an infinity).
  const Status& status() const { return status_; }

 private:
  template <typename P>
  static void SortByKey(std::vector<P>& entries) {
    std::sort(entries.begin(), entries.end(), [](P a, P b) { return a->first < b->first; });
  }
  // Writes the comma before a value or key where one is due.
  void Separate();

  std::string out_;
  // One entry per open object or array: true once it holds an element.
  std::vector<bool> has_element_;
  bool after_key_ = false;
  Status status_;
};

template <typename T>
void NullWhenEmptyList<T>::ToJson(JsonWriter& w) const {
  if (items.empty()) {
    w.Null();
  } else {
    w.Value(items);
  }
}

template <typename View, typename T>
void ViewList<View, T>::ToJson(JsonWriter& w) const {
  if (rows.empty() && null_when_empty) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const T& row : rows) w.Value(View{row});
  w.EndArray();
}

// The answer of a list: {"<key>": [rows, each as View{row}] or null when
// empty, "meta": {"total": n}}.
template <typename View, typename T>
struct ListAnswer {
  std::string_view key;
  const std::vector<T>& rows;
  int64_t total;
  void ToJson(JsonWriter& w) const {
    w.BeginObject().Member(key, NullWhenEmptyAs<View>(rows));
    w.Key("meta").BeginObject().Member("total", total).EndObject();
    w.EndObject();
  }
};
template <typename View, typename T>
ListAnswer<View, T> ListOf(std::string_view key, const std::vector<T>& rows, int64_t total) {
  return ListAnswer<View, T>{key, rows, total};
}

// The answer of a creation (201) or a change (200): {"id": n}.
template <int kStatus>
struct IdResponse {
  int64_t ID = 0;
  int StatusCode() const { return kStatus; }
  void ToJson(JsonWriter& w) const { w.BeginObject().Member("id", ID).EndObject(); }
};
using CreatedResponse = IdResponse<201>;
using UpdatedResponse = IdResponse<200>;

// Appends `text` as a JSON string literal (quotes included) to `out`.
void AppendJsonString(std::string& out, std::string_view text);
// Appends a double in the writer's number form; false for NaN or infinity.
bool AppendJsonDouble(std::string& out, double value);

// Writes one value and returns the text: ToJsonText(record).
template <typename T>
std::string ToJsonText(const T& value) {
  JsonWriter w;
  w.Value(value);
  return w.Take();
}

}  // namespace quelmar::httpkit
