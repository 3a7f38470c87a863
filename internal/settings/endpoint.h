// Request and answer records of the settings routes, and their endpoints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/status.h"
#include "internal/httpkit/context.h"
#include "internal/httpkit/json_writer.h"
#include "internal/settings/service.h"

namespace quelmar::settings {

struct GetSettingsRequest {
  int64_t ID = 1;
};

// {"settings": {...}, "meta": null}
struct GetSettingsResponse {
  Settings settings;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct UpdateSettingsRequest {
  int64_t ID = 1;
  SaveSettingsParams params;
};

using UpdateSettingsResponse = httpkit::UpdatedResponse;

struct UploadLogoImageRequest {
  std::string content;
  std::string filename;
};

struct UploadLogoImageResponse {
  std::string logo_image;
  void ToJson(httpkit::JsonWriter& w) const { w.BeginObject().Member("logo_image", logo_image).EndObject(); }
};

// The request as the internal log texts print it (never header values).
std::string Describe(const UpdateSettingsRequest& req);

// GET /settings.
Result<GetSettingsResponse> GetSettingsEndpoint(const SettingsReaderService& s, httpkit::RequestContext&,
                                                GetSettingsRequest& req);
// PUT /settings; the operator's console editor calls it too.
Result<UpdateSettingsResponse> UpdateSettingsEndpoint(const SettingsWriterService& s, httpkit::RequestContext&,
                                                      UpdateSettingsRequest& req);
// POST /settings/logo-image: a logo that cannot be used answers 400
// "failed to upload logo image: <why>".
Result<UploadLogoImageResponse> UploadLogoImageEndpoint(const SettingsWriterService& s, httpkit::RequestContext&,
                                                        UploadLogoImageRequest& req);

}  // namespace quelmar::settings
