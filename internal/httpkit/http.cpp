/*
 * Implements header lookup, query parsing and percent-decoding for the request and response
 * records. Query lookups parse the raw string anew on each call and keep nothing, so a caller
 * needing many keys does better to take QueryValues once.
 */
#include "internal/httpkit/http.h"

#include <algorithm>
#include <cctype>

namespace quelmar::httpkit {

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // The cast matters: tolower on a negative char, as bytes above 127 are where char is signed,
    // is undefined.
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

std::string Request::Header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool Request::HasHeader(std::string_view name) const { return headers.find(name) != headers.end(); }

std::multimap<std::string, std::string> Request::QueryValues() const {
  std::multimap<std::string, std::string> out;
  // A multimap inserts equal keys after those already there, which keeps the sent order within one
  // key.
  for (auto& [k, v] : ParseQuery(query)) out.emplace(k, v);
  return out;
}

std::optional<std::string> Request::QueryValue(std::string_view key) const {
  for (auto& [k, v] : ParseQuery(query)) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::string Request::PathParam(std::string_view name) const {
  auto it = path_params.find(std::string(name));
  return it == path_params.end() ? std::string() : it->second;
}

void Response::SetHeader(std::string_view name, std::string_view value) {
  // Erasing by key drops all values of the name, in whatever case they were set, so exactly one
  // remains.
  headers.erase(std::string(name));
  headers.emplace(std::string(name), std::string(value));
}

std::string Response::Header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string UrlDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both hex digits must lie inside the text. "%41" has size 3, so 0 + 2 < 3 holds and 4 * 16 +
    // 1 = 65 gives "A"; a cut-off "%4" or a bad "%zz" is kept as it stands.
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  // With "a=1&" start reaches size() = 4 and one more round sees an empty part, which is skipped;
  // start then becomes 5 and the loop ends.
  while (start <= query.size()) {
    size_t end = query.find_first_of("&", start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view part = query.substr(start, end - start);
    if (!part.empty()) {
      size_t eq = part.find('=');
      std::string_view key = part.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      // Decoding comes after the split, so an encoded "%26" or "%3D" stays inside its key or
      // value. Only the first "=" separates: "a=b=c" gives "a" and "b=c", and a bare "a" gets an
      // empty value.
      out.emplace_back(UrlDecode(key, true), UrlDecode(value, true));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace quelmar::httpkit
