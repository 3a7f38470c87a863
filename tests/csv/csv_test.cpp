/*
 * Checks the CSV writer, the reader and the formula guard, first apart and then writer and reader
 * together. A Writer turns a record's fields into one line, in a string at once or in a stream on
 * Flush; a Reader takes text or a stream and yields one Record per call until it reports the end
 * of the file. Errors come back as a Status whose code and exact message are both tested. The
 * guard is a separate step that callers apply to a cell before writing, since the writer alone
 * leaves formulas as they are.
 */
#include "internal/csv/csv.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quelmar::csv {
namespace {

using Fields = std::vector<std::string>;

// Returns the text without calling Flush: a writer over a string has the whole record there when
// Write returns.
std::string WriteOne(const Fields& record, WriterOptions options = {}) {
  std::string out;
  Writer writer(out, options);
  Status st = writer.Write(record);
  EXPECT_TRUE(st.ok()) << st.message();
  return out;
}

struct WriteCase {
  Fields record;
  std::string expected;
};

// What forces quotes is the separator, a quote, a CR or LF, blank space at the start, Unicode
// blanks included, or a field that is exactly \. and nothing more. Blanks inside or at the end do
// not.
TEST(CsvWriter, QuotesOnlyWhatMustBeQuoted) {
  const WriteCase cases[] = {
      {{"a", "b"}, "a,b\n"},
      {{"", ""}, ",\n"},
      {{"a,b"}, "\"a,b\"\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
      {{"line1\nline2"}, "\"line1\nline2\"\n"},
      {{"a\rb"}, "\"a\rb\"\n"},
      {{" lead"}, "\" lead\"\n"},
      {{"\tlead"}, "\"\tlead\"\n"},
      {{"trail "}, "trail \n"},
      {{"in side"}, "in side\n"},
      {{"\\."}, "\"\\.\"\n"},
      {{"\\.x"}, "\\.x\n"},
      {{"\xC2\xA0nbsp"}, "\"\xC2\xA0nbsp\"\n"},      // no-break space
      {{"\xE3\x80\x80wide"}, "\"\xE3\x80\x80wide\"\n"},  // ideographic space
      {{"\xC3\xA9t\xC3\xA9"}, "\xC3\xA9t\xC3\xA9\n"},
      {{"\xFF x"}, "\xFF x\n"},  // not UTF-8: no white space to see
      {{"a;b"}, "a;b\n"},
      // Spreadsheet formula text of the code SKU-7.
      {{"=\"SKU-7\"", ""}, "\"=\"\"SKU-7\"\"\",\n"},
      {{"Main: 12.000; Shop: 3.500"}, "Main: 12.000; Shop: 3.500\n"},
      {{"cash: 50.000, card: 25.500, "}, "\"cash: 50.000, card: 25.500, \"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteOne(c.record), c.expected) << "field: " << c.record[0];
  }
}

// The guard looks past leading apostrophes to the first other character and adds one apostrophe if
// that is =, +, -, @, a tab or a CR. This is why '=x becomes ''=x: left alone, it would lose its
// own apostrophe when the guard is dropped.
TEST(CsvFormulaGuard, TypedTextNeverRunsAsAFormulaAndReadsBackUnchanged) {
  struct Case {
    std::string text, cell;
  } cases[] = {
      {"=1+1", "'=1+1"},
      {"+31 6 1234", "'+31 6 1234"},
      {"-5", "'-5"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tlead", "'\tlead"},
      {"\rlead", "'\rlead"},
      {"'=x", "''=x"},  // an apostrophe of its own is kept
      {"''@x", "'''@x"},
      {"Tea", "Tea"},
      {"'quoted'", "'quoted'"},
      {"a=b", "a=b"},
      {" =x", " =x"},  // begins with a blank: text to a spreadsheet
      {"", ""},
      {"'", "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GuardFormula(c.text), c.cell);
    EXPECT_EQ(DropFormulaGuard(c.cell), c.text);
  }
  // A typed apostrophe before a formula character in a file made elsewhere
  // is the spreadsheet's text mark: one is dropped.
  EXPECT_EQ(DropFormulaGuard("'-x"), "-x");
  // No formula character follows the apostrophe, so it is taken as part of the text.
  EXPECT_EQ(DropFormulaGuard("'x"), "'x");
  // The writer itself changes no cell: a number or a formula written on
  // purpose stays as it is.
  EXPECT_EQ(WriteOne({"-3.500", "=\"SKU-7\"", "@x"}), "-3.500,\"=\"\"SKU-7\"\"\",@x\n");
}

TEST(CsvWriter, CrlfAndOtherSeparator) {
  // The second option changes just the end of the record; line ends inside a field are data.
  const WriterOptions crlf{',', true};
  EXPECT_EQ(WriteOne({"a\nb", "c"}, crlf), "\"a\nb\",c\r\n");  // a field's own line ends are kept
  EXPECT_EQ(WriteOne({"a\r\nb"}, crlf), "\"a\r\nb\"\r\n");
  EXPECT_EQ(WriteOne({"a\rb"}, crlf), "\"a\rb\"\r\n");  // a lone CR is kept

  const WriterOptions semicolon{';', false};
  EXPECT_EQ(WriteOne({"a,b", "c;d"}, semicolon), "a,b;\"c;d\"\n");

  std::string out;
  Writer bad(out, WriterOptions{'"', false});
  // An unusable separator is reported by Write, as the constructor has no status to return.
  EXPECT_TRUE(bad.Write({"a"}).Is(kInvalidSeparator));
}

TEST(CsvWriter, StreamOutputArrivesOnFlush) {
  std::ostringstream os;
  Writer writer(os);
  ASSERT_TRUE(writer.Write({"ID", "Name"}).ok());
  ASSERT_TRUE(writer.Write({"1", "Tea, green"}).ok());
  ASSERT_TRUE(writer.Flush().ok());
  EXPECT_EQ(os.str(), "ID,Name\n1,\"Tea, green\"\n");

  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  Writer failing(broken);
  // The stream is already broken, yet Write succeeds because the record is still held in the
  // writer. The failure shows at Flush, so a caller must check that status too.
  ASSERT_TRUE(failing.Write({"x"}).ok());
  EXPECT_TRUE(failing.Flush().Is(kWriteFailed));
}

// Every reader case runs over a text and over a stream.
struct ReadCase {
  const char* name;
  std::string input;
  std::vector<Fields> records;  // checked when no error is expected
  // The line on which each record starts, counted from 1; a record after a quoted line feed or
  // skipped empty lines moves on accordingly.
  std::vector<int> lines;
  // The whole message of the first error, or empty when the input must read to its end.
  std::string error;
  // Zero takes the count from the first record, a positive number fixes it, and a negative one
  // allows differing counts.
  int fields_per_record = 0;
};

// Reads until the end of the file or the first error. After an error just the message is compared,
// so records read before it are not checked in that case.
void RunReadCase(const ReadCase& c, Reader& reader, const char* source) {
  SCOPED_TRACE(std::string(c.name) + " from " + source);
  std::vector<Fields> got;
  std::vector<int> lines;
  for (;;) {
    Record record;
    Status st = reader.Read(record);
    if (st.Is(kEndOfFile)) break;
    if (!st.ok()) {
      EXPECT_EQ(st.message(), c.error);
      return;
    }
    got.push_back(record.fields);
    lines.push_back(record.line);
  }
  // Arriving here means that the input was read to its end, so a case that expects an error fails
  // at this point.
  EXPECT_EQ(c.error, "") << "no error was reported";
  EXPECT_EQ(got, c.records);
  EXPECT_EQ(lines, c.lines);
}

TEST(CsvReader, RecordsLinesAndErrors) {
  const ReadCase cases[] = {
      {"plain", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}, {1, 2}, ""},
      {"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, {1, 2}, ""},
      {"no final newline", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, {1, 2}, ""},
      {"cr before the end", "a,b\r", {{"a", "b"}}, {1}, ""},
      {"empty lines skipped", "a,b\n\n\r\n\nc,d\n\n", {{"a", "b"}, {"c", "d"}}, {1, 5}, ""},
      {"empty input", "", {}, {}, ""},
      {"only line ends", "\n\r\n", {}, {}, ""},
      {"blanks kept", " a , b \n", {{" a ", " b "}}, {1}, ""},
      {"empty fields", ",\n,\n", {{"", ""}, {"", ""}}, {1, 2}, ""},
      {"lone cr kept", "a\rb,c\n", {{"a\rb", "c"}}, {1}, ""},
      {"quoted", "\"a,b\",\"\"\n", {{"a,b", ""}}, {1}, ""},
      {"doubled quotes", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}, {1}, ""},
      {"quoted newline", "\"a\nb\",c\nd,e\n", {{"a\nb", "c"}, {"d", "e"}}, {1, 3}, ""},
      {"quoted crlf", "\"a\r\nb\",c\r\nd,e\r\n", {{"a\r\nb", "c"}, {"d", "e"}}, {1, 3}, ""},
      {"quoted crlf and lf", "\"a\r\nb\nc\r\n\"\n", {{"a\r\nb\nc\r\n"}}, {1}, ""},
      {"quoted cr before the end", "\"a\r\"\r\n", {{"a\r"}}, {1}, ""},
      {"quoted empty line", "\"a\n\nb\",c\n", {{"a\n\nb", "c"}}, {1}, ""},
      {"formula text", "\"=\"\"SKU-7\"\"\",\n", {{"=\"SKU-7\"", ""}}, {1}, ""},
      {"byte-order mark stays", "\xEF\xBB\xBFID,Name\n1,x\n", {{"\xEF\xBB\xBFID", "Name"}, {"1", "x"}}, {1, 2}, ""},
      {"bare quote", "a,b\"c\n", {}, {}, "parse error on line 1, column 4: bare \" in non-quoted-field"},
      {"stray quote on a later line", "a,b\nc,\"d\"e\n", {}, {},
       "parse error on line 2, column 5: extraneous or missing \" in quoted-field"},
      {"quote after a byte-order mark", "\xEF\xBB\xBF\"ID\",Name\n", {}, {},
       "parse error on line 1, column 4: bare \" in non-quoted-field"},
      {"text after closing quote", "\"a\"b,c\n", {}, {},
       "parse error on line 1, column 3: extraneous or missing \" in quoted-field"},
      {"blank after closing quote", "x,\"a\" ,b\n", {}, {},
       "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
      {"unterminated quote", "x,\"abc\ndef\n", {}, {},
       "record on line 1; parse error on line 2, column 5: extraneous or missing \" in quoted-field"},
      {"stray quote on a continued line", "a,b\n\"x\ny\"z,w\n", {}, {},
       "record on line 2; parse error on line 3, column 2: extraneous or missing \" in quoted-field"},
      {"too few fields", "a,b\nc\n", {}, {}, "record on line 2: wrong number of fields"},
      {"too many after empty line", "a,b\n\nc,d,e\n", {}, {}, "record on line 3: wrong number of fields"},
      {"count after a quoted newline", "a,b\n\"x\ny\",z,w\n", {}, {}, "record on line 2: wrong number of fields"},
      {"fixed count", "a,b\n", {}, {}, "record on line 1: wrong number of fields", 3},
      {"any count", "a,b\nc\nd,e,f\n", {{"a", "b"}, {"c"}, {"d", "e", "f"}}, {1, 2, 3}, "", -1},
  };
  for (const auto& c : cases) {
    ReaderOptions options;
    options.fields_per_record = c.fields_per_record;
    Reader from_text(c.input, options);
    RunReadCase(c, from_text, "text");
    std::istringstream in(c.input);
    Reader from_stream(in, options);
    RunReadCase(c, from_stream, "stream");
  }
}

TEST(CsvReader, ErrorsAreNamedAndKeepTheRecord) {
  Reader reader("a,b,c\nd,e\n");
  Record record;
  ASSERT_TRUE(reader.Read(record).ok());
  // The option was left at zero, so the first record has set the count to 3, and the next one with
  // two fields is refused.
  EXPECT_EQ(reader.fields_per_record(), 3);
  Status st = reader.Read(record);
  EXPECT_TRUE(st.Is(kFieldCount));
  // The record is filled in even though the status is an error, which lets a caller show or accept
  // the odd line.
  EXPECT_EQ(record.fields, (Fields{"d", "e"}));
  EXPECT_EQ(record.line, 2);

  Record other;
  EXPECT_TRUE(Reader("x\"y\n").Read(other).Is(kBareQuote));
  EXPECT_TRUE(Reader("\"x").Read(other).Is(kQuote));
  EXPECT_TRUE(Reader("").Read(other).Is(kEndOfFile));
  EXPECT_EQ(Reader("").Read(other).message(), "EOF");
  // A line feed cannot separate fields, and the reader says so on the first Read.
  EXPECT_TRUE(Reader("a\n", ReaderOptions{'\n', 0}).Read(other).Is(kInvalidSeparator));
}

TEST(CsvReader, OtherSeparator) {
  Reader reader("a,b;\"c;d\"\n", ReaderOptions{';', 0});
  auto all = reader.ReadAll();
  ASSERT_TRUE(all.ok()) << all.status().message();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].fields, (Fields{"a,b", "c;d"}));
}

TEST(CsvReader, ReadsBackWhatTheWriterWrote) {
  const std::vector<Fields> records = {
      {"ID", "Name", "Note"},
      {"1", " padded", "say \"hi\", then\nleave"},
      {"2", "\\.", "=\"\"\"q\"\"\""},
      {"3", "", "tab\tinside"},
      {"4", "cr lf\r\ninside", "lone cr\r"},
  };
  // The line end must make no difference to the fields, including those that hold a CR LF or a
  // lone CR of their own.
  for (bool crlf : {false, true}) {
    std::string out;
    Writer writer(out, WriterOptions{',', crlf});
    for (const auto& r : records) ASSERT_TRUE(writer.Write(r).ok());
    auto all = Reader(out).ReadAll();
    ASSERT_TRUE(all.ok()) << all.status().message();
    ASSERT_EQ(all->size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ((*all)[i].fields, records[i]) << i;
    EXPECT_EQ((*all)[2].line, 4);  // the quoted line feed takes a line
  }
}

}  // namespace
}  // namespace quelmar::csv
