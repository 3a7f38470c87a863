// Request decoders of the settings routes.
#pragma once

#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_schema.h"
#include "internal/settings/endpoint.h"

namespace quelmar::settings {

// The body schema of PUT /settings (draft-06).
extern const char kUpdateSettingsSchema[];

// GET /settings reads nothing from the request: always row 1.
Result<GetSettingsRequest> GetSettingsRequestDecoder(const httpkit::Request& req);

class UpdateSettingsRequestDecoder {
 public:
  explicit UpdateSettingsRequestDecoder(const httpkit::validator& validator) : validator_(&validator) {}
  Result<UpdateSettingsRequest> operator()(const httpkit::Request& req) const;

 private:
  const httpkit::validator* validator_;
};

// The multipart upload: field "file", at most 2 MiB, PNG/JPEG/WebP types.
Result<UploadLogoImageRequest> UploadLogoImageRequestDecoder(const httpkit::Request& req);

}  // namespace quelmar::settings
