// Rules of the customers: the list with balances, the match of a sale's
// phone, a creation and a partial update.
//
// Sales orders use both services inside their own write transaction: bind
// each with WithTx(tx->conn()) for that transaction (the shared services
// are not changed), then
//     auto found = readers.WithTx(conn).FindCustomerByPhone(phone);
//     auto made  = writers.WithTx(conn).CreateCustomer({phone, phone, phone, ""});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/customer/errors.h"
#include "internal/customer/repository.h"
#include "internal/httpkit/json_writer.h"

namespace quelmar::customer {

// The list's filter with its page; a Limit of 0 takes every match.
struct FindCustomerParams : CustomerFilter {
  int64_t Limit = 0;
  int64_t Offset = 0;
};

struct SaveCustomerParams {
  std::string Name;
  std::string Email;
  std::string Phone;
  std::string Address;
};

// A customer as the services answer it.
struct CustomerAnswer {
  int64_t ID = 0;
  std::string Name;
  std::string Email;
  std::string Phone;
  std::string Address;
  double Balance = 0;
  void ToJson(httpkit::JsonWriter& w) const;
};

// {"customers": [...] or null, "meta": {"total": n}}
struct CustomerResponse {
  std::vector<CustomerAnswer> Customers;
  int64_t Total = 0;
  void ToJson(httpkit::JsonWriter& w) const;
};

// The answer record of a stored customer, with its balance.
CustomerAnswer AnswerOf(const Customer& row);

// The parameters in a source-like form, for internal log texts.
std::string Describe(const SaveCustomerParams& p);
std::string Describe(const FindCustomerParams& p);

// Reads customers on pooled connections, or, bound with WithTx, on the
// caller's transaction. Stateless: shared by every request.
class CustomerReaderService {
 public:
  explicit CustomerReaderService(db::Database& db) : Repository(db) {}

  // A copy that reads on the transaction whose connection is `tx`.
  [[nodiscard]] CustomerReaderService WithTx(db::Conn& tx) const { return CustomerReaderService(Repository.WithTx(tx)); }

  // The page of customers in the filter's order. Errors: "fail to find
  // Customer with params <params> <cause>".
  [[nodiscard]] Result<CustomerResponse> FindCustomer(const FindCustomerParams& params) const;
  // The newest customer whose phone, cleaned by cleanPhoneNumber, is
  // `phone` cleaned (the whole phone, not a part of it); nullopt when none
  // or when `phone` is empty. Errors: "fail to find customer by phone
  // <phone> <cause>".
  [[nodiscard]] Result<std::optional<CustomerAnswer>> FindCustomerByPhone(std::string_view phone) const;
  // The existing customers among `ids`, ascending by id, with balances.
  [[nodiscard]] Result<std::vector<CustomerAnswer>> FindCustomersByIds(const std::vector<int64_t>& ids) const;

 private:
  explicit CustomerReaderService(CustomerReaderRepository repository) : Repository(std::move(repository)) {}
  CustomerReaderRepository Repository;
};

// Writes customers through its repositories: in write transactions of their
// own, or, bound with WithTx, inside the caller's transaction (each write in
// a savepoint of it). Stateless: shared by every request.
class CustomerWriterService {
 public:
  // `utc_clock` stamps the rows (the system's UTC clock when null).
  explicit CustomerWriterService(db::Database& db, const Clock* utc_clock = nullptr)
      : Writer(db), Repository(db), clock_(utc_clock ? utc_clock : &SystemUtcClock()) {}

  // A copy whose repositories write and read on the transaction whose
  // connection is `tx`.
  [[nodiscard]] CustomerWriterService WithTx(db::Conn& tx) const {
    CustomerWriterService bound = *this;
    bound.Writer = Writer.WithTx(tx);
    bound.Repository = Repository.WithTx(tx);
    return bound;
  }

  // Stores the four texts as given (an empty e-mail as no e-mail) and
  // answers a record holding only the new ID. A phone or e-mail that
  // another customer has is refused by the table. Errors: "fail to create
  // customer with params <params> <cause>".
  [[nodiscard]] Result<CustomerAnswer> CreateCustomer(const SaveCustomerParams& params) const;
  // Replaces each text that is not empty and stamps the update, reading and
  // writing in one write of the writer repository (InOneWrite). No customer
  // with `id` (0 or less included) is ErrCustomerNotFound: "customer not
  // found with id <id>, customer Not Found". Answers a record holding only
  // the ID.
  [[nodiscard]] Result<CustomerAnswer> UpdateCustomer(int64_t id, const SaveCustomerParams& params) const;

 private:
  CustomerWriter Writer;
  CustomerReaderRepository Repository;
  const Clock* clock_;
};

}  // namespace quelmar::customer
