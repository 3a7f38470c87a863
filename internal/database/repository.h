// The base of every repository: where its statements run.
//
// A repository made on the database takes a pooled connection for each read
// and a write transaction of its own (BEGIN IMMEDIATE) for each write. Bound
// to a caller's transaction with WithTx, it runs everything on that
// transaction's connection, and each write in a savepoint of it, so a write
// that fails leaves none of its rows behind while the caller decides about
// the rest. Because the bound copy never takes a connection of the pool, a
// service that holds a transaction can call any repository without nesting
// connections (see database.h).
//
//     class AdjustmentWriter : public db::Repository<AdjustmentWriter> {
//      public:
//       using Repository::Repository;
//       Result<Adjustment> Save(const Adjustment& a) const;   // calls Write(...)
//     };
//     auto saved = writer_.WithTx(tx->conn()).Save(adjustment);
#pragma once

#include <functional>
#include <source_location>
#include <vector>

#include "internal/core/status.h"
#include "internal/database/database.h"
#include "internal/database/select.h"

namespace quelmar::db {

template <typename Derived>
class Repository {
 public:
  explicit Repository(Database& db) : db_(&db) {}

  // A copy bound to the transaction whose connection is `tx` (which must
  // outlive the copy); this repository is not changed.
  [[nodiscard]] Derived WithTx(Conn& tx) const {
    Derived bound = static_cast<const Derived&>(*this);
    bound.tx_ = &tx;
    return bound;
  }

  // Runs `fn` as one write of this repository (see Write), for a service
  // whose reads and writes must be one change: it binds its repositories to
  // the connection `fn` gets. Bound or not, the choice of a savepoint or a
  // transaction stays here.
  [[nodiscard]] Status InOneWrite(const std::function<Status(Conn&)>& fn,
                                  std::source_location site = std::source_location::current()) const {
    return Write(fn, site);
  }

  // Runs `fn` as one read of this repository (see Read), for a service that
  // asks several readers on one connection before it writes.
  [[nodiscard]] Status InOneRead(const std::function<Status(Conn&)>& fn,
                                 std::source_location site = std::source_location::current()) const {
    return Read(fn, site);
  }

 protected:
  // Runs queries on the bound connection, or on a pooled one taken for the call.
  [[nodiscard]] Status Read(const std::function<Status(Conn&)>& fn,
                            std::source_location site = std::source_location::current()) const {
    if (tx_ != nullptr) return fn(*tx_);
    auto conn = db_->Acquire(site);
    if (!conn.ok()) return conn.status();
    return fn(conn->get());
  }

  // Runs writes all or nothing: in a savepoint of the bound transaction, or
  // in a write transaction of its own.
  [[nodiscard]] Status Write(const std::function<Status(Conn&)>& fn,
                             std::source_location site = std::source_location::current()) const {
    if (tx_ == nullptr) return db_->WithTransaction(TxMode::kWrite, fn, site);
    return WithSavepoint(*tx_, fn);
  }

  // A list's page in one Read (ReadPage of select.h), then `then(conn)`,
  // when given, on the same connection: the related rows of the page.
  template <typename T, typename Scan>
  [[nodiscard]] Status ReadPage(const PageQuery& q, std::vector<T>& rows, int64_t& total, Scan scan,
                                const std::function<Status(Conn&)>& then = {},
                                std::source_location site = std::source_location::current()) const {
    return Read(
        [&](Conn& c) -> Status {
          QUELMAR_RETURN_IF_ERROR(db::ReadPage(c, q, rows, total, scan));
          return then ? then(c) : Status::OK();
        },
        site);
  }

  Database& db() const { return *db_; }

 private:
  Database* db_;
  Conn* tx_ = nullptr;  // the caller's transaction, when bound
};

}  // namespace quelmar::db
