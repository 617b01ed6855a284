// The parts of a K call that do not run in parallel, at a fixed density: n
// uniform points at 0.2 points per unit area in a 2 : 1 rectangle, one
// intensity value per point, max_t 25, the translation correction (code 3):
// Ktrans on the n points, and Ktrans_cross on the first n / 2 points as
// centres and the rest as neighbours.
//
//   bench_serial [n [threads [repeats]]]       default 100000 1 5
//
// For each call it prints the wall and CPU time (the fastest of the
// repeats, the process's CPU time over the same call) of
//   setup  the patterns (make_pattern) and the grid and groups
//          (make_search), as the call builds them, at the call's threads;
//   call   the whole entry point;
// and the share of the set-up in the call.  Run it at 1 thread and at
// several, pinned with taskset, to read the serial share off the two wall
// times (Amdahl: t_p = t_1 (s + (1 - s) / p)): `s` below is that share from
// the one-thread call times (ms) given as the fourth and fifth arguments.
//
//   taskset -c 0 bench_serial 100000 1 9
//   taskset -c 0,1 bench_serial 100000 2 9 <Ktrans ms> <Ktrans_cross ms>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "Klocnon.h"
#include "fast_search.h"
#include "threads.h"

namespace {

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Timing {
    double wall = 0, cpu = 0;
};

Timing fastest(int repeats, const std::function<void()>& f) {
    Timing best;
    for (int r = 0; r < repeats; ++r) {
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - c0;
        if (r == 0 || wall < best.wall) best = {wall, cpu};
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
    const double one_thread[2] = {argc > 4 ? std::atof(argv[4]) : 0,
                                  argc > 5 ? std::atof(argv[5]) : 0};
    const double density = 0.2;
    double sideNS = std::sqrt(n / density / 2), sideEW = 2 * sideNS;
    std::mt19937_64 gen(20261226);
    auto unit = [&gen] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
    std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        x[static_cast<std::size_t>(i)] = sideEW * unit();
        y[static_cast<std::size_t>(i)] = sideNS * unit();
    }
    std::vector<double> lambda(static_cast<std::size_t>(n), density);
    double max_t = 25;
    int code = 3, parametric = 0, half = n / 2, rest = n - half;
    std::vector<double> K(101);
    inhompp::set_thread_count_override(threads);
    using inhompp::fast::make_pattern;
    using inhompp::fast::make_search;

    for (int cross = 0; cross <= 1; ++cross) {
        const Timing setup = fastest(repeats, [&] {
            if (cross) {
                const auto a = make_pattern(x.data(), y.data(), half, lambda.data(), parametric);
                const auto b = make_pattern(x.data() + half, y.data() + half, rest,
                                            lambda.data() + half, parametric);
                const auto s = make_search(a, b, max_t / 100, 100, 2, threads);
            } else {
                const auto a = make_pattern(x.data(), y.data(), n, lambda.data(), parametric);
                const auto s = make_search(a, a, max_t / 100, 100, 2, threads);
            }
        });
        const Timing call = fastest(repeats, [&] {
            if (cross) {
                Ktrans_cross(&half, x.data(), y.data(), &rest, x.data() + half, y.data() + half,
                             lambda.data(), lambda.data() + half, &max_t, K.data(), &code, &sideEW,
                             &sideNS, &parametric);
            } else {
                Ktrans(&n, x.data(), y.data(), lambda.data(), &max_t, K.data(), &code, &sideEW,
                       &sideNS, &parametric);
            }
        });
        const double t1 = one_thread[cross];
        const double p = threads;
        const double s = t1 > 0 && p > 1 ? (1e3 * call.wall / t1 - 1 / p) / (1 - 1 / p) : NAN;
        std::printf(
            "%-12s n %d threads %d setup_wall_ms %.2f setup_cpu_ms %.2f call_wall_ms %.2f "
            "call_cpu_ms %.2f setup_share %.3f speedup %.2f s %.3f K100 %.17g\n",
            cross ? "Ktrans_cross" : "Ktrans", n, threads, 1e3 * setup.wall, 1e3 * setup.cpu,
            1e3 * call.wall, 1e3 * call.cpu, setup.wall / call.wall,
            t1 > 0 ? t1 / (1e3 * call.wall) : NAN, s, K[100]);
    }
    return 0;
}
