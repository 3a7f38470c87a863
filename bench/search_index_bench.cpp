// Product search on a catalogue of 100,000 products: query latency (p50,
// p95) per kind of query, rebuild time from a real database file, and the
// memory a snapshot holds.
//
//   ninja -C build benchmarks && build/search_index_bench [products]
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include "internal/database/database.h"
#include "internal/product/search_index.h"
#include "tests/schema/migrations_fixture.h"

using namespace quelmar;
using Steady = std::chrono::steady_clock;

namespace {

// An empty sku means the product has none; main then inserts a default-constructed db::Value for
// it instead of an empty string.
struct Product {
  std::string name, sku, barcode;
};

// Accents, punctuation and a Cyrillic name are mixed in on purpose: the catalogue stores
// "Nescafé", for instance, while main searches for "nescafe".
const char* kBrands[] = {"Nestlé", "Coca-Cola", "Pepsi", "Danone", "Heinz", "Kellogg's", "Barilla",
                         "Lipton", "Nescafé", "Müller", "Dr. Oetker", "Almarai", "Al Ain", "Tiger",
                         "Golden Harvest", "Sunrise", "Green Valley", "Royal", "Happy Cow", "Prima",
                         "Озерна", "Simply", "Ülker", "Président", "Baladna", "Mazola", "Tropicana",
                         "Rani", "Lurpak", "Kiri"};
const char* kKinds[] = {"Chocolate", "Milk", "Juice", "Rice", "Pasta", "Tomato Ketchup", "Cornflakes",
                        "Green Tea", "Coffee", "Yoghurt", "Baking Powder", "Laban", "Mineral Water",
                        "Olive Oil", "Sunflower Oil", "Basmati Rice", "Chicken Nuggets", "Biscuits",
                        "Cheese Slices", "Butter", "Orange Juice", "Mango Juice", "Shampoo",
                        "Toothpaste", "Dish Soap", "Washing Powder", "Tissue Paper", "Sugar", "Flour",
                        "Salt", "Honey", "Peanut Butter", "Jam", "Cereal Bars", "Corn Oil", "Noodles",
                        "Lentils", "Chickpeas", "Dates", "Almonds", "Cashews", "Energy Drink",
                        "Sparkling Water", "Вода", "Iced Tea", "Cocoa Powder", "Cream Cheese",
                        "Crème Fraîche", "Tahini", "Halloumi"};
// Two of the 18 entries are empty, so about one product in nine gets a name without a trait.
const char* kTraits[] = {"", "", "Premium", "Classic", "Light", "Zero", "Organic", "Extra Virgin",
                         "Low Fat", "Full Cream", "Dark", "Spicy", "Family Pack", "Kids", "Original",
                         "Sugar Free", "Whole Grain", "Fresh"};
const char* kSizes[] = {"250ml", "330ml", "500ml", "1L", "1.5L", "2L", "100g", "200g", "400g", "500g",
                        "1kg", "2kg", "5kg", "10kg", "6x330ml", "12 pcs", "24 pcs", "750ml"};
const char* kSkuGroups[] = {"BEV", "DAI", "GRO", "SNK", "HOU", "PER", "FRZ", "BAK"};

// Builds n products from a generator with a fixed seed, so repeated runs of one build measure the
// same catalogue. Names may repeat, while barcodes and the SKUs present are unique because both
// are derived from the index i.
std::vector<Product> MakeCatalogue(size_t n) {
  std::mt19937_64 rng(42);
  auto pick = [&](const auto& arr) { return arr[rng() % std::size(arr)]; };
  std::vector<Product> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Product p;
    std::string trait = pick(kTraits);
    // The trait is drawn beforehand because it is used twice here: once as text and once to decide
    // whether a space must follow it.
    p.name = fmt::format("{} {}{}{} {}", pick(kBrands), trait, trait.empty() ? "" : " ", pick(kKinds),
                         pick(kSizes));
    // Roughly one product in ten stays without an SKU. The padded index keeps all SKUs in a group
    // the same length up to a million products: i = 42 in group BEV gives SKU-BEV-000042.
    if (rng() % 10 != 0) p.sku = fmt::format("SKU-{}-{:06}", pick(kSkuGroups), i);
    // The large base gives 13 digits without leading zeros, and the fixed step keeps the codes
    // distinct but not consecutive: i = 2 gives 5000000015838.
    p.barcode = fmt::format("{:013}", 5'000'000'000'000ull + i * 7919);
    out.push_back(std::move(p));
  }
  return out;
}

