#include "internal/csv/csv.h"

#include <fmt/format.h>

namespace quelmar::csv {
namespace {

// A separator must be one ASCII byte that cannot be confused with quoting or
// line ends; a byte above 0x7f would cut UTF-8 characters apart.
bool ValidSeparator(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u != 0 && u < 0x80 && c != '"' && c != '\r' && c != '\n';
}

Status ParseError(int start_line, int line, std::size_t column, const ErrorKind& kind) {
  if (start_line != line) {
    return Status::Coded(kind, 0,
                         fmt::format("record on line {}; parse error on line {}, column {}: {}", start_line, line,
                                     column, kind.text));
  }
  return Status::Coded(kind, 0, fmt::format("parse error on line {}, column {}: {}", line, column, kind.text));
}

// The length of the line end that closes `line`: CR LF, LF, or none.
std::size_t LineEndLength(std::string_view line) {
  if (line.empty() || line.back() != '\n') return 0;
  return line.size() >= 2 && line[line.size() - 2] == '\r' ? 2 : 1;
}

// The first character of `text` when it is valid UTF-8, else -1.
long FirstCodePoint(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return b0;
  int length = 0;
  long cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    cp = b0 & 0x07;
  } else {
    return -1;
  }
  if (text.size() < static_cast<std::size_t>(length)) return -1;
  for (int i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

// Unicode white space (the Zs category and the usual control characters).
bool IsWhiteSpace(long cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

// ---- Reader ----------------------------------------------------------------

Reader::Reader(std::string_view text, ReaderOptions options) : text_(text), options_(options) {}

Reader::Reader(std::istream& in, ReaderOptions options) : in_(&in), options_(options) {}

bool Reader::ReadLine(std::string& line) {
  line.clear();
  bool ended_by_newline = false;
  if (in_ != nullptr) {
    std::getline(*in_, line);
    if (in_->bad()) {
      read_failed_ = true;
      return false;
    }
    if (in_->fail() && line.empty()) return false;
    ended_by_newline = !in_->eof();
    if (ended_by_newline) line.push_back('\n');
  } else {
    if (text_pos_ >= text_.size()) return false;
    const std::size_t newline = text_.find('\n', text_pos_);
    const std::size_t end = newline == std::string_view::npos ? text_.size() : newline + 1;
    line.assign(text_.substr(text_pos_, end - text_pos_));
    text_pos_ = end;
    ended_by_newline = newline != std::string_view::npos;
  }
  ++line_count_;
  // A CR LF line end stays in the line: inside quotes it is part of the
  // field; elsewhere LineEndLength counts it as the record's end.
  if (!ended_by_newline && !line.empty() && line.back() == '\r') {
    // A carriage return just before the end of the input ends the line.
    line.pop_back();
  }
  return true;
}

Status Reader::Read(Record& record) {
  record.fields.clear();
  record.line = 0;
  const char sep = options_.separator;
  if (!ValidSeparator(sep)) return Status::Of(kInvalidSeparator);

  std::string line;
  bool have_line = false;
  while (ReadLine(line)) {
    if (line.size() == LineEndLength(line)) continue;  // empty lines make no record
    have_line = true;
    break;
  }
  if (read_failed_) return Status::Of(kReadFailed);
  if (!have_line) return Status::Of(kEndOfFile);

  const int record_line = line_count_;
  record.line = record_line;
  std::string_view rest = line;
  int pos_line = line_count_;
  std::size_t pos_col = 1;
  Status err;

  bool more_fields = true;
  while (more_fields && err.ok()) {
    if (rest.empty() || rest[0] != '"') {
      // A field without quotes runs to the separator or the line end.
      const std::size_t i = rest.find(sep);
      const std::string_view field =
          i == std::string_view::npos ? rest.substr(0, rest.size() - LineEndLength(rest)) : rest.substr(0, i);
      if (const std::size_t j = field.find('"'); j != std::string_view::npos) {
        err = ParseError(record_line, line_count_, pos_col + j, kBareQuote);
        break;
      }
      record.fields.emplace_back(field);
      if (i == std::string_view::npos) break;
      rest.remove_prefix(i + 1);
      pos_col += i + 1;
      continue;
    }

    // A quoted field may run over several lines.
    std::string field;
    rest.remove_prefix(1);
    pos_col += 1;
    for (;;) {
      if (const std::size_t i = rest.find('"'); i != std::string_view::npos) {
        field.append(rest.substr(0, i));
        rest.remove_prefix(i + 1);
        pos_col += i + 1;
        if (!rest.empty() && rest[0] == '"') {  // "" stands for one quote
          field.push_back('"');
          rest.remove_prefix(1);
          pos_col += 1;
        } else if (!rest.empty() && rest[0] == sep) {  // end of the field
          rest.remove_prefix(1);
          pos_col += 1;
          record.fields.push_back(std::move(field));
          break;
        } else if (LineEndLength(rest) == rest.size()) {  // end of the record
          record.fields.push_back(std::move(field));
          more_fields = false;
          break;
        } else {  // a lone quote followed by something else
          err = ParseError(record_line, line_count_, pos_col - 1, kQuote);
          break;
        }
      } else if (!rest.empty()) {
        field.append(rest);
        pos_col += rest.size();
        if (ReadLine(line) && !line.empty()) {
          ++pos_line;
          pos_col = 1;
        }
        rest = line;
      } else {  // the input ended inside the quotes
        err = read_failed_ ? Status::Of(kReadFailed) : ParseError(record_line, pos_line, pos_col, kQuote);
        break;
      }
    }
  }

  const int field_count = static_cast<int>(record.fields.size());
  if (options_.fields_per_record > 0) {
    if (field_count != options_.fields_per_record && err.ok()) {
      err = Status::Coded(kFieldCount, 0, fmt::format("record on line {}: {}", record_line, kFieldCount.text));
    }
  } else if (options_.fields_per_record == 0) {
    options_.fields_per_record = field_count;
  }
  return err;
}

Result<std::vector<Record>> Reader::ReadAll() {
  std::vector<Record> records;
  for (;;) {
    Record record;
    Status st = Read(record);
    if (st.Is(kEndOfFile)) return records;
    if (!st.ok()) return st;
    records.push_back(std::move(record));
  }
}

// ---- Writer ----------------------------------------------------------------

namespace {
// Output to a stream is handed over in pieces of about this size.
constexpr std::size_t kStreamChunk = 64 * 1024;
}  // namespace

Writer::Writer(std::string& out, WriterOptions options) : out_string_(&out), options_(options) {}

Writer::Writer(std::ostream& out, WriterOptions options) : out_stream_(&out), options_(options) {}

Status Writer::Write(const std::vector<std::string>& record) { return WriteFields(record); }

Status Writer::Write(std::initializer_list<std::string_view> record) { return WriteFields(record); }

template <typename Fields>
Status Writer::WriteFields(const Fields& fields) {
  if (!ValidSeparator(options_.separator)) return Status::Of(kInvalidSeparator);
  std::string& out = out_string_ != nullptr ? *out_string_ : buffer_;
  bool first = true;
  for (const auto& field : fields) {
    if (!first) out.push_back(options_.separator);
    first = false;
    AppendField(field);
  }
  out.append(options_.crlf ? "\r\n" : "\n");
  if (out_stream_ != nullptr && buffer_.size() >= kStreamChunk) {
    out_stream_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
    if (!*out_stream_) return Status::Of(kWriteFailed);
  }
  return Status::OK();
}

Status Writer::Flush() {
  if (out_stream_ == nullptr) return Status::OK();
  out_stream_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
  out_stream_->flush();
  if (!*out_stream_) return Status::Of(kWriteFailed);
  return Status::OK();
}

bool Writer::FieldNeedsQuotes(std::string_view field) const {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  for (char c : field) {
    if (c == options_.separator || c == '"' || c == '\r' || c == '\n') return true;
  }
  return IsWhiteSpace(FirstCodePoint(field));
}

void Writer::AppendField(std::string_view field) {
  std::string& out = out_string_ != nullptr ? *out_string_ : buffer_;
  if (!FieldNeedsQuotes(field)) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    switch (c) {
      case '"':
        out.append("\"\"");
        break;
      default:
        // Line ends inside a field are written as they are, so that the
        // reader gives back the same text.
        out.push_back(c);
    }
  }
  out.push_back('"');
}

namespace {

// True when a spreadsheet reads `text` as a formula, or when dropping one
// leading apostrophe would leave such a text.
bool RunsAsFormula(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == '\'') ++i;
  if (i == text.size()) return false;
  switch (text[i]) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string GuardFormula(std::string_view text) {
  if (!RunsAsFormula(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 1);
  out += '\'';
  out.append(text);
  return out;
}

std::string_view DropFormulaGuard(std::string_view cell) {
  if (cell.empty() || cell.front() != '\'' || !RunsAsFormula(cell.substr(1))) return cell;
  return cell.substr(1);
}

}  // namespace quelmar::csv
