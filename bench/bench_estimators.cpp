// The pair estimators other than Ktrans (bench_ktrans.cpp) on uniform points
// in a 1000 x 500 rectangle (fixed seed), intensity n / area at every point,
// max_t 25:
//
//   gtrans          10^4 points, bandwidth 2.5, Epanechnikov, codes 2 and 3
//   gtrans_cross    two patterns of 5000, same settings, code 3
//   Ktrans_cross    two patterns of 5000, code 3
//   dKtrans_dbeta   10^4 points, p = 3 covariates, code 3
//   kernelestimate  10^4 points, p = 3 covariates, bandwidth 5
//
// Each estimator runs as the entry point R calls (the fast path) at
// threads:1 and threads:0 (the host's setting, INHOMPP_THREADS, else the
// count chosen by the call's work, at most threads_max), and as the literal
// pipeline (the *Table runs, one thread).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Klocnon.h"
#include "reference_estimators.h"
#include "threads.h"

namespace {

struct Pattern {
    std::vector<double> x, y, lambda;
    int n() const { return static_cast<int>(x.size()); }
};

// mt19937_64's output is fixed by the standard, so the points are the same
// with every standard library.
Pattern uniform_pattern(int n, std::uint64_t seed) {
    const double width = 1000, height = 500;
    std::mt19937_64 gen(seed);
    auto unit = [&gen] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
    Pattern p;
    for (int k = 0; k < n; ++k) {
        p.x.push_back(width * unit());
        p.y.push_back(height * unit());
    }
    p.lambda.assign(static_cast<std::size_t>(n), n / (width * height));
    return p;
}

const Pattern& single() {
    static const Pattern p = uniform_pattern(10000, 20240611);
    return p;
}
const Pattern& first_of_two() {
    static const Pattern p = uniform_pattern(5000, 20240612);
    return p;
}
const Pattern& second_of_two() {
    static const Pattern p = uniform_pattern(5000, 20240613);
    return p;
}

// Three covariates per point, row-major: 1, x / 1000, y / 500.
const std::vector<double>& covariates() {
    static const std::vector<double> z = [] {
        const Pattern& p = single();
        std::vector<double> out;
        for (int i = 0; i < p.n(); ++i) {
            out.push_back(1);
            out.push_back(p.x[static_cast<std::size_t>(i)] / 1000);
            out.push_back(p.y[static_cast<std::size_t>(i)] / 500);
        }
        return out;
    }();
    return z;
}

double max_t = 25, sideEW = 1000, sideNS = 500, bandwidth = 2.5;
int parametric = 0, adaptive = 0, kerneltype = 2;

// Sets the thread count of a fast run from its second argument and restores
// the host's choice afterwards.
struct Threads {
    explicit Threads(benchmark::State& state, int which) {
        inhompp::set_thread_count_override(static_cast<int>(state.range(which)));
        state.counters["threads_max"] = inhompp::thread_count();
    }
    ~Threads() { inhompp::set_thread_count_override(0); }
};

using G = decltype(&gtrans);
void run_gtrans(benchmark::State& state, G f) {
    Pattern p = single();
    int n = p.n();
    int code = static_cast<int>(state.range(0));
    std::vector<double> g(100);
    for (auto _ : state) {
        f(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, g.data(), &bandwidth, &code, &sideEW,
          &sideNS, &parametric, &adaptive, &kerneltype);
        benchmark::DoNotOptimize(g.data());
        benchmark::ClobberMemory();
    }
    state.counters["g_at_max_t"] = g[99];
}
void BM_gtrans(benchmark::State& state) {
    Threads t(state, 1);
    run_gtrans(state, &gtrans);
}
void BM_gtransTable(benchmark::State& state) { run_gtrans(state, &inhompp::reference::gtrans); }

using GX = decltype(&gtrans_cross);
void run_gtrans_cross(benchmark::State& state, GX f) {
    Pattern a = first_of_two(), b = second_of_two();
    int ni = a.n(), nj = b.n(), code = 3;
    std::vector<double> g(100);
    for (auto _ : state) {
        f(&ni, a.x.data(), a.y.data(), &nj, b.x.data(), b.y.data(), a.lambda.data(),
          b.lambda.data(), &max_t, g.data(), &bandwidth, &code, &sideEW, &sideNS, &parametric,
          &adaptive, &kerneltype);
        benchmark::DoNotOptimize(g.data());
        benchmark::ClobberMemory();
    }
    state.counters["g_at_max_t"] = g[99];
}
void BM_gtrans_cross(benchmark::State& state) {
    Threads t(state, 0);
    run_gtrans_cross(state, &gtrans_cross);
}
void BM_gtrans_crossTable(benchmark::State& state) {
    run_gtrans_cross(state, &inhompp::reference::gtrans_cross);
}

using KX = decltype(&Ktrans_cross);
void run_ktrans_cross(benchmark::State& state, KX f) {
    Pattern a = first_of_two(), b = second_of_two();
    int ni = a.n(), nj = b.n(), code = 3;
    std::vector<double> K(101);
    for (auto _ : state) {
        f(&ni, a.x.data(), a.y.data(), &nj, b.x.data(), b.y.data(), a.lambda.data(),
          b.lambda.data(), &max_t, K.data(), &code, &sideEW, &sideNS, &parametric);
        benchmark::DoNotOptimize(K.data());
        benchmark::ClobberMemory();
    }
    state.counters["K_at_max_t"] = K[100];
}
void BM_Ktrans_cross(benchmark::State& state) {
    Threads t(state, 0);
    run_ktrans_cross(state, &Ktrans_cross);
}
void BM_Ktrans_crossTable(benchmark::State& state) {
    run_ktrans_cross(state, &inhompp::reference::Ktrans_cross);
}

using D = decltype(&dKtrans_dbeta);
void run_dktrans(benchmark::State& state, D f) {
    Pattern p = single();
    std::vector<double> z = covariates();
    int n = p.n(), code = 3, cols = 3;
    std::vector<double> dK(101 * 3);
    for (auto _ : state) {
        f(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, dK.data(), &code, &sideEW, &sideNS,
          &parametric, z.data(), &cols);
        benchmark::DoNotOptimize(dK.data());
        benchmark::ClobberMemory();
    }
    state.counters["dK_at_max_t"] = dK[300];
}
void BM_dKtrans_dbeta(benchmark::State& state) {
    Threads t(state, 0);
    run_dktrans(state, &dKtrans_dbeta);
}
void BM_dKtrans_dbetaTable(benchmark::State& state) {
    run_dktrans(state, &inhompp::reference::dKtrans_dbeta);
}

using KE = decltype(&kernelestimate);
void run_kernelestimate(benchmark::State& state, KE f) {
    Pattern p = single();
    std::vector<double> z = covariates();
    int n = p.n(), cols = 3;
    double bw = 5;
    std::vector<double> cov(9);
    for (auto _ : state) {
        f(&n, z.data(), &cols, p.x.data(), p.y.data(), &bw, cov.data());
        benchmark::DoNotOptimize(cov.data());
        benchmark::ClobberMemory();
    }
}
void BM_kernelestimate(benchmark::State& state) {
    Threads t(state, 0);
    run_kernelestimate(state, &kernelestimate);
}
void BM_kernelestimateTable(benchmark::State& state) {
    run_kernelestimate(state, &inhompp::reference::kernelestimate);
}

void thread_counts(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_gtrans)
    ->ArgNames({"correctype", "threads"})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Args({3, 1})
    ->Args({3, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gtransTable)->ArgName("correctype")->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gtrans_cross)->Apply(thread_counts);
BENCHMARK(BM_gtrans_crossTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ktrans_cross)->Apply(thread_counts);
BENCHMARK(BM_Ktrans_crossTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dKtrans_dbeta)->Apply(thread_counts);
BENCHMARK(BM_dKtrans_dbetaTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kernelestimate)->Apply(thread_counts);
BENCHMARK(BM_kernelestimateTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
