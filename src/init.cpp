/*
 * Registration of the `.C` entry points with R: argument counts and types.
 * Dynamic lookup is turned off, but symbols are not forced, so
 * .C("Ktrans", ..., PACKAGE = "inhompp") finds the routine by its name.
 * This file is part of the R build only (it is not in the CMake sources).
 */
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "Klocnon.h"
#include "window_estimators.h"
#include "window_pcf.h"

namespace inhompp {
void stop_worker_pool();         // threads.h, whose standard headers must come before R's
void release_kept_structures();  // window_calls.h, likewise
}  // namespace inhompp

extern "C" void inhompp_stop_workers();
extern "C" void inhompp_release_structures();

namespace {

constexpr R_NativePrimitiveArgType I = INTSXP;
constexpr R_NativePrimitiveArgType D = REALSXP;

R_NativePrimitiveArgType Ktrans_t[] = {I, D, D, D, D, D, I, D, D, I};
R_NativePrimitiveArgType Ktrans_cross_t[] = {I, D, D, I, D, D, D, D, D, D, I, D, D, I};
R_NativePrimitiveArgType dKtrans_dbeta_t[] = {I, D, D, D, D, D, I, D, D, I, D, I};
R_NativePrimitiveArgType gtrans_t[] = {I, D, D, D, D, D, D, I, D, D, I, I, I};
R_NativePrimitiveArgType gtrans_cross_t[] = {I, D, D, I, D, D, D, D, D, D, D, I, D, D, I, I, I};
R_NativePrimitiveArgType kernelestimate_t[] = {I, D, I, D, D, D, D};
R_NativePrimitiveArgType Vn22_t[] = {D, D, D, D, I, I, I, I, D, D, D};
R_NativePrimitiveArgType Ginner_t[] = {D, D, D, D, D, D, D, I, I, I, I, D, D, D, D};
R_NativePrimitiveArgType Ginner2_t[] = {D, D, D, D, I, I, I, I, D, D, D, D, D};
R_NativePrimitiveArgType corr_t[] = {D, D, D, I, I};
R_NativePrimitiveArgType Kpoly_t[] = {I, D, D, D, D, D, D, I, I, I, I, D, D};
R_NativePrimitiveArgType Kpoly_cross_t[] = {I, D, D, I, D, D, D, D, D, D, D, I, I, I, I, D, D};
R_NativePrimitiveArgType Kmask_t[] = {I, D, D, D, D, D, D, I, I, I, D, I};
R_NativePrimitiveArgType Kmask_cross_t[] = {I, D, D, I, D, D, D, D, D, D, D, I, I, I, D, I};
R_NativePrimitiveArgType overlap_poly_t[] = {I, I, D, D, I, D, D, D};
R_NativePrimitiveArgType overlap_mask_t[] = {I, D, I, I, D, D, D};
R_NativePrimitiveArgType bdist_poly_t[] = {I, I, D, D, I, D, D, D};
R_NativePrimitiveArgType bdist_mask_t[] = {I, D, I, I, D, D, D};
R_NativePrimitiveArgType held_poly_t[] = {I, I, D, D, I, D, D, I};
R_NativePrimitiveArgType gpoly_t[] = {I, D, D, D, D, D, D, I, I, I, I, I, I, D, D};
R_NativePrimitiveArgType gpoly_cross_t[] = {I, D, D, I, D, D, D, D, D, D,
                                            D, I, I, I, I, I, I, D, D};
R_NativePrimitiveArgType gmask_t[] = {I, D, D, D, D, D, D, I, I, I, I, I, D, I};
R_NativePrimitiveArgType gmask_cross_t[] = {I, D, D, I, D, D, D, D, D, D, D, I, I, I, I, I, D, I};

#define ENTRY(name, types) \
    { #name, reinterpret_cast < DL_FUNC>(&name), sizeof(types) / sizeof(types[0]), types }

const R_CMethodDef c_methods[] = {
    ENTRY(Ktrans, Ktrans_t),
    ENTRY(Ktrans_cross, Ktrans_cross_t),
    ENTRY(dKtrans_dbeta, dKtrans_dbeta_t),
    ENTRY(gtrans, gtrans_t),
    ENTRY(gtrans_cross, gtrans_cross_t),
    ENTRY(kernelestimate, kernelestimate_t),
    ENTRY(Vn22, Vn22_t),
    ENTRY(Ginner, Ginner_t),
    ENTRY(Ginner2, Ginner2_t),
    ENTRY(corr, corr_t),
    ENTRY(Kpoly, Kpoly_t),
    ENTRY(Kpoly_cross, Kpoly_cross_t),
    ENTRY(Kmask, Kmask_t),
    ENTRY(Kmask_cross, Kmask_cross_t),
    ENTRY(overlap_poly, overlap_poly_t),
    ENTRY(overlap_mask, overlap_mask_t),
    ENTRY(bdist_poly, bdist_poly_t),
    ENTRY(bdist_mask, bdist_mask_t),
    ENTRY(held_poly, held_poly_t),
    ENTRY(gpoly, gpoly_t),
    ENTRY(gpoly_cross, gpoly_cross_t),
    ENTRY(gmask, gmask_t),
    ENTRY(gmask_cross, gmask_cross_t),
    {"inhompp_stop_workers", reinterpret_cast<DL_FUNC>(&inhompp_stop_workers), 0, nullptr},
    {"inhompp_release_structures", reinterpret_cast<DL_FUNC>(&inhompp_release_structures), 0,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#undef ENTRY

}  // namespace

extern "C" void R_init_inhompp(DllInfo* dll) {
    R_registerRoutines(dll, c_methods, nullptr, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}

/* The kept worker threads run this library's code: the package's .onUnload
 * ends them before R unloads it.  (R looks for R_unload_inhompp only among
 * the registered routines once dynamic lookup is off, so the package calls
 * this one itself.) */
extern "C" void inhompp_stop_workers() { inhompp::stop_worker_pool(); }

/* Frees the polygon overlap structures kept for later calls. */
extern "C" void inhompp_release_structures() { inhompp::release_kept_structures(); }
