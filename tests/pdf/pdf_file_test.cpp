// Whole PDF files drawn with cairo in the built-in fonts, read back with
// poppler-utils: what text they hold, how many pages, which fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/utf8.h"
#include "internal/pdf/document.h"
#include "internal/pdf/fonts.h"
#include "internal/pdf/shaper.h"
#include "tests/support/pdf_tools.h"

namespace quelmar::pdf {
namespace {

using testing::PdfFonts;
using testing::PdfInfo;
using testing::PdfToText;

constexpr double kMmPerPoint = 25.4 / 72;

// A document in the three built-in faces, "DejaVu" "", "B" and "I", with a
// footer "Page n of N" on every page.
std::unique_ptr<Document> NewDocument() {
  auto doc = std::make_unique<Document>(Orientation::kPortrait, Unit::kMillimetre, PageSize::kA4);
  EXPECT_TRUE(doc->AddFont("DejaVu", "", DejaVuSansCondensed()).ok());
  EXPECT_TRUE(doc->AddFont("DejaVu", "B", DejaVuSansCondensedBold()).ok());
  EXPECT_TRUE(doc->AddFont("DejaVu", "I", DejaVuSansCondensedOblique()).ok());
  doc->SetMargins(12, 12, 12);
  doc->DisableAutoPageBreak(15);
  doc->SetTotalPagesAlias("{nb}");
  Document* d = doc.get();
  doc->SetFooter([d] {
    d->SetXY(d->LeftMargin(), d->PageHeight() - 12);
    d->SetFont("DejaVu", "I", 8);
    d->SetTextColour(140, 140, 140);
    d->Cell(0, 8, "Generated today          Page " + std::to_string(d->PageNo()) + " of {nb}", "", Move::kRight,
            "C", false);
  });
  return doc;
}

std::string Written(Document& doc) {
  auto bytes = doc.Write();
  EXPECT_TRUE(bytes.ok()) << bytes.status().message();
  return bytes.ok() ? *bytes : std::string();
}

TEST(PdfFile, TextPagesAndTheTotalPagesAlias) {
  auto doc = NewDocument();
  doc->AddPage();
  doc->SetFont("DejaVu", "B", 18);
  doc->Cell(0, 9, "Supplier Account Ledger", "", Move::kNextLine, "L", false);
  doc->SetFont("DejaVu", "", 8.5);
  doc->Cell(40, 7, "first page", "1", Move::kNextLine, "L", true);
  doc->AddPage();
  doc->Cell(40, 7, "second page", "LR", Move::kNextLine, "R", false);
  doc->SetFont("DejaVu", "", 8);
  doc->MultiCell(60, 4, "A note long enough to be broken over more than one line of the cell.", "", "L", false);
  const std::string pdf = Written(*doc);

  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  const auto info = PdfInfo(pdf);
  EXPECT_EQ(info.at("Pages"), "2");
  EXPECT_EQ(info.at("Page size"), "595.276 x 841.89 pts (A4)");
  const std::string text = PdfToText(pdf);
  for (const char* expected : {"Supplier Account Ledger", "first page", "second page", "Page 1 of 2",
                               "Page 2 of 2", "A note long enough to be broken", "the cell."}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in:\n" << text;
  }
  EXPECT_EQ(text.find("{nb}"), std::string::npos);
  // The first page ends before the second page's text.
  EXPECT_LT(text.find("Page 1 of 2"), text.find("second page"));
}

TEST(PdfFile, FontsAreEmbeddedAsSubsets) {
  auto doc = NewDocument();
  doc->AddPage();
  for (const char* style : {"", "B"}) {
    doc->SetFont("DejaVu", style, 10);
    doc->Cell(0, 7, "Regular and bold", "", Move::kNextLine, "L", false);
    doc->Cell(0, 7, "\uFEE3\uFEA4\uFEE4\uFEAA", "", Move::kNextLine, "R", false);
  }
  const std::string pdf = Written(*doc);
  // A face may come as more than one subset (one for the glyphs of a
  // simple 8-bit encoding, one CID font for the rest).
  const auto fonts = PdfFonts(pdf);
  ASSERT_FALSE(fonts.empty());
  std::vector<std::string> names;
  for (const auto& font : fonts) {
    const size_t plus = font.name.find('+');
    EXPECT_EQ(plus, 6u) << font.name;  // a subset's six-letter tag
    names.push_back(font.name.substr(plus + 1));
    EXPECT_TRUE(font.type == "TrueType" || font.type == "CID TrueType") << font.name << ": " << font.type;
    EXPECT_TRUE(font.embedded) << font.name;
    EXPECT_TRUE(font.subset) << font.name;
    EXPECT_TRUE(font.unicode) << font.name;
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DejaVuSansCondensed", "DejaVuSansCondensed-Bold",
                                             "DejaVuSansCondensed-Oblique"}));
  // Subsets: the three faces together are far smaller than one whole face.
  EXPECT_LT(pdf.size(), DejaVuSansCondensed().size() / 10);
}

