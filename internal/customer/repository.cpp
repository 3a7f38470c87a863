#include "internal/customer/repository.h"

#include <algorithm>
#include <unordered_map>


namespace quelmar::customer {

namespace {

constexpr char kColumns[] =
    "customers.id, customers.name, customers.email, customers.phone, customers.address,"
    " customers.created_at, customers.updated_at";

// cleanPhoneNumber in SQL, over the unqualified column so that the query
// and the index of CustomerIndexes hold the same expression.
#define QUELMAR_CLEAN_PHONE_SQL \
  "(CASE WHEN phone = '' THEN '' ELSE COALESCE(NULLIF(LTRIM(REPLACE(phone, ' ', ''), '0'), ''), '0') END)"

// The balances of the given customers: the sums of the view
// `customer_balances` (credit total, minus the received total when there is
// one), taken over the customers' own ledger rows. SQLite does not narrow
// the view by customer before it sums, so reading the view for a page would
// sum the whole ledger every time.
constexpr char kBalancesOfIds[] =
    "SELECT customer_id,"
    " COALESCE(SUM(CASE WHEN type = 'credit' THEN amount END), 0)"
    " + COALESCE(SUM(CASE WHEN type = 'received' THEN amount END) * -1, 0)"
    " FROM customer_accounts WHERE customer_id IN ({ids}) AND type IN ('credit', 'received')"
    " GROUP BY customer_id";

db::Where Conditions(const CustomerFilter& f) {
  db::Where where;
  where.Equal("customers.id", f.ID)
      .Contains("customers.name", f.Name)
      .Contains("customers.email", f.Email)
      .Contains("customers.phone", f.Phone);
  if (!f.Search.empty()) {
    const std::string like = "%" + f.Search + "%";
    // The id is compared with the text itself: an integer written as text
    // equals that integer.
    where.Add(
        "(customers.name LIKE ? OR customers.id = ? OR customers.email LIKE ? OR customers.phone LIKE ?)",
        {like, f.Search, like, like});
  }
  return where;
}

Customer ScanCustomer(const db::Row& row) {
  Customer c;
  c.ID = row.Int(0);
  c.Name = row.Text(1);
  c.Email = row.Text(2);  // NULL reads as ""
  c.Phone = row.Text(3);
  c.Address = row.Text(4);
  c.CreatedAt = row.OptTime(5);
  c.UpdatedAt = row.OptTime(6);
  c.Balance.CustomerId = c.ID;
  return c;
}

// Fills the balance of every customer in `rows` in one query per chunk of ids.
Status LoadBalances(db::Conn& c, std::vector<Customer>& rows) {
  db::ById<Customer> by_id(rows, [](const Customer& r) { return r.ID; });
  return ReadBalances(c, by_id.ids(), [&](int64_t id, double balance) {
    by_id.Each(id, [&](Customer& customer) { customer.Balance = {id, balance}; });
  });
}

}  // namespace

Status ReadBalances(db::Conn& c, const std::vector<int64_t>& ids,
                    const std::function<void(int64_t, double)>& each) {
  return db::QueryByIds(c, kBalancesOfIds, ids, [&](const db::Row& row) {
    each(row.Int(0), row.IsNull(1) ? 0 : row.Double(1));
    return Status::OK();
  });
}

const db::SortColumns& CustomerSortColumns() {
  static const db::SortColumns columns = {
      {"balance", "customer_balances.balance"},
      {"id", "customers.id"},
      {"name", "customers.name"},
      {"email", "customers.email"},
      {"phone", "customers.phone"},
      {"address", "customers.address"},
      {"created_at", "customers.created_at"},
      {"updated_at", "customers.updated_at"},
  };
  return columns;
}

std::string cleanPhoneNumber(std::string_view phone) {
  if (phone.empty()) return "";
  std::string out;
  out.reserve(phone.size());
  for (char ch : phone) {
    if (ch != ' ') out += ch;
  }
  size_t first = out.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  return out.substr(first);
}

Result<CustomerPage> CustomerReaderRepository::FindBy(const CustomerFilter& f, int64_t limit, int64_t offset) const {
  const db::Where where = Conditions(f);
  const bool by_balance = f.OrderBy == "balance";
  const std::string order =
      CustomerSortColumns().OrderBy(f.OrderBy, f.OrderDirection == "asc", "customers.id", "customers.id DESC");
  // Customers without ledger rows have no balance in the view: first when
  // ascending, last when descending.
  const std::string from =
      by_balance ? " FROM customers LEFT JOIN customer_balances ON customer_balances.customer_id = customers.id"
                 : " FROM customers";
  CustomerPage page;
  // The view holds one row per customer, so the join never changes the count.
  const db::PageQuery q{.count = "SELECT COUNT(*) FROM customers" + where.Sql(),
                        .rows = std::string("SELECT ") + kColumns + from + where.Sql() + order,
                        .params = where.params(),
                        .limit = limit,
                        .offset = offset,
                        .no_limit = db::NoLimit::kAtZeroOrLess};
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    if (by_balance && !c.InTransaction()) return PageByBalance(c, f, limit, offset, page);
    QUELMAR_RETURN_IF_ERROR(db::ReadPage(c, q, page.Customers, page.Total, ScanCustomer));
    return LoadBalances(c, page.Customers);
  }));
  return page;
}

