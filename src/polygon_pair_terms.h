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

/* a's coefficients += b's (the bounds left as they are). */
inline void add_coefficients(Coef* a, const Coef& b) {
    a->c0 += b.c0;
    a->c1 += b.c1;
    a->c2 += b.c2;
    a->d0 += b.d0;
    a->d1 += b.d1;
    a->e0 += b.e0;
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

/* A pair's constants as its exact term reads them: the slab boundaries,
 * P's left x-end and e's x-length, the gaps between the edges' left ends
 * and between their right ends, the slopes, 1 / (2 |s_e - s_f|) (the
 * largest double for parallel edges) and -s_e s_f. */
struct Term {
    double p, q, xa, len_e, dl, dr, s_e, s_f, k, sign;
};

inline Term term_of(const Pair& P) {
    Term t;
    t.p = P.p;
    t.q = P.q;
    t.xa = P.xa;
    t.len_e = P.len_e;
    t.dl = P.yl_e - P.yl_f;
    t.dr = P.yr_e - P.yr_f;
    t.s_e = P.s_e;
    t.s_f = P.s_f;
    const double k = 1 / (2 * std::fabs(P.s_e - P.s_f));
    t.k = k <= std::numeric_limits<double>::max() ? k : std::numeric_limits<double>::max();
    t.sign = P.sign;
    return t;
}

/* A bound on the rounding of exact_m2 below, in units of
 * eps (2 height + |hy|), height the window's y-extent: 64 max(len_e, len_f).
 * Wherever I is not empty, |dl| and each slope times its offset are at most
 * the height, so each gap is within 5 of those units per unit of length of
 * its exact value, and w within a few eps of the edges' lengths.  Where the
 * gaps have opposite signs the term is pos^2 k, k off by 3 (|s_e| + |s_f|) /
 * |s_e - s_f| + 4 eps relatively; there pos <= |ga - gb|, at most
 * w |s_e - s_f| plus the gaps' rounding, so that k's rounding costs at most
 * 34 units per unit of w whatever the angle between the edges (and the cap
 * at w pos / 2 holds the term within what the other form gives).  Parallel
 * edges take the first form wherever pos is not 0. */
inline double term_rounding(const Pair& P) { return 64 * std::max(P.len_e, P.len_f); }

/* The pairs of a cell lie anywhere in the structure's list: the one some
 * iterations ahead is fetched early. */
constexpr std::size_t kAhead = 8;
inline void prefetch_pair(const Term* terms, const std::uint32_t* ids, std::size_t t,
                          std::size_t np) {
    if (t < np) {
        const char* at = reinterpret_cast<const char*>(terms + ids[t]);
        __builtin_prefetch(at);
        __builtin_prefetch(at + sizeof(Term) - 1);
    }
}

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
inline Lanes magnitude(Lanes x) {
    return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(x) &
                                   LaneMask{0x7fffffffffffffffLL, 0x7fffffffffffffffLL});
}

/* The integral over I of max(0, y_e - y_f(. - hx) - hy) for two shifts at
 * once (the lanes of a vector), without branches.  I's left end is e's while
 * hx < p, where f + h's point there lies p - hx right of f's left
 * end, else f + h's, where e's point lies hx - p right of e's: the gap
 * there is ga = dl + s (hx - p) - hy, s the slope of the edge that does not
 * end there; at the right end likewise gb with q.  The gap is linear
 * across I, gb - ga = w (s_e - s_f), so the integral is
 *     pos * min(pos / (2 |s_e - s_f|), w / 2),   pos = ga+ + gb+:
 * both gaps positive: pos >= |gb - ga| = w |s_e - s_f| and the integral is
 * w pos / 2; of opposite signs: pos <= w |s_e - s_f| and it is
 * pos^2 / (2 |s_e - s_f|); both negative: 0.  Near parallel edges the
 * second form is capped by the first, which bounds what rounding of the
 * gaps can do to it by w times that rounding. */
inline Lanes exact_m2(const Term& T, Lanes hx, Lanes hy) {
    const Lanes tp = hx - splat(T.p), tq = hx - splat(T.q);
    const Lanes se = splat(T.s_e), sf = splat(T.s_f);
    const Lanes ga = (splat(T.dl) + choose(tp > splat(0), se, sf) * tp) - hy;
    const Lanes gb = (splat(T.dr) + choose(tq < splat(0), se, sf) * tq) - hy;
    const Lanes t = hx - splat(T.xa), le = splat(T.len_e);
    const Lanes w = positive_part(choose(t < le, t, le) - positive_part(tp));
    const Lanes pos = positive_part(ga) + positive_part(gb);
    const Lanes pk = pos * splat(T.k), hw = splat(0.5) * w;
    return pos * choose(hw < pk, hw, pk);
}

/* For the nu shifts (ux, uy) of a cell, ex the sum over its explicit pairs
 * in order of sign * M.  Each shift's sum runs over the pairs in the same
 * order by the same operations on every path (two, four or eight lanes),
 * so that all give the same doubles. */
