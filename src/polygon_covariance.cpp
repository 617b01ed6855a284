/*
 * Overlap areas of a polygon for batches of shifts (polygon_covariance.h).
 *
 * Edges are taken as WindowGeometry::overlap takes them: the non-vertical
 * ones, left end first, coordinates from the window's (xmin, ymin), sign
 * +1 for an edge that runs leftwards.  For a pair (e, f) and a shift with
 * hx between P's x-ends xa = xl_e - xr_f and xd = xr_e - xl_f, the common
 * x-range I starts at e's left end while hx < p = xl_e - xl_f (else at
 * f + h's) and ends at f + h's right end while hx < q = xr_e - xr_f (else
 * at e's).  Every quantity below is written in differences from these
 * constants, so that a term near a slab boundary is not the difference of
 * two large coordinates.
 */
#include "polygon_covariance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "call_memory.h"
#include "polygon_pair_terms.h"
#include "threads.h"

namespace inhompp {

namespace {

// The edge pairs' constants, slab polynomials and exact terms.
using namespace polygon_terms;

/* A returned area is at least this many times its rounding bound. */
constexpr double kTrust = 1e7;
/* A pair's polynomial may carry at most this many times the magnitude of
 * its exact terms; beyond, the pair is evaluated exactly instead (steep
 * edges, whose slab polynomials extend far beyond the slab). */
constexpr double kLossLimit = 1e4;

struct Edge {
    double xl, xr, yl, yr, slope, sign;
};

/* floor(v) as an int within [lo, hi], range-checked as a double. */
int clamped_floor(double v, int lo, int hi) {
    if (!(v >= lo)) return lo;
    if (!(v < hi)) return hi;
    return static_cast<int>(std::floor(v));
}
int clamped_ceil(double v, int lo, int hi) {
    if (!(v > lo)) return lo;
    if (!(v <= hi)) return hi;
    return static_cast<int>(std::ceil(v));
}

struct RawStep {
    double x;
    int row;
    Coef coef;
};

/* The order of the n keys key(k) ascending, ties by k, into `order`: keys
 * filed in k order into n buckets by a non-decreasing function of the key
 * over [lo, hi] (clamped outside), each bucket then sorted by insertion
 * (a long one by stable_sort).  Steps' x are spread over their column, so
 * the buckets hold about one key each. */
template <typename Key>
void order_by_key(std::size_t n, Key key, double lo, double hi, std::vector<std::uint32_t>* order,
                  std::vector<std::uint32_t>* bucket_start, double* bucket_scale) {
    order->resize(n);
    bucket_start->assign(n + 1, 0);
    *bucket_scale = 0;
    if (n == 0) return;
    const double scale = hi > lo ? static_cast<double>(n) / (hi - lo) : 0;
    *bucket_scale = scale;
    const int last = static_cast<int>(n - 1);
    auto bucket = [&](double x) {
        return static_cast<std::size_t>(clamped_floor((x - lo) * scale, 0, last));
    };
    std::vector<std::uint32_t>& start = *bucket_start;
    for (std::size_t k = 0; k < n; ++k) ++start[bucket(key(k)) + 1];
    for (std::size_t b = 0; b < n; ++b) start[b + 1] += start[b];
    {
        std::vector<std::uint32_t> at(start.begin(), start.end() - 1);
        for (std::size_t k = 0; k < n; ++k) {
            (*order)[at[bucket(key(k))]++] = static_cast<std::uint32_t>(k);
        }
    }
    std::uint32_t* o = order->data();
    for (std::size_t b = 0; b < n; ++b) {
        std::uint32_t *first = o + start[b], *end = o + start[b + 1];
        if (end - first < 2) continue;
        if (end - first > 32) {
            std::stable_sort(first, end,
                             [&](std::uint32_t a, std::uint32_t c) { return key(a) < key(c); });
            continue;
        }
        for (std::uint32_t* i = first + 1; i < end; ++i) {
            const std::uint32_t v = *i;
            const double kv = key(v);
            std::uint32_t* j = i;
            for (; j > first && kv < key(*(j - 1)); --j) *j = *(j - 1);
            *j = v;
        }
    }
}

}  // namespace

PolygonCovariance::PolygonCovariance(const WindowGeometry& window, double reach, double cell,
                                     bool avx, double expected_shifts, int threads, bool avx512)
    : window_(window),
      reach_(reach),
      cell_(cell),
      avx_(avx),
      avx512_(avx && avx512 && has_avx512()),
      expected_shifts_(expected_shifts) {
    build(threads);
}

void PolygonCovariance::build(int threads) {
    nc_ = ny_ = 0;
    if (!window_.problem().empty() || !(reach_ > 0) || !std::isfinite(reach_)) return;
    const double x0 = window_.xmin(), y0 = window_.ymin();
    std::vector<Edge> edges;
    double length = 0, xlen_max = 0;
    for (const BoundaryEdge& e : window_.edges()) {
        if (e.x0 == e.x1) continue;
        const bool leftward = e.x1 < e.x0;
        Edge s;
        s.xl = (leftward ? e.x1 : e.x0) - x0;
        s.xr = (leftward ? e.x0 : e.x1) - x0;
        s.yl = (leftward ? e.y1 : e.y0) - y0;
        s.yr = (leftward ? e.y0 : e.y1) - y0;
        s.slope = (s.yr - s.yl) / (s.xr - s.xl);
        s.sign = leftward ? 1.0 : -1.0;
        edges.push_back(s);
        length += std::hypot(e.x1 - e.x0, e.y1 - e.y0);
        xlen_max = std::max(xlen_max, s.xr - s.xl);
    }
    if (edges.empty()) return;
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge& a, const Edge& b) { return a.xl < b.xl; });

    const double R = reach_;
    // The build costs about 170 ns per pair and column, a shift about 1 ns
    // per explicit pair, of which a cell holds about 1.1 X c / R^2 per shift
    // (X the pairs' summed extent along hx); the sum of the two is least at
    // c = R sqrt(170 / (1.1 S)), some 12 R / sqrt(S) for S shifts (measured
    // on clmfires' and chorley's windows, 3.6e4 to 7e5 shifts).  The
    // expected count takes the points as uniform over their box, which is
    // low for clustered patterns (by 2 to 3 on those two): 8 R / sqrt(S).
    double c = length / static_cast<double>(edges.size()) / 3;
    if (cell_ > 0) {
        c = cell_;
    } else if (expected_shifts_ >= 1 && std::isfinite(expected_shifts_)) {
        c = 8 * R / std::sqrt(expected_shifts_);
    }
    // At most 2^18 cells (some 15 MB of coefficients), never more than
    // 2^12 columns or 2^13 rows.
    c = std::max({c, R / 4096.0, std::sqrt(2 * R * R / static_cast<double>(1 << 18))});
    nc_ = clamped_ceil(R / c, 1, 4096);
    ny_ = clamped_ceil(2 * R / c, 1, 8192);
    cx_ = R / nc_;
    cy_ = 2 * R / ny_;
    height_ = window_.ymax() - window_.ymin();
    const double margin = 1e-9 * (height_ + (window_.xmax() - window_.xmin()) + R);

    const std::size_t cells = static_cast<std::size_t>(nc_) * static_cast<std::size_t>(ny_);
    std::vector<Coef> added(cells);
    std::vector<std::vector<RawStep>> raw(static_cast<std::size_t>(nc_));

    struct Break {
        double x;
        int before, after;
    };
    // The edge pairs, by ranges of edges e on the workers: those wholly
    // over the rows with a sound polynomial leave steps for one list; the
    // others are kept, in the order of the pairs, for the columns.
    struct Candidate {
        Pair P;
        double vmin;
        bool over;
    };
    struct Found {
        std::vector<Candidate> kept;
        std::vector<RawStep> over_raw;
        std::size_t count = 0;
    };
    auto breaks_of = [](const Pair& P, Break* br) {
        // The polynomial's forms change at P's vertices, in order.
        br[0] = Break{P.xa, kNone, kLeftE | kRightF};
        if (P.p <= P.q) {
            br[1] = Break{P.p, kLeftE | kRightF, kRightF};
            br[2] = Break{P.q, kRightF, 0};
        } else {
            br[1] = Break{P.q, kLeftE | kRightF, kLeftE};
            br[2] = Break{P.p, kLeftE, 0};
        }
        br[3] = Break{P.xd, 0, kNone};
    };
    auto natural_of = [&](const Pair& P) { return std::max(P.len_e, P.len_f) * (2 * height_ + R); };
    const std::size_t n = edges.size();
    const std::size_t espan =
        std::max<std::size_t>(64, n / (8 * static_cast<std::size_t>(std::max(1, threads))) + 1);
    std::vector<Found> found((n + espan - 1) / espan);
    parallel_chunks(n, espan, threads, [&](int, std::size_t e_first, std::size_t e_last) {
        Found& out = found[e_first / espan];
        // f + h can meet e for some hx in [0, R] only when xl_f < xr_e and
        // xr_f > xl_e - R, so xl_f > xl_e - R - (the longest x-length).
        const double lowest = edges[e_first].xl - R - xlen_max;
        std::size_t first_f = static_cast<std::size_t>(
            std::partition_point(edges.begin(), edges.end(),
                                 [&](const Edge& f) { return !(f.xl > lowest); }) -
            edges.begin());
        for (std::size_t ie = e_first; ie < e_last; ++ie) {
            const Edge& e = edges[ie];
            while (first_f < n && !(edges[first_f].xl > e.xl - R - xlen_max)) ++first_f;
            for (std::size_t jf = first_f; jf < n && edges[jf].xl < e.xr; ++jf) {
                const Edge& f = edges[jf];
                Pair P;
                P.xa = e.xl - f.xr;
                P.xd = e.xr - f.xl;
                if (!(P.xa < R && P.xd > 0)) continue;
                P.p = e.xl - f.xl;
                P.q = e.xr - f.xr;
                P.len_e = e.xr - e.xl;
                P.len_f = f.xr - f.xl;
                P.yl_e = e.yl;
                P.yr_e = e.yr;
                P.s_e = e.slope;
                P.yl_f = f.yl;
                P.yr_f = f.yr;
                P.s_f = f.slope;
                P.sign = -(e.sign * f.sign);
                // P's heights at its vertices: a P wholly under the rows adds
                // nothing, one wholly over them is below every cell.
                const double vmin = std::min({e.yl - f.yr, e.yr - f.yl, e.yl - f.yl, e.yr - f.yr});
                const double vmax = std::max({e.yl - f.yr, e.yr - f.yl, e.yl - f.yl, e.yr - f.yr});
                if (vmax + margin <= -R) continue;
                ++out.count;
                const bool over = vmin - margin >= R;
                if (over) {
                    // Below every cell: the pair's polynomial does not depend
                    // on the row, so its steps join one list for all columns,
                    // in hx itself (|hx| <= R bounds the magnitudes).
                    Break br[4];
                    breaks_of(P, br);
                    const double natural = natural_of(P);
                    RawStep steps[4];
                    int nsteps = 0;
                    bool sound = true;
                    for (const Break& b : br) {
                        if (!(b.x <= R)) continue;
                        const Coef d = difference(fit(P, b.after, 0, R, height_),
                                                  fit(P, b.before, 0, R, height_), R, R);
                        sound = sound &&
                                value_size(d, R) + R * slope_size(d, R, R) <= kLossLimit * natural;
                        steps[nsteps++] = RawStep{b.x, 0, d};
                    }
                    if (sound) {
                        out.over_raw.insert(out.over_raw.end(), steps, steps + nsteps);
                        continue;
                    }
                }
                out.kept.push_back(Candidate{P, vmin, over});
            }
        }
    });
    // The kept pairs numbered in the order of the pairs: a range's first
    // number.
    std::vector<std::size_t> kept_first(found.size() + 1, 0);
    for (std::size_t k = 0; k < found.size(); ++k) {
        pair_count_ += found[k].count;
        kept_first[k + 1] = kept_first[k] + found[k].kept.size();
    }
    const std::size_t kept_count = kept_first[found.size()];

    // The kept pairs in each range of columns, on the workers: the explicit
    // entries (cell << 32 | the pair's number among the kept).  A range's
    // cells, steps and sums are written by its worker alone, in the order of
    // the pairs, so every thread count builds the same structure.
    struct Part {
        std::vector<std::uint64_t> entries;
        std::size_t inside = 0;
    };
    auto fill = [&](int jb, int je, Part* out) {
        for (std::size_t key = 0, fk = 0; key < kept_count; ++key) {
            while (key >= kept_first[fk + 1]) ++fk;
            const Candidate& cand = found[fk].kept[key - kept_first[fk]];
            const Pair& P = cand.P;
            const double vmin = cand.vmin;
            const bool over = cand.over;
            if (!(P.xd > jb * cx_) || !(P.xa < (je == nc_ ? R : je * cx_))) continue;
            const double natural = natural_of(P);
            Break br[4];
            breaks_of(P, br);
            const int j0 = std::max(jb, clamped_floor(std::max(P.xa, 0.0) / cx_, 0, nc_ - 1));
            const int j1 = std::min(je - 1, clamped_floor(std::min(P.xd, R) / cx_, 0, nc_ - 1));
            // One of the pair's polynomials over the column [X0, X1], in
            // u = hx - (its centre): `form(forms, centre, h, &ok)` gives it
            // for fixed forms.  *start gets it at X0's forms, `steps` the
            // changes at the breaks inside the column, filed at `row`;
            // false when a form fails or loses too much to cancellation.
            auto column_forms = [&](auto form, double X0, double X1, int row, Coef* start,
                                    RawStep* steps, int* nsteps, int* left) {
                const double centre = (X0 + X1) / 2, h = (X1 - X0) / 2;
                *left = kNone;
                for (const Break& b : br) {
                    if (b.x <= X0) *left = b.after;
                }
                bool sound = true;
                *start = form(*left, centre, h, &sound);
                sound = sound && value_size(*start, h) + R * slope_size(*start, h, R) <=
                                     kLossLimit * natural;
                *nsteps = 0;
                for (const Break& b : br) {
                    if (!(b.x > X0 && b.x < X1)) continue;
                    bool sa = true, sb = true;
                    const Coef d = difference(form(b.after, centre, h, &sa),
                                              form(b.before, centre, h, &sb), h, R);
                    sound = sound && sa && sb &&
                            value_size(d, h) + R * slope_size(d, h, R) <= kLossLimit * natural;
                    steps[(*nsteps)++] = RawStep{b.x, row, d};
                }
                return sound;
            };
            auto below_form = [&](int forms, double centre, double h, bool*) {
                return fit(P, forms, centre, h, height_);
            };
            auto inside_form = [&](int forms, double centre, double h, bool* ok) {
                return fit_inside(P, forms, centre, h, R, height_, ok);
            };
            for (int j = j0; j <= j1; ++j) {
                const double X0 = j * cx_, X1 = j + 1 == nc_ ? R : (j + 1) * cx_;
                const double lo = std::max(X0, P.xa), hi = std::min(X1, P.xd);
                if (!(hi > lo)) continue;
                // P's lower boundary is convex and its upper concave in hx:
                // their extremes over [lo, hi] lie at its ends or vertices.
                double low = std::numeric_limits<double>::infinity(), up = -low;
                auto at = [&](double x) {
                    const int forms = forms_at(P, x);
                    const double ga = gap_left(P, x, forms), gb = gap_right(P, x, forms);
                    low = std::min({low, ga, gb});
                    up = std::max({up, ga, gb});
                };
                if (over) {
                    low = up = vmin;
                } else {
                    at(lo);
                    at(hi);
                    if (P.p > lo && P.p < hi) at(P.p);
                    if (P.q > lo && P.q < hi) at(P.q);
                }
                // Rows wholly below P: tops at most low; rows wholly above.
                int below = clamped_floor((low - margin + R) / cy_, 0, ny_ + 1) - 1;
                below = std::min(below, ny_ - 1);
                const int above = clamped_ceil((up + margin + R) / cy_, 0, ny_);
                if (above <= 0) continue;  // P lies under every cell of the column
                if (below >= 0) {
                    Coef lc;
                    RawStep steps[4];
                    int nsteps = 0, left = kNone;
                    if (column_forms(below_form, X0, X1, below, &lc, steps, &nsteps, &left)) {
                        const std::size_t jj = static_cast<std::size_t>(j);
                        if (left != kNone) {
                            // Row by row: the pairs over every row fill
                            // one contiguous row.
                            add_to(&added[static_cast<std::size_t>(below) *
                                              static_cast<std::size_t>(nc_) +
                                          jj],
                                   lc, cx_ / 2, R);
                        }
                        for (int k = 0; k < nsteps; ++k) {
                            raw[jj].push_back(steps[k]);
                        }
                    } else {
                        below = -1;  // exact in every row below P too
                    }
                }
                const int top = std::min(above, ny_) - 1;
                if (top < below + 1) continue;
                // Rows wholly inside P over the whole column: M is a
                // polynomial there too, added at the band's top row and taken
                // off again below its bottom row (with its steps).
                int in_lo = top + 1, in_hi = top;
                if (!over && P.xa < X0 && P.xd > X1) {
                    const int fl = forms_at(P, X0), fr = forms_at(P, X1);
                    const double l0 = gap_left(P, X0, fl), r0 = gap_right(P, X0, fl);
                    const double l1 = gap_left(P, X1, fr), r1 = gap_right(P, X1, fr);
                    // The lower boundary's largest and the upper's smallest
                    // value over the column lie at its ends.
                    const double low_max = std::max(std::min(l0, r0), std::min(l1, r1));
                    const double up_min = std::min(std::max(l0, r0), std::max(l1, r1));
                    in_lo = std::max(below + 1, clamped_ceil((low_max + margin + R) / cy_, 0, ny_));
                    in_hi = std::min(top, clamped_floor((up_min - margin + R) / cy_, -1, ny_) - 1);
                    Coef ic;
                    RawStep steps[4];
                    int nsteps = 0, left = kNone;
                    if (in_lo <= in_hi &&
                        column_forms(inside_form, X0, X1, in_hi, &ic, steps, &nsteps, &left)) {
                        ++out->inside;
                        const std::size_t jj = static_cast<std::size_t>(j);
                        const std::size_t nc = static_cast<std::size_t>(nc_);
                        add_to(&added[static_cast<std::size_t>(in_hi) * nc + jj], ic, cx_ / 2, R);
                        if (in_lo > 0) {
                            add_to(&added[static_cast<std::size_t>(in_lo - 1) * nc + jj],
                                   negated(ic), cx_ / 2, R);
                        }
                        for (int k = 0; k < nsteps; ++k) {
                            raw[jj].push_back(steps[k]);
                            if (in_lo > 0) {
                                raw[jj].push_back(
                                    RawStep{steps[k].x, in_lo - 1, negated(steps[k].coef)});
                            }
                        }
                    } else {
                        in_lo = top + 1;  // none: every row from below + 1 to top is explicit
                        in_hi = top;
                    }
                }
                if (below + 1 >= in_lo && in_hi >= top) continue;
                for (int r = below + 1; r <= top; ++r) {
                    if (r == in_lo) r = in_hi + 1;
                    if (r > top) break;
                    const std::uint64_t cell_id =
                        static_cast<std::uint64_t>(j) * static_cast<std::uint64_t>(ny_) +
                        static_cast<std::uint64_t>(r);
                    out->entries.push_back(cell_id << 32 | static_cast<std::uint64_t>(key));
                }
            }
        }
    };
    const std::size_t ncols = static_cast<std::size_t>(nc_);
    const std::size_t parts_n = std::min(ncols, static_cast<std::size_t>(std::max(1, threads)));
    const std::size_t span = (ncols + parts_n - 1) / parts_n;
    std::vector<Part> parts((ncols + span - 1) / span);
    parallel_chunks(ncols, span, threads, [&](int, std::size_t first, std::size_t last) {
        fill(static_cast<int>(first), static_cast<int>(last), &parts[first / span]);
    });
    for (const Part& part : parts) inside_bands_ += part.inside;

    // Explicit pairs by cell, in the order of the pairs: a cell's entries
    // all come from one range, and each range's cells are contiguous, so the
    // ranges count and file their own on the workers.
    constexpr std::uint32_t kUnseen = 0xffffffffu;
    cell_start_.assign(cells + 1, 0);
    parallel_chunks(parts.size(), 1, threads, [&](int, std::size_t p, std::size_t) {
        for (const std::uint64_t v : parts[p].entries) ++cell_start_[(v >> 32) + 1];
    });
    for (std::size_t k = 0; k < cells; ++k) cell_start_[k + 1] += cell_start_[k];
    cell_pairs_.resize(cell_start_[cells]);
    // The cells of a range: from its first column's to its last's.
    auto cells_of = [&](std::size_t p) {
        const std::size_t j0 = p * span, j1 = std::min(ncols, j0 + span);
        return std::make_pair(j0 * static_cast<std::size_t>(ny_),
                              j1 * static_cast<std::size_t>(ny_));
    };
    // Each range's pairs in the order the queries' sweep meets them
    // (columns ascending, rows descending), each once.
    std::vector<std::vector<std::uint32_t>> met(parts.size());
    parallel_chunks(parts.size(), 1, threads, [&](int, std::size_t p, std::size_t) {
        const auto range = cells_of(p);
        std::vector<std::size_t> at(
            cell_start_.begin() + static_cast<std::ptrdiff_t>(range.first),
            cell_start_.begin() + static_cast<std::ptrdiff_t>(range.second));
        for (const std::uint64_t v : parts[p].entries) {
            cell_pairs_[at[(v >> 32) - range.first]++] =
                static_cast<std::uint32_t>(v & 0xffffffffu);
        }
        std::vector<std::uint64_t>().swap(parts[p].entries);
        std::vector<char> seen(kept_count, 0);
        const std::size_t c0 = range.first / static_cast<std::size_t>(ny_);
        const std::size_t c1 = range.second / static_cast<std::size_t>(ny_);
        for (std::size_t j = c0; j < c1; ++j) {
            for (int r = ny_ - 1; r >= 0; --r) {
                const std::size_t cell =
                    j * static_cast<std::size_t>(ny_) + static_cast<std::size_t>(r);
                for (std::size_t t = cell_start_[cell]; t < cell_start_[cell + 1]; ++t) {
                    if (!seen[cell_pairs_[t]]) {
                        seen[cell_pairs_[t]] = 1;
                        met[p].push_back(cell_pairs_[t]);
                    }
                }
            }
        }
    });
    // The explicit pairs renumbered in that order over all ranges:
    // neighbouring cells share most of their pairs, so their data stay in
    // cache.
    {
        std::vector<std::uint32_t> renum(kept_count, kUnseen);
        std::vector<double> rounding;  // term_rounding of each term
        terms_.clear();
        for (const std::vector<std::uint32_t>& m : met) {
            for (const std::uint32_t key : m) {
                if (renum[key] == kUnseen) {
                    renum[key] = static_cast<std::uint32_t>(terms_.size());
                    const std::size_t fk = static_cast<std::size_t>(
                        std::upper_bound(kept_first.begin(), kept_first.end(), key) -
                        kept_first.begin() - 1);
                    const Pair& P = found[fk].kept[key - kept_first[fk]].P;
                    terms_.push_back(term_of(P));
                    rounding.push_back(term_rounding(P));
                }
            }
        }
        // A cell's bound on its explicit sum, in units of eps (2 height +
        // |hy|): each term's own rounding, and eps times each partial sum,
        // which is at most the sum of the terms' sizes, each at most len_e
        // of those units (pos <= 2 (2 height + |hy|), w <= len_e).
        cell_rounding_.assign(cells, 0);
        parallel_chunks(parts.size(), 1, threads, [&](int, std::size_t p, std::size_t) {
            const auto range = cells_of(p);
            for (std::size_t cell = range.first; cell < range.second; ++cell) {
                const double np = static_cast<double>(cell_start_[cell + 1] - cell_start_[cell]);
                double own = 0, sizes = 0;
                for (std::size_t t = cell_start_[cell]; t < cell_start_[cell + 1]; ++t) {
                    const std::uint32_t id = renum[cell_pairs_[t]];
                    cell_pairs_[t] = id;
                    own += rounding[id];
                    sizes += terms_[id].len_e;
                }
                cell_rounding_[cell] = own + np * sizes;
            }
        });
    }

    // The steps of the pairs over every row go to the column of their x (at
    // x <= 0 they serve every shift), in the order of the pairs.
    // Copied there, so that each column reads its own side by side.
    std::vector<std::vector<RawStep>> over_in(ncols);
    Coef before_all;  // the steps at x <= 0, summed in the order of the pairs
    {
        std::vector<std::size_t> per_column(ncols, 0);
        for (const Found& f : found) {
            for (const RawStep& t : f.over_raw) {
                if (t.x > 0)
                    ++per_column[static_cast<std::size_t>(clamped_floor(t.x / cx_, 0, nc_ - 1))];
            }
        }
        for (std::size_t j = 0; j < ncols; ++j) over_in[j].reserve(per_column[j]);
    }
    for (Found& f : found) {
        for (const RawStep& t : f.over_raw) {
            if (t.x <= 0) {
                add_to(&before_all, t.coef, R, R);
                ++step_count_;
            } else {
                over_in[static_cast<std::size_t>(clamped_floor(t.x / cx_, 0, nc_ - 1))].push_back(
                    t);
            }
        }
        std::vector<RawStep>().swap(f.over_raw);
    }
    columns_.resize(static_cast<std::size_t>(nc_));
    parallel_chunks(ncols, 1, threads, [&](int, std::size_t first, std::size_t) {
        const int j = static_cast<int>(first);
        Column& col = columns_[static_cast<std::size_t>(j)];
        // The column's steps of the pairs over every row by x (ties in the
        // order of the pairs) and their running sums from 0.
        const double X0 = static_cast<double>(j) * cx_;
        const double X1 = j + 1 == nc_ ? R : static_cast<double>(j + 1) * cx_;
        std::vector<std::uint32_t> order;
        std::vector<double> keys;  // the steps' x side by side, read several times
        std::vector<RawStep>& over = over_in[first];
        keys.resize(over.size());
        for (std::size_t k = 0; k < over.size(); ++k) keys[k] = over[k].x;
        col.over_buckets.lo = X0;
        order_by_key(
            over.size(), [&](std::size_t k) { return keys[k]; }, X0, X1, &order,
            &col.over_buckets.start, &col.over_buckets.scale);
        col.over_x.resize(over.size());
        col.over_sum.assign(over.size() + 1, Coef{});
        for (std::size_t k = 0; k < over.size(); ++k) {
            const RawStep& t = over[order[k]];
            col.over_x[k] = t.x;
            col.over_sum[k + 1] = col.over_sum[k];
            add_to(&col.over_sum[k + 1], t.coef, R, R);
        }
        std::vector<RawStep>().swap(over);
        col.below.resize(static_cast<std::size_t>(ny_));
        for (int r = 0; r < ny_; ++r) {
            col.below[static_cast<std::size_t>(r)] =
                added[static_cast<std::size_t>(r) * static_cast<std::size_t>(nc_) +
                      static_cast<std::size_t>(j)];
        }
        for (int r = ny_ - 2; r >= 0; --r) {
            add_to(&col.below[static_cast<std::size_t>(r)],
                   col.below[static_cast<std::size_t>(r + 1)], cx_ / 2, R);
        }
        std::vector<RawStep>& st = raw[static_cast<std::size_t>(j)];
        // Ranks by x (ties in the order of the pairs), and the sweep's
        // order: rows descending, each row's steps in the order of the pairs.
        const std::size_t m = st.size();
        keys.resize(m);
        for (std::size_t k = 0; k < m; ++k) keys[k] = st[k].x;
        col.step_buckets.lo = X0;
        order_by_key(
            m, [&](std::size_t k) { return keys[k]; }, X0, X1, &order, &col.step_buckets.start,
            &col.step_buckets.scale);
        col.step_x.resize(m);
        std::vector<std::uint32_t> rank(m);
        for (std::size_t k = 0; k < m; ++k) {
            col.step_x[k] = keys[order[k]];
            rank[order[k]] = static_cast<std::uint32_t>(k);
        }
        std::vector<std::size_t> row_start(static_cast<std::size_t>(ny_) + 1, 0);
        for (const RawStep& t : st) ++row_start[static_cast<std::size_t>(ny_ - 1 - t.row) + 1];
        for (int r = 0; r < ny_; ++r) row_start[r + 1] += row_start[r];
        col.step_rank.resize(m);
        col.step_row.resize(m);
        col.step_coef.resize(m);
        for (std::size_t k = 0; k < m; ++k) {
            const std::size_t at = row_start[static_cast<std::size_t>(ny_ - 1 - st[k].row)]++;
            col.step_rank[at] = rank[k];
            col.step_row[at] = st[k].row;
            col.step_coef[at] = st[k].coef;
        }
        std::vector<RawStep>().swap(st);
    });
    // Each column's running sums start from those of every step left of it.
    std::vector<Coef> start_at(ncols);
    for (std::size_t j = 0; j < ncols; ++j) {
        start_at[j] = j == 0 ? before_all : start_at[j - 1];
        if (j > 0) add_to(&start_at[j], columns_[j - 1].over_sum.back(), R, R);
    }
    parallel_chunks(ncols, 1, threads, [&](int, std::size_t j, std::size_t) {
        for (Coef& sum : columns_[j].over_sum) {
            Coef v = start_at[j];
            add_to(&v, sum, R, R);
            sum = v;
        }
    });
    for (const Column& col : columns_) step_count_ += col.step_x.size() + col.over_x.size();
}

