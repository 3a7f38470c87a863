#include "internal/httpkit/json_input.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "internal/httpkit/errors.h"

namespace quelmar::httpkit {
namespace {

// Below this many bytes of parsed form any text is read: small bodies are
// never refused for their shape. Above it a text may take twelve times its
// size: a list of items ({"product_id":12,"qty":3}, ...) takes eleven, and
// must be read up to the 4 MiB body cap; a text of empty containers would
// take twenty to thirty.
constexpr size_t kCostAllowance = size_t(1) << 20;
constexpr size_t kCostPerTextByte = 12;

// What nlohmann's values take on the heap, malloc's rounding included
// (measured with glibc): a slot in an array (twice its 16 bytes: a vector
// may hold up to twice the capacity it uses), the
// vector or map behind a container, a map node per member, the string
// object of a text value, and the characters of a text too long for the
// string's own buffer.
constexpr size_t kArraySlot = 32;
constexpr size_t kArray = 32;
constexpr size_t kObject = 64;
constexpr size_t kMember = 96;
constexpr size_t kString = 48;
constexpr size_t kShortString = 15;

size_t TextCost(size_t length) { return length > kShortString ? length + 17 : 0; }

// Builds the document with nlohmann's own builder (so the result is what
// parse() gives) and counts what it takes as it goes.
template <typename Json>
class CountingBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  CountingBuilder(Json& root, size_t budget) : dom_(root, /*allow_exceptions=*/false), budget_(budget) {}

  bool null() { return Value(0) && dom_.null(); }
  bool boolean(bool v) { return Value(0) && dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return Value(0) && dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return Value(0) && dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return Value(0) && dom_.number_float(v, s); }
  bool string(string_t& v) { return Value(kString + TextCost(v.size())) && dom_.string(v); }
  bool binary(binary_t& v) { return Value(kString + TextCost(v.size())) && dom_.binary(v); }
  bool start_object(std::size_t n) {
    if (!Open(kObject)) return false;
    in_array_.push_back(false);
    return dom_.start_object(n);
  }
  bool key(string_t& v) { return Spend(kMember + TextCost(v.size())) && dom_.key(v); }
  bool end_object() {
    in_array_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (!Open(kArray)) return false;
    in_array_.push_back(true);
    return dom_.start_array(n);
  }
  bool end_array() {
    in_array_.pop_back();
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& ex) {
    return dom_.parse_error(position, last_token, ex);
  }

  bool too_deep() const { return too_deep_; }
  bool too_costly() const { return too_costly_; }

 private:
  bool Spend(size_t bytes) {
    spent_ += bytes;
    if (spent_ <= budget_) return true;
    too_costly_ = true;
    return false;
  }
  // A value takes a slot in its array (a member's slot is in kMember).
  bool Value(size_t bytes) { return Spend(bytes + (!in_array_.empty() && in_array_.back() ? kArraySlot : 0)); }
  bool Open(size_t bytes) {
    if (in_array_.size() >= kMaxJsonDepth) {
      too_deep_ = true;  // the scan before should have caught it
      return false;
    }
    return Value(bytes);
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<bool> in_array_;  // one entry per open container
  size_t budget_;
  size_t spent_ = 0;
  bool too_deep_ = false;
  bool too_costly_ = false;
};

template <typename Json>
Result<Json> Parse(std::string_view text) {
  if (JsonNestingDepth(text) > kMaxJsonDepth) return NewClientError(kJsonTooDeepMessage);
  Json doc;
  CountingBuilder<Json> builder(doc, kCostAllowance + kCostPerTextByte * text.size());
  bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  if (builder.too_deep()) return NewClientError(kJsonTooDeepMessage);
  if (builder.too_costly()) return NewClientError(kJsonTooCostlyMessage);
  if (!parsed) return Json(Json::value_t::discarded);
  return doc;
}

}  // namespace

size_t JsonNestingDepth(std::string_view text, size_t limit) {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

Result<nlohmann::json> ParseJsonInput(std::string_view text) { return Parse<nlohmann::json>(text); }

Result<nlohmann::ordered_json> ParseOrderedJsonInput(std::string_view text) {
  return Parse<nlohmann::ordered_json>(text);
}

}  // namespace quelmar::httpkit
