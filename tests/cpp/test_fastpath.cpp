// The fast path of the pair estimators against the literal table pipeline:
// the same bits on random and adversarial patterns, at 1, 2 and 7 threads
// and at the count chosen by the work, and the same fatal stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Klocnon.h"
#include "fast_estimators.h"
#include "fast_fold.h"
#include "isotropic_weights.h"
#include "tuning.h"
#include "pair_primitives.h"
#include "reference_estimators.h"
#include "threads.h"
#include "test_helpers.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kThreadCounts[] = {1, 2, 7, 0};  // 0: chosen by the work

struct Pattern {
    std::vector<double> x, y, lambda;
    int n() const { return static_cast<int>(x.size()); }
};

// Uniform points in [0, w] x [0, h] with intensities in [0.5, 2).
Pattern uniform(int n, double w, double h, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> ux(0, w), uy(0, h), ul(0.5, 2);
    Pattern p;
    for (int i = 0; i < n; ++i) {
        p.x.push_back(ux(gen));
        p.y.push_back(uy(gen));
        p.lambda.push_back(ul(gen));
    }
    return p;
}

// Points on the integer lattice (with repeats), so that many distances are
// whole numbers and, with bin width 1 or 0.25, fall exactly on bin edges.
Pattern lattice(int n, int w, int h, double scale, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_int_distribution<int> ux(0, w), uy(0, h);
    Pattern p;
    for (int i = 0; i < n; ++i) {
        p.x.push_back(ux(gen) * scale);
        p.y.push_back(uy(gen) * scale);
        p.lambda.push_back(1.0 + (i % 3));
    }
    return p;
}

// A random pattern with coincident points, non-finite and huge coordinates,
// and intensities of 0 and NaN at a few points.
Pattern adversarial(unsigned seed) {
    Pattern p = uniform(200, 40, 20, seed);
    for (int i = 0; i < 20; ++i) {  // coincident with an earlier point
        p.x[10 * i + 5] = p.x[10 * i];
        p.y[10 * i + 5] = p.y[10 * i];
    }
    p.x[7] = kNaN;
    p.y[17] = kInf;
    p.x[27] = -kInf;
    p.x[37] = 1e300;
    p.y[47] = -1e300;
    p.x[57] = 1e300;
    p.y[57] = 1e300;
    p.x[67] = 1e300;  // a huge pair at distance 0 from point 67's twin below
    p.y[67] = 5;
    p.x[68] = 1e300;
    p.y[68] = 5;
    return p;
}

// Pairs whose distances lie within two ulps of every bin edge k * max_t /
// 100, k = 1..100, along an axis and along a diagonal, the pairs spaced so
// that they do not pair with each other.  (x0, y0) shifts the whole pattern.
Pattern near_bin_edges(double max_t, double x0, double y0) {
    const double width = max_t / 100;
    Pattern p;
    double at = 0;
    auto pair = [&](double dx, double dy) {
        p.x.push_back(x0 + at);
        p.y.push_back(y0);
        p.x.push_back(x0 + at + dx);
        p.y.push_back(y0 + dy);
        p.lambda.push_back(1.25);
        p.lambda.push_back(0.75);
        at += 3 * max_t;
    };
    for (int k = 1; k <= 100; ++k) {
        double d = k * width;
        for (int step = 0; step < 2; ++step) d = std::nextafter(d, 0.0);
        for (int step = 0; step < 5; ++step, d = std::nextafter(d, kInf)) {
            pair(d, 0);
            pair(d * 0.6, d * 0.8);
        }
    }
    return p;
}

// Unit intensities but at every 37th point 2^-50, so that the K sums' running
// totals pass 2^53 and beyond, where adding the small whole terms of the
// other centres rounds, often from exactly halfway.
Pattern heavy_points(int n, unsigned seed) {
    Pattern p = uniform(n, 60, 30, seed);
    for (int i = 0; i < n; ++i) p.lambda[static_cast<std::size_t>(i)] = i % 37 == 0 ? 0x1p-50 : 1;
    return p;
}

Pattern with_bad_intensities(Pattern p) {
    p.lambda[3] = 0;
    p.lambda[11] = kNaN;
    return p;
}

// Intensities whose reciprocals are not ordinary: the term of a pair of
// weight 1 is the neighbour's 1 / lambda, divided once per candidate.
Pattern with_odd_intensities(Pattern p) {
    const double odd[] = {0, -0.0, kNaN, -1.5, 0x1p-1074, 1e-310, kInf, -kInf, 1e308};
    for (std::size_t k = 0; k < p.lambda.size(); k += 7) p.lambda[k] = odd[k / 7 % 9];
    return p;
}

using inhompp_test::same_bits;

// A K-type call: fast (at each thread count) and reference on the same input.
struct KCall {
    Pattern a, b;  // b only for the cross estimator
    double max_t;
    int code;
    double ew, ns;
    int parametric;
    std::vector<double> par_a, par_b;  // four coefficients when parametric
};

std::vector<double> intensity_args(const Pattern& p, int parametric,
                                   const std::vector<double>& par) {
    return parametric != 0 ? par : p.lambda;
}

using KFunction = void (*)(int*, double*, double*, double*, double*, double*, int*, double*,
                           double*, int*);
using KCrossFunction = void (*)(int*, double*, double*, int*, double*, double*, double*, double*,
                                double*, double*, int*, double*, double*, int*);
using DFunction = void (*)(int*, double*, double*, double*, double*, double*, int*, double*,
                           double*, int*, double*, int*);

// The output gets two sentinel elements beyond its length: neither path may
// touch them.
std::vector<double> run_k(KFunction f, KCall c) {
    std::vector<double> out(103, 7.5);
    int n = c.a.n();
    std::vector<double> par = intensity_args(c.a, c.parametric, c.par_a);
    f(&n, c.a.x.data(), c.a.y.data(), par.data(), &c.max_t, out.data(), &c.code, &c.ew, &c.ns,
      &c.parametric);
    return out;
}

