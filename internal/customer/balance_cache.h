// Every customer's balance in memory, for sorting the customer list by
// balance without summing the whole ledger on each request.
//
// The ledger is append-only (entries are only ever added, in id order, one
// write transaction at a time), so the balances are kept current by reading
// only the entries whose id is above the last one read. Each snapshot is
// immutable and shared; a catch-up publishes a new one. The sums follow the
// view `customer_balances`: credit total minus received total, no balance
// for a customer without entries (or whose entries all lack an amount).
// They are added in id order rather than the view's order, so two balances
// within a rounding step of each other may sort in either order; the
// balances answered are always read from the ledger itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "internal/core/status.h"
#include "internal/database/database.h"

namespace quelmar::customer {

struct LedgerSums {
  double credit = 0;
  double received = 0;
  bool has_credit = false;    // some credit entry with an amount
  bool has_received = false;  // some received entry with an amount
  bool has_balance() const { return has_credit || has_received; }
  double balance() const { return credit - received; }
};

using BalanceSnapshot = std::unordered_map<int64_t, LedgerSums>;

class BalanceCache {
 public:
  // The balances as of the committed entries `conn` sees. `conn` must not
  // be inside a transaction (its own entries may yet be rolled back).
  [[nodiscard]] Result<std::shared_ptr<const BalanceSnapshot>> Get(db::Conn& conn);

 private:
  std::mutex mu_;
  std::shared_ptr<const BalanceSnapshot> current_ = std::make_shared<BalanceSnapshot>();  // guarded by mu_
  int64_t last_id_ = 0;  // guarded by mu_: the last entry read into current_
};

}  // namespace quelmar::customer
