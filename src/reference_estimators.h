/*
 * The literal table pipeline of the pair estimators (reference_estimators.cpp
 * and, for kernelestimate, inner.cpp): every pair filed through insert()
 * into the neighbour table and summed by walking its lists.  The entry
 * points use the fast path (fast_estimators.h); these stay as the reference
 * that the differential tests compare it with.  Same arguments and effects
 * as the entry points of the same names.
 */
#ifndef INHOMPP_REFERENCE_ESTIMATORS_H
#define INHOMPP_REFERENCE_ESTIMATORS_H

#include "Klocnon.h"

namespace inhompp {
namespace reference {

decltype(::Ktrans) Ktrans;
decltype(::Ktrans_cross) Ktrans_cross;
decltype(::dKtrans_dbeta) dKtrans_dbeta;
decltype(::gtrans) gtrans;
decltype(::gtrans_cross) gtrans_cross;
decltype(::kernelestimate) kernelestimate;

}  // namespace reference
}  // namespace inhompp

#endif
