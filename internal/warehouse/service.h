// Rules of the warehouses: the list, a creation and a partial update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/httpkit/json_writer.h"
#include "internal/warehouse/errors.h"
#include "internal/warehouse/repository.h"

namespace quelmar::warehouse {


struct FindWarehouseParams {
  int64_t ID = 0;
  std::string Name;
  std::string Location;
  int64_t Priority = 0;
  std::optional<bool> IsActive;
  std::string Search;
  std::string OrderBy;
  std::string OrderDirection;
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
  int64_t ID = 0;
  std::string Name;
  std::string Location;
  int64_t Priority = 0;
  std::optional<bool> IsActive;
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;

  void ToJson(httpkit::JsonWriter& w) const;
};

struct WarehouseResponse {
  std::vector<WarehouseAnswer> Warehouses;
  int64_t Total = 0;

  void ToJson(httpkit::JsonWriter& w) const;
};

// "0001-01-01T00:00:00Z" for an absent time, else RFC 3339.
std::string TimeText(const std::optional<ZonedTime>& t);

// What the service reads and writes through.
class WarehouseFinder {
 public:
  virtual ~WarehouseFinder() = default;
  [[nodiscard]] virtual Result<WarehousePage> FindBy(const WarehouseFilter& filter, int64_t limit,
                                                     int64_t offset) const = 0;
};
class WarehouseSaver {
 public:
  virtual ~WarehouseSaver() = default;
  [[nodiscard]] virtual Result<Warehouse> Save(const Warehouse& warehouse) const = 0;
};

class WarehouseService {
 public:
  // `local_clock` stamps creations; the machine's local clock when null.
  WarehouseService(const WarehouseFinder& repository, const WarehouseSaver& writer,
                   const Clock* local_clock = nullptr)
      : Repository(repository), Writer(writer), clock_(local_clock ? local_clock : &SystemLocalClock()) {}

  [[nodiscard]] Result<WarehouseResponse> FindBy(const FindWarehouseParams& params) const;
  // The answer holds only the new id.
  [[nodiscard]] Result<WarehouseAnswer> CreateWarehouse(const SaveWarehouseParams& params) const;
  // Takes over only what is given; the answer holds only the id.
  [[nodiscard]] Result<WarehouseAnswer> UpdateWarehouse(int64_t id, const SaveWarehouseParams& params) const;

 private:
  const WarehouseFinder& Repository;
  const WarehouseSaver& Writer;
  const Clock* clock_;
};

// The repositories behind the service's interfaces.
class WarehouseReaderAdapter final : public WarehouseFinder {
 public:
  explicit WarehouseReaderAdapter(db::Database& db) : reader_(db) {}
  Result<WarehousePage> FindBy(const WarehouseFilter& f, int64_t limit, int64_t offset) const override {
    return reader_.FindBy(f, limit, offset);
  }

 private:
  WarehouseReader reader_;
};
class WarehouseWriterAdapter final : public WarehouseSaver {
 public:
  explicit WarehouseWriterAdapter(db::Database& db) : writer_(db) {}
  Result<Warehouse> Save(const Warehouse& w) const override { return writer_.Save(w); }

 private:
  WarehouseWriter writer_;
};

// "{Name:x Location:y Priority:1 IsActive:<nil>}" for internal log texts.
std::string Describe(const SaveWarehouseParams& p);
std::string Describe(const FindWarehouseParams& p);

}  // namespace quelmar::warehouse
