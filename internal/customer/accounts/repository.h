// The customer ledger: one row per entry of the table `customer_accounts`.
// "credit" raises what the customer owes, "received" lowers it; entries are
// only ever added. A customer's balance is not stored: the view
// `customer_balances` sums the entries (see internal/customer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::customer::accounts {

// The two entry types; the table's CHECK refuses any other.
inline constexpr char kCredit[] = "credit";
inline constexpr char kReceived[] = "received";

// One ledger row. `payment_method` and `description` have no field: no entry
// fills them.
struct CustomerAccounts {
  int64_t ID = 0;
  int64_t CustomerId = 0;
  double Amount = 0;   // positive; the type gives the sign
  std::string Type;    // kCredit or kReceived
  int64_t OrderId = 0; // the sales order the entry belongs to
  std::optional<ZonedTime> Date;  // when the entry was booked (required)
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
};

// Zero values mean no condition.
struct CustomerAccountFilter {
  int64_t ID = 0;
  int64_t CustomerId = 0;
  int64_t OrderId = 0;
  std::string Type;               // the entry type, when not empty
  std::optional<ZonedTime> Date;  // the entry booked at exactly this instant
  std::string Search;             // contained in the type or the stored date text
  std::string OrderBy;            // a key of CustomerAccountSortColumns()
  std::string OrderDirection;     // "asc"; anything else is descending
};

struct CustomerAccountPage {
  std::vector<CustomerAccounts> Accounts;
  int64_t Total = 0;
};

// The ledger's sort keys: every key sorts by the entry id ("name", "phone"
// and "email" are admitted for the clients that send them).
const db::SortColumns& CustomerAccountSortColumns();

class CustomerAccountReader : public db::Repository<CustomerAccountReader> {
 public:
  using Repository::Repository;
  // The page of entries, newest first unless asked otherwise; `Total`
  // counts every match.
  [[nodiscard]] Result<CustomerAccountPage> FindBy(const CustomerAccountFilter& filter, int64_t limit,
                                                   int64_t offset) const;
};

// The ledger writer. One writer made on the database serves every request
// (each Save takes a write transaction of its own); orders and returns bind
// it to their open transaction with WithTx(tx->conn()), which gives a new
// writer for that transaction only and leaves this one unchanged:
//
//     auto row = accounts_writer_.WithTx(tx->conn()).Save(
//         {.CustomerId = c, .Amount = paid, .Type = accounts::kReceived, .OrderId = id,
//          .Date = now, .CreatedAt = now, .UpdatedAt = now});
class CustomerAccountsWriter : public db::Repository<CustomerAccountsWriter> {
 public:
  using Repository::Repository;
  // Inserts the row (its ID must be 0) with every field and returns it with
  // its new ID; the data-access error comes back unchanged (a type other
  // than kCredit or kReceived is refused by the table, a missing date too).
  [[nodiscard]] Result<CustomerAccounts> Save(const CustomerAccounts& row) const;
};

}  // namespace quelmar::customer::accounts
