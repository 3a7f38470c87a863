#include "internal/customer/balance_cache.h"

#include <vector>

namespace quelmar::customer {

Result<std::shared_ptr<const BalanceSnapshot>> BalanceCache::Get(db::Conn& conn) {
  std::shared_ptr<const BalanceSnapshot> base;
  int64_t from = 0;
  {
    std::lock_guard lock(mu_);
    base = current_;
    from = last_id_;
  }
  // The new entries, read without the lock held. Entries that count for no
  // balance (no customer, no amount) are read too, so that the mark passes them.
  struct Entry {
    int64_t customer;
    double amount;
    bool credit;
  };
  std::vector<Entry> entries;
  int64_t last = from;
  QUELMAR_RETURN_IF_ERROR(conn.Query(
      "SELECT id, customer_id, amount, type FROM customer_accounts WHERE id > ? ORDER BY id", {from},
      [&](const db::Row& row) {
        last = row.Int(0);
        const std::string type = row.Text(3);
        if (row.IsNull(1) || row.IsNull(2) || (type != "credit" && type != "received")) return Status::OK();
        entries.push_back({row.Int(1), row.Double(2), type == "credit"});
        return Status::OK();
      }));
  if (last == from) return base;

  auto next = std::make_shared<BalanceSnapshot>(*base);
  for (const Entry& e : entries) {
    LedgerSums& sums = (*next)[e.customer];
    if (e.credit) {
      sums.credit += e.amount;
      sums.has_credit = true;
    } else {
      sums.received += e.amount;
      sums.has_received = true;
    }
  }
  std::lock_guard lock(mu_);
  // Another request may have caught up meanwhile: the furthest snapshot stays.
  if (last > last_id_) {
    current_ = std::move(next);
    last_id_ = last;
  }
  return current_;
}

}  // namespace quelmar::customer
