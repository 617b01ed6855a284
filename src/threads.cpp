/*
 * The thread count of a call: a count forced by the tests, else the host's
 * setting, else one chosen by the call's work.
 */
#include "threads.h"

#include <cmath>

namespace inhompp {

namespace {
std::atomic<int> forced_threads{0};
}

void set_thread_count_override(int threads) {
    forced_threads.store(threads > 0 ? threads : 0, std::memory_order_relaxed);
}

namespace {
/* The forced count or the host's setting; 0 when neither gives one. */
int set_count() {
    const int forced = forced_threads.load(std::memory_order_relaxed);
    if (forced > 0) return forced;
    return host_thread_setting();
}
}  // namespace

int thread_count() {
    const int set = set_count();
    return set > 0 ? set : machine_cores();
}

int thread_count_for(CallWork work) {
    const int set = set_count();
    if (set > 0) return set;
    const int cores = machine_cores();
    // Compared as doubles before any conversion: the quotient may be NaN or
    // huge.
    const double ratio = work.one_thread / work.per_thread;
    if (!(ratio > 0)) return 1;
    const double best = std::floor(std::sqrt(ratio));
    if (!(best < cores)) return cores;
    return best < 1 ? 1 : static_cast<int>(best);
}

}  // namespace inhompp
