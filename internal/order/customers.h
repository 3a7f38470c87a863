// The customer services as a sale uses them, on the sale's transaction.
#pragma once

#include "internal/customer/service.h"
#include "internal/order/service.h"

namespace quelmar::order {

// Adapts the customer reader and writer to the interface a sale works with, reducing customer
// records to ids, flags and balances. Each call rebinds the service to the sale's transaction
// through WithTx, so lookups and the new customer belong to the same unit of work as the order.
class customerServiceWrapper final : public customerService {
 public:
  // Both services must outlive the wrapper.
  customerServiceWrapper(const customer::CustomerReaderService& reader, const customer::CustomerWriterService& writer)
      : reader_(reader), writer_(writer) {}

  Result<std::optional<int64_t>> FindCustomer(db::Conn& tx, const std::string& phone) const override {
    auto found = reader_.WithTx(tx).FindCustomerByPhone(phone);
    if (!found.ok()) return found.status();
    // No customer with this phone is a successful empty result, kept apart from a failed lookup.
    if (!*found) return std::optional<int64_t>();
    return std::optional<int64_t>((*found)->ID);
  }
  Result<bool> CustomerExists(db::Conn& tx, int64_t id) const override {
    auto found = reader_.WithTx(tx).FindCustomersByIds({id});
    if (!found.ok()) return found.status();
    return !found->empty();
  }
  Result<double> Balance(db::Conn& tx, int64_t id) const override {
    auto found = reader_.WithTx(tx).FindCustomersByIds({id});
    if (!found.ok()) return found.status();
    // A missing customer reads as 0.0, the same as a settled one; CustomerExists tells them apart.
    return found->empty() ? 0.0 : found->front().Balance;
  }
  Result<int64_t> CreateCustomer(db::Conn& tx, const std::string& phone) const override {
    auto made = writer_.WithTx(tx).CreateCustomer({phone, phone, phone, ""});
    if (!made.ok()) return made.status();
    return made->ID;
  }

 private:
  const customer::CustomerReaderService& reader_;
  const customer::CustomerWriterService& writer_;
};

}  // namespace quelmar::order
