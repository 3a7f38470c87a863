// Request records of the warehouse routes and their endpoints. Endpoints
// turn every service failure into a server error (the fixed 500 answer; the
// text goes to the log).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/status.h"
#include "internal/httpkit/http.h"
#include "internal/httpkit/json_writer.h"
#include "internal/httpkit/pagination.h"
#include "internal/warehouse/service.h"

namespace quelmar::warehouse {

struct CreateWarehouseRequest {
  std::string Name;
  std::string Location;
  int64_t Priority = 0;
  std::optional<bool> IsActive;
};

struct UpdateWarehouseRequest {
  int64_t ID = 0;
  std::string Name;
  std::string Location;
  int64_t Priority = 0;
  std::optional<bool> IsActive;
};

struct GetWarehouseRequest {
  int64_t ID = 0;
  std::string Name;
  std::string Location;
  int64_t Priority = 0;
  std::optional<bool> IsActive;
  std::string Search;
  std::string OrderBy;
  std::string OrderDirection;
  httpkit::Pagination Pagination;
};

// {"id": n} with status 201.
struct createWarehouseResponse {
  int64_t ID = 0;
  int StatusCode() const { return 201; }
  void ToJson(httpkit::JsonWriter& w) const;
};

class GetWarehouseEndpoint {
 public:
  explicit GetWarehouseEndpoint(const WarehouseService& s) : s_(s) {}
  Result<WarehouseResponse> operator()(httpkit::RequestContext&, GetWarehouseRequest& req) const;

 private:
  const WarehouseService& s_;
};

class CreateWarehouseEndpoint {
 public:
  explicit CreateWarehouseEndpoint(const WarehouseService& s) : s_(s) {}
  Result<createWarehouseResponse> operator()(httpkit::RequestContext&, CreateWarehouseRequest& req) const;

 private:
  const WarehouseService& s_;
};

class UpdateWarehouseEndpoint {
 public:
  explicit UpdateWarehouseEndpoint(const WarehouseService& s) : s_(s) {}
  Result<WarehouseAnswer> operator()(httpkit::RequestContext&, UpdateWarehouseRequest& req) const;

 private:
  const WarehouseService& s_;
};

}  // namespace quelmar::warehouse
