// gtrans on 10^4 uniform points in a 1000 x 500 rectangle (fixed seed),
// max_t 25, bandwidth 2.5, Epanechnikov kernel, intensity n / area at every
// point; correction code 2 (no correction) and 3 (translation in the
// rectangle).  The argument of each run is the correction code.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Klocnon.h"

namespace {

struct Pattern {
    std::vector<double> x, y, lambda;
};

// A 64-bit linear congruential generator: the same points on every platform.
Pattern uniform_pattern(int n, double width, double height, std::uint64_t seed) {
    Pattern p;
    std::uint64_t s = seed;
    auto unit = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) * 0x1p-53;
    };
    for (int k = 0; k < n; ++k) {
        p.x.push_back(width * unit());
        p.y.push_back(height * unit());
    }
    p.lambda.assign(static_cast<std::size_t>(n), n / (width * height));
    return p;
}

void BM_gtrans(benchmark::State& state) {
    static const Pattern pattern = uniform_pattern(10000, 1000, 500, 20240601);
    Pattern p = pattern;
    int n = static_cast<int>(p.x.size());
    double max_t = 25, bandwidth = 2.5, sideEW = 1000, sideNS = 500;
    int correctype = static_cast<int>(state.range(0));
    int parametric = 0, adaptive = 0, kerneltype = 2;
    std::vector<double> g(100);
    for (auto _ : state) {
        gtrans(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, g.data(), &bandwidth,
               &correctype, &sideEW, &sideNS, &parametric, &adaptive, &kerneltype);
        benchmark::DoNotOptimize(g.data());
        benchmark::ClobberMemory();
    }
    state.counters["g_at_max_t"] = g[99];
}

BENCHMARK(BM_gtrans)->ArgName("correctype")->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
