// What the default thread count is chosen from: the cost of starting worker
// threads, and the cost per point and per pair of the estimators on one
// thread.
//
//   BM_ThreadStart/threads:T       parallel_chunks over T one-item chunks that
//                                  do nothing: starting and joining T - 1
//                                  workers
//   BM_KtransWork/n:N/max_t:R/correctype:C/threads:T
//                                  Ktrans on N uniform points in 1000 x 500,
//                                  one intensity value per point; T = 0 is the
//                                  default (chosen by the call's work)
//   BM_gtransWork/..., BM_KernelWork/...   the same for gtrans (bandwidth 2.5,
//                                  Epanechnikov, code 3) and kernelestimate
//                                  (p = 3, bandwidth R)
//
// The one-thread times over several n and max_t separate a cost per point
// from a cost per expected pair (n (n - 1) pi max_t^2 / area); the start-up
// time per thread is what a worker must save to be worth starting.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Klocnon.h"
#include "threads.h"

namespace {

struct Uniform {
    std::vector<double> x, y, lambda, z;
};

Uniform uniform(int n) {
    const double width = 1000, height = 500;
    std::mt19937_64 gen(20261226);
    auto unit = [&gen] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
    Uniform p;
    for (int k = 0; k < n; ++k) {
        p.x.push_back(width * unit());
        p.y.push_back(height * unit());
        p.z.insert(p.z.end(), {1.0, p.x.back() / width, p.y.back() / height});
    }
    p.lambda.assign(static_cast<std::size_t>(n), n / (width * height));
    return p;
}

struct Threads {
    explicit Threads(int threads) { inhompp::set_thread_count_override(threads); }
    ~Threads() { inhompp::set_thread_count_override(0); }
};

void BM_ThreadStart(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    std::vector<char> touched(static_cast<std::size_t>(threads));
    for (auto _ : state) {
        inhompp::parallel_chunks(static_cast<std::size_t>(threads), 1, threads,
                                 [&](int, std::size_t first, std::size_t) { touched[first] = 1; });
        benchmark::DoNotOptimize(touched.data());
    }
}

void BM_KtransWork(benchmark::State& state) {
    Uniform p = uniform(static_cast<int>(state.range(0)));
    int n = static_cast<int>(p.x.size()), code = static_cast<int>(state.range(2)), parametric = 0;
    double max_t = static_cast<double>(state.range(1)), ew = 1000, ns = 500;
    std::vector<double> K(101);
    Threads t(static_cast<int>(state.range(3)));
    for (auto _ : state) {
        Ktrans(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, K.data(), &code, &ew, &ns,
               &parametric);
        benchmark::DoNotOptimize(K.data());
        benchmark::ClobberMemory();
    }
}

void BM_gtransWork(benchmark::State& state) {
    Uniform p = uniform(static_cast<int>(state.range(0)));
    int n = static_cast<int>(p.x.size()), code = 3, parametric = 0, adaptive = 0, kernel = 2;
    double max_t = static_cast<double>(state.range(1)), ew = 1000, ns = 500, bw = 2.5;
    std::vector<double> g(100);
    Threads t(static_cast<int>(state.range(2)));
    for (auto _ : state) {
        gtrans(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, g.data(), &bw, &code, &ew, &ns,
               &parametric, &adaptive, &kernel);
        benchmark::DoNotOptimize(g.data());
        benchmark::ClobberMemory();
    }
}

void BM_KernelWork(benchmark::State& state) {
    Uniform p = uniform(static_cast<int>(state.range(0)));
    int n = static_cast<int>(p.x.size()), cols = 3;
    double bw = static_cast<double>(state.range(1));
    std::vector<double> cov(9);
    Threads t(static_cast<int>(state.range(2)));
    for (auto _ : state) {
        kernelestimate(&n, p.z.data(), &cols, p.x.data(), p.y.data(), &bw, cov.data());
        benchmark::DoNotOptimize(cov.data());
        benchmark::ClobberMemory();
    }
}

void k_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "max_t", "correctype", "threads"});
    for (int code : {3, 2, 5, 0}) {
        for (int n : {300, 1000, 3000, 10000, 30000}) {
            for (int max_t : {5, 25, 100}) {
                if (code == 0 && max_t > 15) continue;  // zero overlaps in that window
                for (int threads : {1, 2, 4, 0}) b->Args({n, max_t, code, threads});
            }
        }
    }
}

void pair_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "reach", "threads"});
    for (int n : {300, 1000, 3000, 10000, 30000}) {
        for (int reach : {5, 25, 100}) {
            for (int threads : {1, 2, 4, 0}) b->Args({n, reach, threads});
        }
    }
}

BENCHMARK(BM_ThreadStart)
    ->ArgName("threads")
    ->DenseRange(1, 4)
    ->Arg(8)
    ->Arg(15)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KtransWork)->Apply(k_cases)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_gtransWork)->Apply(pair_cases)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KernelWork)->Apply(pair_cases)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
