// Reading and writing comma-separated files.
//
// The rules are strict on reading and minimal on writing:
//  - A record ends at a line feed; a carriage return before it belongs to the
//    line end. Lines that are empty are skipped and do not make records.
//  - A field may be enclosed in double quotes; inside, a doubled quote is one
//    quote and line ends are part of the field as they are (CR LF stays CR
//    LF, so a field written and read back is unchanged). A quote in
//    a field that is not enclosed, or a lone quote inside an enclosed field,
//    is an error. Blanks around fields are kept.
//  - Every record must have as many fields as expected (by default as many as
//    the first record).
//  - No byte-order mark is written, and none is removed on reading: it stays
//    part of the first field.
//  - The writer encloses a field only when it must: when it holds the
//    separator, a double quote, a carriage return or a line feed, begins
//    with a white-space character, or is exactly "\." (a line that some
//    loaders read as an end-of-data marker).
//
// Errors carry the line and column (1-based, in bytes) of the fault:
//   parse error on line 3, column 7: bare " in non-quoted-field
//   record on line 2; parse error on line 4, column 1: extraneous or missing " in quoted-field
//   record on line 5: wrong number of fields
#pragma once

#include <cstddef>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/status.h"

namespace quelmar::csv {

// The end of the input: not a fault. Its text is what callers print after
// "failed to read CSV header: " for an empty file.
inline const ErrorKind kEndOfFile{"EOF"};
inline const ErrorKind kBareQuote{"bare \" in non-quoted-field"};
inline const ErrorKind kQuote{"extraneous or missing \" in quoted-field"};
inline const ErrorKind kFieldCount{"wrong number of fields"};
inline const ErrorKind kInvalidSeparator{"csv: invalid field or comment delimiter"};
inline const ErrorKind kReadFailed{"csv: read failed"};
inline const ErrorKind kWriteFailed{"csv: write failed"};

struct Record {
  std::vector<std::string> fields;
  int line = 0;  // the line on which the record begins, counting from 1
};

struct ReaderOptions {
  char separator = ',';
  // 0: as many as the first record has; above 0: exactly that many;
  // below 0: any number.
  int fields_per_record = 0;
};

// Reads records one at a time from a text or a stream. Not thread-safe.
class Reader {
 public:
  // `text` must outlive the reader.
  explicit Reader(std::string_view text, ReaderOptions options = {});
  // `in` must outlive the reader; it is read line by line.
  explicit Reader(std::istream& in, ReaderOptions options = {});

  // Reads the next record. Returns OK with `record` filled; an error of
  // kind kEndOfFile when no record is left; otherwise a parse error (of
  // kind kBareQuote, kQuote or kFieldCount). On a field-count error
  // `record` still holds the fields read.
  Status Read(Record& record);

  // Every remaining record, or the first error (the end is not an error).
  Result<std::vector<Record>> ReadAll();

  // The number of fields every record must have now (0 until the first
  // record sets it when counting from the first record).
  int fields_per_record() const { return options_.fields_per_record; }

 private:
  // One physical line with its ending normalised to "\n"; false at the end.
  bool ReadLine(std::string& line);

  std::string_view text_;
  std::size_t text_pos_ = 0;
  std::istream* in_ = nullptr;
  ReaderOptions options_;
  int line_count_ = 0;  // lines read so far
  bool read_failed_ = false;
};

struct WriterOptions {
  char separator = ',';
  // End records with CR LF instead of LF (line ends inside a field are
  // written as they are).
  bool crlf = false;
};

// Writes records to a string or a stream. Output to a stream is buffered:
// call Flush() at the end and check its result.
class Writer {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit Writer(std::string& out, WriterOptions options = {});
  // Writes to `out`, which must outlive the writer.
  explicit Writer(std::ostream& out, WriterOptions options = {});

  Status Write(const std::vector<std::string>& record);
  Status Write(std::initializer_list<std::string_view> record);
  // Hands buffered output to the stream and flushes it.
  Status Flush();

 private:
  template <typename Fields>
  Status WriteFields(const Fields& fields);
  void AppendField(std::string_view field);
  bool FieldNeedsQuotes(std::string_view field) const;

  std::string buffer_;
  std::string* out_string_ = nullptr;
  std::ostream* out_stream_ = nullptr;
  WriterOptions options_;
};

// A text a user typed, as a cell of a file a spreadsheet may open: a cell
// that begins with '=', '+', '-', '@', a tab or a carriage return would be
// run as a formula, so it gets a leading apostrophe (the spreadsheet's mark
// for "text"). A text that already begins with apostrophes followed by such
// a character gets one more, so that DropFormulaGuard gives back exactly
// the text written. The writer never does this on its own: only the caller
// knows which cells hold typed text (a number such as -3.5, or a formula
// the system writes on purpose, stays as it is).
std::string GuardFormula(std::string_view text);
// Reading such a cell back: drops the one apostrophe GuardFormula added.
std::string_view DropFormulaGuard(std::string_view cell);

}  // namespace quelmar::csv
