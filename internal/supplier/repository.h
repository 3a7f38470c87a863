// Suppliers: the parties the business buys from, one row of the table
// `suppliers` each, read with their balance on the supplier ledger (the sum
// of the amounts of their live ledger rows; 0 without rows). Suppliers are
// never deleted. Code, e-mail and phone are each unique, empty texts too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/database/repository.h"
#include "internal/database/select.h"

namespace quelmar::supplier {

struct Supplier {
  int64_t ID = 0;
  std::string Name;
  std::string Code;
  std::string Email;
  std::string Phone;
  std::string Address;
  double TotalBalance = 0;  // filled by FindBy, never stored
  std::optional<ZonedTime> CreatedAt;
  std::optional<ZonedTime> UpdatedAt;
};

// Zero values mean no condition.
struct SupplierFilter {
  int64_t ID = 0;
  std::string Name;    // contained in the name (ASCII letters in any case)
  std::string Code;    // contained in the code
  std::string Phone;   // contained in the phone
  std::string Email;   // contained in the e-mail
  // Equal to the id or the whole code, or contained in the name, e-mail,
  // phone or address.
  std::string Search;
  std::string OrderBy;         // a key of SupplierSortColumns(); others: newest first
  std::string OrderDirection;  // "asc" ascends; anything else descends
};

struct SupplierPage {
  std::vector<Supplier> Suppliers;
  int64_t Total = 0;  // the matching suppliers before paging
};

// The list's sort keys: "id", "code", "name", "email", "phone", "address",
// "created_at", "updated_at" and "total_balance".
const db::SortColumns& SupplierSortColumns();

class SupplierReaderRepository : public db::Repository<SupplierReaderRepository> {
 public:
  using Repository::Repository;
  // The page of suppliers with their balances; a limit of -1 takes every
  // matching supplier. The data-access error comes back unchanged.
  [[nodiscard]] Result<SupplierPage> FindBy(const SupplierFilter& filter, int64_t limit, int64_t offset) const;
  // The expression a sort key orders by, or nullptr for a key outside the
  // list (the list is then newest first).
  [[nodiscard]] const std::string* mapSortField(std::string_view key) const;
};

class SupplierWriter : public db::Repository<SupplierWriter> {
 public:
  using Repository::Repository;
  // ID 0 inserts the row and answers it with its new ID; any other ID
  // writes every column of that row (the balance is never written). A taken
  // code, e-mail or phone is the database's UNIQUE refusal, unchanged.
  [[nodiscard]] Result<Supplier> Save(const Supplier& supplier) const;
};

}  // namespace quelmar::supplier