std::vector<double> run_kcross(KCrossFunction f, KCall c) {
    std::vector<double> out(103, 7.5);
    int ni = c.a.n(), nj = c.b.n();
    std::vector<double> pi = intensity_args(c.a, c.parametric, c.par_a);
    std::vector<double> pj = intensity_args(c.b, c.parametric, c.par_b);
    f(&ni, c.a.x.data(), c.a.y.data(), &nj, c.b.x.data(), c.b.y.data(), pi.data(), pj.data(),
      &c.max_t, out.data(), &c.code, &c.ew, &c.ns, &c.parametric);
    return out;
}

std::vector<double> run_dk(DFunction f, KCall c, std::vector<double> z, int p) {
    std::vector<double> out(101 * static_cast<std::size_t>(p > 0 ? p : 1) + 2, 7.5);
    int n = c.a.n();
    std::vector<double> par = intensity_args(c.a, c.parametric, c.par_a);
    f(&n, c.a.x.data(), c.a.y.data(), par.data(), &c.max_t, out.data(), &c.code, &c.ew, &c.ns,
      &c.parametric, z.data(), &p);
    return out;
}

struct ThreadReset {
    ~ThreadReset() {
        inhompp::set_thread_count_override(0);
        inhompp::fast::set_bin_sum_budget(0);
        inhompp::fast::set_fold_segment(0);
        inhompp::fast::set_stream_segment(0);
        inhompp::fast::set_stream_sample(0);
        inhompp::fast::set_pcf_blocks(0, 0);
        inhompp::fast::set_vector_instructions(true);
        inhompp::fast::set_wide_vectors(true);
    }
};

// Expects `fast` at 1, 2 and 7 threads and at the default count, with the
// vector loops (where the machine has them) and with the plain loops, to
// give the bits of `reference`; where the vector loops have eight lanes, also
// their four-lane forms (at 2 threads: the lanes are a centre's own).
void expect_same_at_every_thread_count(const std::function<std::vector<double>()>& reference,
                                       const std::function<std::vector<double>()>& fast,
                                       const std::string& what) {
    ThreadReset reset;
    const std::vector<double> want = reference();
    const char* const loops[] = {"", ", four-lane loops", ", plain loops"};
    for (int variant = 0; variant < 3; ++variant) {
        if (variant == 1 && !inhompp::wide_batches_supported()) continue;
        inhompp::fast::set_vector_instructions(variant != 2);
        inhompp::fast::set_wide_vectors(variant == 0);
        for (int threads : kThreadCounts) {
            if (variant == 1 && threads != 2) continue;
            inhompp::set_thread_count_override(threads);
            EXPECT_TRUE(same_bits(fast(), want))
                << what << " at " << threads << " threads" << loops[variant];
        }
    }
}

const std::vector<double> kCubic = {-3.0, 0.02, -0.0004, 2e-6};
const std::vector<double> kCubicJ = {-2.5, -0.01, 0.0003, -1e-6};

