// Payment methods: the ways of paying the counter offers, one row of the
// table `payment_methods` each, with a unique name, an active flag, a
// priority that orders the list and a cash flag. A sale stores its method
// as a text, so nothing here changes a stored payment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::payment_method {

struct PaymentMethod {
  int64_t ID = 0;
  std::string Name;
  bool Active = true;
  int64_t Priority = 0;
  bool IsCash = false;
  // The stamps as stored; an update writes back what it read.
  std::string CreatedAt;
  std::string UpdatedAt;
};

// Empty values mean no condition.
struct PaymentMethodFilter {
  int64_t ID = 0;     // any value but 0 narrows
  std::string Name;   // contained in the name
  std::optional<bool> Active;
  std::optional<int64_t> Priority;
  std::optional<bool> IsCash;
  std::string Search;          // contained in the name as well
  std::string OrderBy;         // a key of PaymentMethodSortColumns(); others: by priority
  std::string OrderDirection;  // exactly "desc" descends
};

struct PaymentMethodPage {
  std::vector<PaymentMethod> PaymentMethods;
  int64_t Total = 0;
};

const db::SortColumns& PaymentMethodSortColumns();

class PaymentMethodReaderRepository : public db::Repository<PaymentMethodReaderRepository> {
 public:
  using Repository::Repository;
  // Errors: "failed to count payment methods: ...", "failed to find payment methods: ...".
  [[nodiscard]] Result<PaymentMethodPage> FindBy(const PaymentMethodFilter& filter, int64_t limit,
                                                 int64_t offset) const;
  // No row is db::kNoRows; every error reads "failed to find payment method by id: <cause>".
  [[nodiscard]] Result<PaymentMethod> FindByID(int64_t id) const;
  // The method whose name is exactly `name` (same letters and case), if any.
  [[nodiscard]] Result<std::optional<PaymentMethod>> FindByName(const std::string& name) const;
};

class PaymentMethodWriterRepository : public db::Repository<PaymentMethodWriterRepository> {
 public:
  using Repository::Repository;
  // Inserts the method and returns it with its new ID. Errors: "failed to
  // create payment method: <cause>" (a taken name is a UNIQUE refusal).
  [[nodiscard]] Result<PaymentMethod> Create(const PaymentMethod& method) const;
  // Writes every column of the row with the method's ID. Errors: "failed to
  // update payment method: <cause>".
  [[nodiscard]] Result<PaymentMethod> Update(const PaymentMethod& method) const;
};

}  // namespace quelmar::payment_method
