// What the default thread count is chosen from: the cost of starting worker
// threads, and the cost per point and per pair of the estimators on one
// thread.
//
//   BM_ThreadStart/threads:T       parallel_chunks over T one-item chunks that
//                                  do nothing: starting and joining T - 1
//                                  workers
//   BM_ThreadStartAfterAll/threads:T  the same after a pass on every core
//   BM_KtransWork/n:N/max_t:R/correctype:C/threads:T
//                                  Ktrans on N uniform points in 1000 x 500,
//                                  one intensity value per point; T = 0 is the
//                                  default (chosen by the call's work)
//   BM_gtransWork/..., BM_KernelWork/...   the same for gtrans (bandwidth 2.5,
//                                  Epanechnikov, code 3) and kernelestimate
//                                  (p = 3, bandwidth R)
//   BM_GridWork/kind:K/cells:C/reach:R/cols:P/threads:T
//                                  the grid sums (K = 0 Vn22, 1 Ginner,
//                                  2 Ginner2) over a C x C grid of unit cells,
//                                  the cell points as rule points (as the
//                                  cluster fits call them), search half-width
//                                  R cells, P columns
//   BM_KpolyWork/n:N/max_t:R/correction:C/threads:T, BM_KmaskWork/...
//                                  Kpoly in a notched 1000 x 500 polygon (8
//                                  vertices) and Kmask in the same notched
//                                  window as 200 x 100 pixels; C = 0 none,
//                                  1 translate, 2 isotropic, 3 border
//
// The one-thread times over several n and max_t separate a cost per point
// from a cost per expected pair (n (n - 1) pi max_t^2 / area); the start-up
// time per thread is what a worker must save to be worth starting.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "Klocnon.h"
#include "threads.h"
#include "window_estimators.h"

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

