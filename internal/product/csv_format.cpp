/*
 * Turns product answers into CSV text, and CSV text back into row records and save parameters. On
 * the way out, generateProductCSV writes the header and hands the same writer to
 * writeProductCSVRows, which can also be used alone for a page of rows. On the way in,
 * parseProductCSV collects what forEachProductRow passes on, and that function checks the header
 * and runs parseCSVRow on each record. Cells are matched by position in both directions, so the
 * header list, the indexes in the writer and those in the parser must change together.
 */
#include "internal/product/csv_format.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "internal/core/amount.h"
#include "internal/core/text.h"

namespace quelmar::product {

const std::vector<std::string>& ProductCSVHeader() {
  static const std::vector<std::string> header = {
      "ID",       "Name",    "Base Price",            "Cost Price", "Quantity", "SKU Code",
      "Barcode",  "Allow Fractional Sale", "Main Unit", "Sub Unit", "Sub Unit Quantity", "Warehouse Quantities"};
  return header;
}

std::string excelSafeText(std::string_view code) {
  if (code.empty()) return "";
  std::string out = "=\"";
  for (char c : code) {
    // A quote inside the code is written twice, so A"1 becomes ="A""1".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string unwrapExcelText(std::string_view text) {
  // The shortest wrapped text is ="" with 3 characters. Without the length test, the 2 characters
  // =" would pass, one quote serving as both the opening and the closing one, and the size below
  // would underflow.
  if (text.size() < 3 || text.substr(0, 2) != "=\"" || text.back() != '"') return std::string(text);
  // Drops two characters in front and one behind: ="SKU-7" has 8 characters, which leaves the 5 of
  // SKU-7.
  std::string_view inner = text.substr(2, text.size() - 3);
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    // Skips the second quote of a doubled pair; a quote standing alone is kept as it is.
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return out;
}

namespace {

std::string Fixed3(double v) { return fmt::format("{:.3f}", v); }

// One cell for all warehouses, such as "Main: 2.000; Shop: 0.500"; no rows give an empty cell.
std::string WarehouseCell(const std::vector<WarehouseQuantityAnswer>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += "; ";
    out += fmt::format("{}: {:.3f}", rows[i].WarehouseName, rows[i].Quantity);
  }
  return out;
}

// Base 10, an optional sign, the whole text, within 64 bits.
std::optional<int64_t> ParseInt(std::string_view text) {
  // std::from_chars takes a minus but no plus, so a leading plus is removed first: "+12" reads as
  // 12.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing characters, as in "12x"; a number beyond 64 bits is reported
  // through ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Columns 0 to 8, up to Main Unit. The last three may be absent, and parseCSVRow then reads them
// as empty.
constexpr size_t kMinColumns = 9;

}  // namespace

Status writeProductCSVRows(csv::Writer& writer, const std::vector<ProductAnswer>& products) {
  // One buffer serves all rows. Each of its twelve cells is assigned again for every product, so
  // nothing carries over from the row before.
  std::vector<std::string> row(ProductCSVHeader().size());
  for (const ProductAnswer& p : products) {
    row[0] = fmt::format("{}", p.ID);
    row[1] = csv::GuardFormula(p.Name);
    row[2] = Fixed3(p.BasePrice);
    row[3] = Fixed3(p.CostPrice);
    row[4] = Fixed3(p.Qty);
    row[5] = excelSafeText(p.SkuCode);
    row[6] = excelSafeText(p.Barcode);
    row[7] = p.AllowFractionalSale ? "true" : "false";
    row[8] = csv::GuardFormula(p.SiUnit);
    row[9] = csv::GuardFormula(p.BoxUnit);
    row[10] = Fixed3(p.BoxQty);
    // The cell begins with a warehouse name, so the joined text needs the guard just as a name
    // does.
    row[11] = csv::GuardFormula(WarehouseCell(p.WarehouseQuantities));
    Status st = writer.Write(row);
    if (!st.ok()) return st.Wrap("error writing CSV row");
  }
  return Status::OK();
}

Result<std::string> generateProductCSV(const std::vector<ProductAnswer>& products) {
  std::string out;
  out.reserve(128 * (products.size() + 1));  // about a row's length: few regrowths of a large file
  csv::Writer writer(out);
  Status st = writer.Write(ProductCSVHeader());
  if (!st.ok()) return st.Wrap("error writing CSV headers");
  QUELMAR_RETURN_IF_ERROR(writeProductCSVRows(writer, products));
  st = writer.Flush();
  if (!st.ok()) return st.Wrap("error flushing CSV writer");
  return out;
}

Status forEachProductRow(csv::Reader& reader, const ProductRowFn& fn) {
  csv::Record header;
  Status st = reader.Read(header);
  if (!st.ok()) return st.Wrap("failed to read CSV header");
  // The header is tested for its width only. Its names are not compared, so the cells below it are
  // taken by position.
  if (header.fields.size() < kMinColumns) {
    return Status::Error(fmt::format("invalid CSV format: expected at least {} columns, got {}", kMinColumns,
                                     header.fields.size()));
  }
  csv::Record record;
  for (size_t row_number = 2;; ++row_number) {
    st = reader.Read(record);
    // The end of the file arrives as a status that is not ok, so it must be told apart before the
    // general fault test.
    if (st.Is(csv::kEndOfFile)) return Status::OK();
    if (!st.ok()) return st.Wrap("failed to read CSV row");
    // A new record for each row: parseCSVRow leaves the fields of empty cells untouched, and a
    // reused record would keep the previous row's values there.
    csvProductData row;
    QUELMAR_RETURN_IF_ERROR(parseCSVRow(record.fields, row));
    // Rows before a fault have already gone to fn by the time the fault is returned.
    QUELMAR_RETURN_IF_ERROR(fn(row, row_number));
  }
}

Result<std::vector<csvProductData>> parseProductCSV(std::string_view text) {
  csv::Reader reader(text);
  std::vector<csvProductData> rows;
  QUELMAR_RETURN_IF_ERROR(forEachProductRow(reader, [&](const csvProductData& row, size_t) {
    rows.push_back(row);
    return Status::OK();
  }));
  return rows;
}

// Fills `out` from left to right, so after an error it holds the fields read before the fault. An
// empty ID, price, flag or quantity cell leaves the field as the caller passed it.
Status parseCSVRow(const std::vector<std::string>& record, csvProductData& out) {
  static const std::string kEmpty;
  auto cell = [&](size_t i) -> const std::string& { return i < record.size() ? record[i] : kEmpty; };
  // Typed text, with the apostrophe the download puts before a text that
  // a spreadsheet would run as a formula dropped again.
  auto text = [&](size_t i) { return std::string(csv::DropFormulaGuard(TrimSpace(cell(i)))); };

  // The test is on the untrimmed cell: one holding only spaces is not empty and ends as an invalid
  // ID.
  if (!cell(0).empty()) {
    auto id = ParseInt(unwrapExcelText(TrimSpace(cell(0))));
    if (!id) return Status::Error(fmt::format("invalid ID: {}", cell(0)));
    out.ID = *id;
  }
  out.Name = text(1);
  if (out.Name.empty()) return Status::Error("name is required");
  if (!cell(2).empty()) {
    auto price = ParseDouble(TrimSpace(cell(2)));
    if (!price) return Status::Error(fmt::format("invalid base price: {}", cell(2)));
    QUELMAR_RETURN_IF_ERROR(CheckAmount("base price", *price));
    out.BasePrice = *price;
  }
  // Trimmed before unwrapping, since a space outside the quotes would hide the formula form.
  // Spaces inside the quotes stay.
  out.SkuCode = unwrapExcelText(TrimSpace(cell(5)));
  out.Barcode = unwrapExcelText(TrimSpace(cell(6)));
  if (!cell(7).empty()) {
    auto flag = ParseBool(TrimSpace(cell(7)));
    if (!flag) return Status::Error(fmt::format("invalid allow fractional sale: {}", cell(7)));
    out.AllowFractionalSale = *flag;
  }
  out.SiUnit = text(8);
  out.BoxUnit = text(9);
  if (!cell(10).empty()) {
    auto qty = ParseDouble(TrimSpace(cell(10)));
    if (!qty) return Status::Error(fmt::format("invalid sub unit quantity: {}", cell(10)));
    QUELMAR_RETURN_IF_ERROR(CheckAmount("sub unit quantity", *qty));
    out.BoxQty = *qty;
  }
  return Status::OK();
}

// The row's ID is not carried over; a caller that needs it must take it from the row.
SaveProductParams convertCSVToServiceParams(const csvProductData& row) {
  SaveProductParams p;
  p.Name = row.Name;
  p.BasePrice = row.BasePrice;
  p.SkuCode = row.SkuCode;
  p.Barcode = row.Barcode;
  p.AllowFractionalSale = row.AllowFractionalSale;
  p.SiUnit = row.SiUnit;
  p.BoxQty = row.BoxQty;
  p.BoxUnit = row.BoxUnit;
  return p;
}

bool isCSVFile(std::string_view content_type, std::string_view filename) {
  if (content_type == "text/csv") return true;
  // "a.csv" passes and ".csv" alone does not. A type with a parameter, such as "text/csv;
  // charset=utf-8", is not an exact match and depends on the name here.
  return filename.size() >= 5 && filename.substr(filename.size() - 4) == ".csv";
}

}  // namespace quelmar::product
