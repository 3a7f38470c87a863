// Request records of the adjustment routes and their endpoints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/inventory_adjustment/service.h"

namespace quelmar::inventory_adjustment {

struct CreateAdjustmentRequest {
  struct {
    int64_t Id = 0;
  } Warehouse;
  struct {
    int64_t Id = 0;
  } User;  // read and not used: the acting user comes from the login token
  std::string Reason;
  std::string Type;
  std::string ReferenceNote;
  struct Item {
    int64_t ProductId = 0;
    double PreviousQty = 0;
    double Qty = 0;
    double NewQty = 0;
    std::string ReasonDetail;
  };
  std::vector<Item> Items;
};

struct GetAdjustmentRequest {
  int64_t ID = 0;
  std::optional<ZonedTime> DatetimeFrom;
  std::optional<ZonedTime> DatetimeTo;
  int64_t WarehouseID = 0;
  int64_t UserID = 0;
  int64_t ProductID = 0;
  std::string Type;
  std::string Search;
  std::string OrderBy;
  std::string OrderDirection;
  httpkit::Pagination Pagination;
};

// {"id": n} with status 201.
struct createAdjustmentResponse {
  int64_t ID = 0;
  int StatusCode() const { return 201; }
  void ToJson(httpkit::JsonWriter& w) const;
};

class AdjustmentLister {
 public:
  virtual ~AdjustmentLister() = default;
  [[nodiscard]] virtual Result<InventoryAdjustmentResponse> FindAdjustments(const FindAdjustmentParams& p) const = 0;
};
class AdjustmentCreator {
 public:
  virtual ~AdjustmentCreator() = default;
  [[nodiscard]] virtual Result<Adjustment> CreateAdjustment(const SaveAdjustmentParams& p) const = 0;
};

class GetAdjustmentEndpoint {
 public:
  explicit GetAdjustmentEndpoint(const AdjustmentLister& s) : s_(s) {}
  Result<InventoryAdjustmentResponse> operator()(httpkit::RequestContext&, GetAdjustmentRequest& req) const;

 private:
  const AdjustmentLister& s_;
};

class CreateAdjustmentEndpoint {
 public:
  explicit CreateAdjustmentEndpoint(const AdjustmentCreator& s) : s_(s) {}
  // The acting user is the one the permission wrapper put into the context.
  Result<createAdjustmentResponse> operator()(httpkit::RequestContext& ctx, CreateAdjustmentRequest& req) const;

 private:
  const AdjustmentCreator& s_;
};

}  // namespace quelmar::inventory_adjustment