std::size_t PolygonCovariance::KeyBuckets::upper_bound(const std::vector<double>& keys,
                                                       double x) const {
    const std::size_t n = keys.size();
    if (n == 0) return 0;
    // Keys in lower buckets are below x, those in higher ones above it.
    const std::size_t b =
        static_cast<std::size_t>(clamped_floor((x - lo) * scale, 0, static_cast<int>(n - 1)));
    std::size_t k = start[b];
    const std::size_t end = start[b + 1];
    if (end - k > 8) {
        return static_cast<std::size_t>(
            std::upper_bound(keys.begin() + static_cast<std::ptrdiff_t>(k),
                             keys.begin() + static_cast<std::ptrdiff_t>(end), x) -
            keys.begin());
    }
    while (k < end && !(x < keys[k])) ++k;
    return k;
}

std::size_t PolygonCovariance::bytes() const {
    std::size_t b = sizeof *this + terms_.capacity() * sizeof(Term) +
                    cell_rounding_.capacity() * sizeof(double) +
                    cell_start_.capacity() * sizeof(std::size_t) +
                    cell_pairs_.capacity() * sizeof(std::uint32_t);
    for (const Column& c : columns_) {
        b += sizeof c + c.below.capacity() * sizeof(Coef) + c.step_x.capacity() * sizeof(double) +
             c.step_buckets.start.capacity() * sizeof(std::uint32_t) +
             c.step_rank.capacity() * sizeof(std::uint32_t) + c.step_row.capacity() * sizeof(int) +
             c.step_coef.capacity() * sizeof(Coef) + c.over_x.capacity() * sizeof(double) +
             c.over_buckets.start.capacity() * sizeof(std::uint32_t) +
             c.over_sum.capacity() * sizeof(Coef);
    }
    return b;
}