// The K calls of the differential tests: every correction code, both
// intensity branches, bin edges, coincident, non-finite and huge
// coordinates, zero and NaN intensities, and the odd values of max_t.
std::vector<std::pair<std::string, KCall>> k_cases() {
    std::vector<std::pair<std::string, KCall>> cases;
    const Pattern u = uniform(400, 100, 50, 1), v = uniform(300, 100, 50, 2);
    cases.push_back({"rectangle, per-point intensities", {u, v, 10, 3, 100, 50, 0, {}, {}}});
    cases.push_back({"rectangle, cubic intensity", {u, v, 10, 3, 100, 50, 1, kCubic, kCubicJ}});
    cases.push_back({"no correction, any parametric", {u, v, 12, 2, 0, 0, -4, kCubic, kCubicJ}});
    cases.push_back({"isotropic", {u, v, 8, 5, 100, 50, 0, {}, {}}});
    // Circles past the corners and the far sides: every branch of the weight.
    const Pattern iu = uniform(300, 100, 50, 41), iv = uniform(250, 100, 50, 42);
    cases.push_back({"isotropic, past the corners", {iu, iv, 120, 5, 100, 50, 0, {}, {}}});
    // Whole coordinates: centres on the sides and corners, and pairs exactly
    // at a side's distance or at the corner distance (3, 4, 5).
    const Pattern il = lattice(400, 40, 20, 1, 43), il2 = lattice(300, 40, 20, 1, 44);
    cases.push_back(
        {"isotropic, whole distances to the sides", {il, il2, 50, 5, 40, 20, 0, {}, {}}});
    // A pair exactly at the corner distance of a centre outside the window,
    // where the two formulas of the weight part (the tie goes to the first).
    const Pattern tie{{-3, 2, 30}, {4, 4, 10}, {1, 0.5, 2}};
    cases.push_back(
        {"isotropic, tie at the corner distance", {tie, tie, 10, 5, 100, 100, 0, {}, {}}});
    // Centres a subnormal or tiny distance from a side, where the distance
    // tests are not turned into limits on the squared distance.
    Pattern it = uniform(200, 100, 50, 45);
    for (int k = 0; k < 200; k += 9) it.x[static_cast<std::size_t>(k)] = k % 2 ? 1e-160 : 0x1p-1074;
    for (int k = 4; k < 200; k += 11) it.y[static_cast<std::size_t>(k)] = 1e-170;
    cases.push_back(
        {"isotropic, tiny distances to the sides", {it, iv, 30, 5, 100, 50, 0, {}, {}}});
    const Pattern s = uniform(300, 56, 38, 3), s2 = uniform(200, 56, 38, 4);
    cases.push_back({"56 x 38 window", {s, s2, 6, 1, 0, 0, 0, {}, {}}});
    const Pattern w = uniform(300, 30, 20, 5), w2 = uniform(250, 30, 20, 6);
    cases.push_back({"45-rectangle window", {w, w2, 4, 0, 0, 0, 0, {}, {}}});
    cases.push_back({"45-rectangle window by an unknown code", {w, w2, 4, 9, 0, 0, 0, {}, {}}});
    Pattern wh = uniform(200, 0.01, 0.0002, 7), wh2 = uniform(200, 0.01, 0.0002, 8);
    for (double& y : wh.y) y -= 0.0001;
    for (double& y : wh2.y) y -= 0.0001;
    cases.push_back({"31-rectangle window", {wh, wh2, 0.0002, 4, 0, 0, 0, {}, {}}});
    const Pattern grid1 = lattice(400, 40, 20, 1, 9), grid2 = lattice(300, 40, 20, 1, 10);
    cases.push_back({"whole distances, bin width 1", {grid1, grid2, 100, 3, 41, 21, 0, {}, {}}});
    const Pattern q1 = lattice(400, 60, 30, 0.25, 11), q2 = lattice(300, 60, 30, 0.25, 12);
    cases.push_back({"quarter distances, bin width 0.25", {q1, q2, 25, 2, 0, 0, 0, {}, {}}});
    for (double max_t : {0.7, 25.0, 3e-3, 3e5}) {
        const Pattern e1 = near_bin_edges(max_t, 0, 0), e2 = near_bin_edges(max_t, 12345.678, 9.1);
        cases.push_back({"within two ulps of the bin edges, max_t " + std::to_string(max_t),
                         {e1, e2, max_t, 2, 0, 0, 0, {}, {}}});
        cases.push_back({"the same, shifted, rectangle, max_t " + std::to_string(max_t),
                         {e2, e1, max_t, 3, 5e6, 5e6, 0, {}, {}}});
    }
    const Pattern a1 = adversarial(13), a2 = adversarial(14);
    cases.push_back({"adversarial coordinates", {a1, a2, 6, 2, 0, 0, 0, {}, {}}});
    cases.push_back({"adversarial, rectangle", {a1, a2, 6, 3, 1e301, 1e301, 0, {}, {}}});
    cases.push_back({"adversarial, cubic", {a1, a2, 6, 2, 0, 0, 1, kCubic, kCubicJ}});
    // Isotropic with centres outside the window (not-a-number weights) and
    // sides that are not numbers, infinite, zero or negative.
    for (const auto& [ew, ns] : std::vector<std::pair<double, double>>{
             {40, 20}, {kNaN, 20}, {40, -kNaN}, {kInf, 20}, {0, 0}, {-5, 20}}) {
        cases.push_back(
            {"adversarial, isotropic in " + std::to_string(ew) + " x " + std::to_string(ns),
             {a1, a2, 15, 5, ew, ns, 0, {}, {}}});
    }
    cases.push_back({"zero and NaN intensities",
                     {with_bad_intensities(u), with_bad_intensities(v), 10, 2, 0, 0, 0, {}, {}}});
    for (int code : {2, 5}) {
        cases.push_back(
            {"zero, signed, subnormal and infinite intensities, code " + std::to_string(code),
             {with_odd_intensities(u), with_odd_intensities(v), 10, code, 100, 50, 0, {}, {}}});
    }
    for (double max_t : {0.0, -0.0, -5.0, -1e305, kNaN, kInf, -kInf, 1e308}) {
        cases.push_back({"max_t " + std::to_string(max_t), {a1, a2, max_t, 2, 0, 0, 0, {}, {}}});
    }
    cases.push_back({"max_t -1e305, NaN intensities",
                     {with_bad_intensities(a1), a2, -1e305, 2, 0, 0, 0, {}, {}}});
    cases.push_back({"empty pattern", {Pattern{}, Pattern{}, 10, 3, 100, 50, 0, {}, {}}});
    cases.push_back(
        {"one point", {uniform(1, 10, 10, 15), uniform(1, 10, 10, 16), 10, 2, 0, 0, 0, {}, {}}});
    return cases;
}

TEST(FastPath, KtransIsTheLiteralPipeline) {
    for (const auto& [what, c] : k_cases()) {
        expect_same_at_every_thread_count([&] { return run_k(inhompp::reference::Ktrans, c); },
                                          [&] { return run_k(Ktrans, c); }, what);
    }
}

TEST(FastPath, KtransCrossIsTheLiteralPipeline) {
    for (const auto& [what, c] : k_cases()) {
        expect_same_at_every_thread_count(
            [&] { return run_kcross(inhompp::reference::Ktrans_cross, c); },
            [&] { return run_kcross(Ktrans_cross, c); }, what);
    }
    // The same pattern on both sides: every point meets its twin at distance 0.
    KCall same{uniform(300, 50, 50, 17), uniform(300, 50, 50, 17), 5, 3, 50, 50, 0, {}, {}};
    expect_same_at_every_thread_count(
        [&] { return run_kcross(inhompp::reference::Ktrans_cross, same); },
        [&] { return run_kcross(Ktrans_cross, same); }, "one pattern twice");
}

TEST(FastPath, DerivativeIsTheLiteralPipeline) {
    std::mt19937_64 gen(18);
    std::normal_distribution<double> nz;
    for (const auto& [what, c] : k_cases()) {
        for (int p : {1, 3}) {
            std::vector<double> z(static_cast<std::size_t>(c.a.n() * p + 1));
            for (double& v : z) v = nz(gen);
            expect_same_at_every_thread_count(
                [&] { return run_dk(inhompp::reference::dKtrans_dbeta, c, z, p); },
                [&] { return run_dk(dKtrans_dbeta, c, z, p); }, what + ", p " + std::to_string(p));
        }
    }
    // p of 0 or less writes nothing at all.
    const KCall c = k_cases()[0].second;
    EXPECT_TRUE(same_bits(run_dk(dKtrans_dbeta, c, {1.0}, 0), std::vector<double>(103, 7.5)));
}

TEST(FastPath, SumsInSeveralBinPassesAreTheSame) {
    // A budget of 7 bins per centre makes 15 passes over the pattern.
    const KCall c = k_cases()[1].second;
    std::vector<double> z(static_cast<std::size_t>(c.a.n() * 2));
    for (std::size_t k = 0; k < z.size(); ++k) z[k] = 0.25 * static_cast<double>(k % 7) - 0.5;
    const std::vector<double> k_want = run_k(inhompp::reference::Ktrans, c);
    const std::vector<double> cross_want = run_kcross(inhompp::reference::Ktrans_cross, c);
    const std::vector<double> d_want = run_dk(inhompp::reference::dKtrans_dbeta, c, z, 2);
    ThreadReset reset;
    inhompp::fast::set_bin_sum_budget(7 * 400);
    for (int threads : kThreadCounts) {
        inhompp::set_thread_count_override(threads);
        EXPECT_TRUE(same_bits(run_k(Ktrans, c), k_want)) << threads;
        EXPECT_TRUE(same_bits(run_kcross(Ktrans_cross, c), cross_want)) << threads;
        EXPECT_TRUE(same_bits(run_dk(dKtrans_dbeta, c, z, 2), d_want)) << threads;
    }
}

