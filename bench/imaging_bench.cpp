// The cost of fitting the largest accepted picture into the logo box, and of
// a typical photograph.
#include <benchmark/benchmark.h>

#include "internal/imaging/resize.h"

namespace {

quelmar::imaging::Image Noise(int width, int height) {
  quelmar::imaging::Image image(width, height);
  std::uint32_t state = 12345;
  for (auto& byte : image.rgba) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

void BM_FitInLogoBox(benchmark::State& state) {
  const auto src = Noise(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto fitted = quelmar::imaging::FitInBox(src, 576, 96);
    benchmark::DoNotOptimize(fitted.rgba.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_FitInLogoBox)->Args({1600, 1200})->Args({8000, 5000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
