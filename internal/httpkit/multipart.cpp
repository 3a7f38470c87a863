#include "internal/httpkit/multipart.h"

#include <algorithm>
#include <cctype>

#include "internal/core/text.h"

namespace quelmar::httpkit {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of `key` among the "; key=value" parameters of a header value;
// quoted values are unquoted.
std::string Param(std::string_view header, std::string_view key) {
  size_t pos = 0;
  while ((pos = header.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view rest = Trim(header.substr(pos));
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) continue;
    if (AsciiLower(Trim(rest.substr(0, eq))) != key) continue;
    std::string_view value = Trim(rest.substr(eq + 1));
    if (!value.empty() && value.front() == '"') {
      std::string out;
      for (size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
      return out;
    }
    size_t end = value.find(';');
    return std::string(Trim(value.substr(0, end)));
  }
  return "";
}

}  // namespace

std::string MultipartBoundary(std::string_view content_type) {
  std::string_view type = Trim(content_type.substr(0, content_type.find(';')));
  if (AsciiLower(type) != "multipart/form-data") return "";
  return Param(content_type, "boundary");
}

Result<std::vector<FormPart>> ParseMultipart(std::string_view body, std::string_view boundary) {
  auto bad = [] { return Status::Error("multipart: malformed form"); };
  if (boundary.empty()) return bad();
  const std::string delimiter = "--" + std::string(boundary);
  std::vector<FormPart> parts;

  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return bad();
  pos += delimiter.size();
  for (;;) {
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    // The rest of the delimiter line.
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) return bad();
    pos = eol + 2;

    FormPart part;
    bool disposition = false;
    for (;;) {
      size_t end = body.find("\r\n", pos);
      if (end == std::string_view::npos) return bad();
      std::string_view line = body.substr(pos, end - pos);
      pos = end + 2;
      if (line.empty()) break;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return bad();
      std::string name = AsciiLower(Trim(line.substr(0, colon)));
      std::string_view value = Trim(line.substr(colon + 1));
      if (name == "content-disposition") {
        disposition = true;
        part.name = Param(value, "name");
        part.filename = Param(value, "filename");
      } else if (name == "content-type") {
        part.has_content_type = true;
        part.content_type = std::string(value);
      }
    }
    if (!disposition) return bad();
    size_t next = body.find("\r\n" + delimiter, pos);
    if (next == std::string_view::npos) return bad();
    part.data = body.substr(pos, next - pos);
    parts.push_back(std::move(part));
    pos = next + 2 + delimiter.size();
  }
}

Result<std::vector<FormPart>> ParseMultipartRequest(const Request& req) {
  std::string boundary = MultipartBoundary(req.Header("Content-Type"));
  if (boundary.empty()) return Status::Error("request Content-Type isn't multipart/form-data");
  return ParseMultipart(req.body, boundary);
}

const FormPart* FindFile(const std::vector<FormPart>& parts, std::string_view name) {
  for (const auto& p : parts) {
    if (p.name == name && !p.filename.empty()) return &p;
  }
  return nullptr;
}

}  // namespace quelmar::httpkit