TEST(PdfFile, BuiltInFontsAreDejaVuSansCondensed237) {
  for (std::string_view font : {DejaVuSansCondensed(), DejaVuSansCondensedBold(), DejaVuSansCondensedOblique()}) {
    ASSERT_FALSE(font.empty());
    EXPECT_EQ(font.substr(0, 4), std::string_view("\0\1\0\0", 4));  // TrueType outlines
    EXPECT_NE(font.find("Version 2.37"), std::string_view::npos);
  }
  EXPECT_NE(DejaVuSansCondensedBold().find("DejaVu Sans Condensed Bold"), std::string_view::npos);
  EXPECT_NE(DejaVuSansCondensedOblique().find("DejaVu Sans Condensed Oblique"), std::string_view::npos);
}

// Widths are the fonts' own advances (2048 units an em), without kerning.
TEST(PdfFile, TextWidthComesFromTheRealFont) {
  struct Case {
    const char* style;
    double size;
    std::u32string text;
    int units;
  };
  const Case cases[] = {
      {"", 10, U"Hello", 1386 + 1134 + 512 + 512 + 1127},
      {"", 10, U"AV", 1260 + 1260},  // no kerning
      {"", 20, U"01.", 1172 + 1172 + 585},
      {"B", 10, U"Hello", 1542 + 1250 + 631 + 631 + 1266},
      {"I", 10, U"Hello", 1386 + 1134 + 512 + 512 + 1127},
      {"", 10, U"\uFEE3\uFEA4", 987 + 1189},    // initial meem, medial hah
      {"B", 10, U"\uFE8F", 1852},              // isolated beh
      {"I", 10, U"\uFE8F", 1106},              // no Arabic in the oblique face: the missing-glyph box
      {"", 10, U"\U0010FFFF", 1106},
      {"", 10, U"", 0},
  };
  auto doc = NewDocument();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + EncodeUtf8(c.text));
    doc->SetFont("DejaVu", c.style, c.size);
    EXPECT_NEAR(doc->TextWidth(c.text), c.units / 2048.0 * c.size * kMmPerPoint, 1e-9);
    EXPECT_NEAR(doc->TextWidth(EncodeUtf8(c.text)), c.units / 2048.0 * c.size * kMmPerPoint, 1e-9);
  }
  EXPECT_TRUE(doc->status().ok()) << doc->status().message();
}

// Right-to-left text is drawn shaped and reversed; a reader of the file
// (pdftotext) sees right-to-left glyphs and gives them back in reading
// order, so the file holds the contextual forms with their Unicode values.
TEST(PdfFile, ShapedArabicIsDrawnInItsPresentationForms) {
  auto shaper = NewArabicShaper();
  auto doc = NewDocument();
  doc->AddPage();
  doc->SetFont("DejaVu", "", 12);
  // "Muhammad" (initial meem, medial hah, medial meem, final dal) and an
  // isolated beh.
  std::u32string shaped = shaper->Shape(U"\u0645\u062D\u0645\u062F \u0628");
  ASSERT_EQ(shaped, U"\uFEE3\uFEA4\uFEE4\uFEAA \uFE8F");
  std::reverse(shaped.begin(), shaped.end());
  doc->Cell(0, 7, EncodeUtf8(shaped), "", Move::kNextLine, "R", false);
  doc->Cell(0, 7, shaper->ShapeUtf8("Latin stays"), "", Move::kNextLine, "L", false);
  const std::string text = PdfToText(Written(*doc));
  EXPECT_NE(text.find("Latin stays"), std::string::npos) << text;
  EXPECT_NE(text.find("\uFEE3\uFEA4\uFEE4\uFEAA \uFE8F"), std::string::npos) << text;
}

TEST(PdfFile, AnUnreadableFontIsTheDocumentsError) {
  Document doc(Orientation::kPortrait, Unit::kMillimetre, PageSize::kA4);
  const std::string garbage(1000, 'x');
  const Status status = doc.AddFont("DejaVu", "", garbage);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().rfind("font DejaVu: not a font FreeType can read", 0), 0u) << status.message();
  EXPECT_EQ(doc.AddFont("Empty", "", "").message(), status.message());
  auto bytes = doc.Write();
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.status().message(), status.message());

  Document empty(Orientation::kPortrait, Unit::kMillimetre, PageSize::kA4);
  EXPECT_EQ(empty.AddFont("Empty", "", "").message(), "font Empty: font file is empty");
}

// Documents on several threads at once share the loaded fonts.
TEST(PdfFile, DocumentsOnManyThreadsAtOnce) {
  std::vector<std::string> pdfs(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < pdfs.size(); ++t) {
    threads.emplace_back([&pdfs, t] {
      auto doc = NewDocument();
      for (int page = 0; page < 3; ++page) {
        doc->AddPage();
        doc->SetFont("DejaVu", t % 2 ? "B" : "", 9);
        for (int row = 0; row < 30; ++row) {
          doc->Cell(60, 7, "thread " + std::to_string(t) + " row " + std::to_string(row), "LR", Move::kNextLine,
                    "L", row % 2 == 1);
        }
      }
      auto bytes = doc->Write();
      if (bytes.ok()) pdfs[t] = *bytes;
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < pdfs.size(); ++t) {
    SCOPED_TRACE(t);
    ASSERT_FALSE(pdfs[t].empty());
    EXPECT_EQ(PdfInfo(pdfs[t]).at("Pages"), "3");
    const std::string text = PdfToText(pdfs[t]);
    EXPECT_NE(text.find("thread " + std::to_string(t) + " row 29"), std::string::npos);
    EXPECT_NE(text.find("Page 3 of 3"), std::string::npos);
  }
}

}  // namespace
}  // namespace quelmar::pdf
