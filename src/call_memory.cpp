/*
 * Hands out aligned blocks and holds freed large ones for reuse. A request grows by a header and,
 * if large, is rounded up to whole pages; the cache is searched first and the system asked only
 * when nothing fits. The header records the block's full size, which is how the release path,
 * given just a pointer, knows whether to offer the block to the cache or free it. One mutex guards
 * the slots and their byte total.
 */
#include "call_memory.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace inhompp {

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHuge = std::size_t{1} << 21;

/* Each block starts with a header of one cache line; the caller's storage
 * follows it.  Blocks to be kept are page-aligned and whole pages long, so
 * that the advice covers all of them. */
struct alignas(64) Header {
    std::size_t bytes;  // the whole block, header included
};
static_assert(sizeof(Header) == 64, "one cache line");

std::size_t round_up(std::size_t v, std::size_t unit) { return (v + unit - 1) / unit * unit; }

void* new_block(std::size_t bytes) {
    const std::size_t align = bytes >= kHuge ? kHuge : (bytes >= kKeptMinimum ? kPage : 64);
    void* p = nullptr;
    if (posix_memalign(&p, align, bytes) != 0 || p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (align == kHuge) madvise(p, bytes, MADV_HUGEPAGE);  // advice only
#endif
    return p;
}

class BlockCache {
public:
    ~BlockCache() { release(); }

    void* take(std::size_t bytes, std::size_t* size) {
        const std::lock_guard<std::mutex> lock(mutex_);
        Kept* best = nullptr;
        for (Kept& k : kept_) {
            // The smallest fitting block wins, and at most about half of it may go unused: a kept
            // 8 MB block serves 4 MB to 8 MB, but not 3 MB.
            if (k.block != nullptr && k.bytes >= bytes && k.bytes / 2 <= bytes &&
                (best == nullptr || k.bytes < best->bytes)) {
                best = &k;
            }
        }
        if (best == nullptr) return nullptr;
        void* block = best->block;
        *size = best->bytes;
        held_ -= best->bytes;
        *best = Kept{};
        return block;
    }

    /* Keeps the block, marked free, if there is room; false if not. */
    bool keep(void* block, std::size_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Written as a subtraction so that a huge size cannot wrap; held_ never exceeds
        // kKeptBytes, so the difference cannot either.
        if (bytes > kKeptBytes - held_) return false;
        for (Kept& k : kept_) {
            if (k.block == nullptr) {
#if defined(__linux__) && defined(MADV_FREE)
                madvise(block, bytes, MADV_FREE);  // advice only
#endif
                k = Kept{block, bytes};
                held_ += bytes;
                return true;
            }
        }
        // All slots are taken: nothing is evicted, and the caller still owns the block and must
        // free it.
        return false;
    }

    void release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (Kept& k : kept_) {
            std::free(k.block);
            k = Kept{};
        }
        held_ = 0;
    }

    std::size_t count() {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::size_t c = 0;
        for (const Kept& k : kept_) c += k.block != nullptr ? 1 : 0;
        return c;
    }

    std::size_t bytes() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }

private:
    struct Kept {
        void* block = nullptr;
        std::size_t bytes = 0;
    };
    std::mutex mutex_;
    std::array<Kept, kKeptBlocks> kept_{};
    std::size_t held_ = 0;
};

BlockCache& cache() {
    static BlockCache c;
    return c;
}

}  // namespace

void* take_block(std::size_t bytes) {
    // Leaves room for the header and for rounding up to 2 MB, so neither sum below can wrap.
    if (bytes > SIZE_MAX - kHuge - sizeof(Header)) throw std::bad_alloc();
    std::size_t whole = bytes + sizeof(Header);
    // For example, 300000 bytes become 300064 with the header, then 74 pages, 303104 bytes.
    if (whole >= kKeptMinimum) whole = round_up(whole, whole >= kHuge ? kHuge : kPage);
    // A reused block may be larger than asked; take() then puts its real size here, so the header
    // keeps the block's true length.
    std::size_t size = whole;
    void* block = whole >= kKeptMinimum ? cache().take(whole, &size) : nullptr;
    if (block == nullptr) block = new_block(whole);
    // A kept block's header may have been taken back with its page.
    static_cast<Header*>(block)->bytes = size;
    return static_cast<char*>(block) + sizeof(Header);
}

void give_block(void* p) noexcept {
    if (p == nullptr) return;
    void* block = static_cast<char*>(p) - sizeof(Header);
    // Read before keep(), whose advice also covers the header's page and may discard it.
    const std::size_t whole = static_cast<Header*>(block)->bytes;
    if (whole >= kKeptMinimum && cache().keep(block, whole)) return;
    std::free(block);
}

void release_kept_blocks() noexcept { cache().release(); }

std::size_t kept_block_count() { return cache().count(); }
std::size_t kept_block_bytes() { return cache().bytes(); }

}  // namespace inhompp
