// Request decoders of the settings routes.
#pragma once

#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_body.h"
#include "internal/settings/endpoint.h"

namespace quelmar::settings {

// The body schema of PUT /settings (draft-06).
extern const char kUpdateSettingsSchema[];

// GET /settings reads nothing from the request: always row 1.
Result<GetSettingsRequest> GetSettingsRequestDecoder(const httpkit::Request& req);

// PUT /settings: the body against its schema, always for row 1.
[[nodiscard]] httpkit::JsonBodyDecoder<UpdateSettingsRequest> UpdateSettingsRequestDecoder();

// The multipart upload: field "file", at most 2 MiB, PNG/JPEG/WebP types.
Result<UploadLogoImageRequest> UploadLogoImageRequestDecoder(const httpkit::Request& req);

}  // namespace quelmar::settings