// The same pass after one on every core has grown the kept workers to
// the machine's size: what a small call pays after a large one.
void BM_ThreadStartAfterAll(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int all = static_cast<int>(std::thread::hardware_concurrency());
    std::vector<char> touched(static_cast<std::size_t>(std::max(threads, all)));
    inhompp::parallel_chunks(touched.size(), 1, static_cast<int>(touched.size()),
                             [&](int, std::size_t first, std::size_t) { touched[first] = 1; });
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

void BM_GridWork(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    int dim = static_cast<int>(state.range(1)), cols = static_cast<int>(state.range(3));
    int rules = dim * dim;
    double discr = 1, R = static_cast<double>(state.range(2)), omega = R / 3, kappa = 2;
    std::vector<double> cx, cy, xy, z, w, lp;
    std::mt19937_64 gen(7);
    auto unit = [&gen] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
    for (int k = 0; k < dim; ++k) {
        for (int j = 0; j < dim; ++j) {  // cell c = j + k * dim
            cx.push_back(k + 0.5);
            cy.push_back(j + 0.5);
            xy.insert(xy.end(), {k + 0.5, j + 0.5});
            w.push_back(unit());
            lp.push_back(unit() - 0.5);
            for (int l = 0; l < cols; ++l) z.push_back(unit());
        }
    }
    std::vector<double> inner(static_cast<std::size_t>(rules) * static_cast<std::size_t>(cols));
    Threads t(static_cast<int>(state.range(4)));
    for (auto _ : state) {
        if (kind == 0) {
            Vn22(inner.data(), z.data(), cx.data(), cy.data(), &cols, &rules, &dim, &dim, &discr,
                 &discr, &R);
        } else if (kind == 1) {
            Ginner(inner.data(), xy.data(), z.data(), cx.data(), cy.data(), w.data(), lp.data(),
                   &cols, &rules, &dim, &dim, &discr, &discr, &R, &omega);
        } else {
            Ginner2(inner.data(), z.data(), cx.data(), cy.data(), &cols, &rules, &dim, &dim, &discr,
                    &discr, &R, &omega, &kappa);
        }
        benchmark::DoNotOptimize(inner.data());
        benchmark::ClobberMemory();
    }
}

/* A 1000 x 500 rectangle with a 200 x 200 notch cut from the middle of its
 * top side (anticlockwise), and the same window as a mask of 5 x 5 pixels. */
const double kNotchX[] = {0, 1000, 1000, 600, 600, 400, 400, 0};
const double kNotchY[] = {0, 0, 500, 500, 300, 300, 500, 500};
bool in_notched(double x, double y) { return !(x > 400 && x < 600 && y > 300); }

Uniform uniform_notched(int n) {
    Uniform p;
    Uniform box = uniform(2 * n);
    for (std::size_t k = 0; k < box.x.size() && static_cast<int>(p.x.size()) < n; ++k) {
        if (!in_notched(box.x[k], box.y[k])) continue;
        p.x.push_back(box.x[k]);
        p.y.push_back(box.y[k]);
    }
    p.lambda.assign(p.x.size(), n / (1000.0 * 500 - 200.0 * 200));
    return p;
}

void BM_KpolyWork(benchmark::State& state) {
    Uniform p = uniform_notched(static_cast<int>(state.range(0)));
    int n = static_cast<int>(p.x.size()), code = static_cast<int>(state.range(2)), parametric = 0;
    int rings = 1, ring_length = 8;
    double max_t = static_cast<double>(state.range(1));
    std::vector<double> vx(kNotchX, kNotchX + 8), vy(kNotchY, kNotchY + 8), K(101), border(101);
    Threads t(static_cast<int>(state.range(3)));
    for (auto _ : state) {
        Kpoly(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, K.data(), border.data(), &code,
              &parametric, &rings, &ring_length, vx.data(), vy.data());
        benchmark::DoNotOptimize(K.data());
        benchmark::ClobberMemory();
    }
}

void BM_KmaskWork(benchmark::State& state) {
    Uniform p = uniform_notched(static_cast<int>(state.range(0)));
    int n = static_cast<int>(p.x.size()), code = static_cast<int>(state.range(2)), parametric = 0;
    int dim[2] = {100, 200};  // rows, columns
    double grid[4] = {0, 0, 5, 5};
    std::vector<int> pixels(100 * 200);
    for (int r = 0; r < 100; ++r) {
        for (int c = 0; c < 200; ++c) pixels[r * 200 + c] = in_notched(c * 5 + 2.5, r * 5 + 2.5);
    }
    double max_t = static_cast<double>(state.range(1));
    std::vector<double> K(101), border(101);
    Threads t(static_cast<int>(state.range(3)));
    for (auto _ : state) {
        Kmask(&n, p.x.data(), p.y.data(), p.lambda.data(), &max_t, K.data(), border.data(), &code,
              &parametric, dim, grid, pixels.data());
        benchmark::DoNotOptimize(K.data());
        benchmark::ClobberMemory();
    }
}

void grid_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"kind", "cells", "reach", "cols", "threads"});
    for (int kind : {0, 1, 2}) {
        for (int cells : {10, 30, 100, 300}) {
            for (int reach : {1, 3, 10}) {
                for (int cols : {1, 4}) {
                    for (int threads : {1, 2, 4, 0}) b->Args({kind, cells, reach, cols, threads});
                }
            }
        }
    }
}

void window_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "max_t", "correction", "threads"});
    for (int code : {0, 1, 2, 3}) {
        for (int n : {300, 1000, 3000, 10000, 30000}) {
            for (int max_t : {5, 25, 100}) {
                for (int threads : {1, 2, 4, 0}) b->Args({n, max_t, code, threads});
            }
        }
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

BENCHMARK(BM_ThreadStartAfterAll)->ArgName("threads")->Arg(2)->Arg(4)->UseRealTime();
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
BENCHMARK(BM_GridWork)->Apply(grid_cases)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KpolyWork)->Apply(window_cases)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KmaskWork)->Apply(window_cases)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
