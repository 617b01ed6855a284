/*
 * Correlation values at wrap-around distances.  A pair record is six
 * doubles: separations s1, s2, periods P1, P2, scales a, b.  Along each axis
 * the separation becomes the shorter way around its period, and both are
 * divided by the larger scale.
 */
#include <cmath>
#include <cstddef>

#include "Klocnon.h"

double geodistc(double* x) {
    const double m1 = min(x[0], x[2] - x[0]);
    const double M = max(x[4], x[5]);
    const double m2 = min(x[1], x[3] - x[1]);
    const double d1 = m1 / M;
    const double d2 = m2 / M;
    return std::sqrt(d1 * d1 + d2 * d2);
}

namespace {
/* Correlation functions of corr(); every other code selects the exponential. */
enum CorrelationFunction { kExponential = 0, kGaussian = 1 };
}  // namespace

void corr(double* corr, double* IJ, double* bt, int* dim, int* corrno) {
    const int n = *dim;
    const double range = *bt;
    for (int i = 0; i < n; ++i) {
        const double d = geodistc(IJ + 6 * static_cast<std::size_t>(i));
        if (*corrno == kGaussian) {
            corr[i] = std::exp(-((d / range) * (d / range)));
        } else {
            corr[i] = std::exp((-d) / range);
        }
    }
}
