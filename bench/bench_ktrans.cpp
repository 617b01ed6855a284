// Ktrans on 10^4 uniform points in a 1000 x 500 rectangle (fixed seed), one
// intensity value per point (n / area).  Correction codes 2 (none), 3
// (translation in the rectangle) and 5 (isotropic) at max_t 25; code 0 (the
// fixed 45-rectangle window) at max_t 15, below which no pair has a zero
// overlap there.
//
//   BM_Ktrans/correctype:C/threads:T   the entry point R calls; T = 0 is the
//                                      host's setting (INHOMPP_THREADS), else
//                                      the count chosen by the call's work;
//                                      threads_max is the most it may use
//   BM_KtransTable/correctype:C        the literal neighbour-table pipeline,
//                                      one thread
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
};

// mt19937_64's output is fixed by the standard, so the points are the same
// with every standard library.
const Pattern& pattern() {
    static const Pattern p = [] {
        const int n = 10000;
        const double width = 1000, height = 500;
        std::mt19937_64 gen(20240611);
        auto unit = [&gen] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
        Pattern q;
        for (int k = 0; k < n; ++k) {
            q.x.push_back(width * unit());
            q.y.push_back(height * unit());
        }
        q.lambda.assign(static_cast<std::size_t>(n), n / (width * height));
        return q;
    }();
    return p;
}

using Estimator = void (*)(int*, double*, double*, double*, double*, double*, int*, double*,
                           double*, int*);

void run(benchmark::State& state, Estimator estimator, int correctype) {
    Pattern p = pattern();
    int n = static_cast<int>(p.x.size());
    double max_t = correctype == 0 ? 15 : 25, sideEW = 1000, sideNS = 500;
    int parametric = 0;
    std::vector<double> K(101);
    for (auto _ : state) {
        estimator(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, K.data(), &correctype,
                  &sideEW, &sideNS, &parametric);
        benchmark::DoNotOptimize(K.data());
        benchmark::ClobberMemory();
    }
    state.counters["K_at_max_t"] = K[100];
}

void BM_Ktrans(benchmark::State& state) {
    inhompp::set_thread_count_override(static_cast<int>(state.range(1)));
    state.counters["threads_max"] = inhompp::thread_count();
    run(state, &Ktrans, static_cast<int>(state.range(0)));
    inhompp::set_thread_count_override(0);
}

void BM_KtransTable(benchmark::State& state) {
    run(state, &inhompp::reference::Ktrans, static_cast<int>(state.range(0)));
}

void codes_and_threads(benchmark::internal::Benchmark* b) {
    b->ArgNames({"correctype", "threads"});
    for (int code : {2, 3, 5, 0}) {
        for (int threads : {1, 0}) b->Args({code, threads});
    }
}

BENCHMARK(BM_Ktrans)->Apply(codes_and_threads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KtransTable)
    ->ArgName("correctype")
    ->Arg(2)
    ->Arg(3)
    ->Arg(5)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
