/*
 * The covariate pair sums of kernelestimate on the fast path
 * (fast_covariance.cpp), for bw * bw finite: the entry point takes the
 * literal loop otherwise.  Same arguments and effects as the entry point.
 */
#ifndef INHOMPP_FAST_COVARIANCE_H
#define INHOMPP_FAST_COVARIANCE_H

#include "Klocnon.h"

namespace inhompp {
namespace fast {

decltype(::kernelestimate) kernelestimate;

}  // namespace fast
}  // namespace inhompp

#endif
