// The option catalogue: options and the values each one offers.
//
// Read only: no operation of the system writes `options` or
// `option_values`; they are filled by hand or by an import outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"

namespace quelmar::options {

// A row of `option_values`: one value an option offers.
struct OptionValue {
  int64_t ID = 0;
  int64_t OptionID = 0;
  std::string Name;  // column `option_value`; unique within its option
};

// A row of `options` with its values in id order.
struct Option {
  int64_t ID = 0;
  std::string Name;  // unique
  std::vector<OptionValue> OptionValues;
};

struct OptionsFilter {
  int64_t ID = 0;    // above 0: only that option
  std::string Name;  // not empty: names containing it (LIKE, ASCII case-insensitive)
};

struct OptionsPage {
  std::vector<Option> Options;
  int64_t Total = 0;  // matching options before paging
};

// Read only; shared by every request thread. The database must outlive it.
class OptionReaderRepository : public db::Repository<OptionReaderRepository> {
 public:
  using Repository::Repository;
  // Matching options newest first, each with its values in id order;
  // `limit` and `offset` apply when either is above 0.
  [[nodiscard]] Result<OptionsPage> FindBy(const OptionsFilter& filter, int64_t limit, int64_t offset) const;
};

}  // namespace quelmar::options
