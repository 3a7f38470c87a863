// The supplier ledger domain, as the server assembles it.
//
//   MakeHandler          GET  /supplier-account            guarded ("supplier", "read")
//                        POST /supplier-account            guarded ("supplier", "create")
//   MakeDownloadHandler  GET  /supplier-account/download   guarded ("supplier", "read")
//
// Any other method on the path answers 405. The domain also owns the ledger
// reader and writer that purchases bind to their transactions, and the
// reader service the statements read through.
#pragma once

#include "internal/app/domain.h"
#include "internal/supplier_account/service.h"
#include "internal/supplier_account/transport.h"

namespace quelmar::supplier_account {

class Domain final : public app::Domain {
 public:
  // `clock` dates and stamps manual entries (the data layer's clock, UTC,
  // when null).
  explicit Domain(const app::Deps& deps, const Clock* clock = nullptr);

  [[nodiscard]] httpkit::Router MakeHandler() const;
  // The statements, CSV or PDF.
  [[nodiscard]] httpkit::Router MakeDownloadHandler() const;
  void Mount(httpkit::Router& top) const override {
    top.Include(MakeHandler());
    top.Include(MakeDownloadHandler());
  }
  app::Indexes DeclaredIndexes() const override { return {"supplier ledger", SupplierAccountIndexes()}; }

  // The shared ledger reader and writer (bind them to a transaction with
  // WithTx).
  const SupplierAccountReader& Reader() const { return ledger_reader_; }
  const SupplierAccountWriter& Writer() const { return creator_.Writer; }
  // The list and the opening balances of the statements.
  const SupplierAccountReaderService& ReaderService() const { return reader_; }

 private:
  const app::Deps deps_;
  const SupplierAccountReader ledger_reader_;
  const SupplierAccountReaderService reader_;
  const SupplierAccountCreator creator_;
  const httpkit::ListQuery<GetSupplierAccountRequest> list_decoder_ = GetSupplierAccountRequestDecoder();
  const CreateSupplierAccountRequestDecoder create_decoder_;
  const DownloadSupplierAccountRequestDecoder download_decoder_;
};

}  // namespace quelmar::supplier_account
