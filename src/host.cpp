/*
 * The host-specific half of the seam declared in host.h.  INHOMPP_R_HOST is
 * defined by src/Makevars for the R package; the CMake build leaves it unset.
 */
#include "host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#ifdef INHOMPP_R_HOST
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Print.h>
#include <R_ext/Utils.h>
#endif

namespace inhompp {

namespace {
/* INHOMPP_THREADS, else the machine's cores. */
int environment_thread_count() {
    const char* text = std::getenv("INHOMPP_THREADS");
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*end == '\0' && value > 0 && value <= 1024) return static_cast<int>(value);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

}  // namespace

#ifdef INHOMPP_R_HOST

namespace {
std::string vformat(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    int len = std::vsnprintf(nullptr, 0, format, args);
    std::string out;
    if (len > 0) {
        std::vector<char> buf(static_cast<std::size_t>(len) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, again);
        out.assign(buf.data(), static_cast<std::size_t>(len));
    }
    va_end(again);
    return out;
}
}  // namespace

int host_thread_count() {
    SEXP option = Rf_GetOption1(Rf_install("inhompp.threads"));
    if ((TYPEOF(option) == INTSXP || TYPEOF(option) == REALSXP) && XLENGTH(option) >= 1) {
        const double value = TYPEOF(option) == INTSXP
                                 ? (INTEGER(option)[0] == NA_INTEGER ? 0.0 : INTEGER(option)[0])
                                 : REAL(option)[0];
        if (value >= 1 && value <= 1024) return static_cast<int>(value);
    }
    return environment_thread_count();
}

void fatal_stop(const char* format, ...) {
    va_list args;
    va_start(args, format);
    HostStop stop{vformat(format, args)};
    va_end(args);
    throw stop;
}

void host_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Rvprintf(format, args);
    va_end(args);
}

void raise_host_error(const char* message) { Rf_error("%s", message); }

namespace {
void check_interrupt(void*) { R_CheckUserInterrupt(); }
}  // namespace

void record_failure(CallFailure* failure) {
    char* message = failure->message;
    try {
        throw;
    } catch (const HostStop& stop) {
        std::size_t len = stop.line.size();
        if (len > 0 && stop.line[len - 1] == '\n') --len;
        if (len > sizeof failure->message - 1) len = sizeof failure->message - 1;
        std::memcpy(message, stop.line.data(), len);
        message[len] = '\0';
    } catch (const HostInterrupt&) {
        std::strcpy(message, "interrupted by the user");
    } catch (const std::bad_alloc&) {
        std::strcpy(message, "cannot allocate the working storage of this call");
    } catch (const std::exception& e) {
        // Any other failure of the standard library (a length beyond what a
        // container can hold, say) ends the call, never the R session.
        std::snprintf(message, sizeof failure->message, "inhompp: %s", e.what());
    }
    failure->failed = true;
}

bool interrupt_pending() {
    // R_CheckUserInterrupt() jumps when an interrupt is pending; R_ToplevelExec
    // catches that jump, so C++ frames above are never skipped.
    return R_ToplevelExec(check_interrupt, nullptr) == FALSE;
}

#else

void fatal_stop(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    std::exit(1);
}

void host_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void raise_host_error(const char* message) {
    std::printf("%s\n", message);
    std::fflush(stdout);
    std::exit(1);
}

void record_failure(CallFailure*) { throw; }

bool interrupt_pending() { return false; }

int host_thread_count() { return environment_thread_count(); }

#endif

void out_of_memory() { throw std::bad_alloc(); }

}  // namespace inhompp
