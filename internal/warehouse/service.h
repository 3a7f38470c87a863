// Rules of the warehouses: the list, a creation and a partial update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/describe.h"
#include "internal/core/timefmt.h"
#include "internal/httpkit/json_writer.h"
#include "internal/warehouse/errors.h"
#include "internal/warehouse/repository.h"

namespace quelmar::warehouse {

// The list's filter with its page.
struct FindWarehouseParams : WarehouseFilter {
  int64_t Limit = 0;
  int64_t Offset = 0;
};

struct SaveWarehouseParams {
  std::string Name;
  std::string Location;
  int64_t Priority = 0;
  std::optional<bool> IsActive;
};

// The answer record of one warehouse. Absent times answer the zero time.
struct WarehouseAnswer {
  Warehouse row;
  void ToJson(httpkit::JsonWriter& w) const;
};

struct WarehouseResponse {
  WarehousePage Page;
  void ToJson(httpkit::JsonWriter& w) const;
};

// "{Name:x Location:y Priority:1 IsActive:<nil>}" for internal log texts.
std::string Describe(const SaveWarehouseParams& p);
std::string Describe(const FindWarehouseParams& p);
// The filter's fields, in the order every description of it prints them.
quelmar::Describe& DescribeFilter(quelmar::Describe& d, const WarehouseFilter& f);

class WarehouseService {
 public:
  // `local_clock` stamps creations; the machine's local clock when null.
  explicit WarehouseService(db::Database& db, const Clock* local_clock = nullptr)
      : db_(db), reader_(db), writer_(db), clock_(local_clock ? local_clock : &SystemLocalClock()) {}

  [[nodiscard]] Result<WarehouseResponse> FindBy(const FindWarehouseParams& params) const;
  // The answer holds only the new id.
  [[nodiscard]] Result<WarehouseAnswer> CreateWarehouse(const SaveWarehouseParams& params) const;
  // Takes over only what is given, reading, merging and saving in one write
  // transaction (two updates of one row never lose one); a missing row is
  // ErrWarehouseNotFound. The answer holds only the id.
  [[nodiscard]] Result<WarehouseAnswer> UpdateWarehouse(int64_t id, const SaveWarehouseParams& params) const;

 private:
  db::Database& db_;
  WarehouseReader reader_;
  WarehouseWriter writer_;
  const Clock* clock_;
};

}  // namespace quelmar::warehouse
