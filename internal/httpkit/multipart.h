// Reading multipart/form-data bodies (the file uploads).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/httpkit/http.h"

namespace quelmar::httpkit {

struct FormPart {
  std::string name;          // form field name
  std::string filename;      // empty for a plain field
  bool has_content_type = false;
  std::string content_type;  // the part's own header, exactly as sent
  std::string_view data;     // points into the body it was parsed from (a body in memory)
  uint64_t offset = 0;       // where the data begins in the body
  uint64_t size = 0;         // its length
};

// The boundary of a "multipart/form-data; boundary=..." content type, or ""
// when the type is another one.
std::string MultipartBoundary(std::string_view content_type);

// Splits a body into its parts. The parts point into `body`, which must
// outlive them. Fails on a body that is not a well-formed multipart form.
Result<std::vector<FormPart>> ParseMultipart(std::string_view body, std::string_view boundary);

// The same for a body spooled to a file: the parts carry offset and size
// only.
Result<std::vector<FormPart>> ParseMultipartFile(const platform::TempFile& body, std::string_view boundary);

// The parts of a request's multipart body (in memory or spooled).
Result<std::vector<FormPart>> ParseMultipartRequest(const Request& req);

// The first part of field `name` that carries a file, or nullptr.
const FormPart* FindFile(const std::vector<FormPart>& parts, std::string_view name);

}  // namespace quelmar::httpkit
