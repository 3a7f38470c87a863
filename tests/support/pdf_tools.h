// What poppler-utils read from a PDF file: its text (pdftotext), its
// information (pdfinfo) and its fonts (pdffonts). Each tool runs on a copy
// of the bytes in a temporary file; a tool that fails fails the test.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::testing {

// The text, laid out in lines as on the pages ("-layout"); pages end in a
// form feed.
std::string PdfToText(std::string_view pdf);

// "Pages" -> "2", "Page size" -> "595.28 x 841.89 pts (A4)", ...
std::map<std::string, std::string> PdfInfo(std::string_view pdf);

struct PdfFont {
  std::string name;  // "ABCDEF+DejaVuSansCondensed" for a subset
  std::string type;  // "CID TrueType"
  bool embedded = false;
  bool subset = false;
  bool unicode = false;  // has a map back to Unicode
};
std::vector<PdfFont> PdfFonts(std::string_view pdf);

}  // namespace quelmar::testing
