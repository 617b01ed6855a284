/*
 * The terms of the pair-correlation sums: the filed pairs of a centre as
 * entries, the bins that each evaluation distance scans, and the kernel and
 * term of an entry at a run of evaluation distances, four at a time with
 * AVX.
 */
#ifndef INHOMPP_FAST_PCF_LANES_H
#define INHOMPP_FAST_PCF_LANES_H

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "pair_primitives.h"

namespace inhompp {
namespace fast {

/* One filed pair of a centre, as the list walk meets it. */
struct PcfEntry {
    double d;         // the pair's distance, centre first
    double weight;    // edge weight, computed only when some l weights the pair
    double lambda_j;  // the neighbour's intensity
    int bin;
};

/* The scanned bins of every evaluation distance and, per bin, the
 * evaluation distances that scan it (an interval, since the bounds rise with
 * l). */
struct PcfScan {
    bool valid[kPcfDistances + 1];
    int lower[kPcfDistances + 1], upper[kPcfDistances + 1];
    int first_l[kTableBins], last_l[kTableBins];
    int kmin = kTableBins, kmax = -1;
    PcfScan(double span) {
        for (int k = 0; k < kTableBins; ++k) {
            first_l[k] = kPcfDistances + 1;
            last_l[k] = 0;
        }
        for (int l = 1; l <= kPcfDistances; ++l) {
            valid[l] = pcf_bin_range(l, span, &lower[l], &upper[l]);
            if (!valid[l]) continue;
            kmin = std::min(kmin, lower[l]);
            kmax = std::max(kmax, upper[l]);
            for (int k = lower[l]; k <= upper[l]; ++k) {
                first_l[k] = std::min(first_l[k], l);
                last_l[k] = std::max(last_l[k], l);
            }
        }
    }
};

constexpr int kLanePad = 4;

/* The per-distance constants of the kernel and the term, and the terms of
 * one entry at the distances from..to.  The constants are the very doubles
 * that kernel() and pcf_term() compute for each l (r, the half-width h, the
 * kernel's factor 0.75 / h or 1 / (h + h), and r * 2 pi), so that a term is
 * the same expression on the same operands.
 *
 * With AVX four distances are taken at a time.  Every operation is an IEEE
 * operation of the same operands in either width, so a lane's value is the
 * scalar value, except for which NaN a product or sum of two NaNs carries;
 * a lane whose new sum is NaN is therefore redone by the scalar expressions
 * (add_nan_first, mul_nan_first) from the sum it started from. */
class PcfLanes {
public:
    PcfLanes(double width, double bw, int adaptive, int kerneltype, bool vector)
        : bw_(bw), epanechnikov_(kernel_type(kerneltype) == kEpanechnikovKernel) {
        for (int l = 0; l < kPcfDistances + 1 + kLanePad; ++l) {
            const int ll = std::min(std::max(l, 1), kPcfDistances);
            r_[l] = ll * width;
            h_[l] = kernel_half_width(bw, r_[l], adaptive);
            factor_[l] = epanechnikov_ ? 0.75 / h_[l] : 1 / (h_[l] + h_[l]);
            r2pi_[l] = r_[l] * kTwoPi;
        }
#if defined(__x86_64__) && defined(__GNUC__)
        avx_ = vector;
#else
        (void)vector;
#endif
    }

    /* acc[l] gets the terms of the entries [first, last), in their order, at
     * every l in from..to where an entry passes the bandwidth test (the sums
     * of different l are independent). */
    void add(const PcfEntry* first, const PcfEntry* last, double lambda_i, int from, int to,
             double* acc) const {
#if defined(__x86_64__) && defined(__GNUC__)
        if (avx_) {
            add_avx(first, last, lambda_i, from, to, acc);
            return;
        }
#endif
        for (const PcfEntry* e = first; e != last; ++e) {
            for (int l = from; l <= to; ++l) acc[l] = scalar_sum(*e, lambda_i, l, acc[l]);
        }
    }

    bool avx() const { return avx_; }

