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

struct UpdateSettingsResponse {
  int64_t id = 0;
  void ToJson(httpkit::JsonWriter& w) const { w.BeginObject().Member("id", id).EndObject(); }
};

struct UploadLogoImageRequest {
  std::string content;
  std::string filename;
};

struct UploadLogoImageResponse {
  std::string logo_image;
  void ToJson(httpkit::JsonWriter& w) const { w.BeginObject().Member("logo_image", logo_image).EndObject(); }
};

class GetSettingsEndpoint {
 public:
  explicit GetSettingsEndpoint(const SettingsReaderService& service) : service_(&service) {}
  Result<GetSettingsResponse> operator()(httpkit::RequestContext& ctx, GetSettingsRequest& req) const;

 private:
  const SettingsReaderService* service_;
};

class UpdateSettingsEndpoint {
 public:
  explicit UpdateSettingsEndpoint(const SettingsWriterService& service) : service_(&service) {}
  Result<UpdateSettingsResponse> operator()(httpkit::RequestContext& ctx, UpdateSettingsRequest& req) const;
  // The operator's console editor calls the endpoint directly.
  Result<UpdateSettingsResponse> Endpoint(UpdateSettingsRequest& req) const;

 private:
  const SettingsWriterService* service_;
};

class UploadLogoImageEndpoint {
 public:
  explicit UploadLogoImageEndpoint(const SettingsWriterService& service) : service_(&service) {}
  Result<UploadLogoImageResponse> operator()(httpkit::RequestContext& ctx, UploadLogoImageRequest& req) const;

 private:
  const SettingsWriterService* service_;
};

// The request as the internal log texts print it (never header values).
std::string DescribeRequest(const UpdateSettingsRequest& req);

}  // namespace quelmar::settings
