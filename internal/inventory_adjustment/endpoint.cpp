#include "internal/inventory_adjustment/endpoint.h"

#include <fmt/format.h>

#include "internal/httpkit/context.h"

namespace quelmar::inventory_adjustment {

namespace {

std::string Describe(const GetAdjustmentRequest& r) {
  auto t = [](const std::optional<ZonedTime>& z) { return z ? FormatRfc3339(*z) : std::string("0001-01-01T00:00:00Z"); };
  return fmt::format(
      "endpoint.GetAdjustmentRequest{{ID:{}, DatetimeFrom:{}, DatetimeTo:{}, WarehouseID:{}, UserID:{}, ProductID:{}, "
      "Type:\"{}\", Search:\"{}\", OrderBy:\"{}\", OrderDirection:\"{}\", Pagination:httpkit.Pagination{{PageNumber:{}, "
      "Limit:{}, Offset:{}}}}}",
      r.ID, t(r.DatetimeFrom), t(r.DatetimeTo), r.WarehouseID, r.UserID, r.ProductID, r.Type, r.Search, r.OrderBy,
      r.OrderDirection, r.Pagination.PageNumber, r.Pagination.Limit, r.Pagination.Offset);
}

std::string Describe(const CreateAdjustmentRequest& r) {
  std::string items;
  for (const auto& i : r.Items) {
    if (!items.empty()) items += " ";
    items += fmt::format("{{ProductId:{} PreviousQty:{} Qty:{} NewQty:{} ReasonDetail:{}}}", i.ProductId,
                         i.PreviousQty, i.Qty, i.NewQty, i.ReasonDetail);
  }
  return fmt::format("{{Warehouse:{{Id:{}}} User:{{Id:{}}} Reason:{} Type:{} ReferenceNote:{} Items:[{}]}}",
                     r.Warehouse.Id, r.User.Id, r.Reason, r.Type, r.ReferenceNote, items);
}

}  // namespace

void createAdjustmentResponse::ToJson(httpkit::JsonWriter& w) const { w.BeginObject().Member("id", ID).EndObject(); }

Result<InventoryAdjustmentResponse> GetAdjustmentEndpoint::operator()(httpkit::RequestContext&,
                                                                      GetAdjustmentRequest& req) const {
  FindAdjustmentParams p;
  p.ID = req.ID;
  p.WarehouseID = req.WarehouseID;
  p.UserID = req.UserID;
  p.ProductID = req.ProductID;
  p.DateFrom = req.DatetimeFrom;
  p.DateTo = req.DatetimeTo;
  p.Type = req.Type;
  p.Search = req.Search;
  p.OrderBy = req.OrderBy;
  p.OrderDirection = req.OrderDirection;
  p.Limit = req.Pagination.Limit;
  p.Offset = req.Pagination.Offset;
  auto found = s_.FindAdjustments(p);
  if (!found.ok()) {
    return Status::Server(
        fmt::format("failed to fetch data for request {}, {}", Describe(req), found.status().message()));
  }
  return found;
}

Result<createAdjustmentResponse> CreateAdjustmentEndpoint::operator()(httpkit::RequestContext& ctx,
                                                                      CreateAdjustmentRequest& req) const {
  SaveAdjustmentParams p;
  p.WarehouseId = req.Warehouse.Id;
  p.UserId = httpkit::GetUserID(ctx).value_or(0);
  p.Reason = req.Reason;
  p.Type = req.Type;
  p.ReferenceNote = req.ReferenceNote;
  for (const auto& item : req.Items) p.Items.push_back({item.ProductId, item.Qty, item.ReasonDetail});
  auto created = s_.CreateAdjustment(p);
  if (!created.ok()) {
    // A warehouse or product that does not exist is the client's to mend.
    if (created.status().error_class() == ErrorClass::kClient) return created.status();
    return Status::Server(
        fmt::format("failed to create adjustment with params {}, {}", Describe(req), created.status().message()));
  }
  return createAdjustmentResponse{created->ID};
}

}  // namespace quelmar::inventory_adjustment