Status CustomerReaderRepository::PageByBalance(db::Conn& c, const CustomerFilter& f, int64_t limit, int64_t offset,
                                               CustomerPage& page) const {
  auto snapshot = balances_->Get(c);
  if (!snapshot.ok()) return snapshot.status();
  // The order of "ORDER BY customer_balances.balance <dir>, customers.id
  // <dir>" with the view joined: no balance sorts below every balance.
  struct Key {
    bool has;
    double balance;
    int64_t id;
  };
  std::vector<Key> keys;
  const db::Where where = Conditions(f);
  QUELMAR_RETURN_IF_ERROR(c.Query("SELECT customers.id FROM customers" + where.Sql(), where.params(),
                                  [&](const db::Row& row) {
                                    const int64_t id = row.Int(0);
                                    auto it = (*snapshot)->find(id);
                                    if (it == (*snapshot)->end() || !it->second.has_balance()) {
                                      keys.push_back({false, 0, id});
                                    } else {
                                      keys.push_back({true, it->second.balance(), id});
                                    }
                                    return Status::OK();
                                  }));
  page.Total = int64_t(keys.size());
  const bool ascending = f.OrderDirection == "asc";
  auto less = [](const Key& a, const Key& b) {
    if (a.has != b.has) return !a.has;
    if (a.has && a.balance != b.balance) return a.balance < b.balance;
    return a.id < b.id;
  };
  auto before = [&](const Key& a, const Key& b) { return ascending ? less(a, b) : less(b, a); };
  const size_t from = std::min(keys.size(), size_t(std::max<int64_t>(offset, 0)));
  const size_t to = limit > 0 ? std::min(keys.size(), from + size_t(limit)) : keys.size();
  std::partial_sort(keys.begin(), keys.begin() + long(to), keys.end(), before);

  std::vector<int64_t> ids;
  std::unordered_map<int64_t, size_t> place;
  for (size_t i = from; i < to; ++i) {
    place[keys[i].id] = ids.size();
    ids.push_back(keys[i].id);
  }
  page.Customers.resize(ids.size());
  QUELMAR_RETURN_IF_ERROR(db::QueryByIds(c, std::string("SELECT ") + kColumns + " FROM customers WHERE customers.id IN ({ids})",
                                         ids, [&](const db::Row& row) {
                                           page.Customers[place.at(row.Int(0))] = ScanCustomer(row);
                                           return Status::OK();
                                         }));
  return LoadBalances(c, page.Customers);
}

Result<std::optional<Customer>> CustomerReaderRepository::FindByPhone(std::string_view phone) const {
  const std::string cleaned = cleanPhoneNumber(phone);
  if (cleaned.empty()) return std::optional<Customer>();
  std::vector<Customer> found;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    QUELMAR_RETURN_IF_ERROR(c.Query(std::string("SELECT ") + kColumns +
                                        " FROM customers WHERE phone IS NOT NULL AND " QUELMAR_CLEAN_PHONE_SQL
                                        " = ? ORDER BY customers.id DESC LIMIT 1",
                                    {cleaned}, [&](const db::Row& row) {
                                      found.push_back(ScanCustomer(row));
                                      return Status::OK();
                                    }));
    return LoadBalances(c, found);
  }));
  if (found.empty()) return std::optional<Customer>();
  return std::optional<Customer>(std::move(found.front()));
}

Result<std::vector<Customer>> CustomerReaderRepository::FindByIds(const std::vector<int64_t>& ids) const {
  std::vector<Customer> found;
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    QUELMAR_RETURN_IF_ERROR(db::QueryByIds(c, std::string("SELECT ") + kColumns +
                                                  " FROM customers WHERE customers.id IN ({ids}) ORDER BY customers.id",
                                           ids, [&](const db::Row& row) {
                                             found.push_back(ScanCustomer(row));
                                             return Status::OK();
                                           }));
    return LoadBalances(c, found);
  }));
  return found;
}

Result<Customer> CustomerWriter::Save(const Customer& in) const {
  Customer saved = in;
  // No e-mail is NULL, which the unique key lets any number of customers share.
  const db::Value email = in.Email.empty() ? db::Value() : db::Value(in.Email);
  QUELMAR_RETURN_IF_ERROR(Write([&](db::Conn& c) -> Status {
    if (in.ID == 0) {
      auto id = c.Insert(
          "INSERT INTO customers (name, email, phone, address, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
          {in.Name, email, in.Phone, in.Address, db::TimeValue(in.CreatedAt), db::TimeValue(in.UpdatedAt)});
      if (!id.ok()) return id.status();
      saved.ID = *id;
      return Status::OK();
    }
    auto changed = c.Exec(
        "UPDATE customers SET name = ?, email = ?, phone = ?, address = ?, created_at = ?, updated_at = ? WHERE id = ?",
        {in.Name, email, in.Phone, in.Address, db::TimeValue(in.CreatedAt), db::TimeValue(in.UpdatedAt), in.ID});
    return changed.status();
  }));
  saved.Balance = {};
  return saved;
}

std::span<const std::string_view> CustomerIndexes() {
  static constexpr std::string_view kIndexes[] = {
      // A customer's ledger rows by type, with their amounts: the page's
      // balances read from the index alone, and the view's sums in index order.
      "CREATE INDEX IF NOT EXISTS idx_customer_accounts_customer_type_amount"
      " ON customer_accounts (customer_id, type, amount)",
      // The match of a sale's phone against the stored phones, cleaned.
      "CREATE INDEX IF NOT EXISTS idx_customers_clean_phone ON customers " QUELMAR_CLEAN_PHONE_SQL,
  };
  return kIndexes;
}

}  // namespace quelmar::customer
