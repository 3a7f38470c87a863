/*
 * Builds JSON text by appending to one string, with escaping and number forms handled by two free
 * functions that the writer's methods call. Each value or key first goes through Separate, which
 * decides on the comma from the stack of open containers and the after_key_ flag. Parsed nlohmann
 * values are replayed through the same public methods, so they come out in the same form as values
 * written directly. A number without a JSON form sets the status while the text goes on.
 */
#include "internal/httpkit/json_writer.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace quelmar::httpkit {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the
// first byte does not begin one (bad lead byte, bad continuation, overlong
// form, surrogate, beyond U+10FFFF, or cut short).
size_t ValidSequenceLength(std::string_view s) {
  // Reads the first byte unconditionally, so `s` must not be empty.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = b(0);
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    // The narrowed second byte excludes overlong forms after E0 and F0, surrogates after ED and
    // values beyond U+10FFFF after F4.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < len; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return len;
}

}  // namespace

// Copies unescaped stretches in one piece: `i` runs ahead, and flush appends the bytes from
// `start` up to `i` when something needs escaping. After each escape `start` must move past the
// replaced bytes, or they would be written a second time.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  auto flush = [&] { out.append(text.substr(start, i - start)); };
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush();
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    size_t len = ValidSequenceLength(text.substr(i));
    if (len == 0) {
      flush();
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8, E2 80 A9) end lines in JavaScript.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      flush();
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += len;
  }
  flush();
  out += '"';
}

// Leaves `out` untouched when it returns false, so the caller can write something else in that
// place.
bool AppendJsonDouble(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  double magnitude = std::fabs(value);
  // Zero is kept out of the exponent form, although it is below 1e-6.
  bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  // Ample because fixed notation is used only below 1e21; a value like 1e300 would need 301 digits
  // in that form.
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value,
                              exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(result.ptr - buf));
  if (exponent) {
    // A one-digit negative exponent loses its leading zero: 1e-07 -> 1e-7.
    size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      out.append(text.substr(0, n - 2));
      out += text[n - 1];
      return true;
    }
  }
  out.append(text);
  return true;
}

// In {"a":1,"b":2} the key "a" finds no earlier element and marks the object, the 1 only clears
// after_key_, and "b" gets the comma. At the top level nothing is written, so a second value there
// would run into the first.
void JsonWriter::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_element_.empty()) {
    if (has_element_.back()) out_ += ',';
    has_element_.back() = true;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  // Pushed after Separate, which has to mark the enclosing container and not the new one.
  has_element_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  // Needs a matching BeginObject, as pop_back on an empty vector is undefined.
  has_element_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  has_element_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  has_element_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  Separate();
  AppendJsonString(out_, key);
  out_ += ':';
  // Makes the next Separate skip the comma, so a value has to follow before another key.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  Separate();
  AppendJsonString(out_, text);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
  Separate();
  // The longest 64-bit values take 20 characters, sign included.
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, result.ptr);
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t value) {
  Separate();
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, result.ptr);
  return *this;
}

JsonWriter& JsonWriter::Double(double value) {
  Separate();
  if (!AppendJsonDouble(out_, value)) {
    // The first failure is kept; later ones still write null, but do not replace the message.
    if (status_.ok()) {
      const char* name = std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf");
      status_ = Status::Error(std::string("json: unsupported value: ") + name);
    }
    out_ += "null";
  }
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  Separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  Separate();
  out_.append(json);
  return *this;
}

namespace {

// A template because json and ordered_json are distinct types. Member order is simply the
// iteration order of the object at hand.
template <typename J>
void WriteParsed(JsonWriter& w, const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      w.BeginObject();
      for (auto it = value.begin(); it != value.end(); ++it) {
        w.Key(it.key());
        WriteParsed(w, it.value());
      }
      w.EndObject();
      return;
    case nlohmann::json::value_t::array:
      w.BeginArray();
      for (const auto& item : value) WriteParsed(w, item);
      w.EndArray();
      return;
    case nlohmann::json::value_t::string:
      w.String(value.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      w.Bool(value.template get<bool>());
      return;
    case nlohmann::json::value_t::number_integer:
      w.Int(value.template get<int64_t>());
      return;
    // Kept apart from signed integers so that values above the int64_t maximum survive.
    case nlohmann::json::value_t::number_unsigned:
      w.Uint(value.template get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      w.Double(value.template get<double>());
      return;
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      // Binary and discarded values have no JSON form and become null without setting the status.
      w.Null();
      return;
  }
}

}  // namespace

JsonWriter& JsonWriter::Json(const nlohmann::json& value) {
  WriteParsed(*this, value);
  return *this;
}

JsonWriter& JsonWriter::Json(const nlohmann::ordered_json& value) {
  WriteParsed(*this, value);
  return *this;
}

}  // namespace quelmar::httpkit
