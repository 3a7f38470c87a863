// The `import` command: products, or one purchase, loaded from a CSV file
// straight into the database file, without the server. Rows are reported on
// standard output; a file that cannot be used as a whole ends the process
// with a fatal log line (exit status 1).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cmd/command.h"

namespace quelmar::cmd {

// `import` with its sub-commands `product` and `purchase`.
Command NewBulkImportCmd(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                         const std::string& host, int log_level, const std::string& secret);

namespace bulk_import {

using Record = std::vector<std::string>;

// Every record of the CSV file at `path`: comma-separated, each with as many
// fields as the first, quotes as CSV has them, blanks and a byte-order mark
// kept. Ends the process with the fatal line when the file cannot be read,
// parsed or closed.
std::vector<Record> readCsvFile(const std::string& path);

// Return only when the header names the file's columns (each cell trimmed);
// else end the process with the fatal line of the first column that does
// not ("Second column of csv should be Selling Price").
void validateProductCsv(const Record& header);
void validatePurchaseCsv(const Record& header);

// The distinct texts in the order they first appear.
std::vector<std::string> unique(const std::vector<std::string>& texts);

// Cell `i` of `record`; empty when the record has no such cell.
const std::string& Cell(const Record& record, size_t i);
// A record as the row messages print it: "[Tea 12.5 200123  ]".
std::string FormatRecord(const Record& record);

// The sub-commands, keeping the six values for their run.
Command product(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                const std::string& host, int log_level, const std::string& secret);
Command purchase(const std::string& db_path, const std::string& migration_folder, const std::string& port,
                 const std::string& host, int log_level, const std::string& secret);

}  // namespace bulk_import
}  // namespace quelmar::cmd
