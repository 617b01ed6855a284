/*
 * Worker threads of the fast pair estimators.
 *
 * The thread count of a call is read once, on the host's thread, before any
 * worker starts: a count forced by the C++ tests, else the host's setting
 * (host_thread_setting(): the R option inhompp.threads, the environment
 * variable INHOMPP_THREADS), else a count chosen by the call's expected work,
 * up to the cores.  A count of 1 starts no worker thread.
 *
 * Why by the work.  Waking a kept worker for a pass costs 20 to 60 us on
 * the machine the constants were measured on, starting one the first time
 * about 65 us (bench/bench_threads.cpp, BM_ThreadStart), a call wakes its
 * workers several times (the cells, the sums, the fold), and each worker
 * may take scratch storage of its own, so every worker adds a fixed cost to
 * a call.  A call whose one-thread time is
 * W and whose workers add c each runs in about W / t + (t - 1) c on t
 * threads, least near t = sqrt(W / c); the floor of that, at most the cores,
 * is never slower than one thread under this model (t^2 <= W / c makes the
 * start-ups at most W / t).  Small patterns thus run on the calling thread
 * alone.  Every count gives the same bits, so the choice only moves time.
 */
#ifndef INHOMPP_THREADS_H
#define INHOMPP_THREADS_H

#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "host.h"

namespace inhompp {

/* The most threads a call uses (at least 1): a forced count, else the host's
 * setting, else the cores.  Host thread only. */
int thread_count();

/* A call's expected cost, in nanoseconds: its time on one thread, and what
 * each worker thread it starts adds (start-up, join, the worker's scratch). */
struct CallWork {
    double one_thread;
    double per_thread;
};

/* The threads of a call: a forced count or the host's setting when there is
 * one, else floor(sqrt(one_thread / per_thread)) within [1, cores] (1 when
 * that quotient is not a positive number, the cores when it is infinite).
 * Host thread only. */
int thread_count_for(CallWork work);

/* Forces the thread count of later calls (tests, benchmarks); 0 restores the
 * host's choice. */
void set_thread_count_override(int threads);

/* The worker threads of parallel_chunks are kept between calls, waiting for
 * the next pass, so that a pass wakes its workers instead of starting them
 * (some 65 us a worker and pass; a K call has three passes).  A forked
 * child starts with no workers (the parent's are not in it) and takes new
 * ones when it needs them.  stop_worker_pool() ends and joins the kept
 * workers (the package calls it when it is unloaded, since its code must
 * not run after); a later pass starts new ones. */
void stop_worker_pool();
/* The workers kept now (tests). */
int pooled_workers();

namespace detail {
/* Runs call(context, w) for w = 1 .. threads - 1 on the kept workers and
 * call(context, 0) on the calling thread, returning when all have returned;
 * call must not throw.  False, with nothing run, when the pool is busy (a
 * pass inside a pass, or a second host thread): the caller then starts
 * threads of its own. */
bool run_on_pool(int threads, void (*call)(void*, int), void* context);
}  // namespace detail

/* Runs body(worker, first, last) for consecutive chunks [first, last) of
 * [0, total), each at most `chunk` long, on `threads` threads (worker 0 is
 * the calling thread).  The order in which chunks finish is arbitrary: the
 * body must write only what its chunk owns. */
template <class Body>
void parallel_chunks(std::size_t total, std::size_t chunk, int threads, Body&& body) {
    if (total == 0) return;
    if (chunk == 0) chunk = 1;
    const std::size_t chunks = (total + chunk - 1) / chunk;
    if (threads < 1) threads = 1;
    if (static_cast<std::size_t>(threads) > chunks) threads = static_cast<int>(chunks);

    std::atomic<std::size_t> next{0};
    std::atomic<bool> halt{false};
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));

    auto run = [&](int worker) {
        try {
            while (!halt.load(std::memory_order_relaxed)) {
                const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
                if (c >= chunks) break;
                const std::size_t first = c * chunk;
                const std::size_t last = first + chunk < total ? first + chunk : total;
                body(worker, first, last);
                if (worker == 0 && interrupt_pending()) throw HostInterrupt{};
            }
        } catch (...) {
            failures[static_cast<std::size_t>(worker)] = std::current_exception();
            halt.store(true, std::memory_order_relaxed);
        }
    };

    if (threads == 1) {
        run(0);
    } else if (!detail::run_on_pool(
                   threads, [](void* r, int worker) { (*static_cast<decltype(run)*>(r))(worker); },
                   &run)) {
        std::vector<std::thread> workers;
        workers.reserve(static_cast<std::size_t>(threads - 1));
        for (int w = 1; w < threads; ++w) {
            try {
                workers.emplace_back(run, w);
            } catch (const std::system_error&) {
                break;  // fewer threads: the calling thread still takes every chunk left
            }
        }
        run(0);
        for (std::thread& t : workers) t.join();
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace inhompp

#endif
