// Customers: the buyers named on sales orders, one row of the table
// `customers` each, read with their balance from the ledger (the view
// `customer_balances`: "credit" total minus "received" total; a customer
// without ledger rows has balance 0).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/customer/balance_cache.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::customer {

// A customer's row of `customer_balances`; read only.
struct CustomerBalance {
  int64_t CustomerId = 0;
  double Balance = 0;
};

struct Customer {
  int64_t ID = 0;
  std::string Name;
  // Unique among the customers that have one. A customer without an e-mail
  // is stored with NULL (so that any number of them fit the unique key) and
  // reads back as the empty text.
  std::string Email;
  std::string Phone;  // unique; stored as given
  std::string Address;
  CustomerBalance Balance;  // loaded with every read, never written
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
};

// Zero values mean no condition.
struct CustomerFilter {
  int64_t ID = 0;
  std::string Name;    // contained in the name
  std::string Phone;   // contained in the phone
  std::string Email;   // contained in the e-mail
  std::string Search;  // contained in the name, e-mail or phone, or equal to the id
  std::string OrderBy;         // a key of CustomerSortColumns(); others: newest first
  std::string OrderDirection;  // "asc" ascends; anything else descends
};

struct CustomerPage {
  std::vector<Customer> Customers;
  int64_t Total = 0;
};

// The list's sort keys: "balance", "id", "name", "email", "phone",
// "address", "created_at", "updated_at".
const db::SortColumns& CustomerSortColumns();

// Calls `each(customer id, balance)` for those of `ids` that have ledger
// rows, with the view's arithmetic, on the caller's connection. Readers of
// other domains take balances from here: joining the view sums the whole
// ledger for every read.
Status ReadBalances(db::Conn& c, const std::vector<int64_t>& ids, const std::function<void(int64_t, double)>& each);

// A phone as customers are matched by it: blanks removed, then leading "0"s
// cut; "0" when nothing remains; the empty text stays empty. Only the blank
// is removed: dashes, brackets and other characters stay.
std::string cleanPhoneNumber(std::string_view phone);

class CustomerReaderRepository : public db::Repository<CustomerReaderRepository> {
 public:
  explicit CustomerReaderRepository(db::Database& db) : Repository(db), balances_(std::make_shared<BalanceCache>()) {}
  // The page of customers with their balances; `Total` counts every match.
  // A limit of 0 or less takes every matching customer.
  [[nodiscard]] Result<CustomerPage> FindBy(const CustomerFilter& filter, int64_t limit, int64_t offset) const;
  // The newest customer whose stored phone, cleaned by cleanPhoneNumber,
  // equals `phone` cleaned the same way (the whole text, not a part of it);
  // nullopt when there is none or `phone` is empty.
  [[nodiscard]] Result<std::optional<Customer>> FindByPhone(std::string_view phone) const;
  // The customers with the given ids that exist, with their balances, in
  // ascending id order (for documents that show their customer).
  [[nodiscard]] Result<std::vector<Customer>> FindByIds(const std::vector<int64_t>& ids) const;

 private:
  // The page sorted by balance from the cached balances (outside a
  // transaction only; inside one the view is joined).
  [[nodiscard]] Status PageByBalance(db::Conn& conn, const CustomerFilter& filter, int64_t limit, int64_t offset,
                                     CustomerPage& page) const;

  // Built by the first sort by balance; shared with the copies bound to a
  // transaction. Only the customer list sorts by balance, so one reader
  // holds it.
  std::shared_ptr<BalanceCache> balances_;
};

class CustomerWriter : public db::Repository<CustomerWriter> {
 public:
  using Repository::Repository;
  // ID 0 inserts a new row with every field; any other ID writes every
  // column of the row with that id. The balance is never written. An empty
  // e-mail is stored as NULL. The data-access error comes back unchanged (a
  // phone or e-mail that another customer has is a UNIQUE refusal).
  [[nodiscard]] Result<Customer> Save(const Customer& customer) const;
};

// Indexes that only speed the customer queries (the ledger sums per
// customer, the match by cleaned phone), as CREATE INDEX IF NOT EXISTS
// statements; the domain declares them and the server creates them at start.
std::span<const std::string_view> CustomerIndexes();

}  // namespace quelmar::customer
