// Ktrans (translation correction, code 3) at a fixed density: n uniform
// points at 0.2 points per unit area in a 2 : 1 rectangle, one intensity
// value per point (0.2), max_t 25, so that the work per point is the same
// at every n.  Prints the time per point, the wall and CPU time of the call
// and the process's peak resident size, and a checksum of the 101 values'
// bits (the same at every thread count and in every tree that gives the
// same doubles).
//
//   bench_density [n [threads [repeats [budget]]]]     default 100000 1 1
//
// `budget`: the bin-sum budget in doubles (0: the default), to time the
// kept and the streamed K sums at the same n.
//
// A plain program rather than a Google Benchmark one: a call at n = 10^7
// takes seconds and the peak resident size is the process's own.
#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Klocnon.h"
#include "threads.h"
#include "tuning.h"

namespace {

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
    const long n_long = argc > 1 ? std::atol(argv[1]) : 100000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 1;
    inhompp::fast::set_bin_sum_budget(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0);
    int n = static_cast<int>(n_long);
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
    int correctype = 3, parametric = 0;
    std::vector<double> K(101);
    inhompp::set_thread_count_override(threads);
    double best_wall = 0, best_cpu = 0;
    for (int r = 0; r < repeats; ++r) {
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        Ktrans(&n, x.data(), y.data(), lambda.data(), &max_t, K.data(), &correctype, &sideEW,
               &sideNS, &parametric);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - c0;
        if (r == 0 || wall < best_wall) {
            best_wall = wall;
            best_cpu = cpu;
        }
    }
    std::uint64_t sum = 1469598103934665603ULL;  // FNV-1a over the bits
    for (double v : K) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 8; ++b) sum = (sum ^ ((bits >> (8 * b)) & 0xff)) * 1099511628211ULL;
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf(
        "n %d threads %d wall_s %.3f cpu_s %.3f us_per_point %.3f peak_MB %.0f "
        "K100 %.17g bits %016llx\n",
        n, threads, best_wall, best_cpu, 1e6 * best_wall / n,
        static_cast<double>(u.ru_maxrss) / 1024, K[100], static_cast<unsigned long long>(sum));
    return 0;
}
