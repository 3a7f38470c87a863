/*
 * Holds the rules for finding, creating and updating suppliers above the repository. Failures are
 * either named kinds, which the endpoints match on, or plain errors whose text includes the
 * parameters. An update reads the stored row, lays the given texts over it and saves it whole, all
 * in one write transaction, so the row cannot be merged from one state and written over another.
 */
#include "internal/supplier/service.h"

#include <fmt/format.h>

#include "internal/core/describe.h"
#include "internal/supplier/errors.h"

namespace quelmar::supplier {

namespace {

// A UNIQUE refusal of the database as the named error, with the
// database's message naming the table and the column.
Status Taken(const Status& refused) {
  // The text reads "unique constraint violation: " followed by the database's own message.
  return Status::Coded(ErrUniqueConstraintViolation, 0,
                       fmt::format("{}: {}", ErrUniqueConstraintViolation.text, refused.message()));
}

}  // namespace

void SupplierAnswer::ToJson(httpkit::JsonWriter& w) const {
  w.BeginObject();
  w.Member("id", row.ID).Member("name", row.Name).Member("code", row.Code).Member("email", row.Email);
  w.Member("phone", row.Phone).Member("address", row.Address).Member("total_balance", row.TotalBalance);
  w.EndObject();
}

void SupplierResponse::ToJson(httpkit::JsonWriter& w) const {
  // Total counts all matches before paging, so it can exceed the number of suppliers listed: 20
  // listed out of 57, for instance.
  w.Value(httpkit::ListOf<SupplierAnswer>("suppliers", Page.Suppliers, Page.Total));
}

std::string Describe(const FindSupplierParams& p) {
  return quelmar::Describe("service.FindSupplierParams")
      .Field("ID", p.ID)
      .Field("Name", p.Name)
      .Field("Code", p.Code)
      .Field("Phone", p.Phone)
      .Field("Email", p.Email)
      .Field("Search", p.Search)
      .Field("OrderBy", p.OrderBy)
      .Field("OrderDirection", p.OrderDirection)
      .Field("Limit", p.Limit)
      .Field("Offset", p.Offset)
      .Done();
}

std::string Describe(const SaveSupplierParams& p) {
  return quelmar::Describe("service.SaveSupplierParams")
      .Field("Name", p.Name)
      .Field("Email", p.Email)
      .Field("Code", p.Code)
      .Field("Phone", p.Phone)
      .Field("Address", p.Address)
      .Done();
}

Result<SupplierResponse> SupplierReaderService::FindSupplier(const FindSupplierParams& p) const {
  auto page = Repository.FindBy(p, p.Limit, p.Offset);
  if (!page.ok()) {
    return Status::Error(fmt::format("fail to find supplier with params {} {}", Describe(p), page.status().message()));
  }
  return SupplierResponse{std::move(page).value()};
}

Result<Supplier> SupplierWriterService::CreateSupplier(const SaveSupplierParams& p) const {
  // The clock is read once, so a new supplier's two times are equal.
  const ZonedTime now = clock_->Now();
  // ID 0 is what makes Save insert a row instead of updating one.
  Supplier row{.ID = 0, .Name = p.Name, .Code = p.Code, .Email = p.Email, .Phone = p.Phone, .Address = p.Address,
               .TotalBalance = 0, .CreatedAt = now, .UpdatedAt = now};
  auto saved = writer_.Save(row);
  if (!saved.ok()) {
    if (db::IsUniqueViolation(saved.status())) return Taken(saved.status());
    return Status::Error(
        fmt::format("fail to create Supplier with params {} {}", Describe(p), saved.status().message()));
  }
  // Just the ID is filled in; callers must not expect the names or times of the new row here.
  Supplier created;
  created.ID = saved->ID;
  return created;
}

Result<Supplier> SupplierWriterService::UpdateSupplier(int64_t id, const SaveSupplierParams& p) const {
  // This check has to come before the lookup. In a SupplierFilter an ID of 0 means no condition,
  // so UpdateOn would find the newest supplier and overwrite it.
  if (id <= 0) {
    return Status::Coded(ErrSupplierNotFound, 0,
                         fmt::format("supplier not found with id {}, {}", id, ErrSupplierNotFound.text));
  }
  // Kept outside the lambda to tell the two failures apart: an error from UpdateOn already has its
  // final text and kind, while a failed commit leaves this one OK and is worded below.
  Status updated;
  Status committed = db_.WithTransaction(db::TxMode::kWrite, [&](db::Conn& tx) {
    updated = UpdateOn(tx, id, p);
    return updated;
  });
  // A refusal or a failure of the read or the write comes back as it is.
  if (!updated.ok()) return updated;
  if (!committed.ok()) {
    return Status::Error(
        fmt::format("fail to update supplier with params {} {}", Describe(p), committed.message()));
  }
  Supplier out;
  out.ID = id;
  return out;
}

Status SupplierWriterService::UpdateOn(db::Conn& tx, int64_t id, const SaveSupplierParams& p) const {
  SupplierFilter filter;
  filter.ID = id;
  // Reader and writer are both bound to tx; without that, the read would not belong to the
  // transaction that writes.
  auto found = reader_.WithTx(tx).FindBy(filter, 1, 0);
  if (!found.ok()) {
    return Status::Error(fmt::format("fail to find supplier with id {} {}", id, found.status().message()));
  }
  if (found->Suppliers.empty()) {
    return Status::Coded(ErrSupplierNotFound, 0,
                         fmt::format("supplier not found with id {}, {}", id, ErrSupplierNotFound.text));
  }
  // Starting from the stored row keeps its ID and CreatedAt, which Save writes back along with the
  // other columns.
  Supplier row = found->Suppliers.front();
  for (auto [given, stored] : {std::pair{&p.Name, &row.Name}, std::pair{&p.Email, &row.Email},
                               std::pair{&p.Code, &row.Code}, std::pair{&p.Phone, &row.Phone},
                               std::pair{&p.Address, &row.Address}}) {
    // An empty text means "leave as it is": with a stored phone "555" and a request giving just
    // the name "Acme", the name changes and the phone stays "555". An update therefore cannot
    // clear a text.
    if (!given->empty()) *stored = *given;
  }
  row.UpdatedAt = clock_->Now();
  auto saved = writer_.WithTx(tx).Save(row);
  if (!saved.ok()) {
    // The violation is tested on the repository's own status, before the error is reworded,
    // because the endpoint answers 409 for the named kind and a plain error would lose it.
    if (db::IsUniqueViolation(saved.status())) return Taken(saved.status());
    return Status::Error(
        fmt::format("fail to update supplier with params {} {}", Describe(p), saved.status().message()));
  }
  return Status::OK();
}

}  // namespace quelmar::supplier
