#include "internal/warehouse/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"

namespace quelmar::warehouse {

namespace {

WarehouseAnswer ToAnswer(const Warehouse& w) {
  return {w.ID, w.Name, w.Location, w.Priority, w.IsActive, w.CreatedAt, w.UpdatedAt};
}

}  // namespace

void WarehouseAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", ID).Member("name", Name).Member("location", Location).Member("priority", Priority);
  w.Member("is_active", IsActive);
  w.Member("created_at", FormatRfc3339OrZero(CreatedAt)).Member("updated_at", FormatRfc3339OrZero(UpdatedAt));
  w.EndObject();
}

void WarehouseResponse::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("warehouses", httpkit::NullWhenEmpty(Warehouses));
  w.Key("meta").BeginObject().Member("total", Total).EndObject();
  w.EndObject();
}

std::string Describe(const SaveWarehouseParams& p) {
  return fmt::format("{{Name:{} Location:{} Priority:{} IsActive:{}}}", p.Name, p.Location, p.Priority,
                     DescribeOptional(p.IsActive));
}

std::string Describe(const FindWarehouseParams& p) {
  return fmt::format(
      "{{ID:{} Name:{} Location:{} Priority:{} IsActive:{} Search:{} OrderBy:{} OrderDirection:{} Limit:{} "
      "Offset:{}}}",
      p.ID, p.Name, p.Location, p.Priority, DescribeOptional(p.IsActive), p.Search, p.OrderBy, p.OrderDirection, p.Limit,
      p.Offset);
}

Result<WarehouseResponse> WarehouseService::FindBy(const FindWarehouseParams& params) const {
  WarehouseFilter filter{params.ID,       params.Name,   params.Location,   params.Priority,
                         params.IsActive, params.Search, params.OrderBy,    params.OrderDirection};
  auto page = Repository.FindBy(filter, params.Limit, params.Offset);
  if (!page.ok()) {
    return Status::Error(fmt::format("fail to find Warehouse with params {} {}", Describe(params),
                                     page.status().message()));
  }
  WarehouseResponse response;
  response.Total = page->Total;
  for (const auto& w : page->Warehouses) response.Warehouses.push_back(ToAnswer(w));
  return response;
}

Result<WarehouseAnswer> WarehouseService::CreateWarehouse(const SaveWarehouseParams& params) const {
  Warehouse w;
  w.Name = params.Name;
  w.Location = params.Location;
  w.Priority = params.Priority;
  w.IsActive = params.IsActive;  // absent stays NULL, not the column default
  w.CreatedAt = w.UpdatedAt = clock_->Now();
  auto saved = Writer.Save(w);
  if (!saved.ok()) {
    return Status::Error(
        fmt::format("fail to create warehouse with params {} {}", Describe(params), saved.status().message()));
  }
  WarehouseAnswer answer;
  answer.ID = saved->ID;
  return answer;
}

Result<WarehouseAnswer> WarehouseService::UpdateWarehouse(int64_t id, const SaveWarehouseParams& params) const {
  WarehousePage page;
  if (id > 0) {
    WarehouseFilter filter;
    filter.ID = id;
    auto found = Repository.FindBy(filter, 1, 0);
    if (!found.ok()) {
      return Status::Error(fmt::format("fail to find warehouse with id {} {}", id, found.status().message()));
    }
    page = std::move(*found);
  }
  if (page.Warehouses.empty()) {
    return Status::Coded(ErrWarehouseNotFound, 0,
                         fmt::format("warehouse not found with id {}, {}", id, ErrWarehouseNotFound.text));
  }
  Warehouse w = page.Warehouses.front();
  if (!params.Name.empty()) w.Name = params.Name;
  if (!params.Location.empty()) w.Location = params.Location;
  if (params.Priority != 0) w.Priority = params.Priority;
  if (params.IsActive) w.IsActive = params.IsActive;
  auto saved = Writer.Save(w);
  if (!saved.ok()) {
    return Status::Error(
        fmt::format("fail to update warehouse with params {} {}", Describe(params), saved.status().message()));
  }
  WarehouseAnswer answer;
  answer.ID = w.ID;
  return answer;
}

}  // namespace quelmar::warehouse
