/*
 * The thread count of a call: a count forced by the tests, else the host's
 * setting, else one chosen by the call's work.
 */
#include "threads.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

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

namespace {

/* Workers 1 .. threads_.size() of the passes, each waiting for a pass it
 * takes part in.  A pass posts its function under the lock, wakes only the
 * workers it takes (each sleeps on its own condition) and counts them back;
 * a worker that a pass leaves out (w > active_) sleeps on undisturbed. */
class WorkerPool {
public:
    bool run(int threads, void (*call)(void*, int), void* context) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (busy_) return false;
        busy_ = true;
        while (static_cast<int>(threads_.size()) < threads - 1) {
            try {
                wake_.push_back(std::make_unique<std::condition_variable>());
                threads_.emplace_back(&WorkerPool::loop, this,
                                      static_cast<int>(threads_.size()) + 1, pass_);
            } catch (const std::exception&) {
                // fewer workers: the calling thread takes every chunk left
                wake_.resize(threads_.size());
                break;
            }
        }
        const int helpers = std::min(threads - 1, static_cast<int>(threads_.size()));
        call_ = call;
        context_ = context;
        active_ = helpers;
        pending_ = helpers;
        ++pass_;
        lock.unlock();
        for (int w = 0; w < helpers; ++w) wake_[static_cast<std::size_t>(w)]->notify_one();
        call(context, 0);
        lock.lock();
        done_.wait(lock, [&] { return pending_ == 0; });
        call_ = nullptr;
        context_ = nullptr;
        busy_ = false;
        return true;
    }

    void stop() {
        std::vector<std::thread> ending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            ending.swap(threads_);
        }
        for (const std::unique_ptr<std::condition_variable>& w : wake_) w->notify_one();
        for (std::thread& t : ending) t.join();
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.clear();
        stop_ = false;
    }

    int size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(threads_.size());
    }

private:
    void loop(int worker, unsigned long seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            std::condition_variable& wake = *wake_[static_cast<std::size_t>(worker - 1)];
            wake.wait(lock, [&] { return stop_ || (pass_ != seen && worker <= active_); });
            if (stop_) return;
            seen = pass_;
            void (*call)(void*, int) = call_;
            void* context = context_;
            lock.unlock();
            call(context, worker);
            lock.lock();
            if (--pending_ == 0) done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable done_;
    // Worker w is threads_[w - 1] and sleeps on wake_[w - 1].
    std::vector<std::unique_ptr<std::condition_variable>> wake_;
    std::vector<std::thread> threads_;
    void (*call_)(void*, int) = nullptr;
    void* context_ = nullptr;
    int active_ = 0, pending_ = 0;
    unsigned long pass_ = 0;
    bool busy_ = false, stop_ = false;
};

/* Never destroyed: at exit its workers sleep and end with the process, and
 * a forked child leaves its parent's pool behind (its workers are not in the
 * child, and its lock may have been held by one of them) for a new one. */
std::atomic<WorkerPool*> pool{nullptr};
std::mutex pool_creation;

void forget_pool_in_child() { pool.store(nullptr, std::memory_order_relaxed); }

WorkerPool* the_pool() {
    WorkerPool* p = pool.load(std::memory_order_acquire);
    if (p != nullptr) return p;
    std::lock_guard<std::mutex> lock(pool_creation);
    p = pool.load(std::memory_order_relaxed);
    if (p == nullptr) {
        static const bool registered = pthread_atfork(nullptr, nullptr, forget_pool_in_child) == 0;
        if (!registered) return nullptr;  // without it a child could wait on absent workers
        p = new WorkerPool;
        pool.store(p, std::memory_order_release);
    }
    return p;
}

}  // namespace

void stop_worker_pool() {
    WorkerPool* p = pool.load(std::memory_order_acquire);
    if (p != nullptr) p->stop();
}

int pooled_workers() {
    WorkerPool* p = pool.load(std::memory_order_acquire);
    return p != nullptr ? p->size() : 0;
}

namespace detail {
bool run_on_pool(int threads, void (*call)(void*, int), void* context) {
    WorkerPool* p = the_pool();
    return p != nullptr && p->run(threads, call, context);
}
}  // namespace detail

}  // namespace inhompp