    /* The first evaluation distance at which a pair at distance d in bin b
     * passes the bandwidth test, 0 when none does. */
    int first_weighting(int b, double d, const PcfScan& scan) const {
        for (int l = scan.first_l[b]; l <= scan.last_l[b]; ++l) {
            if (!scan.valid[l] || b < scan.lower[l] || b > scan.upper[l]) continue;
            if (bw_ > std::fabs(r_[l] - d)) return l;
        }
        return 0;
    }

private:
    /* The running sum after the entry's term at l (the sum itself when the
     * pair fails the bandwidth test there). */
    double scalar_sum(const PcfEntry& e, double lambda_i, int l, double sum) const {
        const double r = r_[l];
        const double t = r - e.d;
        if (!(bw_ > std::fabs(t))) return sum;
        const double h = h_[l];
        double kv = 0;
        if (h > std::fabs(t)) {
            if (epanechnikov_) {
                const double q = t / h;
                kv = factor_[l] * (1 - q * q);
            } else {
                kv = factor_[l];
            }
        }
        return add_nan_first(sum, pcf_term(e.weight, kv, r, e.lambda_j, lambda_i));
    }

#if defined(__x86_64__) && defined(__GNUC__)
    /* Four distances at a time, their sums kept in a register while the
     * entries' terms are added in order. */
    __attribute__((target("avx"))) void add_avx(const PcfEntry* first, const PcfEntry* last,
                                                double lambda_i, int from, int to,
                                                double* acc) const {
        const __m256d bw = _mm256_set1_pd(bw_), li = _mm256_set1_pd(lambda_i);
        const __m256d one = _mm256_set1_pd(1.0), sign = _mm256_set1_pd(-0.0);
        const __m256d lane = _mm256_set_pd(3, 2, 1, 0);
        for (int l = from; l <= to; l += 4) {
            // Lanes beyond `to` take part in no test (their constants are
            // padding) and keep their sums.
            const __m256d inside =
                _mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(to - l)), _CMP_LE_OQ);
            const __m256d r = _mm256_loadu_pd(r_ + l);
            const __m256d h = _mm256_loadu_pd(h_ + l);
            const __m256d factor = _mm256_loadu_pd(factor_ + l);
            const __m256d r2pi = _mm256_loadu_pd(r2pi_ + l);
            __m256d sums = _mm256_loadu_pd(acc + l);
            for (const PcfEntry* e = first; e != last; ++e) {
                const __m256d t = _mm256_sub_pd(r, _mm256_set1_pd(e->d));
                const __m256d at = _mm256_andnot_pd(sign, t);
                const __m256d pass = _mm256_and_pd(inside, _mm256_cmp_pd(bw, at, _CMP_GT_OQ));
                if (_mm256_movemask_pd(pass) == 0) continue;
                __m256d kv = factor;
                if (epanechnikov_) {
                    const __m256d q = _mm256_div_pd(t, h);
                    kv = _mm256_mul_pd(factor, _mm256_sub_pd(one, _mm256_mul_pd(q, q)));
                }
                kv = _mm256_and_pd(_mm256_cmp_pd(h, at, _CMP_GT_OQ), kv);  // +0 outside
                const __m256d num = _mm256_mul_pd(_mm256_set1_pd(e->weight), kv);
                const __m256d den =
                    _mm256_mul_pd(_mm256_mul_pd(r2pi, _mm256_set1_pd(e->lambda_j)), li);
                const __m256d sum = _mm256_add_pd(sums, _mm256_div_pd(num, den));
                const int nan =
                    _mm256_movemask_pd(_mm256_and_pd(pass, _mm256_cmp_pd(sum, sum, _CMP_UNORD_Q)));
                if (nan == 0) {
                    sums = _mm256_blendv_pd(sums, sum, pass);
                    continue;
                }
                alignas(32) double start[4];
                alignas(32) double after[4];
                _mm256_store_pd(start, sums);
                _mm256_store_pd(after, _mm256_blendv_pd(sums, sum, pass));
                for (int k = 0; k < 4; ++k) {
                    if ((nan >> k) & 1) after[k] = scalar_sum(*e, lambda_i, l + k, start[k]);
                }
                sums = _mm256_load_pd(after);
            }
            _mm256_storeu_pd(acc + l, sums);
        }
    }
#endif

    bool avx_ = false;
    double bw_;
    bool epanechnikov_;
    double r_[kPcfDistances + 1 + kLanePad], h_[kPcfDistances + 1 + kLanePad];
    double factor_[kPcfDistances + 1 + kLanePad], r2pi_[kPcfDistances + 1 + kLanePad];
};

}  // namespace fast
}  // namespace inhompp

#endif
