// Rules of the payment methods: the list, a creation and an update, each
// refusing a name that another method has (compared exactly: "Card" is not
// "card").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/httpkit/json_writer.h"
#include "internal/payment_method/errors.h"
#include "internal/payment_method/repository.h"

namespace quelmar::payment_method {

struct SavePaymentMethodParams {
  std::string Name;
  bool Active = false;
  int64_t Priority = 0;
  bool IsCash = false;
};

struct UpdatePaymentMethodParams : SavePaymentMethodParams {
  int64_t ID = 0;
};

// A method as the services answer it; the stamps in RFC 3339 (the zero time
// for a stored text that is no date-time).
struct PaymentMethodAnswer {
  PaymentMethod row;
  void ToJson(httpkit::JsonWriter& w) const;
};

// {"payment_methods": [...] or null, "meta": {"total": n}}
struct PaymentMethodResponse {
  PaymentMethodPage Page;
  void ToJson(httpkit::JsonWriter& w) const;
};

std::string Describe(const SavePaymentMethodParams& p);
std::string Describe(const UpdatePaymentMethodParams& p);

class PaymentMethodService {
 public:
  explicit PaymentMethodService(db::Database& db) : db_(db), reader(db), writer(db) {}

  // Errors: "failed to get payment methods: <cause>".
  [[nodiscard]] Result<PaymentMethodResponse> GetPaymentMethods(const PaymentMethodFilter& filter, int64_t limit,
                                                                int64_t offset) const;
  // A taken name is ErrPaymentMethodAlreadyExists: "payment method already
  // exists: payment method with name '<name>' already exists". Answers the
  // stored method with its new ID.
  [[nodiscard]] Result<PaymentMethodAnswer> CreatePaymentMethod(const SavePaymentMethodParams& params) const;
  // Replaces the name and the three values (the stamps stay as read), in
  // one write transaction. No such method is ErrPaymentMethodNotFound
  // ("payment method not found: failed to find payment method by id:
  // record not found"); a new name that another method has is
  // ErrPaymentMethodAlreadyExists.
  [[nodiscard]] Result<PaymentMethodAnswer> UpdatePaymentMethod(const UpdatePaymentMethodParams& params) const;

 private:
  // OK when no method has exactly `name` (on the reader given).
  [[nodiscard]] static Status CheckNameFree(const PaymentMethodReaderRepository& reader, const std::string& name);

  db::Database& db_;
  PaymentMethodReaderRepository reader;
  PaymentMethodWriterRepository writer;
};

}  // namespace quelmar::payment_method
