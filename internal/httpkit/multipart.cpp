/*
 * Splits a multipart/form-data body into parts, noting each part's name, file name, content type
 * and the range its data covers. A single parser, ParseParts, works on anything that offers find,
 * substr and npos: TextSource for a body in memory, FileSource for one spooled to a file.
 * ParseMultipartRequest takes the boundary from the Content-Type header and picks the source. Part
 * data is not copied: parts from memory get a view into the body, parts from a file carry offset
 * and size. A FileSource reports read errors through its failed flag, which has to be checked
 * after parsing.
 */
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
  // The search starts at the first ';', so the leading media type or disposition is not taken for
  // a parameter. Names are lowercased before the comparison, so key must be given in lower case. A
  // missing parameter and an empty one both yield "".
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
        // A backslash stands for the character after it, so \" adds a quote to the value instead
        // of ending it.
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

namespace {

// A body in memory.
struct TextSource {
  std::string_view body;
  static constexpr uint64_t npos = std::string_view::npos;
  uint64_t find(std::string_view needle, uint64_t from) const { return body.find(needle, size_t(from)); }
  std::string substr(uint64_t pos, uint64_t length) const { return std::string(body.substr(size_t(pos), size_t(length))); }
};

// A body in a file, searched a window at a time.
struct FileSource {
  const platform::TempFile& file;
  static constexpr uint64_t npos = ~uint64_t(0);
  static constexpr size_t kWindow = 256 * 1024;
  // Mutable because find and substr are const. A failed read otherwise looks like "not found" or
  // an empty string to the parser.
  mutable bool failed = false;

  uint64_t find(std::string_view needle, uint64_t from) const {
    std::string window;
    while (from < file.size()) {
      window.resize(kWindow + needle.size());
      auto got = file.ReadAt(from, window.data(), window.size());
      if (!got.ok()) {
        failed = true;
        return npos;
      }
      window.resize(*got);
      size_t at = window.find(needle);
      if (at != std::string::npos) return from + at;
      // Fewer bytes than the needle means the end of the file is reached; it also keeps the
      // subtraction below from wrapping around.
      if (*got < needle.size()) return npos;
      // The last needle.size() - 1 bytes are read again. With a 4-byte needle a full window holds
      // 262148 bytes and the search moves on by 262145, keeping 3.
      from += *got - needle.size() + 1;  // a match across the window's end is found in the next
    }
    return npos;
  }
  std::string substr(uint64_t pos, uint64_t length) const {
    if (pos >= file.size()) return "";
    std::string out(size_t(std::min<uint64_t>(length, file.size() - pos)), '\0');
    auto got = file.ReadAt(pos, out.data(), out.size());
    if (!got.ok()) {
      failed = true;
      return "";
    }
    out.resize(*got);
    return out;
  }
};

// The parts of a body (memory or file): where each part's data begins and
// how long it is.
template <typename Source>
Result<std::vector<FormPart>> ParseParts(const Source& body, std::string_view boundary) {
  auto bad = [] { return Status::Error("multipart: malformed form"); };
  if (boundary.empty()) return bad();
  const std::string delimiter = "--" + std::string(boundary);
  std::vector<FormPart> parts;

  // Anything ahead of the first delimiter is skipped. This search leaves out the line break
  // because the delimiter may open the body.
  uint64_t pos = body.find(delimiter, 0);
  if (pos == Source::npos) return bad();
  pos += delimiter.size();
  for (;;) {
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    // The rest of the delimiter line.
    uint64_t eol = body.find("\r\n", pos);
    if (eol == Source::npos) return bad();
    pos = eol + 2;

    FormPart part;
    bool disposition = false;
    for (;;) {
      uint64_t end = body.find("\r\n", pos);
      if (end == Source::npos) return bad();
      std::string line = body.substr(pos, end - pos);
      pos = end + 2;
      // The blank line ends the headers, leaving pos on the first byte of data.
      if (line.empty()) break;
      size_t colon = line.find(':');
      if (colon == std::string::npos) return bad();
      std::string name = AsciiLower(Trim(std::string_view(line).substr(0, colon)));
      std::string_view value = Trim(std::string_view(line).substr(colon + 1));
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
    // The line break before a delimiter belongs to the delimiter, not to the data. With boundary
    // "B" and data "hi" at offset 49, next is 51, the size is 2 and pos moves to 51 + 2 + 3 = 56.
    // An empty part has next equal to pos and size 0.
    uint64_t next = body.find("\r\n" + delimiter, pos);
    if (next == Source::npos) return bad();
    part.offset = pos;
    part.size = next - pos;
    parts.push_back(std::move(part));
    pos = next + 2 + delimiter.size();
  }
}

}  // namespace

Result<std::vector<FormPart>> ParseMultipart(std::string_view body, std::string_view boundary) {
  auto parts = ParseParts(TextSource{body}, boundary);
  if (!parts.ok()) return parts;
  // Offsets come from searches in this same body, so each view stays inside it.
  for (FormPart& part : *parts) part.data = body.substr(size_t(part.offset), size_t(part.size));
  return parts;
}

Result<std::vector<FormPart>> ParseMultipartFile(const platform::TempFile& body, std::string_view boundary) {
  FileSource source{body};
  auto parts = ParseParts(source, boundary);
  // Checked ahead of the parse result, since a read error would otherwise be reported as a
  // malformed form.
  if (source.failed) return Status::Error("multipart: failed to read the spooled body");
  return parts;
}

Result<std::vector<FormPart>> ParseMultipartRequest(const Request& req) {
  std::string boundary = MultipartBoundary(req.Header("Content-Type"));
  // Covers another content type as well as a missing or empty boundary parameter.
  if (boundary.empty()) return Status::Error("request Content-Type isn't multipart/form-data");
  if (req.body_file) return ParseMultipartFile(*req.body_file, boundary);
  return ParseMultipart(req.body, boundary);
}

const FormPart* FindFile(const std::vector<FormPart>& parts, std::string_view name) {
  for (const auto& p : parts) {
    // Plain fields that share the name are passed over, as their filename is empty.
    if (p.name == name && !p.filename.empty()) return &p;
  }
  return nullptr;
}

}  // namespace quelmar::httpkit
