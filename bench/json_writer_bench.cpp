// Cost of writing a list answer of many rows through the JSON writer.
#include <benchmark/benchmark.h>

#include "internal/httpkit/json_writer.h"

namespace {

// Times the JSON writer on one object holding an array of synthetic rows and their total, with a
// new writer in each iteration so that no output carries over.
struct Row {
  int64_t id;
  std::string name;
  double price;
  double qty;
  void ToJson(quelmar::httpkit::JsonWriter& w) const {
    w.BeginObject().Member("id", id).Member("name", name).Member("price", price).Member("qty", qty).EndObject();
  }
};

void BM_WriteList(benchmark::State& state) {
  std::vector<Row> rows;
  for (int64_t i = 0; i < state.range(0); ++i) {
    // Dividing by 7 gives long fractions, such as 1500.642857... for i = 1; qty cycles through 0
    // to 12.
    rows.push_back({i, "Product <" + std::to_string(i) + "> & more", 1500.5 + double(i) / 7, double(i % 13)});
  }
  size_t bytes = 0;
  for (auto _ : state) {
    quelmar::httpkit::JsonWriter w;
    w.BeginObject().Member("products", rows).Key("meta").BeginObject().Member("total", rows.size()).EndObject();
    w.EndObject();
    bytes = w.str().size();
    benchmark::DoNotOptimize(w.str().data());
  }
  // Each iteration writes the same rows, so the last size stands for all of them.
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}
BENCHMARK(BM_WriteList)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
