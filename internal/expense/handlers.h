// The expense domain, as the server assembles it.
//
//   MakeHandler          GET    /expense            guarded ("expense", "read")
//                        POST   /expense            guarded ("expense", "create")
//   MakeDownloadHandler  GET    /expense/download   guarded ("expense", "read")
//   MakePutHandler       PUT    /expense/{id}       guarded ("expense", "update")
//   MakeDeleteHandler    DELETE /expense/{id}       guarded ("expense", "delete")
//
// Mounted in that order, so "/expense/download" is never read as an id; any
// other method on these paths answers 405. The domain also gives the
// dashboard the list query, for its expense sum.
#pragma once

#include "internal/app/domain.h"
#include "internal/expense/service.h"
#include "internal/expense/transport.h"

namespace quelmar::expense {

class Domain final : public app::Domain {
 public:
  // `clock` stamps the expenses (the database's UTC clock when null); it
  // must outlive the domain.
  explicit Domain(const app::Deps& deps, const Clock* clock = nullptr)
      : deps_(deps), reader_(deps.db), writer_(deps.db, clock) {}

  [[nodiscard]] httpkit::Router MakeHandler() const;
  [[nodiscard]] httpkit::Router MakeDownloadHandler() const;
  [[nodiscard]] httpkit::Router MakePutHandler() const;
  [[nodiscard]] httpkit::Router MakeDeleteHandler() const;
  void Mount(httpkit::Router& top) const override {
    top.Include(MakeHandler());
    top.Include(MakeDownloadHandler());
    top.Include(MakePutHandler());
    top.Include(MakeDeleteHandler());
  }
  app::Indexes DeclaredIndexes() const override { return {"expense", ExpenseIndexes()}; }

  // The list query, with bounds in any offset (the dashboard's expense sum).
  const ExpenseReaderRepository& Reader() const { return reader_.Reader(); }

 private:
  const app::Deps deps_;
  const ExpenseReaderService reader_;
  const ExpenseWriterService writer_;
  const GetExpenseRequestDecoder list_decoder_;
  const DownloadExpenseRequestDecoder download_decoder_;
  const CreateExpenseRequestDecoder create_decoder_;
  const UpdateExpenseRequestDecoder update_decoder_;
  const DeleteExpenseRequestDecoder delete_decoder_{};
};

}  // namespace quelmar::expense
