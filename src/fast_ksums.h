/*
 * The K-function estimators on the fast path (fast_ksums.cpp): same
 * arguments and effects as the entry points of the same names.
 */
#ifndef INHOMPP_FAST_KSUMS_H
#define INHOMPP_FAST_KSUMS_H

#include "Klocnon.h"

namespace inhompp {
namespace fast {

decltype(::Ktrans) Ktrans;
decltype(::Ktrans_cross) Ktrans_cross;
decltype(::dKtrans_dbeta) dKtrans_dbeta;

}  // namespace fast
}  // namespace inhompp

#endif
