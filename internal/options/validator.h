// Checks that option values belong to the option they are given with.
//
// The product decoders ask it once per option entry of a body before
// anything is written; the sales-order and purchase decoders hold it too.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "internal/core/status.h"
#include "internal/options/repository.h"

namespace quelmar::options {

// "option id: <id>, unable to find option"
inline const ErrorKind kErrUnableToFindOption{"unable to find option"};
// "option id: <id>, option values id: <value id>, option value does not belongs to option"
inline const ErrorKind kErrOptionValueDoesNotBelong{"option value does not belongs to option"};

// What a caller asks about: one option and values said to be its own
// (callers fill only each value's ID).
struct OptionWithValues {
  int64_t OptionId = 0;
  std::vector<OptionValue> OptionValues;
};

// What decoders hold.
class OptionValuesValidator {
 public:
  virtual ~OptionValuesValidator() = default;
  // OK when every value belongs to the option; kErrUnableToFindOption or
  // kErrOptionValueDoesNotBelong (client faults) or a plain error when the
  // lookup failed ("fail to query options with id <id> <cause>").
  [[nodiscard]] virtual Status Validate(const OptionWithValues& input) const = 0;
};

// Stateless over its reader; shared by every request thread.
class OptionValueBelongsToOptionValidator final : public OptionValuesValidator {
 public:
  explicit OptionValueBelongsToOptionValidator(db::Database& db) : reader_(db) {}

  // An option id of 0 or less names no option and is refused as one that
  // cannot be found (an absent filter would otherwise check the values
  // against whichever option happens to be newest). An empty value list
  // passes for any existing option.
  [[nodiscard]] Status Validate(const OptionWithValues& input) const override;

 private:
  OptionReaderRepository reader_;
};

}  // namespace quelmar::options
