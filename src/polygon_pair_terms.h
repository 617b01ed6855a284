/*
 * The terms of one edge pair of a polygon's overlap area
 * (polygon_covariance.h): the pair's constants, its slab polynomials in the
 * shift (below its parallelogram of shifts and inside it) with their
 * rounding bounds and the arithmetic of such polynomials, and its exact term
 * for the shifts that its cell's polynomials do not serve: one shift at a
 * time, two to an SSE vector, four to an AVX one and eight to an AVX-512
 * one, by the same operations lane by lane, so that every path gives the
 * same doubles.
 */
#ifndef INHOMPP_POLYGON_PAIR_TERMS_H
#define INHOMPP_POLYGON_PAIR_TERMS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace inhompp {
namespace polygon_terms {

/* A coefficient vector: value c0 + c1 u + c2 u^2 + hy (d0 + d1 u + e0 hy)
 * and the magnitude mag + |hy| magy that bounds its rounding. */
struct Coef {
    double c0 = 0, c1 = 0, c2 = 0, d0 = 0, d1 = 0, e0 = 0, mag = 0, magy = 0;
};
/* The constants of an edge pair: slab boundaries p (where I's left end
 * switches from e's to f + h's) and q (right end), the ends xa, xd of
 * P's x-range, the edges' x-lengths, end heights and slopes, and
 * -s_e s_f. */
struct Pair {
    double p, q, xa, xd, len_e, len_f, yl_e, yr_e, s_e, yl_f, yr_f, s_f, sign;
};

constexpr double kEps = std::numeric_limits<double>::epsilon();

/* The forms of I's ends: bit 1 set when the left end is e's, bit 0 set when
 * the right end is f + h's; -1 outside P's x-range. */
constexpr int kNone = -1;
constexpr int kLeftE = 2, kRightF = 1;

inline double width_of(const Pair& P, double hx, int forms) {
    if (forms & kLeftE) return forms & kRightF ? hx - P.xa : P.len_e;
    return forms & kRightF ? P.len_f : P.xd - hx;
}
/* y_e - y_f(. - hx) at I's left and right ends. */
inline double gap_left(const Pair& P, double hx, int forms) {
    if (forms & kLeftE) return P.yl_e - (P.yl_f + P.s_f * (P.p - hx));
    return (P.yl_e + P.s_e * (hx - P.p)) - P.yl_f;
}
inline double gap_right(const Pair& P, double hx, int forms) {
    if (forms & kRightF) return (P.yr_e + P.s_e * (hx - P.q)) - P.yr_f;
    return P.yr_e - (P.yr_f + P.s_f * (P.q - hx));
}
inline int forms_at(const Pair& P, double hx) {
    return (hx < P.p ? kLeftE : 0) | (hx < P.q ? kRightF : 0);
}

/* The size of a polynomial's terms for |u| <= h and |hy| <= ay: of its
 * value at hy = 0, and of its factor of hy. */
inline double value_size(const Coef& c, double h) {
    return std::fabs(c.c0) + std::fabs(c.c1) * h + std::fabs(c.c2) * h * h;
}
inline double slope_size(const Coef& c, double h, double ay) {
    return std::fabs(c.d0) + std::fabs(c.d1) * h + std::fabs(c.e0) * ay;
}

/* sign * (G - hy L) for fixed forms, as a polynomial in u = hx - centre:
 * while the forms hold, L = w0 + w1 u and ga + gb = S0 + S1 u are linear,
 * so G = L (ga + gb) / 2 has the coefficients below exactly. */
inline Coef fit(const Pair& P, int forms, double centre, double h, double height) {
    Coef c;
    if (forms == kNone) return c;
    const double w0 = width_of(P, centre, forms);
    const double w1 = (forms & kLeftE ? 1.0 : 0.0) - (forms & kRightF ? 0.0 : 1.0);
    const double S0 = gap_left(P, centre, forms) + gap_right(P, centre, forms);
    const double S1 = (forms & kLeftE ? P.s_f : P.s_e) + (forms & kRightF ? P.s_e : P.s_f);
    const double s = P.sign;
    c.c0 = s * (w0 * S0 / 2);
    c.c1 = s * ((w0 * S1 + w1 * S0) / 2);
    c.c2 = s * (w1 * S1 / 2);
    c.d0 = s * -w0;
    c.d1 = s * -w1;
    const double wmax = std::fabs(w0) + std::fabs(w1) * h;
    c.mag = kEps * (4 * value_size(c, h) + 16 * wmax * height);
    c.magy = kEps * (4 * slope_size(c, h, 0) + 8 * wmax);
    return c;
}

/* sign * M inside P for fixed forms, as a polynomial in u = hx - centre and
 * hy, for |hy| <= ry.  Inside P the edges cross within I, so ga and gb have
 * opposite signs and |ga| + |gb| = |ga - gb| = w |s_e - s_f|: M is
 * pos^2 / (2 |s_e - s_f|), pos the gap at the end where e is above (the
 * right end when s_e > s_f), linear in u and hy.  Parallel edges have no
 * such form (*sound false). */
inline Coef fit_inside(const Pair& P, int forms, double centre, double h, double ry, double height,
                       bool* sound) {
    Coef c;
    const double ds = P.s_e - P.s_f;
    if (forms == kNone || !(ds != 0) || !std::isfinite(ds)) {
        *sound = false;
        return c;
    }
    const bool right = ds > 0;
    const double A = right ? gap_right(P, centre, forms) : gap_left(P, centre, forms);
    const double B = right ? (forms & kRightF ? P.s_e : P.s_f) : (forms & kLeftE ? P.s_f : P.s_e);
    const double k = P.sign / (2 * std::fabs(ds));
    c.c0 = k * (A * A);
    c.c1 = k * (2 * A * B);
    c.c2 = k * (B * B);
    c.d0 = k * (-2 * A);
    c.d1 = k * (-2 * B);
    c.e0 = k;
    // The rounding of the gap at the centre (its terms, and the edges'
    // slopes as rounded quotients), of the slope difference, and of the
    // coefficients.
    const double terms =
        (std::fabs(P.yl_e) + std::fabs(P.yl_f) + std::fabs(P.yr_e) + std::fabs(P.yr_f) + height) +
        (std::fabs(P.s_e) + std::fabs(P.s_f)) *
            (std::fabs(centre - P.p) + std::fabs(centre - P.q) + h);
    const double dA = kEps * 8 * terms;
    const double G = std::fabs(A) + std::fabs(B) * h + ry;
    const double ak = std::fabs(k);
    const double rel_k = kEps * (3 * (std::fabs(P.s_e) + std::fabs(P.s_f)) / std::fabs(ds) + 4);
    c.mag = kEps * 8 * (value_size(c, h) + ry * slope_size(c, h, ry)) +
            ak * (2 * G * dA + dA * dA) + ak * G * G * rel_k;
    c.magy = 0;
    *sound = std::isfinite(c.mag);
    return c;
}

/* a += b, the rounding bound of the sum grown by that of b and by the
 * rounding of this addition (eps times the sum's size for |u| <= h). */
inline void add_to(Coef* a, const Coef& b, double h, double ry) {
    a->c0 += b.c0;
    a->c1 += b.c1;
    a->c2 += b.c2;
    a->d0 += b.d0;
    a->d1 += b.d1;
    a->e0 += b.e0;
    a->mag += b.mag + kEps * value_size(*a, h);
    a->magy += b.magy + kEps * slope_size(*a, h, ry);
}

inline Coef difference(const Coef& a, const Coef& b, double h, double ry) {
    Coef c;
    c.c0 = a.c0 - b.c0;
    c.c1 = a.c1 - b.c1;
    c.c2 = a.c2 - b.c2;
    c.d0 = a.d0 - b.d0;
    c.d1 = a.d1 - b.d1;
    c.e0 = a.e0 - b.e0;
    c.mag = a.mag + b.mag + kEps * value_size(c, h);
    c.magy = a.magy + b.magy + kEps * slope_size(c, h, ry);
    return c;
}

inline Coef negated(const Coef& a) {
    Coef c = a;
    c.c0 = -a.c0;
    c.c1 = -a.c1;
    c.c2 = -a.c2;
    c.d0 = -a.d0;
    c.d1 = -a.d1;
    c.e0 = -a.e0;
    return c;
}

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

/* The pairs of a cell lie anywhere in the structure's list: the one some
 * iterations ahead is fetched early. */
constexpr std::size_t kAhead = 8;
inline void prefetch_pair(const Pair* pairs, const std::uint32_t* ids, std::size_t t,
                          std::size_t np) {
    if (t < np) {
        const char* at = reinterpret_cast<const char*>(pairs + ids[t]);
        __builtin_prefetch(at);
        __builtin_prefetch(at + sizeof(Pair) - 1);
    }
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
        if (nu - q <= 2) {
            // The last two or fewer: one vector.
            for (std::size_t t = 0; t < np; ++t) {
                const Pair& P = pairs[ids[t]];
                Lanes m0, v0;
                exact_m2(P, x[0], y[0], &m0, &v0);
                e0 += splat(P.sign) * m0;
                w0 += v0;
                a0 += magnitude(e0);
            }
        } else {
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
        if (nu - q <= 4) {
            // The last four or fewer: one vector.
            for (std::size_t t = 0; t < np; ++t) {
                prefetch_pair(pairs, ids, t + kAhead, np);
                const Pair& P = pairs[ids[t]];
                __m256d m0, v0;
                exact_m4(P, x0, y0, &m0, &v0);
                e0 = _mm256_add_pd(e0, _mm256_mul_pd(_mm256_set1_pd(P.sign), m0));
                w0 = _mm256_add_pd(w0, v0);
                a0 = _mm256_add_pd(a0, _mm256_andnot_pd(sign_bits, e0));
            }
        } else {
            for (std::size_t t = 0; t < np; ++t) {
                prefetch_pair(pairs, ids, t + kAhead, np);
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
/* max(a, b) and min(a, b) as vmaxpd and vminpd take them (b where either
 * is NaN), all lanes written. */
__attribute__((target("avx512f"))) inline __m512d max8(__m512d a, __m512d b) {
    return _mm512_mask_max_pd(b, static_cast<__mmask8>(0xff), a, b);
}
__attribute__((target("avx512f"))) inline __m512d min8(__m512d a, __m512d b) {
    return _mm512_mask_min_pd(b, static_cast<__mmask8>(0xff), a, b);
}
/* exact_m4 on eight shifts to an AVX-512 vector: the same operations lane
 * by lane (the absolute value clears the sign bit as andnot does, the
 * masks select as the comparison's bits do). */
__attribute__((target("avx512f"))) inline void exact_m8(const Pair& P, __m512d hx, __m512d hy,
                                                        __m512d* m, __m512d* width) {
    const __m512d zero = _mm512_setzero_pd();
    const __m512d p = _mm512_set1_pd(P.p), q = _mm512_set1_pd(P.q);
    const __m512d a_off = max8(_mm512_sub_pd(hx, p), zero);
    const __m512d af_off = max8(_mm512_sub_pd(p, hx), zero);
    const __m512d b_off = min8(_mm512_sub_pd(hx, q), zero);
    const __m512d bf_off = min8(_mm512_sub_pd(q, hx), zero);
    const __m512d t = _mm512_sub_pd(hx, _mm512_set1_pd(P.xa));
    const __m512d w = max8(_mm512_sub_pd(min8(t, _mm512_set1_pd(P.len_e)), a_off), zero);
    const __m512d se = _mm512_set1_pd(P.s_e), sf = _mm512_set1_pd(P.s_f);
    const __m512d ga = _mm512_sub_pd(
        _mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(P.yl_e), _mm512_mul_pd(se, a_off)),
                      _mm512_add_pd(_mm512_set1_pd(P.yl_f), _mm512_mul_pd(sf, af_off))),
        hy);
    const __m512d gb = _mm512_sub_pd(
        _mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(P.yr_e), _mm512_mul_pd(se, b_off)),
                      _mm512_add_pd(_mm512_set1_pd(P.yr_f), _mm512_mul_pd(sf, bf_off))),
        hy);
    const __m512d pos = _mm512_add_pd(max8(ga, zero), max8(gb, zero));
    const __m512d den =
        _mm512_mul_pd(_mm512_set1_pd(2), _mm512_add_pd(_mm512_abs_pd(ga), _mm512_abs_pd(gb)));
    const __mmask8 ok = _mm512_cmp_pd_mask(den, zero, _CMP_GT_OQ);
    const __m512d safe = _mm512_mask_blend_pd(ok, _mm512_set1_pd(1), den);
    *width = w;
    *m = _mm512_maskz_mov_pd(ok, _mm512_mul_pd(w, _mm512_div_pd(_mm512_mul_pd(pos, pos), safe)));
}

/* explicit_sums on two vectors of eight shifts (the last eight or fewer on
 * one). */
__attribute__((target("avx512f"))) inline void explicit_sums_avx512(
    const Pair* pairs, const std::uint32_t* ids, std::size_t np, const double* ux, const double* uy,
    std::size_t nu, double* ex, double* wsum, double* partial) {
    for (std::size_t q = 0; q < nu; q += 16) {
        alignas(64) double xs[16], ys[16];
        for (std::size_t k = 0; k < 16; ++k) {
            xs[k] = ux[std::min(nu - 1, q + k)];
            ys[k] = uy[std::min(nu - 1, q + k)];
        }
        const __m512d x0 = _mm512_load_pd(xs), x1 = _mm512_load_pd(xs + 8);
        const __m512d y0 = _mm512_load_pd(ys), y1 = _mm512_load_pd(ys + 8);
        __m512d e0 = _mm512_setzero_pd(), w0 = e0, a0 = e0, e1 = e0, w1 = e0, a1 = e0;
        if (nu - q <= 8) {
            for (std::size_t t = 0; t < np; ++t) {
                prefetch_pair(pairs, ids, t + kAhead, np);
                const Pair& P = pairs[ids[t]];
                __m512d m0, v0;
                exact_m8(P, x0, y0, &m0, &v0);
                e0 = _mm512_add_pd(e0, _mm512_mul_pd(_mm512_set1_pd(P.sign), m0));
                w0 = _mm512_add_pd(w0, v0);
                a0 = _mm512_add_pd(a0, _mm512_abs_pd(e0));
            }
        } else {
            for (std::size_t t = 0; t < np; ++t) {
                prefetch_pair(pairs, ids, t + kAhead, np);
                const Pair& P = pairs[ids[t]];
                const __m512d sign = _mm512_set1_pd(P.sign);
                __m512d m0, v0, m1, v1;
                exact_m8(P, x0, y0, &m0, &v0);
                exact_m8(P, x1, y1, &m1, &v1);
                e0 = _mm512_add_pd(e0, _mm512_mul_pd(sign, m0));
                w0 = _mm512_add_pd(w0, v0);
                a0 = _mm512_add_pd(a0, _mm512_abs_pd(e0));
                e1 = _mm512_add_pd(e1, _mm512_mul_pd(sign, m1));
                w1 = _mm512_add_pd(w1, v1);
                a1 = _mm512_add_pd(a1, _mm512_abs_pd(e1));
            }
        }
        alignas(64) double es[16], ws[16], as[16];
        _mm512_store_pd(es, e0);
        _mm512_store_pd(es + 8, e1);
        _mm512_store_pd(ws, w0);
        _mm512_store_pd(ws + 8, w1);
        _mm512_store_pd(as, a0);
        _mm512_store_pd(as + 8, a1);
        for (std::size_t k = q; k < std::min(nu, q + 16); ++k) {
            ex[k] = es[k - q];
            wsum[k] = ws[k - q];
            partial[k] = as[k - q];
        }
    }
}

/* Whether the processor runs explicit_sums_avx512. */
inline bool has_avx512() { return __builtin_cpu_supports("avx512f") != 0; }
#else
inline bool has_avx512() { return false; }
inline void explicit_sums_avx512(const Pair* pairs, const std::uint32_t* ids, std::size_t np,
                                 const double* ux, const double* uy, std::size_t nu, double* ex,
                                 double* wsum, double* partial) {
    explicit_sums(pairs, ids, np, ux, uy, nu, ex, wsum, partial);
}
inline void explicit_sums_avx(const Pair* pairs, const std::uint32_t* ids, std::size_t np,
                              const double* ux, const double* uy, std::size_t nu, double* ex,
                              double* wsum, double* partial) {
    explicit_sums(pairs, ids, np, ux, uy, nu, ex, wsum, partial);
}
#endif

}  // namespace polygon_terms
}  // namespace inhompp

#endif
