// Ktrans on 10^4 uniform points in a 1000 x 500 rectangle (fixed seed), one
// intensity value per point (n / area).  Correction codes 2 (none), 3
// (translation in the rectangle) and 5 (isotropic) at max_t 25; code 0 (the
// fixed 45-rectangle window) at max_t 15, below which no pair has a zero
// overlap there.  The isotropic correction at long range: codes 5 (and 3 for
// comparison) at max_t 100 on 3 x 10^4 and 10^5 uniform points in the same
// rectangle, one thread.
//
//   BM_Ktrans/correctype:C/threads:T   the entry point R calls; T = 0 is the
//                                      host's setting (INHOMPP_THREADS), else
//                                      the count chosen by the call's work;
//                                      threads_max is the most it may use
//   BM_KtransTable/correctype:C        the literal neighbour-table pipeline,
//                                      one thread
//   BM_KtransLong/correctype:C/n:N     the entry point, max_t 100, N points,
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
Pattern uniform_pattern(int n) {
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
}

const Pattern& pattern() {
    static const Pattern p = uniform_pattern(10000);
    return p;
}

using Estimator = void (*)(int*, double*, double*, double*, double*, double*, int*, double*,
                           double*, int*);

void run(benchmark::State& state, Estimator estimator, int correctype, const Pattern& points,
         double max_t) {
    Pattern p = points;
    int n = static_cast<int>(p.x.size());
    double sideEW = 1000, sideNS = 500;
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
    const int code = static_cast<int>(state.range(0));
    run(state, &Ktrans, code, pattern(), code == 0 ? 15 : 25);
    inhompp::set_thread_count_override(0);
}

void BM_KtransTable(benchmark::State& state) {
    const int code = static_cast<int>(state.range(0));
    run(state, &inhompp::reference::Ktrans, code, pattern(), code == 0 ? 15 : 25);
}

void BM_KtransLong(benchmark::State& state) {
    const int n = static_cast<int>(state.range(1));
    static Pattern points;
    if (static_cast<int>(points.x.size()) != n) points = uniform_pattern(n);
    inhompp::set_thread_count_override(1);
    run(state, &Ktrans, static_cast<int>(state.range(0)), points, 100);
    inhompp::set_thread_count_override(0);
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
BENCHMARK(BM_KtransLong)
    ->ArgNames({"correctype", "n"})
    ->Args({5, 30000})
    ->Args({3, 30000})
    ->Args({5, 100000})
    ->Args({3, 100000})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
