/*
 * Runs command-line PDF tools on bytes held in memory and turns their printed output into values.
 * Run does the file and process work for all three public functions; PdfInfo then splits lines at
 * a colon, while PdfFonts cuts them by column position.
 */
#include "tests/support/pdf_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "internal/core/text.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace quelmar::testing {
namespace {

std::string Run(const std::string& tool, std::string_view pdf, std::vector<std::string> args) {
  TempDir dir;
  const std::string file = dir.File("file.pdf");
  std::ofstream(file, std::ios::binary).write(pdf.data(), std::streamsize(pdf.size()));
  args.push_back(file);
  // The output name must follow the input file; "-" sends the text to standard output, where
  // RunProgram collects it, instead of to a file.
  if (tool == "pdftotext") args.push_back("-");
  ProcessResult result = RunProgram(tool, args);
  // EXPECT lets the function go on after a failure, so callers still parse whatever was printed,
  // possibly nothing.
  EXPECT_EQ(result.status, 0) << tool << ": " << result.err;
  return result.out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::string PdfToText(std::string_view pdf) { return Run("pdftotext", pdf, {"-layout", "-enc", "UTF-8"}); }

std::map<std::string, std::string> PdfInfo(std::string_view pdf) {
  std::map<std::string, std::string> info;
  for (const std::string& line : Lines(Run("pdfinfo", pdf, {}))) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Only the first colon splits, so a value such as a time of day keeps its own.
    info[line.substr(0, colon)] = std::string(TrimSpace(std::string_view(line).substr(colon + 1)));
  }
  return info;
}

std::vector<PdfFont> PdfFonts(std::string_view pdf) {
  // A header line, a line of dashes that marks each column's extent, then
  // one line a font.
  const std::vector<std::string> lines = Lines(Run("pdffonts", pdf, {}));
  std::vector<PdfFont> fonts;
  if (lines.size() < 2) return fonts;
  std::vector<std::pair<size_t, size_t>> columns;  // offset, length
  const std::string& dashes = lines[1];
  // Each run of dashes is one column: "---- --" gives (0, 4) and (5, 2). The last run has no space
  // after it, so its end is clamped to the line's length.
  for (size_t at = dashes.find('-'); at != std::string::npos;) {
    const size_t end = std::min(dashes.find(' ', at), dashes.size());
    columns.emplace_back(at, end - at);
    at = dashes.find('-', end);
  }
  if (columns.size() < 6) return fonts;
  for (size_t i = 2; i < lines.size(); ++i) {
    auto column = [&](size_t c) {
      const auto& [offset, length] = columns[c];
      if (offset >= lines[i].size()) return std::string();
      return std::string(TrimSpace(std::string_view(lines[i]).substr(offset, length)));
    };
    // Column 2, the encoding, is skipped.
    fonts.push_back(PdfFont{column(0), column(1), column(3) == "yes", column(4) == "yes", column(5) == "yes"});
  }
  return fonts;
}

}  // namespace quelmar::testing
