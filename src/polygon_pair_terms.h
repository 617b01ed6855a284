/*
 * The exact term of one edge pair of a polygon's overlap area at a shift
 * (polygon_covariance.h), for the shifts that its cell's polynomials do not
 * serve: one shift at a time, two to an SSE vector and four to an AVX one,
 * by the same operations lane by lane, so that every path gives the same
 * doubles.
 */
#ifndef INHOMPP_POLYGON_PAIR_TERMS_H
#define INHOMPP_POLYGON_PAIR_TERMS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "polygon_covariance.h"

namespace inhompp {
namespace polygon_terms {

using Pair = PolygonCovariance::Pair;

/* The integral over I of max(0, y_e - y_f(. - hx) - hy), and in *width
 * the length of I (0 when empty), without branches: I's ends lie
 * max(0, hx - p) right of e's left end and min(0, hx - q) left of its right
 * end, and f + h's matching points as far from f's ends the other way. */
inline double exact_m(const Pair& P, double hx, double hy, double* width) {
    const double a_off = std::max(0.0, hx - P.p), af_off = std::max(0.0, P.p - hx);
    const double b_off = std::min(0.0, hx - P.q), bf_off = std::min(0.0, P.q - hx);
    const double w = std::max(0.0, std::min(P.len_e, hx - P.xa) - a_off);
    const double ga = (P.yl_e + P.s_e * a_off) - (P.yl_f + P.s_f * af_off) - hy;
    const double gb = (P.yr_e + P.s_e * b_off) - (P.yr_f + P.s_f * bf_off) - hy;
    // The integral of the positive part of a linear function from ga to gb
    // over a unit width: (ga+ + gb+)^2 / (2 (|ga| + |gb|)), which is
    // (ga + gb) / 2 when both are positive and ga^2 / (2 (ga - gb)) when
    // only ga is.
    const double pos = std::max(0.0, ga) + std::max(0.0, gb);
    const double den = 2 * (std::fabs(ga) + std::fabs(gb));
    *width = w;
    return den > 0 ? w * (pos * pos / den) : 0;
}

/* exact_m for two shifts at once (the lanes of a vector), by the same
 * operations lane by lane. */
typedef double Lanes __attribute__((vector_size(16)));
typedef long long LaneMask __attribute__((vector_size(16)));

inline Lanes splat(double v) { return Lanes{v, v}; }
inline Lanes keep(LaneMask m, Lanes x) {
    return reinterpret_cast<Lanes>(m & reinterpret_cast<LaneMask>(x));
}
inline Lanes choose(LaneMask m, Lanes a, Lanes b) {
    return reinterpret_cast<Lanes>((m & reinterpret_cast<LaneMask>(a)) |
                                   (~m & reinterpret_cast<LaneMask>(b)));
}
inline Lanes positive_part(Lanes x) { return keep(x > splat(0), x); }
inline Lanes negative_part(Lanes x) { return keep(x < splat(0), x); }
inline Lanes magnitude(Lanes x) {
    return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(x) &
                                   LaneMask{0x7fffffffffffffffLL, 0x7fffffffffffffffLL});
}

inline void exact_m2(const Pair& P, Lanes hx, Lanes hy, Lanes* m, Lanes* width) {
    const Lanes a_off = positive_part(hx - splat(P.p)), af_off = positive_part(splat(P.p) - hx);
    const Lanes b_off = negative_part(hx - splat(P.q)), bf_off = negative_part(splat(P.q) - hx);
    const Lanes t = hx - splat(P.xa), le = splat(P.len_e);
    const Lanes w = positive_part(choose(t < le, t, le) - a_off);
    const Lanes ga =
        ((splat(P.yl_e) + splat(P.s_e) * a_off) - (splat(P.yl_f) + splat(P.s_f) * af_off)) - hy;
    const Lanes gb =
        ((splat(P.yr_e) + splat(P.s_e) * b_off) - (splat(P.yr_f) + splat(P.s_f) * bf_off)) - hy;
    const Lanes pos = positive_part(ga) + positive_part(gb);
    const Lanes den = splat(2) * (magnitude(ga) + magnitude(gb));
    const LaneMask ok = den > splat(0);
    *width = w;
    *m = keep(ok, w * (pos * pos / choose(ok, den, splat(1))));
}

/* For the nu shifts (ux, uy) of a cell, over its explicit pairs in order:
 * ex the sum of sign * M, wsum that of the widths, partial that of the
 * magnitudes of the partial sums of ex.  Each shift's sums run over the
 * pairs in the same order by the same operations on either path, so the
 * two give the same doubles. */
inline void explicit_sums(const Pair* pairs, const std::uint32_t* ids, std::size_t np,
                          const double* ux, const double* uy, std::size_t nu, double* ex,
                          double* wsum, double* partial) {
    // Two vectors of two shifts at a time (the last shift repeated), their
    // sums in registers.
    for (std::size_t q = 0; q < nu; q += 4) {
        Lanes x[2], y[2];
        for (int v = 0; v < 2; ++v) {
            const std::size_t a = std::min(nu - 1, q + 2 * v), b = std::min(nu - 1, q + 2 * v + 1);
            x[v] = Lanes{ux[a], ux[b]};
            y[v] = Lanes{uy[a], uy[b]};
        }
        Lanes e0 = splat(0), w0 = splat(0), a0 = splat(0);
        Lanes e1 = splat(0), w1 = splat(0), a1 = splat(0);
        for (std::size_t t = 0; t < np; ++t) {
            const Pair& P = pairs[ids[t]];
            const Lanes sign = splat(P.sign);
            Lanes m0, v0, m1, v1;
            exact_m2(P, x[0], y[0], &m0, &v0);
            exact_m2(P, x[1], y[1], &m1, &v1);
            e0 += sign * m0;
            w0 += v0;
            a0 += magnitude(e0);
            e1 += sign * m1;
            w1 += v1;
            a1 += magnitude(e1);
        }
        const Lanes e[2] = {e0, e1}, w[2] = {w0, w1}, a[2] = {a0, a1};
        for (std::size_t k = q; k < std::min(nu, q + 4); ++k) {
            ex[k] = e[(k - q) / 2][(k - q) % 2];
            wsum[k] = w[(k - q) / 2][(k - q) % 2];
            partial[k] = a[(k - q) / 2][(k - q) % 2];
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
/* explicit_sums on two vectors of four shifts, lane by lane the operations
 * of exact_m2: max(x, 0) is x > 0 ? x : 0, min(x, 0) is x < 0 ? x : 0 and
 * min(t, le) is t < le ? t : le, as keep and choose take them. */
__attribute__((target("avx"))) inline void exact_m4(const Pair& P, __m256d hx, __m256d hy,
                                                    __m256d* m, __m256d* width) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d p = _mm256_set1_pd(P.p), q = _mm256_set1_pd(P.q);
    const __m256d a_off = _mm256_max_pd(_mm256_sub_pd(hx, p), zero);
    const __m256d af_off = _mm256_max_pd(_mm256_sub_pd(p, hx), zero);
    const __m256d b_off = _mm256_min_pd(_mm256_sub_pd(hx, q), zero);
    const __m256d bf_off = _mm256_min_pd(_mm256_sub_pd(q, hx), zero);
    const __m256d t = _mm256_sub_pd(hx, _mm256_set1_pd(P.xa));
    const __m256d w =
        _mm256_max_pd(_mm256_sub_pd(_mm256_min_pd(t, _mm256_set1_pd(P.len_e)), a_off), zero);
    const __m256d se = _mm256_set1_pd(P.s_e), sf = _mm256_set1_pd(P.s_f);
    const __m256d ga = _mm256_sub_pd(
        _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(P.yl_e), _mm256_mul_pd(se, a_off)),
                      _mm256_add_pd(_mm256_set1_pd(P.yl_f), _mm256_mul_pd(sf, af_off))),
        hy);
    const __m256d gb = _mm256_sub_pd(
        _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(P.yr_e), _mm256_mul_pd(se, b_off)),
                      _mm256_add_pd(_mm256_set1_pd(P.yr_f), _mm256_mul_pd(sf, bf_off))),
        hy);
    const __m256d pos = _mm256_add_pd(_mm256_max_pd(ga, zero), _mm256_max_pd(gb, zero));
    const __m256d sign_bits = _mm256_set1_pd(-0.0);
    const __m256d den = _mm256_mul_pd(
        _mm256_set1_pd(2),
        _mm256_add_pd(_mm256_andnot_pd(sign_bits, ga), _mm256_andnot_pd(sign_bits, gb)));
    const __m256d ok = _mm256_cmp_pd(den, zero, _CMP_GT_OQ);
    const __m256d safe = _mm256_blendv_pd(_mm256_set1_pd(1), den, ok);
    *width = w;
    *m = _mm256_and_pd(ok, _mm256_mul_pd(w, _mm256_div_pd(_mm256_mul_pd(pos, pos), safe)));
}

