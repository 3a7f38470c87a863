/*
 * Turns the raw texts of a list query into typed values, or into client errors that say what was
 * wrong. FirstQueryValues reduces the query to one text per key; the steps of a ListQuery table
 * then pass each present, non-empty text to one of the readers here. A reader that can refuse
 * parses first and assigns its output last, so a refused text leaves the field unchanged. The
 * readers keep no state between calls, which lets request threads share one table.
 */
#include "internal/httpkit/list_query.h"

#include <fmt/format.h>

#include "internal/core/text.h"
#include "internal/httpkit/errors.h"
#include "internal/httpkit/json_writer.h"

namespace quelmar::httpkit {

QueryTexts FirstQueryValues(const Request& request) {
  QueryTexts first;
  // emplace does not replace an existing entry, so "a=1&a=2" keeps "1"; assigning by key would let
  // the last value win.
  for (auto& [key, value] : ParseQuery(request.query)) first.emplace(std::move(key), std::move(value));
  return first;
}

namespace query_detail {
namespace {

// The name is the one the table reports, not always the key: "abc" under filter[id] can read "id
// abc is not valid".
Status NotValid(std::string_view name, std::string_view text) {
  return NewClientError(fmt::format("{} {} is not valid", name, text));
}

}  // namespace

Status ReadInt(std::string_view name, const std::string& text, int64_t& out) {
  auto value = ParseInt64(text);
  if (!value) return NotValid(name, text);
  out = *value;
  return Status::OK();
}

Status ReadNumber(std::string_view name, const std::string& text, double& out) {
  auto value = ParseDouble(text);
  if (!value) return NotValid(name, text);
  out = *value;
  return Status::OK();
}

Status ReadFlag(std::string_view name, const std::string& text, std::optional<bool>& out) {
  auto flag = ParseBool(text);
  if (!flag) return NotValid(name, text);
  out = *flag;
  return Status::OK();
}

Status ReadDateTime(std::string_view name, const std::string& text, std::optional<ZonedTime>& out) {
  auto t = ParseRfc3339(text);
  if (!t.ok()) return NotValid(name, text);
  out = *t;
  return Status::OK();
}

Status ReadDate(std::string_view name, const std::string& text, std::optional<ZonedTime>& out) {
  // A day is the date part of a date-time at midnight UTC.
  if (text.size() != 10) return NotValid(name, text);
  // "2024-03-05" is parsed as "2024-03-05T00:00:00Z", which leaves the check of month and day to
  // the date-time parser.
  auto t = ParseRfc3339(text + "T00:00:00Z");
  if (!t.ok()) return NotValid(name, text);
  out = *t;
  return Status::OK();
}

// Values gather in a local list, so a bad last part does not leave half a list in the field. Empty
// parts are not skipped here, unlike in ReadTextList.
Status ReadIntList(std::string_view name, const std::string& text, std::vector<int64_t>& out) {
  std::vector<int64_t> values;
  std::string_view rest = text;
  while (true) {
    size_t comma = rest.find(',');
    // For the last part comma is npos, and substr then takes everything to the end.
    auto value = ParseInt64(TrimSpace(rest.substr(0, comma)));
    if (!value) return NotValid(name, text);
    values.push_back(*value);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  out = std::move(values);
  return Status::OK();
}

Status ReadQuotedInt(std::string_view key, const std::string& text, int64_t& out) {
  auto value = ParseInt64(text);
  if (!value) return NewClientError(fmt::format("{} '{}' is not valid", key, text));
  out = *value;
  return Status::OK();
}

Status ReadQuotedDate(std::string_view key, const std::string& text, std::optional<ZonedTime>& out) {
  std::optional<ZonedTime> day;
  if (!ReadDate(key, text, day).ok()) {
    return NewClientError(fmt::format("{} '{}' is not valid, expected YYYY-MM-DD", key, text));
  }
  out = day;
  return Status::OK();
}

// A text of only commas and blanks gives an empty list, not an error.
std::vector<std::string> ReadTextList(const std::string& text) {
  std::vector<std::string> parts;
  std::string_view rest = text;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view part = TrimSpace(rest.substr(0, comma));
    if (!part.empty()) parts.emplace_back(part);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return parts;
}

// Unlike ReadFlag this never refuses: " TRUE " sets true, while "yes" keeps whatever the flag held
// before.
void ReadBool(const std::string& text, std::optional<bool>& out) {
  const std::string flag = AsciiLower(TrimSpace(text));
  if (flag == "true" || flag == "1") out = true;
  if (flag == "false" || flag == "0") out = false;
}

// Blanks alone become an empty text under kSpaces and still overwrite the field, because the table
// tests for emptiness before trimming.
std::string ReadText(const std::string& text, Trim trim) {
  return trim == Trim::kSpaces ? std::string(TrimSpace(text)) : text;
}

// The comparison is exact, so "ASC" is refused where only "asc" is admitted.
Status CheckAdmitted(std::string_view key, const std::string& text, const std::vector<std::string>& admitted,
                     Unknown form) {
  for (const std::string& value : admitted) {
    if (value == text) return Status::OK();
  }
  std::string allowed;
  if (form == Unknown::kRefuseAsList) {
    for (size_t i = 0; i < admitted.size(); ++i) allowed += (i > 0 ? " " : "") + admitted[i];
    allowed = "[" + allowed + "]";
  } else {
    for (size_t i = 0; i < admitted.size(); ++i) {
      // The last separator differs: three values give `a`, `b` or `c`, and two give `asc` or
      // `desc`.
      if (i > 0) allowed += i + 1 == admitted.size() ? " or " : ", ";
      allowed += "`" + admitted[i] + "`";
    }
  }
  return NewClientError(fmt::format("{} '{}' is not valid, allowed values {}", key, text, allowed));
}

Status Undecoded(const QueryTexts& texts, const std::string& record, const std::string& why) {
  return NewClientError(fmt::format("fail to unmarshal req {} to struct {} err {}", ToJsonText(texts), record, why));
}

// Parses just as ReadInt does; only the refusal differs. The caller builds the record text before
// the call, even when the value turns out good.
Status DecodeInt(const QueryTexts& texts, const std::string& record, const std::string& key, const std::string& text,
                 int64_t& out) {
  auto value = ParseInt64(text);
  if (!value) return Undecoded(texts, record, fmt::format("{}: {} is not an integer", key, text));
  out = *value;
  return Status::OK();
}

Status DecodeDateTime(const QueryTexts& texts, const std::string& record, const std::string& key,
                      const std::string& text, std::optional<ZonedTime>& out) {
  auto t = ParseRfc3339(text);
  if (!t.ok()) return Undecoded(texts, record, fmt::format("{}: {} is not an RFC 3339 date-time", key, text));
  out = *t;
  return Status::OK();
}

}  // namespace query_detail
}  // namespace quelmar::httpkit