inline void explicit_sums(const Term* terms, const std::uint32_t* ids, std::size_t np,
                          const double* ux, const double* uy, std::size_t nu, double* ex) {
    // Two vectors of two shifts at a time (the last shift repeated), their
    // sums in registers.
    for (std::size_t q = 0; q < nu; q += 4) {
        Lanes x[2], y[2];
        for (int v = 0; v < 2; ++v) {
            const std::size_t a = std::min(nu - 1, q + 2 * v), b = std::min(nu - 1, q + 2 * v + 1);
            x[v] = Lanes{ux[a], ux[b]};
            y[v] = Lanes{uy[a], uy[b]};
        }
        Lanes e0 = splat(0), e1 = splat(0);
        if (nu - q <= 2) {
            // The last two or fewer: one vector.
            for (std::size_t t = 0; t < np; ++t) {
                const Term& T = terms[ids[t]];
                e0 += splat(T.sign) * exact_m2(T, x[0], y[0]);
            }
        } else {
            for (std::size_t t = 0; t < np; ++t) {
                const Term& T = terms[ids[t]];
                const Lanes sign = splat(T.sign);
                e0 += sign * exact_m2(T, x[0], y[0]);
                e1 += sign * exact_m2(T, x[1], y[1]);
            }
        }
        const Lanes e[2] = {e0, e1};
        for (std::size_t k = q; k < std::min(nu, q + 4); ++k) ex[k] = e[(k - q) / 2][(k - q) % 2];
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
/* exact_m2 on four shifts to an AVX vector, lane by lane the same
 * operations: max(x, 0) is x > 0 ? x : 0, min(a, b) is a < b ? a : b and the
 * slopes' choice a blend on the comparison, as keep and choose take them. */
__attribute__((target("avx"))) inline __m256d exact_m4(const Term& T, __m256d hx, __m256d hy) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d tp = _mm256_sub_pd(hx, _mm256_set1_pd(T.p));
    const __m256d tq = _mm256_sub_pd(hx, _mm256_set1_pd(T.q));
    const __m256d se = _mm256_set1_pd(T.s_e), sf = _mm256_set1_pd(T.s_f);
    const __m256d sl = _mm256_blendv_pd(sf, se, _mm256_cmp_pd(tp, zero, _CMP_GT_OQ));
    const __m256d sr = _mm256_blendv_pd(sf, se, _mm256_cmp_pd(tq, zero, _CMP_LT_OQ));
    const __m256d ga =
        _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(T.dl), _mm256_mul_pd(sl, tp)), hy);
    const __m256d gb =
        _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(T.dr), _mm256_mul_pd(sr, tq)), hy);
    const __m256d t = _mm256_sub_pd(hx, _mm256_set1_pd(T.xa));
    const __m256d w = _mm256_max_pd(
        _mm256_sub_pd(_mm256_min_pd(t, _mm256_set1_pd(T.len_e)), _mm256_max_pd(tp, zero)), zero);
    const __m256d pos = _mm256_add_pd(_mm256_max_pd(ga, zero), _mm256_max_pd(gb, zero));
    const __m256d pk = _mm256_mul_pd(pos, _mm256_set1_pd(T.k));
    const __m256d hw = _mm256_mul_pd(_mm256_set1_pd(0.5), w);
    return _mm256_mul_pd(pos, _mm256_min_pd(hw, pk));
}

/* explicit_sums on two vectors of four shifts (the last four or fewer on
 * one). */
