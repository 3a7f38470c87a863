#include "internal/settings/endpoint.h"

#include <fmt/format.h>

#include "internal/httpkit/errors.h"

namespace quelmar::settings {
namespace {

// Stamps answer in UTC.
std::optional<ZonedTime> InUtc(const std::optional<ZonedTime>& t) {
  if (!t) return std::nullopt;
  return t->In(0);
}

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
  w.EndObject().Key("meta").Null().EndObject();
}

std::string DescribeRequest(const UpdateSettingsRequest& req) {
  return fmt::format("settings.UpdateSettingsRequest{{ID:{}, Params:{}}}", req.ID, DescribeParams(req.params));
}

Result<GetSettingsResponse> GetSettingsEndpoint::operator()(httpkit::RequestContext&, GetSettingsRequest& req) const {
  auto found = service_->FindSettings({req.ID, 1, 0});
  if (!found.ok()) {
    return Status::Server(fmt::format("failed to fetch settings for request settings.GetSettingsRequest{{ID:{}}}, {}",
                                      req.ID, found.status().message()));
  }
  return GetSettingsResponse{found->settings};
}

Result<UpdateSettingsResponse> UpdateSettingsEndpoint::operator()(httpkit::RequestContext&,
                                                                  UpdateSettingsRequest& req) const {
  return Endpoint(req);
}

Result<UpdateSettingsResponse> UpdateSettingsEndpoint::Endpoint(UpdateSettingsRequest& req) const {
  auto updated = service_->UpdateSettings(req.ID, req.params);
  if (!updated.ok()) {
    return Status::Server(
        fmt::format("failed to update settings with params {}, {}", DescribeRequest(req), updated.status().message()));
  }
  return UpdateSettingsResponse{updated->ID};
}

Result<UploadLogoImageResponse> UploadLogoImageEndpoint::operator()(httpkit::RequestContext&,
                                                                    UploadLogoImageRequest& req) const {
  auto address = service_->UploadLogoImage(req.content, req.filename);
  if (!address.ok()) return httpkit::NewClientError("failed to upload logo image: " + address.status().message());
  return UploadLogoImageResponse{*address};
}

}  // namespace quelmar::settings
