// `import product`: creates or updates one product per row of a product
// list (Name, Selling Price, Barcode, Sku Code).
#include <cstdio>
#include <optional>

#include "cmd/bulk_import/import.h"
#include "cmd/helper/helper.h"
#include "internal/core/amount.h"
#include "internal/core/text.h"
#include "internal/product/repository.h"
#include "internal/product/service.h"

namespace quelmar::cmd::bulk_import {

namespace {

// What the import does with one row.
struct ProductImport {
  const product::ProductReaderService& finder;
  const product::ProductWriterService& writer;
  int added = 0;
  int updated = 0;

  void Row(const Record& record) {
    const std::string text = FormatRecord(record);
    // The price as it stands: " 12.50" is no number. A figure beyond what the
    // system keeps is refused like one.
    std::optional<double> price = ParseDouble(Cell(record, 1));
    if (!price || !InAmountRange(*price)) {
      std::printf("unable to parse price for product %s \n", text.c_str());
      return;
    }
    const std::string name(TrimSpace(Cell(record, 0)));
    const std::string barcode(TrimSpace(Cell(record, 2)));
    const std::string sku(TrimSpace(Cell(record, 3)));

    std::optional<product::ProductAnswer> found;
    if (!barcode.empty() || !sku.empty()) {
      product::FindProductParams find;
      find.Barcode = barcode;
      find.Sku = sku;
      auto page = finder.FindProduct(find);
      if (!page.ok()) {
        // Not knowing whether the product exists, creating it could make a
        // duplicate: the row is left for another run.
        std::printf("Unable to find product %s, failed with error, %s \n", text.c_str(),
                    page.status().message().c_str());
        return;
      }
      // The SKU lookup matches codes that contain the text; only an equal
      // code names the row's product (A1 is not A10).
      for (const product::ProductAnswer& p : page->Products) {
        if (barcode.empty() ? p.SkuCode == sku : p.Barcode == barcode) {
          found = p;
          break;
        }
      }
    }

    product::SaveProductParams params;
    params.Name = name;
    params.BasePrice = *price;
    if (found) {
      // The product keeps its own fractional-sale flag.
      params.AllowFractionalSale = found->AllowFractionalSale;
      auto saved = writer.UpdateProduct(found->ID, params);
      if (!saved.ok()) {
        std::printf("Unable to update product %s, failed with error, %s \n", text.c_str(),
                    saved.status().message().c_str());
        return;
      }
      ++updated;
      return;
    }
    params.SkuCode = sku;
    params.Barcode = barcode;
    auto saved = writer.CreateProduct(params);
    if (!saved.ok()) {
      std::printf("Unable to save product %s, failed with error, %s \n", text.c_str(), saved.status().message().c_str());
      return;
    }
    ++added;
  }
};

void Run(const std::string& file, const std::string& db_path, const std::string& migration_folder,
         const std::string& port, const std::string& host, int log_level, const std::string& secret) {
  const std::vector<Record> records = readCsvFile(file);
  auto db = GetDatabaseConnection(db_path, migration_folder, port, host, log_level, secret);
  const product::ProductReaderService finder(product::NewProductReaderRepository(*db));
  const product::ProductWriterService writer(product::NewProductWriter(*db), product::NewProductReaderRepository(*db));
  ProductImport import{finder, writer};
  for (size_t i = 0; i < records.size(); ++i) {
    if (i == 0) {
      validateProductCsv(records[i]);
      continue;
    }
    import.Row(records[i]);
    std::fflush(stdout);
  }
  std::printf("Import completed with total added:  %d  and total update:  %d\n", import.added, import.updated);
}

}  // namespace

Command product(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                const std::string& host, int log_level, const std::string& secret) {
  return Command{
      .name = "product",
      .short_help = "imports a product csv file and create products without quantity",
      .usage = "[--file or -f] name of product csv file that needs to be imported",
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
