/*
 * Connects the settings routes to the services: each endpoint takes a decoded request, makes one
 * service call and turns the result into an answer record or a failure answer. Read and update
 * failures go through message templates that include the request, while upload failures become
 * client errors carrying the cause's text. The reading answer writes its own JSON, with its time
 * stamps moved to UTC.
 */
#include "internal/settings/endpoint.h"

#include <fmt/format.h>

#include "internal/httpkit/error_answers.h"
#include "internal/httpkit/errors.h"

namespace quelmar::settings {
namespace {

// Stamps answer in UTC.
std::optional<ZonedTime> InUtc(const std::optional<ZonedTime>& t) {
  // An absent stamp stays absent, which leaves its printed form to FormatRfc3339OrZero.
  if (!t) return std::nullopt;
  return t->In(0);
}

// The record's name and field are already spelled out in this template, so GetSettingsEndpoint
// passes the bare id as text; the update passes its whole request.
const httpkit::ErrorAnswers kGetAnswers{
    "failed to fetch settings for request settings.GetSettingsRequest{{ID:{request}}}, {error}"};
const httpkit::ErrorAnswers kUpdateAnswers{"failed to update settings with params {request}, {error}"};

}  // namespace

void GetSettingsResponse::ToJson(httpkit::JsonWriter& w) const {
  const Settings& s = settings;
  w.BeginObject().Key("settings").BeginObject();
  w.Member("id", s.ID)
      .Member("business_name", s.BusinessName)
      .Member("address", s.Address)
      .Member("tax_number", s.TaxNumber)
      .Member("logo", s.Logo)
      .Member("logo_image", s.LogoImage)
      .Member("currency_symbol", s.CurrencySymbol)
      .Member("shop_opening_balance", s.ShopOpeningBalance)
      .Member("phone_1", s.Phone1)
      .Member("phone_2", s.Phone2)
      .Member("timezone", s.Timezone)
      .Member("vat_percentage", s.VatPercentage)
      .Member("bill_note", s.BillNote)
      .Member("company_shift_start_time", s.CompanyShiftStartTime)
      .Member("company_shift_end_time", s.CompanyShiftEndTime)
      .Member("prevent_overselling", s.PreventOverselling)
      .Member("created_at", FormatRfc3339OrZero(InUtc(s.CreatedAt)))
      .Member("updated_at", FormatRfc3339OrZero(InUtc(s.UpdatedAt)));
  // The first EndObject closes the settings object, so meta lands beside it and not inside it.
  w.EndObject().Key("meta").Null().EndObject();
}

std::string Describe(const UpdateSettingsRequest& req) {
  return fmt::format("settings.UpdateSettingsRequest{{ID:{}, Params:{}}}", req.ID, DescribeParams(req.params));
}

Result<GetSettingsResponse> GetSettingsEndpoint(const SettingsReaderService& s, httpkit::RequestContext&,
                                                GetSettingsRequest& req) {
  // The 1 and 0 are limit and offset; they do not affect which row is found but do appear in the
  // service's error text.
  auto found = s.FindSettings({req.ID, 1, 0});
  if (!found.ok()) return kGetAnswers.Answer(found.status(), std::to_string(req.ID));
  return GetSettingsResponse{found->settings};
}

Result<UpdateSettingsResponse> UpdateSettingsEndpoint(const SettingsWriterService& s, httpkit::RequestContext&,
                                                      UpdateSettingsRequest& req) {
  auto updated = kUpdateAnswers.Of(s.UpdateSettings(req.ID, req.params), req);
  if (!updated.ok()) return updated.status();
  // The service fills in just the id of the returned record, so no other field of it may be used
  // here.
  return UpdateSettingsResponse{updated->ID};
}

Result<UploadLogoImageResponse> UploadLogoImageEndpoint(const SettingsWriterService& s, httpkit::RequestContext&,
                                                        UploadLogoImageRequest& req) {
  auto address = s.UploadLogoImage(req.content, req.filename);
  // Only the message is carried over, so the separate code RenderLogo sets for an oversized image
  // does not go into this answer.
  if (!address.ok()) return httpkit::NewClientError("failed to upload logo image: " + address.status().message());
  return UploadLogoImageResponse{*address};
}

}  // namespace quelmar::settings