__attribute__((target("avx"))) inline void explicit_sums_avx(const Term* terms,
                                                             const std::uint32_t* ids,
                                                             std::size_t np, const double* ux,
                                                             const double* uy, std::size_t nu,
                                                             double* ex) {
    for (std::size_t q = 0; q < nu; q += 8) {
        alignas(32) double xs[8], ys[8];
        for (std::size_t k = 0; k < 8; ++k) {
            xs[k] = ux[std::min(nu - 1, q + k)];
            ys[k] = uy[std::min(nu - 1, q + k)];
        }
        const __m256d x0 = _mm256_load_pd(xs), x1 = _mm256_load_pd(xs + 4);
        const __m256d y0 = _mm256_load_pd(ys), y1 = _mm256_load_pd(ys + 4);
        __m256d e0 = _mm256_setzero_pd(), e1 = e0;
        if (nu - q <= 4) {
            for (std::size_t t = 0; t < np; ++t) {
                prefetch_pair(terms, ids, t + kAhead, np);
                const Term& T = terms[ids[t]];
                e0 = _mm256_add_pd(e0, _mm256_mul_pd(_mm256_set1_pd(T.sign), exact_m4(T, x0, y0)));
            }
        } else {
            for (std::size_t t = 0; t < np; ++t) {
                prefetch_pair(terms, ids, t + kAhead, np);
                const Term& T = terms[ids[t]];
                const __m256d sign = _mm256_set1_pd(T.sign);
                e0 = _mm256_add_pd(e0, _mm256_mul_pd(sign, exact_m4(T, x0, y0)));
                e1 = _mm256_add_pd(e1, _mm256_mul_pd(sign, exact_m4(T, x1, y1)));
            }
        }
        alignas(32) double es[8];
        _mm256_store_pd(es, e0);
        _mm256_store_pd(es + 4, e1);
        for (std::size_t k = q; k < std::min(nu, q + 8); ++k) ex[k] = es[k - q];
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
 * by lane (the masks select as the comparison's bits do). */
__attribute__((target("avx512f"))) inline __m512d exact_m8(const Term& T, __m512d hx, __m512d hy) {
    const __m512d zero = _mm512_setzero_pd();
    const __m512d tp = _mm512_sub_pd(hx, _mm512_set1_pd(T.p));
    const __m512d tq = _mm512_sub_pd(hx, _mm512_set1_pd(T.q));
    const __m512d se = _mm512_set1_pd(T.s_e), sf = _mm512_set1_pd(T.s_f);
    const __m512d sl = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(tp, zero, _CMP_GT_OQ), sf, se);
    const __m512d sr = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(tq, zero, _CMP_LT_OQ), sf, se);
    const __m512d ga =
        _mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(T.dl), _mm512_mul_pd(sl, tp)), hy);
    const __m512d gb =
        _mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(T.dr), _mm512_mul_pd(sr, tq)), hy);
    const __m512d t = _mm512_sub_pd(hx, _mm512_set1_pd(T.xa));
    const __m512d w = max8(_mm512_sub_pd(min8(t, _mm512_set1_pd(T.len_e)), max8(tp, zero)), zero);
    const __m512d pos = _mm512_add_pd(max8(ga, zero), max8(gb, zero));
    const __m512d pk = _mm512_mul_pd(pos, _mm512_set1_pd(T.k));
    const __m512d hw = _mm512_mul_pd(_mm512_set1_pd(0.5), w);
    return _mm512_mul_pd(pos, min8(hw, pk));
}

/* explicit_sums on two vectors of eight shifts (the last eight or fewer on
 * one). */
__attribute__((target("avx512f"))) inline void explicit_sums_avx512(
    const Term* terms, const std::uint32_t* ids, std::size_t np, const double* ux, const double* uy,
    std::size_t nu, double* ex) {
    for (std::size_t q = 0; q < nu; q += 16) {
        alignas(64) double xs[16], ys[16];
        for (std::size_t k = 0; k < 16; ++k) {
            xs[k] = ux[std::min(nu - 1, q + k)];
            ys[k] = uy[std::min(nu - 1, q + k)];
        }
        const __m512d x0 = _mm512_load_pd(xs), x1 = _mm512_load_pd(xs + 8);
        const __m512d y0 = _mm512_load_pd(ys), y1 = _mm512_load_pd(ys + 8);
        __m512d e0 = _mm512_setzero_pd(), e1 = e0;
        if (nu - q <= 8) {
            for (std::size_t t = 0; t < np; ++t) {
                prefetch_pair(terms, ids, t + kAhead, np);
                const Term& T = terms[ids[t]];
                e0 = _mm512_add_pd(e0, _mm512_mul_pd(_mm512_set1_pd(T.sign), exact_m8(T, x0, y0)));
            }
        } else {
            for (std::size_t t = 0; t < np; ++t) {
                prefetch_pair(terms, ids, t + kAhead, np);
                const Term& T = terms[ids[t]];
                const __m512d sign = _mm512_set1_pd(T.sign);
                e0 = _mm512_add_pd(e0, _mm512_mul_pd(sign, exact_m8(T, x0, y0)));
                e1 = _mm512_add_pd(e1, _mm512_mul_pd(sign, exact_m8(T, x1, y1)));
            }
        }
        alignas(64) double es[16];
        _mm512_store_pd(es, e0);
        _mm512_store_pd(es + 8, e1);
        for (std::size_t k = q; k < std::min(nu, q + 16); ++k) ex[k] = es[k - q];
    }
}

/* Whether the processor runs explicit_sums_avx512. */
inline bool has_avx512() { return __builtin_cpu_supports("avx512f") != 0; }
#else
inline bool has_avx512() { return false; }
inline void explicit_sums_avx512(const Term* terms, const std::uint32_t* ids, std::size_t np,
                                 const double* ux, const double* uy, std::size_t nu, double* ex) {
    explicit_sums(terms, ids, np, ux, uy, nu, ex);
}
inline void explicit_sums_avx(const Term* terms, const std::uint32_t* ids, std::size_t np,
                              const double* ux, const double* uy, std::size_t nu, double* ex) {
    explicit_sums(terms, ids, np, ux, uy, nu, ex);
}
#endif

}  // namespace polygon_terms
}  // namespace inhompp

#endif
