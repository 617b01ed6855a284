/*
 * Worker threads of the fast pair estimators.
 *
 * The thread count of a call is read once, on the host's thread, before any
 * worker starts: a count forced by the C++ tests, else the host's choice
 * (host_thread_count(): the R option inhompp.threads, the environment
 * variable INHOMPP_THREADS, the machine's cores).  A count of 1 starts no
 * worker thread.
 *
 * parallel_chunks() hands out chunks of an index range in ascending order to
 * the calling thread and the workers.  Workers never call the host: the
 * calling thread alone checks for a user interrupt, between its chunks.  An
 * exception in a worker (an allocation failure) and an interrupt both stop
 * the hand-out; every worker is joined before the exception is rethrown (or
 * HostInterrupt thrown) on the calling thread, so the caller's storage is
 * released by ordinary unwinding after no thread uses it any more.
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

/* The number of threads a call uses (at least 1).  Host thread only. */
int thread_count();

/* Forces the thread count of later calls (tests, benchmarks); 0 restores the
 * host's choice. */
void set_thread_count_override(int threads);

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
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace inhompp

#endif