TEST(FastPath, StreamedSumsAreTheSame) {
    // A budget below the bin sums of all centres streams them: segments of
    // 1, 5 (ending inside the groups of centres) and 64 centres, kept cells
    // for as few as 3 segments' terms (then bins in passes of kept sums) or
    // ample, cells planned from every centre or from a sample of them (one
    // in 3 or 4: estimates off by more than their margins, segments computed
    // again).
    std::vector<std::pair<std::string, KCall>> cases = k_cases();
    const Pattern h1 = heavy_points(500, 23), h2 = heavy_points(400, 24);
    cases.push_back({"intensities 1 and 2^-50", {h1, h2, 8, 2, 0, 0, 0, {}, {}}});
    cases.push_back({"intensities 1 and 2^-50, rectangle", {h1, h2, 8, 3, 60, 30, 0, {}, {}}});
    struct Way {
        std::size_t segment;
        bool few;
        std::size_t sample;
    };
    const Way ways[] = {{1, false, 1}, {5, true, 1}, {64, false, 1}, {5, false, 3}, {64, true, 4}};
    ThreadReset reset;
    for (std::size_t at = 0; at < cases.size(); ++at) {
        const auto& [what, c] = cases[at];
        for (const auto& [segment, few, sample] : ways) {
            auto streamed = [&, segment = segment, few = few, sample = sample](auto run) {
                inhompp::fast::set_stream_segment(segment);
                inhompp::fast::set_stream_sample(sample);
                // 49 bins per centre, too few for one pass, or kept cells
                // of 3 segments.
                const std::size_t n = static_cast<std::size_t>(std::max(c.a.n(), 1));
                inhompp::fast::set_bin_sum_budget(few ? 3 * segment : 49 * n);
                return run();
            };
            const std::string where = what + ", segments of " + std::to_string(segment) +
                                      (few ? ", few kept" : "") + ", sample 1 in " +
                                      std::to_string(sample);
            expect_same_at_every_thread_count(
                [&] { return run_k(inhompp::reference::Ktrans, c); },
                [&] { return streamed([&] { return run_k(Ktrans, c); }); }, where);
            // The cross sums take the same path: a third of the cases.
            if (at % 3 != 0) continue;
            expect_same_at_every_thread_count(
                [&] { return run_kcross(inhompp::reference::Ktrans_cross, c); },
                [&] { return streamed([&] { return run_kcross(Ktrans_cross, c); }); }, where);
        }
    }
}

TEST(FastPath, SumsFoldedInShortSegmentsAreTheSame) {
    // Segments of a few centres: many running sums carried over from chains
    // that started elsewhere, across binades, after ties, NaN and zero
    // intensities.
    std::vector<std::pair<std::string, KCall>> cases = k_cases();
    const Pattern h1 = heavy_points(500, 23), h2 = heavy_points(400, 24);
    cases.push_back({"intensities 1 and 2^-50", {h1, h2, 8, 2, 0, 0, 0, {}, {}}});
    cases.push_back({"intensities 1 and 2^-50, rectangle", {h1, h2, 8, 3, 60, 30, 0, {}, {}}});
    ThreadReset reset;
    for (const auto& [what, c] : cases) {
        const std::vector<double> k_want = run_k(inhompp::reference::Ktrans, c);
        const std::vector<double> cross_want = run_kcross(inhompp::reference::Ktrans_cross, c);
        for (std::size_t segment : {1, 3, 64}) {
            inhompp::fast::set_fold_segment(segment);
            for (int threads : kThreadCounts) {
                inhompp::set_thread_count_override(threads);
                EXPECT_TRUE(same_bits(run_k(Ktrans, c), k_want))
                    << what << ", segments of " << segment << ", " << threads << " threads";
                EXPECT_TRUE(same_bits(run_kcross(Ktrans_cross, c), cross_want))
                    << what << ", segments of " << segment << ", " << threads << " threads";
            }
        }
    }
}

// The K fold on its own, against its definition: each bin's running sum
// formed term after term.  The estimated totals that the fold starts its
// chains from are off by a few units in the last place, or far off, so
// that the true sums must be carried over from chains that started
// elsewhere: across binades (up and down), after ties, through NaN,
// infinities, subnormal and near-overflow values.
struct FoldCase {
    std::string what;
    double k0;
    // (generator, bin, centre, the running sum before the term)
    std::function<double(std::mt19937_64&, int, int, double)> term;
    // of a bin's total, from its sum and from what it adds to the running sum
    std::function<double(double, double, std::mt19937_64&)> estimate;
};

std::vector<double> fold_in_order(const std::vector<double>& sums, std::size_t centres, int bins,
                                  double k0) {
    std::vector<double> K(static_cast<std::size_t>(bins) + 1);
    K[0] = k0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(bins); ++k) {
        double r = inhompp::add_nan_first(0, K[k]);
        for (std::size_t i = 0; i < centres; ++i)
            r = inhompp::add_nan_first(r, sums[k * centres + i]);
        K[k + 1] = r;
    }
    return K;
}