// The second field of statm is the resident size in pages; the factor turns it into bytes on a
// system with 4 KiB pages.
size_t RssBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * 4096;
}

// CPU time of this thread (user and system), which the other work of a
// shared machine does not inflate.
double CpuMillis() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Sorts its own copy, so the caller's samples keep their order. The rank is p times the count,
// rounded down and capped at the last element: with 10 samples, 0.5 picks index 5, the sixth
// smallest. v must hold at least one sample.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  // The count must be at least 1, because the queries below are drawn with rng() % n.
  const size_t n = argc > 1 ? std::stoul(argv[1]) : 100'000;
  const std::vector<Product> catalogue = MakeCatalogue(n);

  // The process id keeps runs that overlap from sharing a directory.
  auto dir = std::filesystem::temp_directory_path() / fmt::format("search_bench_{}", ::getpid());
  std::filesystem::create_directories(dir);
  if (Status migrated = testing::MigrateUp((dir / "bench.db").string()); !migrated.ok()) {
    fmt::print(stderr, "migrate: {}\n", migrated.message());
    return 1;
  }
  auto opened = db::Database::Open((dir / "bench.db").string());
  if (!opened.ok()) {
    fmt::print(stderr, "open: {}\n", opened.status().message());
    return 1;
  }
  auto& database = **opened;
  // The lambda gives the early returns a Status to return, and its connection goes out of scope
  // before anything is measured.
  Status st = [&]() -> Status {
    auto conn = database.Acquire();
    if (!conn.ok()) return conn.status();
    db::Conn& c = **conn;
    // One transaction around all inserts spares a commit per row, which would dominate the time
    // for a large catalogue.
    QUELMAR_RETURN_IF_ERROR(c.ExecScript("BEGIN IMMEDIATE"));
    for (const Product& p : catalogue) {
      auto r = c.Insert("INSERT INTO products (name, sku_code, barcode, base_price) VALUES (?, ?, ?, 1)",
                        {p.name, p.sku.empty() ? db::Value() : db::Value(p.sku), p.barcode});
      if (!r.ok()) return r.status();
    }
    return c.ExecScript("COMMIT");
  }();
  if (!st.ok()) {
    fmt::print(stderr, "fill: {}\n", st.message());
    return 1;
  }

  // Rebuild: the signature query, the load query and the snapshot build.
  std::vector<double> rebuild_ms, rebuild_cpu;
  // Each round creates a new index, so ensureFresh has no earlier snapshot in that index to reuse.
  // Eleven rounds leave ten samples, as the first is dropped.
  for (int round = 0; round < 11; ++round) {
    auto index = product::NewSearchIndex(product::NewDatabaseSearchSource(database));
    auto t0 = Steady::now();
    double c0 = CpuMillis();
    // The snapshot lives until the end of the round, after both clocks are read, so releasing it
    // is not part of the figures.
    auto snap = index->ensureFresh();
    double cpu = CpuMillis() - c0;
    double took = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    if (round > 0) {  // the first one also warms the page cache
      rebuild_ms.push_back(took);
      rebuild_cpu.push_back(cpu);
    }
  }
  fmt::print("rebuild (signature + load + build), {} rounds: wall p50 {:.1f} ms, max {:.1f} ms; cpu p50 {:.1f} ms, max {:.1f} ms\n",
             rebuild_ms.size(), Percentile(rebuild_ms, 0.5),
             *std::max_element(rebuild_ms.begin(), rebuild_ms.end()), Percentile(rebuild_cpu, 0.5),
             *std::max_element(rebuild_cpu.begin(), rebuild_cpu.end()));
  {
    // Of which the load query alone, rows read and dropped.
    auto source = product::NewDatabaseSearchSource(database);
    // Taken once for both loops below, which keeps acquiring a connection out of their timings.
    auto conn = database.Acquire();
    if (!conn.ok()) return 1;
    std::vector<double> load_ms;
    for (int round = 0; round < 5; ++round) {
      size_t rows = 0;
      auto t0 = Steady::now();
      // The callback only counts, so the time is that of the query and of handing over rows. The
      // count is then compared with n, so a partial load ends the run instead of giving a
      // flattering figure.
      Status loaded = source->Load(&conn->get(), [&](const product::SearchRow&) { ++rows; });
      load_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
      if (!loaded.ok() || rows != n) return 1;
    }
    std::vector<double> sig_ms;
    for (int round = 0; round < 5; ++round) {
      auto t0 = Steady::now();
      if (!source->Signature(&conn->get()).ok()) return 1;
      sig_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    }
    fmt::print("  of which the load query alone: p50 {:.1f} ms, the signature query alone: p50 {:.1f} ms\n",
               Percentile(load_ms, 0.5), Percentile(sig_ms, 0.5));
  }

  // Memory held: resident size with and without one index, freed pages
  // handed back to the system before each reading.
  ::malloc_trim(0);
  size_t rss_before = RssBytes();
  auto index = product::NewSearchIndex(product::NewDatabaseSearchSource(database));
  // snap must stay alive until the second reading, since it is the memory being measured.
  auto snap = index->ensureFresh();
  ::malloc_trim(0);
  size_t rss_after = RssBytes();
  fmt::print("products: {}\n", snap->size());
  fmt::print("snapshot memory: {:.1f} MB counted, resident growth {:.1f} MB\n",
             double(snap->MemoryBytes()) / 1e6, double(rss_after - rss_before) / 1e6);
  snap.reset();

  (void)index->Search("warm up");

  struct Case {
    const char* kind;
    std::vector<std::string> queries;
  };
  std::mt19937_64 rng(7);
  // The first and last cases are filled below through cases[0] and cases[4], so reordering this
  // list means changing those positions too.
  std::vector<Case> cases = {
      {"exact barcode", {}},
      {"one word", {"chocolate", "juice", "nescafe", "basmati", "shampoo", "honey", "almarai", "tahini",
                    "вода", "müller"}},
      {"typo", {"choclate", "shampo", "baslati", "yoghurd", "toothpast", "cornflaks", "tropicanna",
                "mineral watr", "sunflwer", "chikpeas"}},
      {"two words", {"basmati rice", "orange juice", "olive oil", "green tea", "peanut butter",
                     "mango 1.5l", "heinz ketchup", "dark chocolate", "energy drink", "kiri cheese"}},
      {"sku prefix", {}},
  };
  // Barcodes come from the catalogue itself, so each query has a product to find.
  for (int i = 0; i < 10; ++i) cases[0].queries.push_back(catalogue[rng() % n].barcode);
  for (int i = 0; i < 10; ++i) {
    const std::string& sku = catalogue[rng() % n].sku;
    // Ten characters keep the group and two digits of the index: SKU-BEV-000042 becomes
    // SKU-BEV-00, shared by the BEV products with index 0 to 9999. A product without an SKU is
    // replaced by a fixed prefix of the same length.
    cases[4].queries.push_back(sku.empty() ? "SKU-GRO-01" : sku.substr(0, 10));
  }

  // Ten queries per case times 30 rounds give 300 samples for each percentile.
  constexpr int kRounds = 30;
  for (const Case& c : cases) {
    std::vector<double> ms, cpu;
    size_t hits = 0;
    for (int round = 0; round < kRounds; ++round) {
      // Each round goes through the whole list, so the repeats of a query are spread out rather
      // than run back to back.
      for (const std::string& q : c.queries) {
        auto t0 = Steady::now();
        double c0 = CpuMillis();
        auto result = index->Search(q);
        cpu.push_back(CpuMillis() - c0);
        ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
        hits += result.ids.size();
      }
    }
    fmt::print("{:<14} wall p50 {:6.2f} ms  p95 {:6.2f} ms | cpu p50 {:6.2f} ms  p95 {:6.2f} ms  (mean ids {:.0f})\n",
               c.kind, Percentile(ms, 0.5), Percentile(ms, 0.95), Percentile(cpu, 0.5), Percentile(cpu, 0.95),
               double(hits) / double(ms.size()));
  }
  // The database is still open at this point; Linux allows open files to be unlinked.
  std::filesystem::remove_all(dir);
  return 0;
}
