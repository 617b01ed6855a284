/*
 * The differential fuzzer's cases: one generator that turns a string of
 * bytes into a call of one pair estimator (inputs, output vector and the
 * settings of the fast path), and the check that runs the call through the
 * entry point (the fast path) and through the literal table pipeline and
 * compares what both leave behind, bit for bit.
 *
 * The same generator serves both drivers: libFuzzer hands it its inputs
 * (libfuzzer_main.cpp), the seeded driver hands it bytes drawn from a seed
 * and a case number (seeded_main.cpp).  Bytes past the end of the string
 * read as zeros, so every string is a case.
 *
 * A call that may stop (a translation correction, which stops on a pair
 * without overlap; gtrans beyond its range check) runs in a forked child
 * whose standard output is read through a pipe: both paths must then stop
 * with the same line and status, or both return the same bits.  The other
 * calls run in this process.
 */
#ifndef INHOMPP_FUZZ_CASE_H
#define INHOMPP_FUZZ_CASE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace inhompp_fuzz {

/* Reads a string of bytes front to back; past its end every read is 0. */
class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    /* The next `bytes` bytes (at most 8) as a little-endian number. */
    std::uint64_t take(int bytes);
    /* A number in [0, n) (0 when n <= 1). */
    int below(int n);
    /* True with probability about per256 / 256. */
    bool chance(int per256) { return static_cast<int>(take(1)) < per256; }
    /* A double in [0, 1) with 53 random bits. */
    double unit() { return static_cast<double>(take(7) >> 3) * 0x1p-53; }
    template <class T, std::size_t N>
    T pick(const T (&values)[N]) {
        return values[static_cast<std::size_t>(below(static_cast<int>(N)))];
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

enum class Entry { Ktrans, KtransCross, Derivative, Pcf, PcfCross, CovarianceSums };
constexpr int kEntries = 6;
const char* entry_name(Entry e);

/* The fast path's settings for one call: the thread count, the vector loops,
 * and the sizes that split its work into passes, blocks and segments (0: the
 * defaults). */
struct Tuning {
    int threads = 1;
    bool vector = true;
    std::size_t bin_sum_budget = 0;
    std::size_t pcf_candidates = 0;
    std::size_t pcf_chunk = 0;
    std::size_t fold_segment = 0;
    std::size_t stream_segment = 0;
    std::size_t stream_sample = 0;
};

/* Sets every knob of the fast path from `t`: the one place that touches
 * them. */
void apply_tuning(const Tuning& t);

/* One call of one entry point.  The vectors hold exactly the lengths that
 * the call reads (the output also two sentinels beyond its length); the
 * fields that the entry point does not take are left as they are. */
struct Case {
    Entry entry = Entry::Ktrans;
    int n = 0, nj = 0;  // points of the (first) pattern, of the second
    std::vector<double> x, y, xj, yj;
    std::vector<double> par, parj;  // four coefficients, or one value per point
    double max_t = 0;
    std::vector<double> out;  // initial contents of the output
    int correctype = 2;
    double side_ew = 0, side_ns = 0;
    int parametric = 0;
    std::vector<double> z;  // covariates (derivative, covariance sums)
    int p = 0;
    double bandwidth = 0;  // pair correlation; the covariance sums' bw
    int adaptive = 0, kerneltype = 1;
    Tuning tuning;
};

Case generate_case(ByteSource& bytes);

/* Every input of the call, each double as a hex double (a NaN as its bit
 * pattern), and the fast path's settings. */
std::string describe(const Case& c);

/* Cases checked so far in this process whose literal pipeline stopped. */
extern std::uint64_t stopping_cases;

/* True when `c` may stop and so runs in forked children. */
bool runs_in_children(const Case& c);

/* Runs `c` through both paths.  Returns "" when they agree; otherwise a
 * report of the difference followed by describe(c). */
std::string check_case(const Case& c);

}  // namespace inhompp_fuzz

#endif