TEST(FastPath, FoldIsTheOrderedSum) {
    auto whole = [](int lo, int hi) {
        return [lo, hi](std::mt19937_64& g, int, int, double) {
            return static_cast<double>(std::uniform_int_distribution<int>(lo, hi)(g));
        };
    };
    auto ulps_off = [](double t, double, std::mt19937_64& g) {
        const int steps = std::uniform_int_distribution<int>(-3, 3)(g);
        for (int s = 0; s < std::abs(steps); ++s) t = std::nextafter(t, steps < 0 ? -kInf : kInf);
        return t;
    };
    auto plain = [](double t, double, std::mt19937_64&) { return t; };
    const double big = 0x1p53;
    const std::vector<FoldCase> cases = {
        {"whole terms past 2^53", big - 300, whole(0, 7), ulps_off},
        {"whole terms past 2^54, exact estimates", 2 * big - 40, whole(0, 9), plain},
        {"whole terms of both signs about 2^53", big + 20, whole(-7, 7), ulps_off},
        {"terms in [0, 1) from 1", 1,
         [](std::mt19937_64& g, int, int, double) {
             return std::uniform_real_distribution<double>(0, 1)(g);
         },
         ulps_off},
        {"halves and quarters about 2^52", big / 2 - 9,
         [](std::mt19937_64& g, int, int, double) {
             return std::uniform_int_distribution<int>(0, 12)(g) * 0.25;
         },
         ulps_off},
        {"NaN, infinities and negative zero", 5,
         [](std::mt19937_64& g, int k, int i, double) {
             const int pick = std::uniform_int_distribution<int>(0, 60)(g);
             if (pick == 0) return k % 2 == 0 ? kNaN : -kNaN;
             if (pick == 1 && k > 60) return kInf;
             if (pick == 2 && k > 80) return -kInf;
             return i % 5 == 0 ? -0.0 : 1.5;
         },
         plain},
        {"subnormal terms", 0,
         [](std::mt19937_64& g, int, int, double) {
             return std::uniform_int_distribution<int>(0, 9)(g) * 0x1p-1070;
         },
         ulps_off},
        {"towards overflow", 1e307,
         [](std::mt19937_64& g, int, int, double) {
             return std::uniform_real_distribution<double>(0, 2e305)(g);
         },
         ulps_off},
        // Each bin's first term takes the sum back to 2^53 - 30, the others
        // (quarters up to 1.5) take it across 2^53 at some centre; the
        // estimates are a few units off, so the chains from them cross
        // elsewhere.
        {"small steps across 2^53", 1,
         [](std::mt19937_64& g, int, int i, double running) {
             if (i == 0) return (0x1p53 - 30) - running;
             return std::uniform_int_distribution<int>(1, 12)(g) * 0.25;
         },
         [](double, double added, std::mt19937_64& g) {
             return added + std::uniform_int_distribution<int>(-6, 6)(g);
         }},
        {"estimates of 0", big, whole(0, 5), [](double, double, std::mt19937_64&) { return 0.0; }},
        {"estimates of NaN", big, whole(0, 5),
         [](double, double, std::mt19937_64&) { return kNaN; }},
        {"estimates far too large", 3, whole(0, 5),
         [](double t, double, std::mt19937_64&) { return t * 1e10 + 1e300; }},
    };
    const std::size_t centres = 40;
    ThreadReset reset;
    // Two passes of the estimators' 100 bins: blocks of eight bins, then a
    // last block of four, and of six or three.
    for (const int bins : {130, 119})
        for (const FoldCase& c : cases) {
            std::mt19937_64 gen(25);
            std::vector<double> sums(centres * bins);
            std::vector<double> total(bins);
            double running = c.k0;
            for (int k = 0; k < bins; ++k) {
                double t = 0;
                running = inhompp::add_nan_first(0, running);
                const double before = running;
                for (int i = 0; i < static_cast<int>(centres); ++i) {
                    const double v = c.term(gen, k, i, running);
                    sums[static_cast<std::size_t>(k) * centres + static_cast<std::size_t>(i)] = v;
                    t += v;
                    running = inhompp::add_nan_first(running, v);
                }
                total[static_cast<std::size_t>(k)] = c.estimate(t, running - before, gen);
            }
            const std::vector<double> want = fold_in_order(sums, centres, bins, c.k0);
            for (bool vector : {true, false}) {
                inhompp::fast::set_vector_instructions(vector);
                for (std::size_t segment : {1, 3, 16, 0}) {
                    inhompp::fast::set_fold_segment(segment);
                    for (int threads : kThreadCounts) {
                        inhompp::set_thread_count_override(threads);
                        std::vector<double> K(static_cast<std::size_t>(bins) + 1, 7.5);
                        K[0] = c.k0;
                        inhompp::fast::fold_bin_sums(sums.data(), centres, bins, total.data(),
                                                     K.data());
                        EXPECT_TRUE(same_bits(K, want))
                            << c.what << ", " << bins << " bins, segments of " << segment << ", "
                            << threads << " threads" << (vector ? "" : ", plain loops");
                    }
                }
            }
        }
}

// The streamed fold against the same definition: the terms filed by three
// workers in an order of their own, cells of 1 to 64 centres, the kept
// cells' budget ample or a few cells, the cells planned from every term or
// from every third centre's, with no cell computed again or as many as
// needed.  Where every cell can be carried over (terms in [0, L), estimates
// close), every bin must be, also from a sample when cells may be computed
// again; ties must be met and resolved where the terms are halfway between
// two doubles of the sum; the terms of cells planned as zeros that are not
// zeros must be recorded, and sampled estimates must miss some cells.
struct StreamCase {
    std::string what;
    double k0;
    std::function<double(std::mt19937_64&, int, int)> term;  // (generator, bin, centre)
    bool all_carried;     // every bin carried over from its cells, with an ample budget
    bool ties;            // the fold meets ties
    bool rounded = true;  // ... most of them from their rounded sums
};

