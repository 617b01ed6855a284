/*
 * The pair-correlation estimators on the fast path (fast_pcf.cpp): same
 * arguments and effects as the entry points of the same names.
 */
#ifndef INHOMPP_FAST_PCF_H
#define INHOMPP_FAST_PCF_H

#include "Klocnon.h"

namespace inhompp {
namespace fast {

decltype(::gtrans) gtrans;
decltype(::gtrans_cross) gtrans_cross;

}  // namespace fast
}  // namespace inhompp

#endif
