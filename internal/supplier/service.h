// Rules of the suppliers: the list with balances (also the import's lookup),
// creation and update. The database alone enforces the unique code, e-mail
// and phone.
#pragma once

#include <cstdint>
#include <string>

#include "internal/core/status.h"
#include "internal/core/timefmt.h"
#include "internal/database/database.h"
#include "internal/httpkit/json_writer.h"
#include "internal/supplier/repository.h"

namespace quelmar::supplier {

// The list's filter with its page (a limit of -1 takes every supplier).
struct FindSupplierParams : SupplierFilter {
  int64_t Limit = 0;
  int64_t Offset = 0;
};

struct SaveSupplierParams {
  std::string Name;
  std::string Email;
  std::string Code;
  std::string Phone;
  std::string Address;
};

// One supplier as answered: id, name, code, email, phone, address,
// total_balance (no stamps).
struct SupplierAnswer {
  const Supplier& row;
  void ToJson(httpkit::JsonWriter& w) const;
};

// {"suppliers": [...] or null, "meta": {"total": n}}
struct SupplierResponse {
  SupplierPage Page;
  void ToJson(httpkit::JsonWriter& w) const;
};

// The parameters as the internal log texts print them.
std::string Describe(const FindSupplierParams& p);
std::string Describe(const SaveSupplierParams& p);

class SupplierReaderService {
 public:
  explicit SupplierReaderService(db::Database& db) : Repository(db) {}
  // The page in the repository's order. Errors: "fail to find supplier
  // with params <params> <cause>".
  [[nodiscard]] Result<SupplierResponse> FindSupplier(const FindSupplierParams& params) const;

  const SupplierReaderRepository Repository;
};

class SupplierWriterService {
 public:
  // `utc_clock` stamps the rows (the data layer's clock, UTC, when null).
  explicit SupplierWriterService(db::Database& db, const Clock* utc_clock = nullptr)
      : db_(db), writer_(db), reader_(db), clock_(utc_clock ? utc_clock : &db.clock()) {}

  // Stores a new supplier with the five texts as given and answers a record
  // holding only its id. A taken code, e-mail or phone is an error of kind
  // ErrUniqueConstraintViolation, "unique constraint violation: <the
  // database's message>"; any other failure "fail to create Supplier with
  // params <params> <cause>".
  [[nodiscard]] Result<Supplier> CreateSupplier(const SaveSupplierParams& params) const;
  // Each text that is not empty replaces the stored one; the update stamp
  // moves. Answers a record holding only the id. No supplier with the id (0
  // and below included): ErrSupplierNotFound, "supplier not found with id
  // <id>, supplier not found"; a taken code, e-mail or phone as on creation.
  // The read and the write are one write transaction, so two updates of
  // one supplier at once each keep the other's changes to other fields.
  [[nodiscard]] Result<Supplier> UpdateSupplier(int64_t id, const SaveSupplierParams& params) const;

 private:
  // The update on the transaction `tx`.
  Status UpdateOn(db::Conn& tx, int64_t id, const SaveSupplierParams& params) const;

  db::Database& db_;
  const SupplierWriter writer_;
  const SupplierReaderRepository reader_;
  const Clock* clock_;
};

}  // namespace quelmar::supplier