TEST(FastPath, StreamedFoldIsTheOrderedSum) {
    auto real = [](double lo, double hi) {
        return [lo, hi](std::mt19937_64& g, int, int) {
            return std::uniform_real_distribution<double>(lo, hi)(g);
        };
    };
    const std::vector<StreamCase> cases = {
        {"terms in [0, 1) from 1", 1, real(0, 1), true, false},
        {"terms in [0, 1) from 0, across every binade", 0, real(0, 1), true, false},
        {"odd multiples of 2^-53 from 1.5: every term a tie", 1.5,
         [](std::mt19937_64& g, int, int) {
             return (2 * std::uniform_int_distribution<int>(0, 20)(g) + 1) * 0x1p-53;
         },
         true, true},
        {"whole terms from 1.5 * 2^53, the odd ones ties", 0x1.8p53,
         [](std::mt19937_64& g, int, int) {
             return static_cast<double>(std::uniform_int_distribution<int>(0, 7)(g));
         },
         true, true},
        {"zeros in the first bins, then terms", 0,
         [](std::mt19937_64& g, int k, int) {
             return k < 10 ? (k % 2 == 0 ? 0.0 : -0.0)
                           : std::uniform_real_distribution<double>(0, 3)(g);
         },
         true, false},
        {"NaN and negative terms", 2,
         [](std::mt19937_64& g, int k, int i) {
             const int pick = std::uniform_int_distribution<int>(0, 300)(g);
             if (pick == 0 && k > 30) return k % 2 == 0 ? kNaN : -kNaN;
             if (pick == 1) return -0.75;
             return i % 3 == 0 ? -0.0 : 0.5;
         },
         false, false},
        {"subnormal terms from 0", 0,
         [](std::mt19937_64& g, int, int) {
             return std::uniform_int_distribution<int>(0, 9)(g) * 0x1p-1070;
         },
         false, false},
        {"towards overflow", 1e307, real(0, 2e303), false, false},
        {"one heavy term in a bin", 1,
         [](std::mt19937_64& g, int k, int i) {
             return i == 77 && k % 9 == 4 ? 0x1p40
                                          : std::uniform_real_distribution<double>(0, 1)(g);
         },
         true, false, false},
        {"one term in 40 not zero, NaN among them", 0.5,
         [](std::mt19937_64& g, int k, int) {
             const int pick = std::uniform_int_distribution<int>(0, 39)(g);
             if (pick != 0) return 0.0;
             return k == 60 && std::uniform_int_distribution<int>(0, 4)(g) == 0
                        ? kNaN
                        : std::uniform_real_distribution<double>(0, 2)(g);
         },
         false, false},
    };
    std::size_t recorded = 0, again = 0;
    const std::size_t centres = 300;
    for (const int bins : {100, 37})
        for (const StreamCase& c : cases) {
            std::mt19937_64 gen(26);
            std::vector<double> sums(centres * static_cast<std::size_t>(bins));
            for (int k = 0; k < bins; ++k)
                for (int i = 0; i < static_cast<int>(centres); ++i)
                    sums[static_cast<std::size_t>(k) * centres + static_cast<std::size_t>(i)] =
                        c.term(gen, k, i);
            const std::vector<double> want = fold_in_order(sums, centres, bins, c.k0);
            for (std::size_t segment : {1, 7, 64})
                for (std::size_t budget : {std::size_t{1} << 20, 3 * segment})
                    for (std::size_t sample : {1, 3})
                        for (std::size_t most_again : {0, 100000}) {
                            if (sample == 1 && most_again > 0) continue;
                            std::vector<double> K(static_cast<std::size_t>(bins) + 1, 7.5);
                            K[0] = c.k0;
                            const inhompp::fast::StreamReport report =
                                inhompp::fast::fold_streamed_sums(sums.data(), centres, bins,
                                                                  segment, budget, K.data(), sample,
                                                                  most_again);
                            const std::string where =
                                c.what + ", " + std::to_string(bins) + " bins, segments of " +
                                std::to_string(segment) + ", budget " + std::to_string(budget) +
                                ", sample 1 in " + std::to_string(sample) + ", " +
                                std::to_string(most_again) + " cells again";
                            EXPECT_TRUE(same_bits(K, want)) << where;
                            if (c.all_carried && budget > centres &&
                                (sample == 1 || most_again > 0)) {
                                EXPECT_EQ(report.carried, bins) << where;
                                if (c.rounded && sample == 1) {
                                    EXPECT_LT(report.kept * segment,
                                              centres * static_cast<std::size_t>(bins) / 4)
                                        << where;
                                }
                            }
                            if (c.ties && sample == 1) {
                                EXPECT_GT(report.ties, 0u) << where;
                            }
                            if (sample > 1) {
                                recorded += report.recorded;
                                again += report.again;
                            }
                        }
        }
    EXPECT_GT(recorded, 0u);
    EXPECT_GT(again, 0u);
}

// ---- the fatal stop ------------------------------------------------------

// The whole standard output of `body` in a death-test child, which must end
// with status 1.
std::string stop_line(const std::function<void()>& body) { return inhompp_test::stop_output(body); }

// Points in [0, 14] x [0, 5] with the window 10 x 5 and max_t 20: many
// filed pairs lie 10 or more apart along x and have no overlap.
KCall stopping_call(int code) {
    Pattern a = uniform(60, 14, 5, 19), b = uniform(50, 14, 5, 20);
    return KCall{a, b, 20, code, 10, 5, 0, {}, {}};
}

TEST(FastPathDeath, KEstimatorsStopAtTheSamePair) {
    for (int code : {3, 1}) {
        KCall c = stopping_call(code);
        if (code == 1) {  // the 56 x 38 window: pairs 56 or more apart along x
            for (double& x : c.a.x) x *= 5;
            for (double& x : c.b.x) x *= 5;
            c.max_t = 100;
        }
        std::vector<double> z(static_cast<std::size_t>(c.a.n()), 1.0);
        const std::string k_line = stop_line([&] { run_k(inhompp::reference::Ktrans, c); });
        const std::string x_line =
            stop_line([&] { run_kcross(inhompp::reference::Ktrans_cross, c); });
        const std::string d_line =
            stop_line([&] { run_dk(inhompp::reference::dKtrans_dbeta, c, z, 1); });
        ASSERT_EQ(k_line.rfind("area of overlap is 0 h1: ", 0), 0u) << k_line;
        for (int threads : kThreadCounts) {
            inhompp::set_thread_count_override(threads);
            EXPECT_EQ(stop_line([&] { run_k(Ktrans, c); }), k_line) << code << " " << threads;
            EXPECT_EQ(stop_line([&] { run_kcross(Ktrans_cross, c); }), x_line) << threads;
            EXPECT_EQ(stop_line([&] { run_dk(dKtrans_dbeta, c, z, 1); }), d_line) << threads;
        }
        inhompp::set_thread_count_override(0);
    }
    // The fixed multi-rectangle windows print the short line.
    KCall weed{uniform(40, 200, 100, 21), uniform(40, 200, 100, 22), 200, 0, 0, 0, 0, {}, {}};
    EXPECT_EQ(stop_line([&] { run_k(Ktrans, weed); }), "area of overlap is 0\n");
}

