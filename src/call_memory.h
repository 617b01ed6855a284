/*
 * Storage for the large arrays of the fast estimators, kept from one call
 * for the calls that follow.
 *
 * A fresh block of memory costs, on the first write to each of its pages, a
 * page fault and the zeroing of the page.  At 10^5 points the arrays of a
 * call (the bin sums alone are 80 MB) take thousands of such faults, several
 * per cent of the call, and most of them fall in the parts of the call that
 * threads speed up least.  Calls on patterns of similar size, as in a
 * simulation envelope, ask for the same sizes again and again.
 *
 * So a block of at least kKeptMinimum bytes is not returned to the system
 * when its array is freed: it is marked free (MADV_FREE where the system has
 * it) and kept, at most kKeptBlocks blocks and kKeptBytes in all.  The
 * kernel may take a kept block's pages back whenever it is short of memory;
 * a page it took comes back zeroed on its next write.  Blocks from the cache
 * thus hold whatever was last written to them, or zeros: only arrays that
 * are written before they are read are stored in them.  Blocks of 2 MB and
 * more are aligned to 2 MB and asked for in huge pages.
 *
 * Any thread may take and give blocks.
 *
 * Beside them, the plain working storage of one call: Scratch, zero-filled
 * and freed on every path (the literal pipeline's arrays).
 */
#ifndef INHOMPP_CALL_MEMORY_H
#define INHOMPP_CALL_MEMORY_H

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "host.h"

namespace inhompp {

constexpr std::size_t kKeptMinimum = std::size_t{1} << 18;  // 256 kB
constexpr std::size_t kKeptBlocks = 12;
constexpr std::size_t kKeptBytes = std::size_t{256} << 20;  // 256 MB

/* At least `bytes` of storage aligned to 64 bytes, from the kept blocks when
 * one fits (a kept block serves a request of at least half its size), else
 * new.  Throws std::bad_alloc. */
void* take_block(std::size_t bytes);

/* Gives back a block of take_block (null is ignored). */
void give_block(void* block) noexcept;

/* Frees every kept block. */
void release_kept_blocks() noexcept;

/* The number of blocks kept and their bytes (tests). */
std::size_t kept_block_count();
std::size_t kept_block_bytes();

/* An allocator whose storage comes from take_block. */
template <class T>
struct CallAllocator {
    using value_type = T;
    CallAllocator() = default;
    template <class U>
    CallAllocator(const CallAllocator<U>&) {}  // NOLINT(google-explicit-constructor): rebinding
    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(take_block(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { give_block(p); }
    /* Elements made without a value are left uninitialised (no zeroing of
     * arrays that are written in full anyway). */
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const CallAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const CallAllocator<U>&) const {
        return false;
    }
};

/* A call's array; its storage may come from, and goes back to, the kept
 * blocks.  CallVector<T>(n) and resize(n) leave the new elements of a
 * trivial T uninitialised. */
template <class T>
using CallVector = std::vector<T, CallAllocator<T>>;

/* Uninitialised storage aligned to a cache line, from the kept blocks of
 * earlier calls where one fits. */
class PageBuffer {
public:
    explicit PageBuffer(std::size_t bytes) : data_(take_block(bytes)) {}
    ~PageBuffer() { give_block(data_); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    void* data() const { return data_; }

private:
    void* data_;
};

/* Zero-filled working storage of one call, released on every path. */
template <class T>
class Scratch {
public:
    explicit Scratch(std::size_t count) : data_(nullptr) {
        if (count == 0) return;
        data_ = static_cast<T*>(std::calloc(count, sizeof(T)));
        if (data_ == nullptr) out_of_memory();
    }
    ~Scratch() { std::free(data_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T* get() const { return data_; }
    T& operator[](std::size_t k) const { return data_[k]; }

private:
    T* data_;
};

}  // namespace inhompp

#endif