void PolygonCovariance::areas(const double* hx, const double* hy, std::size_t n, double* area,
                              int threads, std::size_t* referred) const {
    // A shift and its negative have one area: the one with hx > 0 (or hx = 0
    // and hy >= 0) is taken, -0 as +0.
    auto fold = [](double* x, double* y) {
        if (*x < 0 || (*x == 0 && *y < 0)) {
            *x = -*x;
            *y = -*y;
        }
        *x += 0.0;
        *y += 0.0;
    };
    // The shifts by column, each with its place in the input: written once
    // in input order (a few dozen columns, so that the writes stream), then
    // each column's by row on its worker.
    const std::size_t ncols = static_cast<std::size_t>(nc_ > 0 ? nc_ : 0);
    // Storage kept from earlier calls (written before it is read).
    constexpr std::uint16_t kOutside = 0xffffu;  // at most 4096 columns
    CallVector<std::uint16_t> column_of(n);
    std::vector<std::size_t> start(ncols + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        double x = hx[k], y = hy[k];
        fold(&x, &y);
        if (nc_ > 0 && x <= reach_ && y >= -reach_ && y <= reach_) {
            column_of[k] = static_cast<std::uint16_t>(clamped_floor(x / cx_, 0, nc_ - 1));
            ++start[column_of[k] + 1];
        } else {
            column_of[k] = kOutside;
        }
    }
    for (std::size_t c = 0; c < ncols; ++c) start[c + 1] += start[c];
    struct Query {
        double x, y;
        std::uint32_t k;
    };
    CallVector<Query> queued(start[ncols]);
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t k = 0; k < n; ++k) {
            if (column_of[k] != kOutside) {
                double x = hx[k], y = hy[k];
                fold(&x, &y);
                queued[fill[column_of[k]]++] = Query{x, y, static_cast<std::uint32_t>(k)};
            }
        }
    }

    std::vector<std::size_t> untrusted(ncols, 0);
    // Columns on the workers: each shift is written by its column's worker.
    parallel_chunks(ncols, 1, threads, [&](int, std::size_t first, std::size_t last) {
        // A node of the Fenwick tree: the sum of its steps, its rounding
        // bound (the steps' own and eps times each partial sum's size,
        // which is at most the sum of the steps' sizes), and that sum.
        struct Node {
            Coef c;
            double size = 0, sizey = 0;
        };
        std::vector<Node> tree;
        constexpr std::uint32_t kNoShift = 0xffffffffu;
        std::vector<std::uint32_t> table, same, order, count, rank, row_of, by_row;
        std::vector<std::size_t> cell_first, row_start, row_fill;
        std::vector<double> ux, uy, ex;
        std::vector<double> opoly, omag, ovalue, oslope;
        for (std::size_t j = first; j < last; ++j) {
            const Column& col = columns_[j];
            const std::size_t base = j * static_cast<std::size_t>(ny_);
            const std::size_t c0 = start[j], c1 = start[j + 1];
            if (c0 == c1) continue;
            // The column's shifts by row, in input order within a row.
            const std::size_t nq = c1 - c0;
            row_of.resize(nq);
            row_start.assign(static_cast<std::size_t>(ny_) + 1, 0);
            for (std::size_t t = 0; t < nq; ++t) {
                row_of[t] = static_cast<std::uint32_t>(
                    clamped_floor((queued[c0 + t].y + reach_) / cy_, 0, ny_ - 1));
                ++row_start[row_of[t] + 1];
            }
            for (int r = 0; r < ny_; ++r) {
                row_start[static_cast<std::size_t>(r) + 1] +=
                    row_start[static_cast<std::size_t>(r)];
            }
            by_row.resize(nq);
            row_fill.assign(row_start.begin(), row_start.end() - 1);
            for (std::size_t t = 0; t < nq; ++t) {
                by_row[row_fill[row_of[t]]++] = static_cast<std::uint32_t>(t);
            }
            int r_min = 0;
            while (row_start[static_cast<std::size_t>(r_min)] ==
                   row_start[static_cast<std::size_t>(r_min) + 1]) {
                ++r_min;
            }
            // The distinct shifts of each cell in the order met (equal
            // shifts: coincident points, a pair and its reverse), by a
            // hash of their bits, side by side for the column; each is
            // computed once, and its value does not depend on its place
            // among them.
            ux.clear();
            uy.clear();
            same.resize(nq);
            cell_first.assign(static_cast<std::size_t>(ny_) + 1, 0);
            for (int r = 0; r < ny_; ++r) {
                const std::size_t q0 = row_start[static_cast<std::size_t>(r)],
                                  q1 = row_start[static_cast<std::size_t>(r) + 1];
                cell_first[static_cast<std::size_t>(r)] = ux.size();
                if (q0 == q1) continue;
                std::size_t size = 16;
                while (size < 2 * (q1 - q0)) size *= 2;
                table.assign(size, kNoShift);
                for (std::size_t i = q0; i < q1; ++i) {
                    const std::uint32_t t = by_row[i];
                    const Query& s_t = queued[c0 + t];
                    std::uint64_t bx, by;
                    std::memcpy(&bx, &s_t.x, sizeof bx);
                    std::memcpy(&by, &s_t.y, sizeof by);
                    std::size_t h =
                        static_cast<std::size_t>((bx * 0x9E3779B97F4A7C15ull) ^ (by + (bx >> 29))) &
                        (size - 1);
                    for (;;) {
                        const std::uint32_t at = table[h];
                        if (at == kNoShift) {
                            table[h] = static_cast<std::uint32_t>(ux.size());
                            same[t] = table[h];
                            ux.push_back(s_t.x);
                            uy.push_back(s_t.y);
                            break;
                        }
                        if (ux[at] == s_t.x && uy[at] == s_t.y) {
                            same[t] = at;
                            break;
                        }
                        h = (h + 1) & (size - 1);
                    }
                }
            }
            const std::size_t nu = ux.size();
            cell_first[static_cast<std::size_t>(ny_)] = nu;
            // What a shift takes from the steps of the pairs over every
            // row and its place among the column's other steps depend on
            // its hx alone: both for every shift of the column, met
            // nearly by hx (by the buckets of those steps), so that the
            // sums and keys read lie close together.
            const std::size_t no = col.over_x.size();
            order.resize(nu);
            if (no == 0) {
                for (std::size_t q = 0; q < nu; ++q) order[q] = static_cast<std::uint32_t>(q);
            } else {
                count.assign(no + 1, 0);
                auto bucket_of = [&](double x) {
                    return static_cast<std::size_t>(
                        clamped_floor((x - col.over_buckets.lo) * col.over_buckets.scale, 0,
                                      static_cast<int>(no - 1)));
                };
                for (std::size_t q = 0; q < nu; ++q) ++count[bucket_of(ux[q]) + 1];
                for (std::size_t b = 0; b < no; ++b) count[b + 1] += count[b];
                for (std::size_t q = 0; q < nu; ++q) {
                    order[count[bucket_of(ux[q])]++] = static_cast<std::uint32_t>(q);
                }
            }
            rank.resize(nu);
            opoly.resize(nu);
            omag.resize(nu);
            ovalue.resize(nu);
            oslope.resize(nu);
            for (const std::uint32_t q : order) {
                const double x = ux[q], y = uy[q];
                const Coef& o = col.over_sum[col.over_buckets.upper_bound(col.over_x, x)];
                const double ay = std::fabs(y), ax = std::fabs(x);
                opoly[q] = (o.c0 + x * (o.c1 + x * o.c2)) + y * (o.d0 + x * o.d1);
                omag[q] = o.mag + ay * o.magy;
                ovalue[q] = value_size(o, ax);
                oslope[q] = ay * slope_size(o, ax, ay);
                rank[q] = static_cast<std::uint32_t>(col.step_buckets.upper_bound(col.step_x, x));
            }

            const std::size_t m = col.step_x.size();
            tree.assign(m + 1, Node{});
            std::size_t next = 0;
            const double X0 = static_cast<double>(j) * cx_;
            const double X1 =
                j + 1 == static_cast<std::size_t>(nc_) ? reach_ : static_cast<double>(j + 1) * cx_;
            const double centre = (X0 + X1) / 2;
            ex.resize(nu);
            for (int r = ny_ - 1; r >= r_min; --r) {
                // The steps of every row from the top down to r, always in
                // the same order, whichever rows hold shifts.
                while (next < m && col.step_row[next] >= r) {
                    const Coef& st = col.step_coef[next];
                    const double ss = value_size(st, cx_ / 2);
                    const double ssy = slope_size(st, cx_ / 2, reach_);
                    for (std::size_t i = col.step_rank[next] + 1; i <= m; i += i & (~i + 1)) {
                        Node& nd = tree[i];
                        add_coefficients(&nd.c, st);
                        nd.size += ss;
                        nd.sizey += ssy;
                        nd.c.mag += st.mag + kEps * nd.size;
                        nd.c.magy += st.magy + kEps * nd.sizey;
                    }
                    ++next;
                }
                const std::size_t cell = base + static_cast<std::size_t>(r);
                const std::size_t u0 = cell_first[static_cast<std::size_t>(r)];
                const std::size_t u1 = cell_first[static_cast<std::size_t>(r) + 1];
                if (u0 == u1) continue;
                // Every explicit pair of the cell once for all of its
                // shifts (each shift's sum still runs over the pairs in
                // the cell's order).
                const std::size_t t0 = cell_start_[cell], t1 = cell_start_[cell + 1];
                if (avx512_) {
                    explicit_sums_avx512(terms_.data(), cell_pairs_.data() + t0, t1 - t0,
                                         ux.data() + u0, uy.data() + u0, u1 - u0, ex.data() + u0);
                } else if (avx_) {
                    explicit_sums_avx(terms_.data(), cell_pairs_.data() + t0, t1 - t0,
                                      ux.data() + u0, uy.data() + u0, u1 - u0, ex.data() + u0);
                } else {
                    explicit_sums(terms_.data(), cell_pairs_.data() + t0, t1 - t0, ux.data() + u0,
                                  uy.data() + u0, u1 - u0, ex.data() + u0);
                }
                const double explicit_rounding = cell_rounding_[cell];
                for (std::size_t q = u0; q < u1; ++q) {
                    const double x = ux[q], y = uy[q];
                    Coef v = col.below[static_cast<std::size_t>(r)];
                    double vs = value_size(v, cx_ / 2), vsy = slope_size(v, cx_ / 2, reach_);
                    for (std::size_t i = rank[q]; i > 0; i -= i & (~i + 1)) {
                        const Node& nd = tree[i];
                        add_coefficients(&v, nd.c);
                        vs += nd.size;
                        vsy += nd.sizey;
                        v.mag += nd.c.mag + kEps * vs;
                        v.magy += nd.c.magy + kEps * vsy;
                    }
                    const double u = x - centre;
                    const double poly =
                        ((v.c0 + u * (v.c1 + u * v.c2)) + y * ((v.d0 + u * v.d1) + y * v.e0)) +
                        opoly[q];
                    const double ay = std::fabs(y), au = std::fabs(u);
                    const double value = poly + ex[q];
                    // The sums' own bounds, the evaluation of the two
                    // polynomials, the explicit sum (its cell's bound) and
                    // the last two additions.
                    const double bound =
                        (v.mag + ay * v.magy) + omag[q] +
                        kEps * (4 * (value_size(v, au) + ay * slope_size(v, au, ay) + ovalue[q] +
                                     oslope[q]) +
                                explicit_rounding * (2 * height_ + ay) +
                                2 * (std::fabs(poly) + std::fabs(value)));
                    if (value > 0 && kTrust * bound <= value) {
                        ex[q] = value;
                    } else {
                        ex[q] = window_.overlap(x, y);
                        untrusted[j] += 1;
                    }
                }
            }
            // ex now holds each distinct shift's area.
            for (std::size_t t = 0; t < nq; ++t) area[queued[c0 + t].k] = ex[same[t]];
        }
    });
    std::size_t passed = 0;
    for (const std::size_t u : untrusted) passed += u;
    for (std::size_t k = 0; k < n; ++k) {
        if (column_of[k] != kOutside) continue;
        double x = hx[k], y = hy[k];
        fold(&x, &y);
        area[k] = window_.overlap(x, y);
        ++passed;
    }
    if (referred != nullptr) *referred = passed;
}

}  // namespace inhompp
