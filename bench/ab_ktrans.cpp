// Two builds of libinhompp.so in one process, taking turns: Ktrans on the
// points of BM_KtransLong (n uniform points in [0, 1000] x [0, 500], one
// intensity value, max_t 100) with one build, then the other, `reps` times,
// and the minimum, lower quartile and median of each build's times, and
// whether the two wrote the same bits.  On a shared machine whose speed
// drifts by up to 2x within a minute, calls that alternate within one
// process compare two builds more fairly than runs one after the other.
//
//   INHOMPP_THREADS=1 build/cpp/ab_ktrans BEFORE/libinhompp.so AFTER/libinhompp.so 30000 20 [code]
//
// (built with the benchmarks; it links no benchmark code of its own, only
// the two libraries it is given.)
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using Estimator = void (*)(int*, double*, double*, double*, double*, double*, int*, double*,
                           double*, int*);

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s LIB_BEFORE LIB_AFTER N REPS [CODE]\n", argv[0]);
        return 2;
    }
    int n = std::atoi(argv[3]);
    const int reps = std::atoi(argv[4]), code = argc > 5 ? std::atoi(argv[5]) : 5;
    Estimator k[2];
    for (int b = 0; b < 2; ++b) {
        void* lib = dlopen(argv[1 + b], RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        k[b] = reinterpret_cast<Estimator>(dlsym(lib, "Ktrans"));
    }
    std::mt19937_64 gen(20240611);  // the points of bench_ktrans's uniform_pattern()
    auto unit = [&gen] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
    std::vector<double> x(static_cast<std::size_t>(n)), y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = 1000 * unit();
        y[i] = 500 * unit();
    }
    std::vector<double> lambda(x.size(), n / (1000.0 * 500.0));
    std::vector<double> times[2], first[2];
    for (int r = 0; r < reps; ++r) {
        for (int b = 0; b < 2; ++b) {
            std::vector<double> K(101);
            double max_t = 100, ew = 1000, ns = 500;
            int parametric = 0, c = code;
            const auto t0 = std::chrono::steady_clock::now();
            k[b](&n, x.data(), y.data(), lambda.data(), &max_t, K.data(), &c, &ew, &ns,
                 &parametric);
            const std::chrono::duration<double, std::milli> dt =
                std::chrono::steady_clock::now() - t0;
            times[b].push_back(dt.count());
            if (r == 0) first[b] = K;
        }
    }
    std::printf("same bits: %s\n",
                std::memcmp(first[0].data(), first[1].data(), 101 * sizeof(double)) ? "no" : "yes");
    for (int b = 0; b < 2; ++b) {
        std::vector<double>& t = times[b];
        std::sort(t.begin(), t.end());
        std::printf("%s: min %.1f  q1 %.1f  median %.1f ms\n", b ? "after " : "before", t[0],
                    t[t.size() / 4], t[t.size() / 2]);
    }
    return 0;
}