TEST(FastPath, UnfiledPairWithoutOverlapDoesNotStop) {
    // (0, 1) and (10, 1) have no overlap in the 10 x 5 window, but at
    // distance 10 with max_t 5 the pair is never filed.
    KCall c{
        Pattern{{0, 10, 2}, {1, 1, 2}, {1, 2, 4}}, Pattern{{10}, {1}, {2}}, 5, 3, 10, 5, 0, {}, {}};
    std::vector<double> z = {1, 2, 3};
    for (int threads : kThreadCounts) {
        ThreadReset reset;
        inhompp::set_thread_count_override(threads);
        EXPECT_TRUE(same_bits(run_k(Ktrans, c), run_k(inhompp::reference::Ktrans, c)));
        EXPECT_TRUE(same_bits(run_kcross(Ktrans_cross, c),
                              run_kcross(inhompp::reference::Ktrans_cross, c)));
        EXPECT_TRUE(same_bits(run_dk(dKtrans_dbeta, c, z, 1),
                              run_dk(inhompp::reference::dKtrans_dbeta, c, z, 1)));
    }
}

// ---- pair correlation ------------------------------------------------------

struct GCall {
    KCall k;
    double bandwidth;
    int adaptive, kerneltype;
};

using GFunction = void (*)(int*, double*, double*, double*, double*, double*, double*, int*,
                           double*, double*, int*, int*, int*);
using GCrossFunction = void (*)(int*, double*, double*, int*, double*, double*, double*, double*,
                                double*, double*, double*, int*, double*, double*, int*, int*,
                                int*);

std::vector<double> run_g(GFunction f, GCall c) {
    std::vector<double> out(102, 7.5);
    int n = c.k.a.n();
    std::vector<double> par = intensity_args(c.k.a, c.k.parametric, c.k.par_a);
    f(&n, c.k.a.x.data(), c.k.a.y.data(), par.data(), &c.k.max_t, out.data(), &c.bandwidth,
      &c.k.code, &c.k.ew, &c.k.ns, &c.k.parametric, &c.adaptive, &c.kerneltype);
    return out;
}

std::vector<double> run_gcross(GCrossFunction f, GCall c) {
    std::vector<double> out(102, 7.5);
    int ni = c.k.a.n(), nj = c.k.b.n();
    std::vector<double> pi = intensity_args(c.k.a, c.k.parametric, c.k.par_a);
    std::vector<double> pj = intensity_args(c.k.b, c.k.parametric, c.k.par_b);
    f(&ni, c.k.a.x.data(), c.k.a.y.data(), &nj, c.k.b.x.data(), c.k.b.y.data(), pi.data(),
      pj.data(), &c.k.max_t, out.data(), &c.bandwidth, &c.k.code, &c.k.ew, &c.k.ns, &c.k.parametric,
      &c.adaptive, &c.kerneltype);
    return out;
}

// The K cases with bandwidth spans from 0 to 150 bins (the one-pattern
// estimator stops beyond 100), both kernels, adaptive or not: two spans per
// case in rotation, small ones where the weight or the pair count is large.
std::vector<std::pair<std::string, GCall>> g_cases() {
    const double spans[] = {0.0, 0.5, 37.5, 3.0, 1.0, 100.0, -2.0, 150.0};
    std::vector<std::pair<std::string, GCall>> cases;
    int variant = 0;
    for (const auto& [what, k] : k_cases()) {
        const bool costly = k.code == 0 || k.code == 9 || what.rfind("whole", 0) == 0 ||
                            what.rfind("quarter", 0) == 0;
        for (int pick = 0; pick < 2; ++pick) {
            double span = spans[(variant + 3 * pick) % 8];
            if (costly && span > 3) span = 3;
            const int kt = 1 + (variant % 3);  // 1, 2 and 3 (uniform again)
            const int adaptive = (variant / 3) % 2;
            const double bw = std::isfinite(k.max_t) ? span * (k.max_t / 100) : span;
            cases.push_back({what + ", span " + std::to_string(span), {k, bw, adaptive, kt}});
        }
        ++variant;
    }
    KCall wide{uniform(200, 100, 50, 23), uniform(150, 100, 50, 24), 10, 3, 100, 50, 0, {}, {}};
    for (double span : {37.5, 100.0, 150.0}) {
        for (int kt : {1, 2}) {
            cases.push_back({"wide span " + std::to_string(span), {wide, span / 10, kt - 1, kt}});
        }
    }
    const KCall base = k_cases()[0].second;
    cases.push_back({"NaN bandwidth", {base, kNaN, 0, 1}});
    cases.push_back({"infinite bandwidth", {base, kInf, 0, 2}});
    return cases;
}

TEST(FastPath, PairCorrelationIsTheLiteralPipeline) {
    for (const auto& [what, c] : g_cases()) {
        // The one-pattern estimator's range check stops where max_t + bw >
        // 2 max_t; those calls are the death test's.
        if (!(c.k.max_t + c.bandwidth > (c.k.max_t / 100) * 200)) {
            expect_same_at_every_thread_count([&] { return run_g(inhompp::reference::gtrans, c); },
                                              [&] { return run_g(gtrans, c); }, what);
        }
        expect_same_at_every_thread_count(
            [&] { return run_gcross(inhompp::reference::gtrans_cross, c); },
            [&] { return run_gcross(gtrans_cross, c); }, "cross, " + what);
    }
}

