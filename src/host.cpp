/*
 * The host-specific half of the seam declared in host.h.  INHOMPP_R_HOST is
 * defined by src/Makevars for the R package; the CMake build leaves it unset.
 */
#include "host.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#ifdef INHOMPP_R_HOST
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Print.h>
#include <R_ext/Utils.h>
#endif

namespace inhompp {

namespace {

constexpr long kMostThreads = 1024;

/* A thread setting as the host found it: absent, a usable count, or there but
 * not usable (count 0), shown as the warning names it. */
struct ThreadSetting {
    bool present = false;
    int count = 0;
    std::string shown;
};

/* A count written as decimal digits, 1 to kMostThreads; else 0. */
int count_from_text(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > kMostThreads) return 0;
    return static_cast<int>(value);
}

std::string quoted(const char* text) {
    std::string out(text);
    if (out.size() > 40) out = out.substr(0, 40) + "...";
    return "\"" + out + "\"";
}

ThreadSetting environment_setting() {
    ThreadSetting s;
    const char* text = std::getenv("INHOMPP_THREADS");
    if (text == nullptr || *text == '\0') return s;
    s.present = true;
    s.count = count_from_text(text);
    s.shown = "INHOMPP_THREADS = " + quoted(text);
    return s;
}

/* The warning recorded by the last host_thread_setting() and not yet handed
 * to the host, and the last one recorded (not recorded again while the
 * settings stay as they are). */
std::string pending_warning;
std::string last_warning;

/* The count the settings give, recording a warning for each that is there
 * but not usable. */
int resolve_settings(const ThreadSetting& option, const ThreadSetting& environment) {
    if (option.count > 0) {
        last_warning.clear();
        return option.count;
    }
    // An unusable option falls back to the environment, as an absent one does.
    const int count = environment.count;
    std::string bad;
    int bad_settings = 0;
    if (option.present) {
        bad = option.shown;
        ++bad_settings;
    }
    if (environment.present && environment.count == 0) {
        bad += (bad.empty() ? "" : " and ") + environment.shown;
        ++bad_settings;
    }
    if (bad_settings == 0) {
        last_warning.clear();
        return count;
    }
    std::string message =
        bad + (bad_settings == 1 ? " is not a whole number" : " are not whole numbers") +
        " from 1 to 1024: ";
    if (count > 0) {
        message += "INHOMPP_THREADS = " + std::to_string(count) + " is used instead";
    } else {
        message += "each call chooses its thread count by its work instead, at most " +
                   std::to_string(machine_cores()) + " (the cores available)";
    }
    if (message != last_warning) {
        pending_warning = message;
        last_warning = message;
    }
    return count;
}

}  // namespace

int machine_cores() {
#ifdef __linux__
    // The CPUs this process may run on (taskset, a batch job's cpuset), which
    // may be fewer than the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int allowed = CPU_COUNT(&set);
        if (allowed > 0) return allowed;
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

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

namespace {
/* The R option inhompp.threads: a number (or digits in a string) from 1 to
 * 1024; TRUE, 2.5, NA and the like are there but not usable. */
ThreadSetting option_setting() {
    ThreadSetting s;
    SEXP option = Rf_GetOption1(Rf_install("inhompp.threads"));
    if (option == R_NilValue) return s;
    s.present = true;
    char shown[64];
    const R_xlen_t len = XLENGTH(option);
    if (len != 1) {
        std::snprintf(shown, sizeof shown, "a %s vector of length %lld",
                      Rf_type2char(TYPEOF(option)), static_cast<long long>(len));
    } else if (TYPEOF(option) == INTSXP) {
        const int v = INTEGER(option)[0];
        if (v == NA_INTEGER) {
            std::snprintf(shown, sizeof shown, "NA");
        } else {
            std::snprintf(shown, sizeof shown, "%d", v);
            if (v >= 1 && v <= kMostThreads) s.count = v;
        }
    } else if (TYPEOF(option) == REALSXP) {
        const double v = REAL(option)[0];
        if (ISNA(v) || !std::isfinite(v)) {
            std::snprintf(shown, sizeof shown, "%s",
                          ISNA(v)         ? "NA"
                          : std::isnan(v) ? "NaN"
                          : v > 0         ? "Inf"
                                          : "-Inf");
        } else {
            std::snprintf(shown, sizeof shown, "%.15g", v);
            if (v >= 1 && v <= kMostThreads && v == std::floor(v)) s.count = static_cast<int>(v);
        }
    } else if (TYPEOF(option) == STRSXP) {
        const SEXP text = STRING_ELT(option, 0);
        if (text == NA_STRING) {
            std::snprintf(shown, sizeof shown, "NA");
        } else {
            std::snprintf(shown, sizeof shown, "%s", quoted(CHAR(text)).c_str());
            s.count = count_from_text(CHAR(text));
        }
    } else if (TYPEOF(option) == LGLSXP) {
        const int v = LOGICAL(option)[0];
        std::snprintf(shown, sizeof shown, "%s", v == NA_LOGICAL ? "NA" : v ? "TRUE" : "FALSE");
    } else {
        std::snprintf(shown, sizeof shown, "a value of type %s", Rf_type2char(TYPEOF(option)));
    }
    s.shown = std::string("inhompp.threads = ") + shown;
    return s;
}
}  // namespace

int host_thread_setting() { return resolve_settings(option_setting(), environment_setting()); }

void flush_host_warnings() {
    if (pending_warning.empty()) return;
    char message[1024];
    std::snprintf(message, sizeof message, "%s", pending_warning.c_str());
    pending_warning.clear();
    Rf_warningcall(R_NilValue, "%s", message);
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

/* R's own thread: the one that loads the library (a forked child's only
 * thread has the same id). */
const std::thread::id host_thread = std::this_thread::get_id();

bool interrupt_pending() {
    // R may be asked only from its own thread: a pass that a worker starts
    // (a batch of overlap areas inside a worker's chunk, say) leaves the
    // check to the host's pass around it.
    if (std::this_thread::get_id() != host_thread) return false;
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

int host_thread_setting() { return resolve_settings(ThreadSetting{}, environment_setting()); }

void flush_host_warnings() {
    if (pending_warning.empty()) return;
    std::fprintf(stderr, "Warning: %s\n", pending_warning.c_str());
    pending_warning.clear();
}

#endif

void out_of_memory() { throw std::bad_alloc(); }

}  // namespace inhompp
