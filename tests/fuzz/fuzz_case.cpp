// The case generator and the differential check of the fuzzer (fuzz_case.h).
#include "fuzz_case.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "Klocnon.h"
#include "fast_estimators.h"
#include "tuning.h"
#include "reference_estimators.h"
#include "threads.h"

namespace inhompp_fuzz {

// ---- the fast path's knobs ------------------------------------------------

void apply_tuning(const Tuning& t) {
    // The knobs belong to the process, not to a call, and stay as set until changed. Setting the
    // whole group for each case keeps one case from inheriting what the previous one left, so a
    // case behaves the same alone as in a long run.
    inhompp::set_thread_count_override(t.threads);
    inhompp::fast::set_vector_instructions(t.vector);
    inhompp::fast::set_bin_sum_budget(t.bin_sum_budget);
    inhompp::fast::set_pcf_blocks(t.pcf_candidates, t.pcf_chunk);
    inhompp::fast::set_fold_segment(t.fold_segment);
    inhompp::fast::set_stream_segment(t.stream_segment);
    inhompp::fast::set_stream_sample(t.stream_sample);
}

// ---- bytes ----------------------------------------------------------------

std::uint64_t ByteSource::take(int bytes) {
    // Builds the value with the lowest byte first: the bytes 0x34, 0x12 read by take(2) give
    // 0x1234. At most 8 bytes fit, as a longer shift would pass the width of v.
    std::uint64_t v = 0;
    for (int b = 0; b < bytes; ++b) {
        // Past the end of the input the bytes read as 0, so an input of any length, even an empty
        // one, still yields a complete case.
        const std::uint64_t byte = at_ < size_ ? data_[at_] : 0;
        ++at_;
        v |= byte << (8 * b);
    }
    return v;
}

int ByteSource::below(int n) {
    // A range of one value (or none) costs no input and returns 0, which also keeps the remainder
    // below from dividing by 0.
    if (n <= 1) return 0;
    // One byte covers ranges up to 256, two bytes the larger ones. The remainder favours small
    // results slightly: for n = 100, 0 to 55 come from three byte values each and 56 to 99 from
    // two. Beyond n = 65536 the upper results cannot be reached.
    const std::uint64_t v = take(n <= 256 ? 1 : 2);
    return static_cast<int>(v % static_cast<std::uint64_t>(n));
}

const char* entry_name(Entry e) {
    switch (e) {
        case Entry::Ktrans:
            return "Ktrans";
        case Entry::KtransCross:
            return "Ktrans_cross";
        case Entry::Derivative:
            return "dKtrans_dbeta";
        case Entry::Pcf:
            return "gtrans";
        case Entry::PcfCross:
            return "gtrans_cross";
        case Entry::CovarianceSums:
            return "kernelestimate";
    }
    return "?";
}

namespace {

// Copies the representation instead of converting the number, which is what lets a chosen NaN
// payload, a sign of zero or a subnormal be made and compared exactly.
double from_bits(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::uint64_t bits_of(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// R's NA (a signalling NaN with payload 1954), quieted NA, the machine's
// default NaN of both signs, NaNs with payloads 1 and 2, a signalling NaN and
// a negative NA.
constexpr std::uint64_t kNaNBits[] = {
    0x7FF00000000007A2, 0x7FF80000000007A2, 0x7FF8000000000000, 0xFFF8000000000000,
    0x7FF8000000000001, 0x7FF8000000000002, 0x7FF0000000000001, 0xFFF00000000007A2,
};

double any_nan(ByteSource& s) { return from_bits(s.pick(kNaNBits)); }

// Values that no pattern should meet, but any host may pass.
double special(ByteSource& s) {
    static const double values[] = {
        INFINITY,   -INFINITY, 1e300, -1e300, DBL_MAX, -DBL_MAX, 0x1p-1074, 0x0.fffffffffffffp-1022,
        -0x1p-1074, DBL_MIN,   0.0,   -0.0,   1e-300,
    };
    // NaNs are drawn apart from the table because their payload matters here: results are compared
    // by their bits, so which NaN goes in can decide which one has to come out.
    if (s.chance(110)) return any_nan(s);
    return s.pick(values);
}

// `v` moved by a few units in the last place (-2 to 2).
double ulps_away(ByteSource& s, double v) {
    // Draws -2, -1, 0, 1 or 2 steps, so the exact value stays among the results. A NaN remains a
    // NaN, and 0 moves to the smallest subnormals on either side.
    const int steps = s.below(5) - 2;
    for (int k = 0; k < std::abs(steps); ++k)
        v = std::nextafter(v, steps < 0 ? -INFINITY : INFINITY);
    return v;
}

int any_count(ByteSource& s, int typical) {
    const int roll = s.below(100);
    if (roll < 2) {
        // The count goes to the entry point as drawn, while the vectors built for it are empty
        // when it is 0 or negative. Any read of a point in such a call is therefore out of bounds.
        static const int odd[] = {-1, -7, INT_MIN, 0};
        return s.pick(odd);
    }
    // Small patterns, the empty one included, make up the bulk; the last branch allows up to 4 *
    // typical - 1 points, 159 for a typical count of 40.
    if (roll < 60) return s.below(12);
    if (roll < 92) return s.below(typical);
    return s.below(4 * typical);
}

// The frame in which the points of a case lie: a box matched to one of the
// fixed windows, or of a chosen scale, and the rectangle of codes 3 and 5.
struct World {
    double x0, y0, w, h;  // the box [x0, x0 + w] x [y0, y0 + h]
    double ew, ns;        // the rectangle of codes 3 and 5
};

World pick_world(ByteSource& s) {
    // The cases 3 to 7 of the draw share out the unusual scales (3) and the ordinary ones (4 to 7,
    // through default).
    switch (s.below(8)) {
        case 0:
            return {0, -0.0008, 0.04, 0.0018, 0.04, 0.0018};  // the 31-rectangle window
        case 1:
            return {0, 0, 750, 500, 750, 500};  // the 45-rectangle window
        case 2:
            return {0, 0, 56, 38, 56, 38};  // the fixed rectangle
        case 3: {
            // At 1e300 the square of a coordinate difference can overflow to infinity, and at
            // 1e-300 it underflows to 0, so distances degenerate although the coordinates
            // themselves are finite.
            static const double scales[] = {1e-300, 1e-5, 1e5, 1e300};
            const double sc = s.pick(scales);
            return {0, 0, sc, sc / 2, sc, sc / 2};
        }
        default: {
            static const double scales[] = {1, 10, 100, 1000, 5};
            const double sc = s.pick(scales);
            const double h = sc * (0.25 + s.unit());
            return {0, 0, sc, h, sc, h};
        }
    }
}

double any_max_t(ByteSource& s, const World& w) {
    if (s.chance(28)) {
        // These reach the edge cases of the bin width max_t / 100: zero, negative, infinite,
        // subnormal (1e-310), and 0x1p-1074, whose hundredth rounds to 0 although max_t itself is
        // positive.
        const double odd[] = {0.0,   -0.0,    -w.w / 10, -1e305, INFINITY, -INFINITY,
                              1e308, DBL_MAX, 0x1p-1074, 1e-310, w.w * 1e6};
        if (s.chance(60)) return any_nan(s);
        return s.pick(odd);
    }
    // Either a short reach, where few pairs count, or one up to about the size of the box. The
    // added thousandth of the width keeps max_t above 0 when the drawn fraction is 0.
    const double f = s.chance(40) ? s.unit() * 0.05 : s.unit() * 1.2;
    return w.w * f + w.w * 1e-3;
}

// A pattern of n points, `earlier` holding the points drawn before it (of
// the other pattern too), so that points can repeat or lie at chosen
// distances from them.
void fill_pattern(ByteSource& s, const World& w, double max_t, int n, std::vector<double>* px,
                  std::vector<double>* py, std::vector<std::pair<double, double>>* earlier) {
    const double width = max_t / 100;
    // Without a finite positive bin width the modes that place points by bins are skipped, and
    // their share of the draw falls through to the last branch, the one with odd coordinates.
    const bool width_ok = std::isfinite(width) && width > 0;
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    px->assign(count, 0);
    py->assign(count, 0);
    // A few cluster centres, with a spread about max_t.
    const double spread = width_ok ? std::min(w.w, max_t * 2) : w.w;
    double cx = w.x0 + s.unit() * w.w, cy = w.y0 + s.unit() * w.h;
    for (std::size_t i = 0; i < count; ++i) {
        double x, y;
        const int mode = s.below(100);
        // Moves the centre and then goes on into the next branch, since a mode below 8 is below 40
        // too; the point is drawn around the new centre.
        if (mode < 8) {  // a new cluster centre
            cx = w.x0 + s.unit() * w.w;
            cy = w.y0 + s.unit() * w.h;
        }
        if (mode < 40) {
            // The offset is at most half the spread, that is max_t in each direction when the box
            // is wide enough, so pairs of one cluster fall on both sides of the reach.
            x = cx + (s.unit() - 0.5) * spread;
            y = cy + (s.unit() - 0.5) * spread;
        } else if (mode < 50) {  // anywhere in the box, or a little outside
            x = w.x0 + (s.unit() * 1.2 - 0.1) * w.w;
            y = w.y0 + (s.unit() * 1.2 - 0.1) * w.h;
        } else if (mode < 62 && !earlier->empty()) {  // coincident with an earlier point
            // When no point has been drawn yet this mode fails its test and goes to the
            // bin-distance branch (or to the last one, without a usable width). The point copied
            // may hold a NaN or an infinity, which is then repeated bit for bit.
            const auto& q =
                (*earlier)[static_cast<std::size_t>(s.below(static_cast<int>(earlier->size())))];
            x = q.first;
            y = q.second;
        } else if (mode < 84 && width_ok) {
            // k bin widths (and a few ulps) from an earlier point or from the
            // origin, along an axis or as 3, 4, 5.
            double bx = 0, by = 0;
            if (!earlier->empty() && s.chance(200)) {
                const auto& q = (*earlier)[static_cast<std::size_t>(
                    s.below(static_cast<int>(earlier->size())))];
                bx = q.first;
                by = q.second;
            }
            // Runs from 0 to 205 widths, so distances lie on both sides of max_t (100 widths) and
            // of twice max_t (200 widths), the bound that runs_in_children() uses. With max_t = 10
            // the width is 0.1, and a draw of 100 gives d = 10.
            double d = static_cast<double>(s.below(206)) * width;
            if (s.chance(160)) d = ulps_away(s, d);
            switch (s.below(5)) {
                case 0:
                    x = bx + d, y = by;
                    break;
                case 1:
                    x = bx - d, y = by;
                    break;
                case 2:
                    x = bx, y = by + d;
                    break;
                case 3:
                    x = bx, y = by - d;
                    break;
                default:
                    // Offsets of 3/5 and 4/5 of d give a distance of d again, up to rounding: d =
                    // 0.5 gives 0.3 and 0.4. Unlike the axis cases, both squares enter the sum, so
                    // its rounding is tried at a bin edge as well.
                    x = bx + 3 * (d / 5), y = by + 4 * (d / 5);
                    break;
            }
        } else if (mode < 92 && width_ok) {  // a lattice of bin widths
            // The lattice starts at the origin, not at the corner of the box, so points of both
            // patterns fall on the same lattice and many of their distances are whole bin widths.
            x = static_cast<double>(s.below(40)) * width;
            y = static_cast<double>(s.below(40)) * width;
        } else {
            x = w.x0 + s.unit() * w.w;
            y = w.y0 + s.unit() * w.h;
            // 0 changes x alone, 1 changes y alone and 2 changes both, so a point can have one
            // ordinary coordinate next to one that is not finite.
            const int which = s.below(3);
            if (which != 1) x = s.chance(200) ? special(s) : -x;
            if (which != 0) y = s.chance(200) ? special(s) : -y;
        }
        (*px)[i] = x;
        (*py)[i] = y;
        // Recorded whatever the mode, odd coordinates included, so later points of this pattern
        // and of the second one can coincide with it or be placed relative to it.
        earlier->push_back({x, y});
    }
}

// Intensity parameters: one value per point, or the four coefficients of the
// log-cubic model in y at the scale of the box.
std::vector<double> any_intensity(ByteSource& s, int parametric, int n, const World& w) {
    // Any nonzero value selects the model, so -1, 7 and INT_MIN get four coefficients just as 1
    // does.
    if (parametric != 0) {
        const double sc = w.h > 0 ? w.h : 1;
        // Dividing by powers of the box height keeps each term of the cubic near 1 over the box:
        // for a height of 500 the quadratic coefficient is at most about 4e-6, and 4e-6 * 500 *
        // 500 = 1. At the extreme scales the powers overflow or underflow, and the coefficients
        // become 0 or stop being finite; they are passed on like that.
        std::vector<double> b = {s.unit() * 2 - 1, (s.unit() - 0.5) * 2 / sc,
                                 (s.unit() - 0.5) * 2 / (sc * sc),
                                 (s.unit() - 0.5) * 2 / (sc * sc * sc)};
        for (double& v : b)
            if (s.chance(12)) v = special(s);
        return b;
    }
    std::vector<double> lambda(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (double& v : lambda) {
        const int roll = s.below(100);
        if (roll < 80) {
            v = s.unit() * 2 + 0.1;
        } else if (roll < 88) {
            // Equal intensities among the points.
            v = 1.0;
        } else if (roll < 91) {
            // A roll of 88 gives 0, and 89 or 90 give -0.5: an intensity that is divided by yields
            // an infinity or a negative term.
            v = roll == 88 ? 0.0 : -0.5;
        } else {
            v = special(s);
        }
    }
    return lambda;
}

int any_code(ByteSource& s) {
    // 2, 3 and 5 are listed twice to come up more often. Codes 2 and 5 are also the ones that
    // runs_in_children() can let run without forking, which makes their cases much cheaper.
    static const int codes[] = {0, 1, 2, 3, 4, 5, 2, 3, 5, -1, 1000, 6, INT_MIN, INT_MAX};
    return s.pick(codes);
}

double any_side(ByteSource& s, double typical) {
    if (s.chance(40)) {
        const double odd[] = {0.0, -typical, typical * 1e-3, 1e301, INFINITY};
        return s.chance(60) ? any_nan(s) : s.pick(odd);
    }
    // The unchanged side keeps the rectangle equal to the box the points were drawn for; the
    // scaled one leaves some points or shifts outside it.
    return s.chance(128) ? typical : typical * (0.5 + s.unit());
}

std::vector<double> any_values(ByteSource& s, std::size_t count, int special_per256) {
    std::vector<double> v(count);
    for (double& e : v) {
        if (s.chance(special_per256)) {
            e = s.chance(150) ? any_nan(s) : special(s);
        } else if (s.chance(12)) {
            e = 0.0;
        } else {
            e = s.unit() * 4 - 2;
        }
    }
    return v;
}

// A bandwidth of 0 to 150 bin widths (whole or not, a few ulps off), or an
// odd value.
double any_bandwidth(ByteSource& s, double max_t) {
    // The width takes over whatever is odd in max_t: if that is NaN, infinite or negative, so are
    // the bandwidths derived from it, apart from a span of 0 in some cases.
    const double width = max_t / 100;
    if (s.chance(36)) {
        const double odd[] = {0.0, -0.0, -width, INFINITY, -INFINITY, 1e300, 0x1p-1074};
        return s.chance(60) ? any_nan(s) : s.pick(odd);
    }
    // Whole widths put the end of the kernel's support on a bin edge, and the half or fraction
    // added below moves it between edges: max_t = 10 and a span of 37.5 give 3.75. Spans above 100
    // take max_t + bandwidth past 200 widths.
    double span = static_cast<double>(s.below(151));
    if (s.chance(100)) span += s.chance(128) ? 0.5 : s.unit();
    double bw = span * width;
    if (s.chance(80)) bw = ulps_away(s, bw);
    return bw;
}

// The covariance sums' distance: random, exactly a pair's distance (and a
// few ulps off), negative, or odd.
double any_reach(ByteSource& s, const Case& c, double typical) {
    const int roll = s.below(100);
    // The test of n comes first because the next branch indexes the points: with n = 0 or
    // negative, below() would return 0 and read from an empty vector.
    if (roll < 35 || c.n < 2) return s.unit() * typical;
    if (roll < 65) {
        // The two indices may be equal, which gives a reach of 0, or of NaN for a point that is
        // not finite.
        const int u = s.below(c.n), v = s.below(c.n);
        const std::size_t su = static_cast<std::size_t>(u), sv = static_cast<std::size_t>(v);
        const double dx = c.x[su] - c.x[sv], dy = c.y[su] - c.y[sv];
        // A reach equal to a distance that occurs shows any difference between the two paths in
        // whether a pair exactly at the limit counts.
        double r = std::sqrt(dx * dx + dy * dy);
        if (s.chance(150)) r = ulps_away(s, r);
        return s.chance(40) ? -r : r;
    }
    if (roll < 80) return -s.unit() * typical;
    if (roll < 88) return s.chance(128) ? 0.0 : -0.0;
    return special(s);
}

Tuning any_tuning(ByteSource& s) {
    // A knob that is not drawn below keeps the value Tuning starts with, so defaults and forced
    // values mix within one case. Small segments and budgets make the few points of a case cross
    // many block boundaries.
    Tuning t;
    static const int threads[] = {1, 2, 7};
    t.threads = s.pick(threads);
    t.vector = s.chance(160);
    if (s.chance(128)) {
        // Below 100 bins per centre the K sums are streamed; the budget also
        // bounds the terms of the cells that keep them.
        static const std::size_t budgets[] = {1, 2, 7, 50, 200, 1000, 5000, 30000};
        t.bin_sum_budget = s.pick(budgets);
    }
    if (s.chance(128)) {
        static const std::size_t candidates[] = {1, 2, 3, 10, 100, 2000};
        static const std::size_t chunks[] = {0, 1, 2, 5};
        t.pcf_candidates = s.pick(candidates);
        t.pcf_chunk = s.pick(chunks);
    }
    if (s.chance(128)) {
        static const std::size_t segments[] = {1, 2, 3, 5, 16};
        t.fold_segment = s.pick(segments);
    }
    if (s.chance(128)) {
        static const std::size_t segments[] = {1, 2, 3, 7, 64};
        t.stream_segment = s.pick(segments);
    }
    if (s.chance(128)) {
        // Streamed cells planned from a sample of the centres: estimates off
        // by more than their margin, cells computed again.
        static const std::size_t samples[] = {2, 3, 16};
        t.stream_sample = s.pick(samples);
    }
    return t;
}

// Converts only positive counts; a negative one cast to size_t directly would become an enormous
// length.
std::size_t count_of(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

}  // namespace

// The case depends on the bytes alone, in the order in which they are drawn. Adding, removing or
// reordering a draw changes what a stored input means from that place on.
Case generate_case(ByteSource& s) {
    Case c;
    // Relies on the values of Entry running from 0 to kEntries - 1 without gaps.
    c.entry = static_cast<Entry>(s.below(kEntries));
    const bool cross = c.entry == Entry::KtransCross || c.entry == Entry::PcfCross;
    c.correctype = any_code(s);
    const World w = pick_world(s);
    c.max_t = any_max_t(s, w);
    c.n = any_count(s, c.entry == Entry::CovarianceSums ? 80 : 40);
    // One list serves both patterns, which is how points of the second come to coincide with
    // points of the first or lie at bin edges from them.
    std::vector<std::pair<double, double>> earlier;
    fill_pattern(s, w, c.max_t, c.n, &c.x, &c.y, &earlier);
    if (cross) {
        c.nj = any_count(s, 40);
        fill_pattern(s, w, c.max_t, c.nj, &c.xj, &c.yj, &earlier);
        // Now and then one pattern twice: every point meets its twin.
        if (s.chance(20)) c.nj = c.n, c.xj = c.x, c.yj = c.y;
    }
    c.side_ew = any_side(s, w.ew);
    c.side_ns = any_side(s, w.ns);
    static const int parametrics[] = {0, 0, 0, 1, -1, 7, INT_MIN};
    c.parametric = s.pick(parametrics);
    c.tuning = any_tuning(s);

    switch (c.entry) {
        case Entry::Ktrans:
        case Entry::KtransCross:
        case Entry::Derivative: {
            c.par = any_intensity(s, c.parametric, c.n, w);
            if (cross) c.parj = any_intensity(s, c.parametric, c.nj, w);
            std::size_t rows = 1;
            if (c.entry == Entry::Derivative) {
                static const int ps[] = {1, 1, 2, 3, 5, 0, -1};
                c.p = s.pick(ps);
                c.z = any_values(s, count_of(c.n) * count_of(c.p), 24);
                // A p of 0 or below still gets room for one row, so the output has the same length
                // as for p = 1.
                rows = c.p > 0 ? count_of(c.p) : 1;
            }
            // 101 values per row and two sentinels: p = 3 gives 3 * 101 + 2 = 305. The slots start
            // with arbitrary values, so one that a path leaves alone, or writes when the other
            // does not, shows up in the comparison.
            c.out = any_values(s, 101 * rows + 2, 10);
            break;
        }
        case Entry::Pcf:
        case Entry::PcfCross: {
            c.par = any_intensity(s, c.parametric, c.n, w);
            if (cross) c.parj = any_intensity(s, c.parametric, c.nj, w);
            c.bandwidth = any_bandwidth(s, c.max_t);
            static const int adaptives[] = {0, 1, -3};
            static const int kernels[] = {1, 2, 0, 3, -1, 2};
            c.adaptive = s.pick(adaptives);
            c.kerneltype = s.pick(kernels);
            c.out = any_values(s, 100 + 2, 10);
            break;
        }
        case Entry::CovarianceSums: {
            static const int ps[] = {1, 2, 2, 3, 4, 0, -1};
            c.p = s.pick(ps);
            c.z = any_values(s, count_of(c.n) * count_of(c.p), 40);
            // For this entry the field holds the distance. It must be drawn after the points,
            // since any_reach() may take it from a pair of them. The magnitude of max_t sets the
            // scale, or the box width where max_t is not finite.
            c.bandwidth = any_reach(s, c, std::isfinite(c.max_t) ? std::fabs(c.max_t) : w.w);
            // The accumulator: zeros, or values the pair sums add to.
            const std::size_t cells = count_of(c.p) * count_of(c.p) + 2;
            c.out = s.chance(128) ? std::vector<double>(cells, 0.0) : any_values(s, cells, 20);
            break;
        }
    }
    return c;
}

// ---- describing a case ------------------------------------------------------

namespace {

void put_double(std::string* s, double v) {
    char buf[64];
    // The plain conversion would lose the payload of a NaN, which may be the only thing in which
    // two results differ.
    if (std::isnan(v)) {
        std::snprintf(buf, sizeof buf, "nan(0x%016llx)",
                      static_cast<unsigned long long>(bits_of(v)));
    } else {
        // Hexadecimal floating point is exact, so a printed case can be typed back to the same
        // bits: 0.1 prints as 0x1.999999999999ap-4, and -0.0 keeps its sign.
        std::snprintf(buf, sizeof buf, "%a", v);
    }
    *s += buf;
}

void put_scalar(std::string* s, const char* name, double v) {
    *s += "  ";
    *s += name;
    *s += " = ";
    put_double(s, v);
    *s += "\n";
}

void put_int(std::string* s, const char* name, int v) {
    *s += "  ";
    *s += name;
    *s += " = " + std::to_string(v) + "\n";
}

void put_vector(std::string* s, const char* name, const std::vector<double>& v) {
    *s += "  ";
    *s += name;
    *s += "[" + std::to_string(v.size()) + "] = {";
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (k > 0) *s += ", ";
        put_double(s, v[k]);
    }
    *s += "}\n";
}

}  // namespace

// Describes the inputs, not the results: call() works on copies, so the vectors here are still
// those generated, even after both paths have run.
std::string describe(const Case& c) {
    std::string s = entry_name(c.entry);
    s += "(\n";
    switch (c.entry) {
        case Entry::Ktrans:
        case Entry::Derivative:
        case Entry::Pcf:
            put_int(&s, "ant_pkt_dat", c.n);
            put_vector(&s, "pointsx", c.x);
            put_vector(&s, "pointsy", c.y);
            put_vector(&s, "par", c.par);
            break;
        case Entry::KtransCross:
        case Entry::PcfCross:
            put_int(&s, "ant_pkt_dati", c.n);
            put_vector(&s, "pointsxi", c.x);
            put_vector(&s, "pointsyi", c.y);
            put_int(&s, "ant_pkt_datj", c.nj);
            put_vector(&s, "pointsxj", c.xj);
            put_vector(&s, "pointsyj", c.yj);
            put_vector(&s, "pari", c.par);
            put_vector(&s, "parj", c.parj);
            break;
        case Entry::CovarianceSums:
            put_int(&s, "nopoints", c.n);
            put_vector(&s, "z", c.z);
            put_int(&s, "p", c.p);
            put_vector(&s, "pointsx", c.x);
            put_vector(&s, "pointsy", c.y);
            put_scalar(&s, "bw", c.bandwidth);
            put_vector(&s, "asympcov (as passed; 2 sentinels beyond p * p)", c.out);
            break;
    }
    if (c.entry != Entry::CovarianceSums) {
        put_scalar(&s, "max_t", c.max_t);
        const bool pcf = c.entry == Entry::Pcf || c.entry == Entry::PcfCross;
        put_vector(&s,
                   pcf ? "g_estimatedat (as passed; 2 sentinels beyond 100)"
                       : "K_estimatedat (as passed; 2 sentinels beyond its length)",
                   c.out);
        if (pcf) put_scalar(&s, "bandwidth", c.bandwidth);
        put_int(&s, "correctype", c.correctype);
        put_scalar(&s, "sideEW", c.side_ew);
        put_scalar(&s, "sideNS", c.side_ns);
        put_int(&s, "parametric", c.parametric);
        if (c.entry == Entry::Derivative) {
            put_vector(&s, "z", c.z);
            put_int(&s, "p", c.p);
        }
        if (pcf) {
            put_int(&s, "adaptive", c.adaptive);
            put_int(&s, "kerneltype", c.kerneltype);
        }
    }
    const Tuning& t = c.tuning;
    s += ")\nfast path: " + std::to_string(t.threads) + " threads, vector loops " +
         (t.vector ? "on" : "off") + ", bin-sum budget " + std::to_string(t.bin_sum_budget) +
         ", pcf blocks of " + std::to_string(t.pcf_candidates) + " candidates and chunks of " +
         std::to_string(t.pcf_chunk) + ", fold segment " + std::to_string(t.fold_segment) +
         ", stream segment " + std::to_string(t.stream_segment) + ", stream sample " +
         std::to_string(t.stream_sample) + " (0: default)\n";
    return s;
}

// ---- running a case -----------------------------------------------------------

namespace {

// A copy of an input or output vector with exactly its length, so that the
// sanitizer build sees any access beyond it.
class Exact {
public:
    // An empty vector gets an allocation of length 0, whose pointer is not null but may not be
    // read, so calls with no points are checked for stray accesses too.
    explicit Exact(const std::vector<double>& v) : data_(new double[v.size()]), size_(v.size()) {
        std::copy(v.begin(), v.end(), data_.get());
    }
    double* get() { return data_.get(); }
    void append_to(std::vector<double>* out) const {
        out->insert(out->end(), data_.get(), data_.get() + size_);
    }

private:
    std::unique_ptr<double[]> data_;
    std::size_t size_;
};

// Calls the entry point (fast) or the literal pipeline on a copy of the
// case's vectors; returns everything the call could have written: the
// output, then every input vector and scalar.
std::vector<double> call(const Case& c, bool fast) {
    // Both paths start from fresh copies, and the case itself stays unchanged for the second run
    // and for describe().
    Exact x(c.x), y(c.y), xj(c.xj), yj(c.yj), par(c.par), parj(c.parj), out(c.out), z(c.z);
    int n = c.n, nj = c.nj, code = c.correctype, parametric = c.parametric, p = c.p;
    int adaptive = c.adaptive, kerneltype = c.kerneltype;
    double max_t = c.max_t, ew = c.side_ew, ns = c.side_ns, bw = c.bandwidth;
    switch (c.entry) {
        case Entry::Ktrans: {
            // The type comes from the entry point, so a reference function with a different
            // signature does not compile.
            decltype(&::Ktrans) f = fast ? &::Ktrans : &inhompp::reference::Ktrans;
            f(&n, x.get(), y.get(), par.get(), &max_t, out.get(), &code, &ew, &ns, &parametric);
            break;
        }
        case Entry::KtransCross: {
            decltype(&::Ktrans_cross) f =
                fast ? &::Ktrans_cross : &inhompp::reference::Ktrans_cross;
            f(&n, x.get(), y.get(), &nj, xj.get(), yj.get(), par.get(), parj.get(), &max_t,
              out.get(), &code, &ew, &ns, &parametric);
            break;
        }
        case Entry::Derivative: {
            decltype(&::dKtrans_dbeta) f =
                fast ? &::dKtrans_dbeta : &inhompp::reference::dKtrans_dbeta;
            f(&n, x.get(), y.get(), par.get(), &max_t, out.get(), &code, &ew, &ns, &parametric,
              z.get(), &p);
            break;
        }
        case Entry::Pcf: {
            decltype(&::gtrans) f = fast ? &::gtrans : &inhompp::reference::gtrans;
            f(&n, x.get(), y.get(), par.get(), &max_t, out.get(), &bw, &code, &ew, &ns, &parametric,
              &adaptive, &kerneltype);
            break;
        }
        case Entry::PcfCross: {
            decltype(&::gtrans_cross) f =
                fast ? &::gtrans_cross : &inhompp::reference::gtrans_cross;
            f(&n, x.get(), y.get(), &nj, xj.get(), yj.get(), par.get(), parj.get(), &max_t,
              out.get(), &bw, &code, &ew, &ns, &parametric, &adaptive, &kerneltype);
            break;
        }
        case Entry::CovarianceSums: {
            decltype(&::kernelestimate) f =
                fast ? &::kernelestimate : &inhompp::reference::kernelestimate;
            f(&n, z.get(), &p, x.get(), y.get(), &bw, out.get());
            break;
        }
    }
    std::vector<double> left;
    out.append_to(&left);
    // The order here and in the list of scalars must match name_of_value(), or a mismatch is
    // reported under the wrong name. Inputs are returned as well, so a call that changes an
    // argument is caught.
    for (const Exact* v : {&x, &y, &xj, &yj, &par, &parj, &z}) v->append_to(&left);
    for (const double v :
         {static_cast<double>(n), static_cast<double>(nj), max_t, static_cast<double>(code), ew, ns,
          static_cast<double>(parametric), static_cast<double>(p), bw,
          static_cast<double>(adaptive), static_cast<double>(kerneltype)}) {
        left.push_back(v);
    }
    return left;
}

// Names of the values that call() returns, in its order.
std::string name_of_value(const Case& c, std::size_t k) {
    // Walks through the parts and takes each length off k: with 103 outputs and 5 points, k = 105
    // leaves 2 after the output and is named x[2].
    const std::pair<const char*, std::size_t> parts[] = {
        {"output", c.out.size()}, {"x", c.x.size()},   {"y", c.y.size()},
        {"xj", c.xj.size()},      {"yj", c.yj.size()}, {"par", c.par.size()},
        {"parj", c.parj.size()},  {"z", c.z.size()},
    };
    for (const auto& [name, size] : parts) {
        if (k < size) return std::string(name) + "[" + std::to_string(k) + "]";
        k -= size;
    }
    static const char* scalars[] = {"n",         "nj",       "max_t",      "correctype",
                                    "sideEW",    "sideNS",   "parametric", "p",
                                    "bandwidth", "adaptive", "kerneltype"};
    // 11 is the number of scalars that call() appends, and has to change along with that list.
    return k < 11 ? scalars[k] : "?";
}

struct Outcome {
    int status = 0;            // 0: the call returned; else the exit status, or 128 + signal
    std::string printed;       // standard output (of a forked run)
    std::vector<double> left;  // what a returned call left (call())
};

// Set only while a call runs in this process, which is how report_stop_here() tells a stop inside
// a call from the ordinary end of the program.
const Case* running_here = nullptr;

// A call run in this process ended the process: report the case.
void report_stop_here() {
    if (running_here == nullptr) return;
    // Brings out what the library printed before it stopped, so that it appears ahead of the
    // report.
    std::fflush(stdout);
    const std::string s =
        "\nA call that cannot stop ended the process:\n" + describe(*running_here);
    if (write(2, s.data(), s.size()) < 0) return;
}

// In a forked child, exit() (the library's stop) ends it at once with status
// 1, the status of every stop: registered last, this runs before any handler
// that the parent registered (the fuzzer's, the leak checker's).
void end_child() {
    // _exit() does not flush, so without this the message printed before the stop would be lost
    // and could not be compared.
    std::fflush(stdout);
    _exit(1);
}

Outcome run_here(const Case& c, bool fast) {
    // A static initialiser runs once, so the handler is registered on the first call only, however
    // many cases follow.
    static const bool registered = std::atexit(report_stop_here) == 0;
    (void)registered;
    apply_tuning(c.tuning);
    running_here = &c;
    Outcome o;
    o.left = call(c, fast);
    running_here = nullptr;
    return o;
}

// Separates the text printed by the call from the raw bytes of its results in the one pipe. The r
// ends the escape before it; a word starting with a digit or with a to f would be read as part of
// the escape. The terminating zero is left out wherever the length is taken, hence sizeof - 1.
const char kReturned[] = "\n\x01returned\x01";

Outcome run_forked(const Case& c, bool fast) {
    Outcome o;
    // Text still buffered at the fork would be copied into the child and written a second time,
    // there into the pipe, where it would count as printed by the call.
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(3);
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(3);
    }
    if (pid == 0) {
        close(fds[0]);
        // Standard output becomes the pipe, so the messages of the call and the results written
        // after them arrive in order through one channel.
        if (dup2(fds[1], 1) < 0) _exit(3);
        close(fds[1]);
        running_here = nullptr;
        std::atexit(end_child);
        // A handler installed by the parent is inherited across fork(). With the default action
        // restored, a call that hangs is ended by the alarm after 120 seconds and reported as 128
        // plus the signal number.
        signal(SIGALRM, SIG_DFL);
        alarm(120);
        apply_tuning(c.tuning);
        const std::vector<double> left = call(c, fast);
        // Printed text has to be in the pipe before the marker, since write() below bypasses the
        // buffer of stdout.
        std::fflush(stdout);
        std::string tail(kReturned, sizeof kReturned - 1);
        tail.append(reinterpret_cast<const char*>(left.data()), left.size() * sizeof(double));
        // write() may accept only part of the data when the pipe is nearly full, so it is repeated
        // from where it stopped.
        for (std::size_t at = 0; at < tail.size();) {
            const ssize_t wrote = write(1, tail.data() + at, tail.size() - at);
            if (wrote <= 0) _exit(3);
            at += static_cast<std::size_t>(wrote);
        }
        // Not exit(), which would run end_child() and turn a successful call into status 1.
        _exit(0);
    }
    // The parent must give up its own writing end, or read() would never report the end of the
    // data after the child is gone.
    close(fds[1]);
    std::string all;
    char buf[65536];
    // The pipe is emptied before waiting for the child: with more output than the pipe holds, the
    // child would block in write() while the parent blocked in waitpid(). A read interrupted by a
    // signal is repeated.
    for (;;) {
        const ssize_t got = read(fds[0], buf, sizeof buf);
        if (got > 0) {
            all.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The first marker is the right one: the result bytes, which could hold any pattern, come
    // after it.
    const std::size_t mark = all.find(kReturned, 0, sizeof kReturned - 1);
    if (o.status == 0 && mark != std::string::npos) {
        o.printed = all.substr(0, mark);
        const std::size_t from = mark + sizeof kReturned - 1;
        o.left.resize((all.size() - from) / sizeof(double));
        if (!o.left.empty()) {
            std::memcpy(o.left.data(), all.data() + from, o.left.size() * sizeof(double));
        }
    } else {
        // Keeps status 0 for calls that delivered their results; an exit with 0 but no marker must
        // not pass for a return.
        if (o.status == 0) o.status = 255;  // ended without its results
        o.printed = all;
    }
    return o;
}

std::string outcome_text(const Outcome& o) {
    if (o.status == 0) return "returned";
    std::string s = "ended with status " + std::to_string(o.status) + ", printing \"";
    for (const char ch : o.printed) {
        // Keeps the printed text on one line of the report.
        if (ch == '\n') {
            s += "\\n";
        } else {
            s += ch;
        }
    }
    return s + "\"";
}

}  // namespace

std::uint64_t stopping_cases = 0;

// Calls that may stop: a translation correction stops on a filed pair
// without overlap, gtrans on its range check.
bool runs_in_children(const Case& c) {
    if (c.entry == Entry::CovarianceSums) return false;
    // Errs towards forking: codes with no translation correction, such as 0 or 1000, go to a child
    // as well, and only 2 and 5 can stay here.
    if (c.correctype != 2 && c.correctype != 5) return true;
    // With max_t = 10 the bound is 20: a bandwidth of 12 gives 22 and a child, one of 8 gives 18
    // and runs here. A NaN on either side makes the comparison false, so that case runs here too.
    return c.entry == Entry::Pcf && c.max_t + c.bandwidth > (c.max_t / 100) * 200;
}

// Returns an empty string when both paths agree, else the report. Both runs use the same mode,
// chosen from the case alone, so their statuses and printed text can be compared directly.
std::string check_case(const Case& c) {
    const bool forked = runs_in_children(c);
    const Outcome want = forked ? run_forked(c, false) : run_here(c, false);
    const Outcome got = forked ? run_forked(c, true) : run_here(c, true);
    // Bits are compared instead of values, because == would call equal NaNs different and 0.0 and
    // -0.0 the same. The size is checked before memcmp(), which must not be given the null
    // pointers that empty vectors may hold.
    const bool same = want.status == got.status && want.printed == got.printed &&
                      want.left.size() == got.left.size() &&
                      (want.left.empty() || std::memcmp(want.left.data(), got.left.data(),
                                                        want.left.size() * sizeof(double)) == 0);
    // Counts by the literal pipeline's outcome, whether or not the entry point agrees.
    if (want.status != 0) ++stopping_cases;
    if (same) return "";
    std::string r = std::string("MISMATCH in ") + entry_name(c.entry) +
                    (forked ? " (each path in a child process)" : "") + "\n";
    r += "  literal pipeline: " + outcome_text(want) + "\n";
    r += "  entry point:      " + outcome_text(got) + "\n";
    // Single values can be set side by side only if both calls returned. At most eight differences
    // are listed, and the full case follows in any event.
    if (want.status == 0 && got.status == 0 && want.left.size() == got.left.size()) {
        int shown = 0;
        for (std::size_t k = 0; k < want.left.size() && shown < 8; ++k) {
            if (bits_of(want.left[k]) == bits_of(got.left[k])) continue;
            r += "  " + name_of_value(c, k) + ": literal ";
            put_double(&r, want.left[k]);
            r += ", entry point ";
            put_double(&r, got.left[k]);
            r += "\n";
            ++shown;
        }
    }
    return r + describe(c);
}

}  // namespace inhompp_fuzz
