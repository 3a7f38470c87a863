/*
 * Shared groundwork for the import sub-commands: a CSV file becomes records of text cells, and the
 * first record is checked as a header. A problem with the file or its header goes to Fatal, which
 * does not return, so callers receive usable records and have no status to check. Row-level
 * problems are left to the callers, which read cells through Cell and print rows through
 * FormatRecord.
 */
#include "cmd/bulk_import/import.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "cmd/helper/helper.h"
#include "internal/core/text.h"
#include "internal/csv/csv.h"

namespace quelmar::cmd {

namespace bulk_import {

namespace {

// One word per column position. The longest list passed to CheckHeader has five names, so a sixth
// column needs a sixth word here.
constexpr const char* kOrdinals[] = {"First", "Second", "Third", "Fourth", "Fifth"};

// A header shorter than the list fails, because Cell reads the missing column as empty. Columns
// beyond the list are not looked at.
void CheckHeader(const Record& header, std::initializer_list<const char*> columns) {
  size_t i = 0;
  for (const char* column : columns) {
    if (TrimSpace(Cell(header, i)) != column) Fatal(fmt::format("{} column of csv should be {}", kOrdinals[i], column));
    ++i;
  }
}

}  // namespace

const std::string& Cell(const Record& record, size_t i) {
  // Static, so the reference returned for a missing cell stays valid after the call.
  static const std::string kEmpty;
  return i < record.size() ? record[i] : kEmpty;
}

std::string FormatRecord(const Record& record) {
  std::string out = "[";
  for (size_t i = 0; i < record.size(); ++i) {
    if (i > 0) out += ' ';
    out += record[i];
  }
  return out + "]";
}

std::vector<Record> readCsvFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    Fatal(fmt::format("Unable to read input file {}open {}: {}", path, path, std::strerror(errno)));
  }
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart, so a
  // partly read file is never parsed.
  if (std::ferror(file)) {
    Fatal(fmt::format("Unable to parse file as CSV for {}read {}: {}", path, path, std::strerror(errno)));
  }
  csv::Reader reader(text);
  auto records = reader.ReadAll();
  if (!records.ok()) Fatal(fmt::format("Unable to parse file as CSV for {}{}", path, records.status().message()));
  if (std::fclose(file) != 0) {
    Fatal(fmt::format("Unable to close input file {}close {}: {}", path, path, std::strerror(errno)));
  }
  std::vector<Record> out;
  out.reserve(records->size());
  for (csv::Record& record : *records) out.push_back(std::move(record.fields));
  return out;
}

void validateProductCsv(const Record& header) { CheckHeader(header, {"Name", "Selling Price", "Barcode", "Sku Code"}); }

void validatePurchaseCsv(const Record& header) {
  CheckHeader(header, {"Name", "Unit Cost Price", "Barcode", "Qty", "Supplier ID - Code"});
}

std::vector<std::string> unique(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& text : texts) {
    // insert reports true only for a text not yet in the set: "b", "a", "b" gives "b", "a".
    if (seen.insert(text).second) out.push_back(text);
  }
  return out;
}

}  // namespace bulk_import

Command NewBulkImportCmd(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                         const std::string& host, int log_level, const std::string& secret) {
  return Command{
      .name = "import",
      .short_help = "imports products, categories, supplier etc from csv file",
      .sub_commands = {bulk_import::product(db_path, migration_folder, port, host, log_level, secret),
                       bulk_import::purchase(db_path, migration_folder, port, host, log_level, secret)},
  };
}

}  // namespace quelmar::cmd
