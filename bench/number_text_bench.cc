// The number text fast paths against their references on coordinates as
// drawings hold them: ns per value written or read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "numbers/number_text.h"

namespace {

constexpr size_t kValues = 4096;

// Values of 1e-3..1e6 written with 0..8 decimals, then read back, as a
// drawing program would store them; a quarter with all their digits.
const std::vector<long double>& Coordinates() {
  static const std::vector<long double> values = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> log_magnitude(-3.0, 6.0);
    std::vector<long double> out;
    char text[64];
    for (size_t i = 0; i < kValues; ++i) {
      long double x = std::pow(10.0L, static_cast<long double>(log_magnitude(rng)));
      if (rng() & 1) x = -x;
      if (i % 4 != 0) {
        std::snprintf(text, sizeof text, "%.*Lf", static_cast<int>(rng() % 9), x);
        x = std::strtold(text, nullptr);
      }
      out.push_back(x);
    }
    return out;
  }();
  return values;
}

// The same values as a drawing's value lines: the pass's own output, and
// the longest digits ("%.17Lg").
const std::vector<std::string>& Tokens(bool full_digits) {
  static const auto make = [](bool full) {
    std::vector<std::string> out;
    char text[64];
    for (long double x : Coordinates()) {
      if (full) {
        std::snprintf(text, sizeof text, "%.17Lg", x);
        out.emplace_back(text);
      } else {
        const std::string written = obl::FormatReal(x, 0, 6);
        out.push_back(written);
      }
    }
    return out;
  };
  static const std::vector<std::string> short_tokens = make(false);
  static const std::vector<std::string> long_tokens = make(true);
  return full_digits ? long_tokens : short_tokens;
}

void BM_FormatRealTo(benchmark::State& state) {
  const auto& values = Coordinates();
  char out[obl::kFormatBufferSize];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(obl::FormatRealTo(out, values[i++ % kValues], 14, 6));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FormatRealReference(benchmark::State& state) {
  const auto& values = Coordinates();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(obl::FormatRealReference(values[i++ % kValues], 14, 6));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ParseNumberToken(benchmark::State& state) {
  const auto& tokens = Tokens(state.range(0) != 0);
  long double value = 0;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(obl::ParseNumberToken(tokens[i++ % kValues], &value));
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ParseNumberTokenReference(benchmark::State& state) {
  const auto& tokens = Tokens(state.range(0) != 0);
  long double value = 0;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(obl::ParseNumberTokenReference(tokens[i++ % kValues], &value));
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FormatRealTo);
BENCHMARK(BM_FormatRealReference);
// Arg 0: tokens of six decimals as the pass writes them; 1: 17 digits.
BENCHMARK(BM_ParseNumberToken)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseNumberTokenReference)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
