// The cost of a statement-like PDF: a table of n rows of seven cells (lines
// left and right, every other row filled, each text measured before it is
// drawn, a fifth of the descriptions in Arabic), its header repeated on
// every page, a footer with the page count. 10,000 rows make about 270 A4
// pages. Reported: time, the file's size and pages, the process's peak
// memory; and 64 documents of 200 rows written at once on 64 threads
// (errors, p50 and p99 of one document).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/utf8.h"
#include "internal/pdf/document.h"
#include "internal/pdf/fonts.h"
#include "internal/pdf/shaper.h"

namespace {

using quelmar::pdf::Document;
using quelmar::pdf::Move;

struct Column {
  const char* title;
  double width;
  const char* align;
};
// The widths add up to 186 mm, the A4 width of 210 less the two 12 mm margins; the closing rule of
// the table repeats that sum, so a changed width must be carried there too.
constexpr Column kColumns[] = {{"Date", 22, "L"},        {"Type", 30, "L"},  {"Reference", 26, "L"},
                               {"Description", 36, "L"}, {"Debit", 24, "R"}, {"Credit", 24, "R"},
                               {"Balance", 24, "R"}};

// The defaults stand for a failed document: a font or write error returns them unchanged, with ok
// false.
struct Written {
  bool ok = false;
  size_t bytes = 0;
  int pages = 0;
};

void Header(Document& doc) {
  doc.SetFont("DejaVu", "B", 8.5);
  doc.SetFillColour(44, 62, 80);
  doc.SetTextColour(255, 255, 255);
  doc.SetDrawColour(44, 62, 80);
  for (const Column& c : kColumns) doc.Cell(c.width, 8, c.title, "1", Move::kRight, c.align, true);
  // The cells only move right, so the return to the left margin and the step down by the row
  // height of 8 are made by hand.
  doc.SetXY(doc.LeftMargin(), doc.GetY() + 8);
  // Leaves the regular font and a pale line colour set for the rows that follow.
  doc.SetFont("DejaVu", "", 8.5);
  doc.SetDrawColour(228, 231, 234);
}

Written Statement(int rows, const quelmar::pdf::Shaper& shaper) {
  Document doc(quelmar::pdf::Orientation::kPortrait, quelmar::pdf::Unit::kMillimetre, quelmar::pdf::PageSize::kA4);
  if (!doc.AddFont("DejaVu", "", quelmar::pdf::DejaVuSansCondensed()).ok() ||
      !doc.AddFont("DejaVu", "B", quelmar::pdf::DejaVuSansCondensedBold()).ok() ||
      !doc.AddFont("DejaVu", "I", quelmar::pdf::DejaVuSansCondensedOblique()).ok()) {
    return {};
  }
  doc.SetMargins(12, 12, 12);
  // The row loop breaks pages itself, so that it can repeat the column header on each new one.
  doc.DisableAutoPageBreak(15);
  // The total is unknown while footers are drawn, so they print this placeholder instead.
  doc.SetTotalPagesAlias("{nb}");
  // Set before the first page is added. The callback holds a reference to doc, so it must not
  // outlive this function.
  doc.SetFooter([&doc] {
    doc.SetXY(doc.LeftMargin(), doc.PageHeight() - 12);
    doc.SetFont("DejaVu", "I", 8);
    doc.SetTextColour(140, 140, 140);
    doc.Cell(0, 8, "Generated 01-02-2025 10:30          Page " + std::to_string(doc.PageNo()) + " of {nb}", "",
             Move::kRight, "C", false);
  });
  doc.AddPage();
  doc.SetFont("DejaVu", "B", 18);
  doc.SetTextColour(33, 47, 61);
  doc.Cell(0, 9, "Supplier Account Ledger", "", Move::kNextLine, "L", false);
  doc.SetXY(12, 61);
  Header(doc);
  // Shaped once for all rows, so shaping hardly counts in the time per row. The reversal puts the
  // right-to-left text in the order in which it is drawn from left to right.
  std::u32string arabic = shaper.Shape(U"\u062F\u0641\u0639\u0629 \u0646\u0642\u062F\u064A\u0629");
  std::reverse(arabic.begin(), arabic.end());
  const std::string arabic_text = quelmar::EncodeUtf8(arabic);
  double balance = 0;
  for (int i = 0; i < rows; ++i) {
    // On the first page rows start at 61 + 8 = 69, so 30 fit: the 30th ends at 279 and the next
    // would reach 286, past the limit of 280. The footer begins at 285.
    if (doc.GetY() + 7 > 280) {
      doc.AddPage();
      Header(doc);
    }
    // Every third row, from row 0, is a payment. The balance runs -250.5, 983.75, 2218 and is
    // printed with its fraction cut off: -250.00, 983.00, 2218.00.
    balance += (i % 3 == 0 ? -250.5 : 1234.25);
    const std::string texts[] = {"02-01-2025",
                                 i % 3 == 0 ? "Payment" : "Purchase",
                                 "INV-" + std::to_string(100000 + i),
                                 i % 5 == 0 ? arabic_text : "Goods received, order " + std::to_string(i),
                                 i % 3 == 0 ? "250.50" : "",
                                 i % 3 == 0 ? "" : "1,234.25",
                                 std::to_string(int(balance)) + ".00"};
    // Set again for each filled row, because a page break in between leaves the header's dark
    // fill; the text colour is reset for the same reason.
    if (i % 2 == 1) doc.SetFillColour(246, 248, 250);
    doc.SetTextColour(45, 45, 45);
    doc.SetX(12);
    for (size_t c = 0; c < 7; ++c) {
      // The width is not used, so DoNotOptimize keeps the measuring from being dropped.
      benchmark::DoNotOptimize(doc.TextWidth(texts[c]));
      doc.Cell(kColumns[c].width, 7, texts[c], "LR", Move::kRight, kColumns[c].align, i % 2 == 1);
    }
    doc.SetXY(doc.LeftMargin(), doc.GetY() + 7);
  }
  doc.SetX(12);
  // Rows draw only their left and right sides; this cell of no height draws the line that closes
  // the table.
  doc.Cell(186, 0, "", "T", Move::kNextLine, "", false);
  auto bytes = doc.Write();
  if (!bytes.ok()) return {};
  return {true, bytes->size(), doc.PageNo()};
}

// A high-water mark of the whole process, in kilobytes on Linux: it never falls, so a benchmark's
// figure includes the peak of those run before it.
double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

void BM_Statement(benchmark::State& state) {
  auto shaper = quelmar::pdf::NewArabicShaper();
  Written last;
  for (auto _ : state) {
    last = Statement(int(state.range(0)), *shaper);
    if (!last.ok) state.SkipWithError("the document failed");
  }
  state.counters["rows"] = double(state.range(0));
  // Taken from the last iteration, which stands for all since each writes the same rows.
  state.counters["pages"] = last.pages;
  state.counters["pdf_kB"] = double(last.bytes) / 1024.0;
  state.counters["peak_rss_MB"] = PeakMegabytes();
}
BENCHMARK(BM_Statement)->Arg(200)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// 64 threads, each writing its own 200-row document, all at once.
void BM_Statement64Threads(benchmark::State& state) {
  auto shaper = quelmar::pdf::NewArabicShaper();
  constexpr int kThreads = 64;
  std::vector<double> ms;
  std::atomic<int> errors{0};
  for (auto _ : state) {
    // Sized beforehand so that each thread writes only its own slot and needs no lock; the slots
    // are read after the joins.
    std::vector<double> times(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const auto start = std::chrono::steady_clock::now();
        if (!Statement(200, *shaper).ok) ++errors;
        times[t] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      });
    }
    for (auto& thread : threads) thread.join();
    ms.insert(ms.end(), times.begin(), times.end());
  }
  std::sort(ms.begin(), ms.end());
  // Five iterations give 320 sorted times: 0.50 picks index 160 and 0.99 index 316. The min keeps
  // a q of 1 inside the vector.
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
  state.counters["errors"] = errors.load();
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["peak_rss_MB"] = PeakMegabytes();
}
// Wall time is needed here, as the work is done on threads other than the one running the
// benchmark.
BENCHMARK(BM_Statement64Threads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
