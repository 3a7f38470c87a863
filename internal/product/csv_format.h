// The product CSV file, both ways: the download writes it, the upload reads
// it back. The twelve columns, in this order:
//
//   ID, Name, Base Price, Cost Price, Quantity, SKU Code, Barcode,
//   Allow Fractional Sale, Main Unit, Sub Unit, Sub Unit Quantity,
//   Warehouse Quantities
//
// SKU codes and barcodes are written as spreadsheet formula text (="SKU-7")
// so that a spreadsheet program keeps leading zeros and long digit runs; the
// upload unwraps that form again. Names, units and warehouse names that a
// spreadsheet would run as formulas ("=1+1", "-x", "@x") are written with a
// leading apostrophe (csv::GuardFormula), which the upload drops again. Cost price, quantity and the warehouse
// quantities are for reading only: the upload ignores them.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"
#include "internal/csv/csv.h"
#include "internal/product/service.h"

namespace quelmar::product {

// The header row of the file.
const std::vector<std::string>& ProductCSVHeader();

// One parsed upload row. The upload fills ID, Name, BasePrice, SkuCode,
// Barcode, AllowFractionalSale, SiUnit, BoxUnit and BoxQty.
struct csvProductData {
  int64_t ID = 0;  // 0 or less: a new product
  std::string Name;
  double BasePrice = 0;
  double CostPrice = 0;
  double Qty = 0;
  std::string SkuCode;
  std::string Barcode;
  bool AllowFractionalSale = false;
  std::string SiUnit;
  double BoxQty = 0;
  std::string BoxUnit;
  std::string WarehouseQuantities;
  std::string Options;
};

// ="<code with its quotes doubled>", or "" for an empty code.
std::string excelSafeText(std::string_view code);
// The inverse of excelSafeText; any other text comes back unchanged.
std::string unwrapExcelText(std::string_view text);

// The whole file for `products`, in list order. Errors: "error writing CSV
// headers: ...", "error writing CSV row: ...", "error flushing CSV writer: ...".
[[nodiscard]] Result<std::string> generateProductCSV(const std::vector<ProductAnswer>& products);
// The rows of `products` (no header), for a file written a page at a time.
[[nodiscard]] Status writeProductCSVRows(csv::Writer& writer, const std::vector<ProductAnswer>& products);

// Reads an uploaded file a row at a time, calling `fn` with each row and
// its number (the header is row 1), and stops at the first fault, which it
// returns: "failed to read CSV header: <cause>" (an empty file reads "EOF"),
// "invalid CSV format: expected at least 9 columns, got <n>", "failed to
// read CSV row: <cause>" (field count, quoting), the row's own error from
// parseCSVRow, or the error of `fn`.
using ProductRowFn = std::function<Status(const csvProductData& row, size_t row_number)>;
[[nodiscard]] Status forEachProductRow(csv::Reader& reader, const ProductRowFn& fn);
// Every row of a file in memory, or the first fault.
[[nodiscard]] Result<std::vector<csvProductData>> parseProductCSV(std::string_view text);

// One record; a column beyond the record's length counts as empty.
// Errors: "invalid ID: <cell>", "name is required", "invalid base price:
// <cell>", "invalid allow fractional sale: <cell>", "invalid sub unit
// quantity: <cell>"; a number outside the amount range (core/amount.h):
// "base price <value> is out of range", "sub unit quantity <value> is out of
// range".
[[nodiscard]] Status parseCSVRow(const std::vector<std::string>& record, csvProductData& out);

// The save parameters of a row (no options).
SaveProductParams convertCSVToServiceParams(const csvProductData& row);

// The upload's file-type test: the part's Content-Type is exactly
// "text/csv", or the file name ends with ".csv" (lower case) and is at least
// 5 characters long.
bool isCSVFile(std::string_view content_type, std::string_view filename);

}  // namespace quelmar::product
