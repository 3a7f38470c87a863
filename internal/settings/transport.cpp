#include "internal/settings/transport.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/httpkit/errors.h"
#include "internal/httpkit/json_input.h"
#include "internal/httpkit/multipart.h"
#include "internal/settings/logo.h"

namespace quelmar::settings {

const char kUpdateSettingsSchema[] = R"({
  "$schema": "http://json-schema.org/draft-06/schema#",
  "$ref": "#/definitions/updateSettingsEndpoint",
  "definitions": {
    "updateSettingsEndpoint": {
      "type": "object",
      "title": "update settings request",
      "additionalProperties": false,
      "properties": {
        "business_name": {"type": "string"},
        "address": {"type": "string"},
        "tax_number": {"type": "string"},
        "logo": {"type": "string"},
        "logo_image": {"type": "string", "description": "URL path to uploaded thermal logo PNG; empty string clears it"},
        "currency_symbol": {"type": "string"},
        "shop_opening_balance": {"type": "number"},
        "phone_1": {"type": "string"},
        "phone_2": {"type": "string"},
        "timezone": {"type": "string"},
        "vat_percentage": {"type": "number", "minimum": 0, "maximum": 100},
        "bill_note": {"type": "string"},
        "company_shift_start_time": {"type": "string", "description": "Company shift start time in 24h format, e.g. 09:00"},
        "company_shift_end_time": {"type": "string", "description": "Company shift end time in 24h format, e.g. 16:00"},
        "prevent_overselling": {"type": "boolean", "description": "When true, invoice sales cannot exceed available stock"}
      },
      "required": []
    }
  }
})";

Result<GetSettingsRequest> GetSettingsRequestDecoder(const httpkit::Request&) { return GetSettingsRequest{1}; }

Result<UpdateSettingsRequest> UpdateSettingsRequestDecoder::operator()(const httpkit::Request& req) const {
  QUELMAR_RETURN_IF_ERROR(validator_->Validate(req.body));
  UpdateSettingsRequest out;
  out.ID = 1;
  auto read = httpkit::ParseJsonInput(req.body);
  if (!read.ok()) return read.status();  // nested too deeply or too costly to read
  nlohmann::json body = std::move(*read);
  SaveSettingsParams& p = out.params;
  auto text = [&](const char* key, std::string& field) {
    if (body.contains(key)) field = body[key].get<std::string>();
  };
  bool finite = true;
  auto number = [&](const char* key) -> std::optional<double> {
    if (!body.contains(key)) return std::nullopt;
    double v = body[key].get<double>();
    if (!std::isfinite(v)) finite = false;
    return v;
  };
  text("business_name", p.BusinessName);
  text("address", p.Address);
  text("tax_number", p.TaxNumber);
  text("logo", p.Logo);
  if (body.contains("logo_image")) p.LogoImage = body["logo_image"].get<std::string>();
  text("currency_symbol", p.CurrencySymbol);
  p.ShopOpeningBalance = number("shop_opening_balance").value_or(0);
  text("phone_1", p.Phone1);
  text("phone_2", p.Phone2);
  text("timezone", p.Timezone);
  p.VatPercentage = number("vat_percentage");
  text("bill_note", p.BillNote);
  text("company_shift_start_time", p.CompanyShiftStartTime);
  text("company_shift_end_time", p.CompanyShiftEndTime);
  if (body.contains("prevent_overselling")) p.PreventOverselling = body["prevent_overselling"].get<bool>();
  if (!finite) {
    return Status::Server(fmt::format("unable to decode request {} {} error: number out of range",
                                      req.method, req.url));
  }
  return out;
}

Result<UploadLogoImageRequest> UploadLogoImageRequestDecoder(const httpkit::Request& req) {
  const char* kBadForm = "file exceeds maximum size of 2 MB or is not a valid multipart form";
  if (int64_t(req.body.size()) > kMaxLogoUploadBytes) return httpkit::NewClientError(kBadForm);
  auto parts = httpkit::ParseMultipartRequest(req);
  if (!parts.ok()) return httpkit::NewClientError(kBadForm);
  const httpkit::FormPart* file = httpkit::FindFile(*parts, "file");
  if (file == nullptr) return httpkit::NewClientError("failed to get uploaded file");
  Status size = ValidateLogoUploadSize(int64_t(file->data.size()));
  if (!size.ok()) return httpkit::NewClientError(size.client_messages().front());
  if (!file->content_type.empty() && file->content_type != "image/png" && file->content_type != "image/jpeg" &&
      file->content_type != "image/webp") {
    return httpkit::NewClientError("only PNG, JPEG, or WebP images are allowed");
  }
  return UploadLogoImageRequest{std::string(file->data), file->filename};
}

}  // namespace quelmar::settings
