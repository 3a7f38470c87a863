// `import purchase`: one purchase from a list of purchased lines (Name, Unit
// Cost Price, Barcode, Qty, Supplier ID - Code, and in the first row the
// shipping cost and the invoice reference). Its goods reach stock through
// the stock task the creation queues, when a server next runs.
#include <cstdio>
#include <optional>
#include <string>

#include "cmd/bulk_import/import.h"
#include "cmd/helper/helper.h"
#include "internal/core/amount.h"
#include "internal/core/text.h"
#include "internal/product/repository.h"
#include "internal/product/service.h"
#include "internal/purchase/service.h"
#include "internal/supplier/service.h"
#include "internal/supplier_account/repository.h"
#include "internal/taskqueue/queue.h"

namespace quelmar::cmd::bulk_import {

namespace {

// The supplier whose id or code is exactly `text`, newest first; the lookup's
// error when it fails.
Result<std::optional<int64_t>> FindSupplier(const supplier::SupplierReaderService& suppliers,
                                            const std::string& text) {
  if (IsBlank(text)) return std::optional<int64_t>();
  supplier::FindSupplierParams find;
  find.Search = text;
  find.Limit = -1;
  auto found = suppliers.FindSupplier(find);
  if (!found.ok()) return found.status();
  for (const supplier::Supplier& s : found->Page.Suppliers) {
    if (std::to_string(s.ID) == text || s.Code == text) return std::optional<int64_t>(s.ID);
  }
  return std::optional<int64_t>();
}

void Run(const std::string& file, const std::string& db_path, const std::string& migration_folder,
         const std::string& port, const std::string& host, int log_level, const std::string& secret) {
  const std::vector<Record> records = readCsvFile(file);
  auto db = GetDatabaseConnection(db_path, migration_folder, port, host, log_level, secret);
  auto queue = taskqueue::NewQueue(*db);
  auto products = product::NewProductReaderRepository(*db);
  const product::ProductReaderService finder(products);
  const supplier_account::SupplierAccountReader ledger_reader(*db);
  const supplier_account::SupplierAccountWriter ledger_writer(*db);
  const purchase::PurchaseCreatorService creator(*db, *queue, *products, ledger_reader, ledger_writer);
  const supplier::SupplierReaderService suppliers(*db);

  purchase::SavePurchaseParams params;
  params.Type = "purchase";
  std::string search;  // the first row's supplier cell, as it stands
  std::vector<std::string> supplier_texts;
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    if (i == 0) {
      validatePurchaseCsv(record);
      continue;
    }
    if (i == 1) {
      search = Cell(record, 4);
      std::optional<double> shipping = ParseDouble(Cell(record, 5));
      params.ShippingCost = shipping && InAmountRange(*shipping) ? *shipping : 0;
      params.InvoiceReference = Cell(record, 6);
    }
    supplier_texts.push_back(AsciiLower(TrimSpace(Cell(record, 4))));

    const std::string barcode(TrimSpace(Cell(record, 2)));
    std::optional<int64_t> product_id;
    if (!barcode.empty()) {
      product::FindProductParams find;
      find.Barcode = barcode;
      find.Limit = 1;
      auto page = finder.FindProduct(find);
      if (page.ok() && !page->Products.empty()) product_id = page->Products.front().ID;
    }
    if (!product_id) {
      std::printf("Product not found for barcode %s\n", Cell(record, 2).c_str());
      std::fflush(stdout);
      continue;
    }
    // The figures as they stand; one beyond what the system keeps is
    // refused like a text that is no number.
    const std::string text = FormatRecord(record);
    std::optional<double> cost = ParseDouble(Cell(record, 1));
    if (!cost || !InAmountRange(*cost)) {
      std::printf("unable to parse cost price for row %s \n", text.c_str());
      std::fflush(stdout);
      continue;
    }
    std::optional<double> qty = ParseDouble(Cell(record, 3));
    if (!qty || !InAmountRange(*qty)) {
      std::printf("unable to parse qty for row %s \n", text.c_str());
      std::fflush(stdout);
      continue;
    }
    // No warehouse: the creation stores the line in the fallback warehouse.
    params.OrderItems.push_back({.ProductId = *product_id, .Qty = *qty, .CostPrice = *cost});
  }

  if (unique(supplier_texts).size() > 1) Fatal("More than one supplier in csv file");
  auto supplier = FindSupplier(suppliers, search);
  if (!supplier.ok() || !*supplier) {
    Fatal("Supplier not found with code or id: " + (supplier_texts.empty() ? std::string() : supplier_texts.front()) +
          " " + (supplier.ok() ? std::string("<nil>") : supplier.status().message()));
  }
  // A purchase of nothing would only queue a stock task with nothing to move.
  if (params.OrderItems.empty()) Fatal("No item to import, purchase not created");
  params.SupplierId = **supplier;

  auto created = creator.CreatePurchase(params);
  if (!created.ok()) Fatal("Error creating purchase: " + created.status().message());
  std::printf("Import completed, purchase created with id:  %lld\n", static_cast<long long>(created->ID));
}

}  // namespace

Command purchase(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                 const std::string& host, int log_level, const std::string& secret) {
  return Command{
      .name = "purchase",
      .short_help = "imports a purchase csv file and create purchases",
      .usage = "[--file or -f] name of purchase csv file that needs to be imported",
      .flags = {{.name = "file",
                 .short_name = "f",
                 .help = "path of file that needs to be imported",
                 .takes_text = true,
                 .required = true}},
      .run =
          [=](const Invocation& in) {
            Run(in.Text("file"), db_path, migration_folder, port, host, log_level, secret);
            return Status::OK();
          },
  };
}

}  // namespace quelmar::cmd::bulk_import
