#include "internal/warehouse/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"

namespace quelmar::warehouse {

void WarehouseAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("name", row.Name).Member("location", row.Location).Member("priority", row.Priority);
  w.Member("is_active", row.IsActive);
  w.Member("created_at", FormatRfc3339OrZero(row.CreatedAt)).Member("updated_at", FormatRfc3339OrZero(row.UpdatedAt));
  w.EndObject();
}

void WarehouseResponse::ToJson(httpkit::JsonWriter& w) const {
  w.Value(httpkit::ListOf<WarehouseAnswer>("warehouses", Page.Warehouses, Page.Total));
}

std::string Describe(const SaveWarehouseParams& p) {
  return quelmar::Describe::Plain()
      .Field("Name", p.Name)
      .Field("Location", p.Location)
      .Field("Priority", p.Priority)
      .Field("IsActive", p.IsActive)
      .Done();
}

quelmar::Describe& DescribeFilter(quelmar::Describe& d, const WarehouseFilter& f) {
  return d.Field("ID", f.ID)
      .Field("Name", f.Name)
      .Field("Location", f.Location)
      .Field("Priority", f.Priority)
      .Field("IsActive", f.IsActive)
      .Field("Search", f.Search)
      .Field("OrderBy", f.OrderBy)
      .Field("OrderDirection", f.OrderDirection);
}

std::string Describe(const FindWarehouseParams& p) {
  auto d = quelmar::Describe::Plain();
  return DescribeFilter(d, p).Field("Limit", p.Limit).Field("Offset", p.Offset).Done();
}

Result<WarehouseResponse> WarehouseService::FindBy(const FindWarehouseParams& params) const {
  auto page = reader_.FindBy(params, params.Limit, params.Offset);
  if (!page.ok()) {
    return Status::Error(fmt::format("fail to find Warehouse with params {} {}", Describe(params),
                                     page.status().message()));
  }
  return WarehouseResponse{std::move(page).value()};
}

Result<WarehouseAnswer> WarehouseService::CreateWarehouse(const SaveWarehouseParams& params) const {
  const ZonedTime now = clock_->Now();
  // An absent activity stays NULL, not the column default.
  auto saved = writer_.Save({.Name = params.Name, .Location = params.Location, .Priority = params.Priority,
                             .IsActive = params.IsActive, .CreatedAt = now, .UpdatedAt = now});
  if (!saved.ok()) {
    return Status::Error(
        fmt::format("fail to create warehouse with params {} {}", Describe(params), saved.status().message()));
  }
  return WarehouseAnswer{Warehouse{.ID = saved->ID}};
}

Result<WarehouseAnswer> WarehouseService::UpdateWarehouse(int64_t id, const SaveWarehouseParams& params) const {
  Status st = db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) -> Status {
    auto page = id > 0 ? reader_.WithTx(tx).FindBy({.ID = id}, 1, 0) : Result<WarehousePage>(WarehousePage{});
    if (!page.ok()) return Status::Error(fmt::format("fail to find warehouse with id {} {}", id, page.status().message()));
    if (page->Warehouses.empty()) {
      return Status::Coded(ErrWarehouseNotFound, 0,
                           fmt::format("warehouse not found with id {}, {}", id, ErrWarehouseNotFound.text));
    }
    Warehouse w = page->Warehouses.front();
    if (!params.Name.empty()) w.Name = params.Name;
    if (!params.Location.empty()) w.Location = params.Location;
    if (params.Priority != 0) w.Priority = params.Priority;
    if (params.IsActive) w.IsActive = params.IsActive;
    auto saved = writer_.WithTx(tx).Save(w);
    if (!saved.ok()) {
      return Status::Error(
          fmt::format("fail to update warehouse with params {} {}", Describe(params), saved.status().message()));
    }
    return Status::OK();
  });
  if (!st.ok()) return st;
  return WarehouseAnswer{Warehouse{.ID = id}};
}

}  // namespace quelmar::warehouse
