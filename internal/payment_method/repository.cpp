/*
 * Reads and writes the rows of payment_methods. The three reads select the same column list and
 * turn rows into records with the same scan function. The list runs a count and a page query over
 * one set of conditions, while the lookups by id and by name keep at most one row. The writer
 * inserts a row or overwrites one whole, and the stamps it stores come from the record it is given
 * unless a new record leaves them empty.
 */
#include "internal/payment_method/repository.h"

namespace quelmar::payment_method {

namespace {

// ScanMethod reads these columns by position, from id at 0 to updated_at at 6. A column added or
// moved here must be added or moved there too.
constexpr char kColumns[] =
    "payment_methods.id, payment_methods.name, payment_methods.active, payment_methods.priority,"
    " payment_methods.is_cash, payment_methods.created_at, payment_methods.updated_at";

db::Where Conditions(const PaymentMethodFilter& f) {
  db::Where where;
  // Every id but 0 narrows, a negative one to no method.
  if (f.ID != 0) where.Add("payment_methods.id = ?", {f.ID});
  where.Contains("payment_methods.name", f.Name).Equal("payment_methods.active", f.Active);
  // The test is on the presence of a value and not on the value: a priority of 0 narrows the list
  // to methods with priority 0, and only an absent one adds no condition.
  if (f.Priority) where.Add("payment_methods.priority = ?", {*f.Priority});
  where.Equal("payment_methods.is_cash", f.IsCash);
  // The search is a second condition on the name: both must be found in it.
  where.Contains("payment_methods.name", f.Search);
  return where;
}

PaymentMethod ScanMethod(const db::Row& row) {
  return {row.Int(0), row.Text(1), row.Bool(2), row.Int(3), row.Bool(4), row.Text(5), row.Text(6)};
}

}  // namespace

const db::SortColumns& PaymentMethodSortColumns() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const db::SortColumns columns = {
      {"id", "payment_methods.id"},
      {"name", "payment_methods.name"},
      {"active", "payment_methods.active"},
      {"priority", "payment_methods.priority"},
      {"is_cash", "payment_methods.is_cash"},
      {"created_at", "payment_methods.created_at"},
      {"updated_at", "payment_methods.updated_at"},
  };
  return columns;
}

Result<PaymentMethodPage> PaymentMethodReaderRepository::FindBy(const PaymentMethodFilter& f, int64_t limit,
                                                                int64_t offset) const {
  const db::Where where = Conditions(f);
  // Only the exact text "desc" descends; "DESC" or an empty direction ascends. Without a known
  // sort key the order is priority, then id: methods 1, 3 and 5 with priorities 2, 1 and 1 are
  // listed as 3, 5, 1.
  const std::string order =
      PaymentMethodSortColumns().OrderBy(f.OrderBy, f.OrderDirection != "desc", "payment_methods.id",
                                         "payment_methods.priority ASC, payment_methods.id ASC");
  PaymentMethodPage page;
  // Both statements use the same conditions and parameters, so the total counts all matches and
  // not the page: 45 matches with a limit of 10 give up to 10 rows and a total of 45.
  const db::PageQuery q{.count = "SELECT COUNT(*) FROM payment_methods" + where.Sql(),
                        .rows = std::string("SELECT ") + kColumns + " FROM payment_methods" + where.Sql() + order,
                        .params = where.params(),
                        .limit = limit,
                        .offset = offset,
                        .no_limit = db::NoLimit::kAtZeroOrLess,
                        .count_error = "failed to count payment methods",
                        .rows_error = "failed to find payment methods"};
  QUELMAR_RETURN_IF_ERROR(ReadPage(q, page.PaymentMethods, page.Total, ScanMethod));
  return page;
}

Result<PaymentMethod> PaymentMethodReaderRepository::FindByID(int64_t id) const {
  std::optional<PaymentMethod> found;
  Status st = Read([&](db::Conn& c) -> Status {
    return c.Query(std::string("SELECT ") + kColumns + " FROM payment_methods WHERE payment_methods.id = ? LIMIT 1",
                   {id}, [&](const db::Row& row) {
                     found = ScanMethod(row);
                     return Status::OK();
                   });
  });
  // A query that finds no row still succeeds, so the empty result is made an error here. Testing
  // st.ok() first keeps a real query failure from being replaced by kNoRows, and the dereference
  // below is reached only with a row.
  if (st.ok() && !found) st = Status::Of(db::kNoRows);
  if (!st.ok()) return st.Wrap("failed to find payment method by id");
  return *found;
}

Result<std::optional<PaymentMethod>> PaymentMethodReaderRepository::FindByName(const std::string& name) const {
  std::optional<PaymentMethod> found;
  // Unlike FindByID, finding nothing is a normal result: the caller gets an empty optional, and an
  // error only when the read itself fails.
  QUELMAR_RETURN_IF_ERROR(Read([&](db::Conn& c) -> Status {
    return c.Query(std::string("SELECT ") + kColumns + " FROM payment_methods WHERE payment_methods.name = ? LIMIT 1",
                   {name}, [&](const db::Row& row) {
                     found = ScanMethod(row);
                     return Status::OK();
                   });
  }));
  return found;
}

Result<PaymentMethod> PaymentMethodWriterRepository::Create(const PaymentMethod& in) const {
  PaymentMethod saved = in;
  Status st = Write([&](db::Conn& c) -> Status {
    // A new method is stamped now, as the table's defaults would do.
    if (saved.CreatedAt.empty()) saved.CreatedAt = c.NowStamp();
    // Copied from CreatedAt instead of reading the clock again, so that a new row starts with two
    // equal stamps.
    if (saved.UpdatedAt.empty()) saved.UpdatedAt = saved.CreatedAt;
    auto id = c.Insert(
        "INSERT INTO payment_methods (name, active, priority, is_cash, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        {saved.Name, saved.Active, saved.Priority, saved.IsCash, saved.CreatedAt, saved.UpdatedAt});
    if (!id.ok()) return id.status();
    // The ID given in the input is not inserted; the one the database assigned replaces it in the
    // returned copy.
    saved.ID = *id;
    return Status::OK();
  });
  if (!st.ok()) return st.Wrap("failed to create payment method");
  return saved;
}

Result<PaymentMethod> PaymentMethodWriterRepository::Update(const PaymentMethod& in) const {
  // Every column is overwritten, the stamps included, so the caller must pass a record based on
  // the stored row. Only the statement's status is looked at here; UpdatePaymentMethod finds the
  // row first and so knows that it exists.
  Status st = Write([&](db::Conn& c) -> Status {
    return c
        .Exec(
            "UPDATE payment_methods SET name = ?, active = ?, priority = ?, is_cash = ?, created_at = ?,"
            " updated_at = ? WHERE id = ?",
            {in.Name, in.Active, in.Priority, in.IsCash, in.CreatedAt, in.UpdatedAt, in.ID})
        .status();
  });
  if (!st.ok()) return st.Wrap("failed to update payment method");
  return in;
}

}  // namespace quelmar::payment_method