__attribute__((target("avx"))) inline void explicit_sums_avx(
    const Pair* pairs, const std::uint32_t* ids, std::size_t np, const double* ux, const double* uy,
    std::size_t nu, double* ex, double* wsum, double* partial) {
    const __m256d sign_bits = _mm256_set1_pd(-0.0);
    for (std::size_t q = 0; q < nu; q += 8) {
        alignas(32) double xs[8], ys[8];
        for (std::size_t k = 0; k < 8; ++k) {
            xs[k] = ux[std::min(nu - 1, q + k)];
            ys[k] = uy[std::min(nu - 1, q + k)];
        }
        const __m256d x0 = _mm256_load_pd(xs), x1 = _mm256_load_pd(xs + 4);
        const __m256d y0 = _mm256_load_pd(ys), y1 = _mm256_load_pd(ys + 4);
        __m256d e0 = _mm256_setzero_pd(), w0 = e0, a0 = e0, e1 = e0, w1 = e0, a1 = e0;
        for (std::size_t t = 0; t < np; ++t) {
            const Pair& P = pairs[ids[t]];
            const __m256d sign = _mm256_set1_pd(P.sign);
            __m256d m0, v0, m1, v1;
            exact_m4(P, x0, y0, &m0, &v0);
            exact_m4(P, x1, y1, &m1, &v1);
            e0 = _mm256_add_pd(e0, _mm256_mul_pd(sign, m0));
            w0 = _mm256_add_pd(w0, v0);
            a0 = _mm256_add_pd(a0, _mm256_andnot_pd(sign_bits, e0));
            e1 = _mm256_add_pd(e1, _mm256_mul_pd(sign, m1));
            w1 = _mm256_add_pd(w1, v1);
            a1 = _mm256_add_pd(a1, _mm256_andnot_pd(sign_bits, e1));
        }
        alignas(32) double es[8], ws[8], as[8];
        _mm256_store_pd(es, e0);
        _mm256_store_pd(es + 4, e1);
        _mm256_store_pd(ws, w0);
        _mm256_store_pd(ws + 4, w1);
        _mm256_store_pd(as, a0);
        _mm256_store_pd(as + 4, a1);
        for (std::size_t k = q; k < std::min(nu, q + 8); ++k) {
            ex[k] = es[k - q];
            wsum[k] = ws[k - q];
            partial[k] = as[k - q];
        }
    }
}
#else
inline void explicit_sums_avx(const Pair* pairs, const std::uint32_t* ids, std::size_t np,
                              const double* ux, const double* uy, std::size_t nu, double* ex,
                              double* wsum, double* partial) {
    explicit_sums(pairs, ids, np, ux, uy, nu, ex, wsum, partial);
}
#endif

}  // namespace polygon_terms
}  // namespace inhompp

#endif
