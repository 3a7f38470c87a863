/*
 * Turns the HTTP requests of the settings routes into the records their endpoints take. The update
 * decoder pairs the JSON schema with a callback that copies each property into SaveSettingsParams,
 * so the two lists of keys have to stay in step. The upload decoder works from the cheapest check
 * to the dearest: body size, multipart parsing, presence of the file, file size, declared type.
 * Each refusal there is a client error, and no record is built until the last check has passed.
 */
#include "internal/settings/transport.h"

#include <fmt/format.h>

#include "internal/httpkit/errors.h"
#include "internal/httpkit/multipart.h"
#include "internal/settings/logo.h"

namespace quelmar::settings {

// No property is required, so {} is a valid update, while additionalProperties false refuses a
// misspelled key instead of dropping it. A property added here needs a matching read in
// UpdateSettingsRequestDecoder, or it is accepted and then lost.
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

httpkit::JsonBodyDecoder<UpdateSettingsRequest> UpdateSettingsRequestDecoder() {
  return {kUpdateSettingsSchema, [](httpkit::JsonReader& r, UpdateSettingsRequest& out) {
            SaveSettingsParams& p = out.params;
            r.Read("business_name", p.BusinessName).Read("address", p.Address).Read("tax_number", p.TaxNumber);
            r.Read("logo", p.Logo).Read("logo_image", p.LogoImage).Read("currency_symbol", p.CurrencySymbol);
            r.Amount("shop_opening_balance", p.ShopOpeningBalance).Read("phone_1", p.Phone1).Read("phone_2", p.Phone2);
            r.Read("timezone", p.Timezone).Read("vat_percentage", p.VatPercentage).Read("bill_note", p.BillNote);
            r.Read("company_shift_start_time", p.CompanyShiftStartTime);
            r.Read("company_shift_end_time", p.CompanyShiftEndTime);
            r.Read("prevent_overselling", p.PreventOverselling);
          }};
}

Result<UploadLogoImageRequest> UploadLogoImageRequestDecoder(const httpkit::Request& req) {
  const char* kBadForm = "file exceeds maximum size of 2 MB or is not a valid multipart form";
  // The body is measured before it is parsed, so an oversized one costs no parsing. It counts the
  // part headers and boundaries too, which makes it larger than the file it carries.
  if (int64_t(req.body.size()) > kMaxLogoUploadBytes) return httpkit::NewClientError(kBadForm);
  auto parts = httpkit::ParseMultipartRequest(req);
  if (!parts.ok()) return httpkit::NewClientError(kBadForm);
  const httpkit::FormPart* file = httpkit::FindFile(*parts, "file");
  if (file == nullptr) return httpkit::NewClientError("failed to get uploaded file");
  // The file is measured again by itself. A failure has to carry at least one client message,
  // since the first one becomes the answer.
  Status size = ValidateLogoUploadSize(int64_t(file->data.size()));
  if (!size.ok()) return httpkit::NewClientError(size.client_messages().front());
  // A part that declares no type passes; a declared one has to equal one of the three, so
  // image/gif is refused.
  if (!file->content_type.empty() && file->content_type != "image/png" && file->content_type != "image/jpeg" &&
      file->content_type != "image/webp") {
    return httpkit::NewClientError("only PNG, JPEG, or WebP images are allowed");
  }
  // The bytes are copied into the record because the parsed parts end with this function.
  return UploadLogoImageRequest{std::string(file->data), file->filename};
}

}  // namespace quelmar::settings