TEST(FastPath, PairCorrelationInSmallBlocksAndChunksIsTheSame) {
    // Blocks of a few centres, and filed pairs in chunks of a few entries
    // that a later centre or block outgrows.
    const std::vector<std::pair<std::string, GCall>> cases = g_cases();
    ThreadReset reset;
    for (std::size_t k = 0; k < cases.size(); k += 5) {
        const auto& [what, c] = cases[k];
        if (c.k.max_t + c.bandwidth > (c.k.max_t / 100) * 200) continue;
        const std::vector<double> g_want = run_g(inhompp::reference::gtrans, c);
        const std::vector<double> x_want = run_gcross(inhompp::reference::gtrans_cross, c);
        for (const auto& [candidates, chunk] :
             {std::pair<std::size_t, std::size_t>{2000, 1}, {20000, 5}}) {
            inhompp::fast::set_pcf_blocks(candidates, chunk);
            for (int threads : kThreadCounts) {
                inhompp::set_thread_count_override(threads);
                const std::string at = what + ", blocks of " + std::to_string(candidates) +
                                       " candidates, chunks of " + std::to_string(chunk) + ", " +
                                       std::to_string(threads) + " threads";
                EXPECT_TRUE(same_bits(run_g(gtrans, c), g_want)) << at;
                EXPECT_TRUE(same_bits(run_gcross(gtrans_cross, c), x_want)) << at;
            }
        }
    }
}

TEST(FastPathDeath, PairCorrelationStopsAtTheSamePair) {
    for (int code : {3, 5, 2}) {
        // Bandwidth 3 bins at max_t 20: only pairs within 3 of an evaluation
        // distance reach the edge correction.
        GCall c{stopping_call(code), 0.6, 0, 2};
        if (code != 3) {
            EXPECT_TRUE(same_bits(run_g(gtrans, c), run_g(inhompp::reference::gtrans, c)));
            continue;
        }
        const std::string g_line = stop_line([&] { run_g(inhompp::reference::gtrans, c); });
        const std::string x_line =
            stop_line([&] { run_gcross(inhompp::reference::gtrans_cross, c); });
        ASSERT_EQ(g_line.rfind("area of overlap is 0 h1: ", 0), 0u) << g_line;
        for (int threads : kThreadCounts) {
            inhompp::set_thread_count_override(threads);
            EXPECT_EQ(stop_line([&] { run_g(gtrans, c); }), g_line) << threads;
            EXPECT_EQ(stop_line([&] { run_gcross(gtrans_cross, c); }), x_line) << threads;
        }
        inhompp::set_thread_count_override(0);
    }
    GCall wide{k_cases()[0].second, 10.01, 0, 1};  // max_t 10: 20.01 > 0.1 * 200
    EXPECT_EQ(stop_line([&] { run_g(gtrans, wide); }), "max_ext_t too small\n");
}

TEST(FastPath, PairOutsideTheBandwidthWithoutOverlapDoesNotStop) {
    // (0, 1) and (10.1, 1): no overlap in the 10 x 5 window, filed in bin 50
    // with max_t 20, but 0.1 from the nearest evaluation distances 10 and
    // 10.2, beyond the bandwidth 0.05: never weighted.
    GCall c{KCall{Pattern{{0, 10.1, 3}, {1, 1, 2}, {1, 2, 4}},
                  Pattern{{10.1}, {1}, {2}},
                  20,
                  3,
                  10,
                  5,
                  0,
                  {},
                  {}},
            0.05, 0, 1};
    for (int threads : kThreadCounts) {
        ThreadReset reset;
        inhompp::set_thread_count_override(threads);
        EXPECT_TRUE(same_bits(run_g(gtrans, c), run_g(inhompp::reference::gtrans, c)));
        EXPECT_TRUE(same_bits(run_gcross(gtrans_cross, c),
                              run_gcross(inhompp::reference::gtrans_cross, c)));
    }
}

// ---- covariance pair sums --------------------------------------------------

// kernelestimate adds into its matrix: start from a non-zero one (and a
// sentinel beyond it) so that a skipped or repeated pair shows.
std::vector<double> run_kernelestimate(void (*f)(int*, double*, int*, double*, double*, double*,
                                                 double*),
                                       const Pattern& pts, std::vector<double> z, int p,
                                       double bw) {
    const std::size_t cols = static_cast<std::size_t>(p > 0 ? p : 1);
    std::vector<double> acc(cols * cols + 1);
    for (std::size_t e = 0; e < acc.size(); ++e) acc[e] = 0.25 * static_cast<double>(e) - 1;
    int n = pts.n();
    std::vector<double> x = pts.x, y = pts.y;
    f(&n, z.data(), &p, x.data(), y.data(), &bw, acc.data());
    return acc;
}

TEST(FastPath, CovariancePairSumsAreTheLiteralLoop) {
    struct Case {
        std::string what;
        Pattern pts;
        std::vector<double> bws;
    };
    const Pattern random = uniform(600, 100, 50, 31);
    const Pattern grid = lattice(400, 20, 10, 0.5, 32);  // distances 0.5, 1, 1.5, ... exactly
    Pattern clustered = uniform(300, 2, 1, 33);          // every pair a candidate
    const std::vector<Case> cases = {
        {"uniform", random, {3.0, -3.0, 0.0, 12.5, 1e-200, 1e200, kNaN, kInf, 1e5}},
        {"lattice, distances on the bandwidth", grid, {1.0, 0.5, 2.5, -1.5, 0.0}},
        {"adversarial coordinates", adversarial(34), {2.0, 0.0, 1e300, 1e-160, kInf}},
        {"clustered", clustered, {5.0, 0.01}},
        {"one point", uniform(1, 10, 10, 35), {5.0}},
    };
    std::mt19937_64 gen(36);
    std::uniform_real_distribution<double> uz(-2, 2);
    for (const Case& c : cases) {
        for (int p : {1, 2, 3}) {
            std::vector<double> z(static_cast<std::size_t>(c.pts.n() * p));
            for (double& v : z) v = uz(gen);
            for (const double bw : c.bws) {
                const std::string what =
                    c.what + ", p " + std::to_string(p) + ", bw " + std::to_string(bw);
                expect_same_at_every_thread_count(
                    [&] {
                        return run_kernelestimate(inhompp::reference::kernelestimate, c.pts, z, p,
                                                  bw);
                    },
                    [&] { return run_kernelestimate(kernelestimate, c.pts, z, p, bw); }, what);
            }
        }
    }
}

}  // namespace
