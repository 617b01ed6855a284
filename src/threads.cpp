/*
 * The thread count of a call: a count forced by the tests, else the host's.
 */
#include "threads.h"

namespace inhompp {

namespace {
std::atomic<int> forced_threads{0};
}

void set_thread_count_override(int threads) {
    forced_threads.store(threads > 0 ? threads : 0, std::memory_order_relaxed);
}

int thread_count() {
    const int forced = forced_threads.load(std::memory_order_relaxed);
    if (forced > 0) return forced;
    const int host = host_thread_count();
    return host > 0 ? host : 1;
}

}  // namespace inhompp
