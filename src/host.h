/*
 * The seam between the numerical core and its host.
 *
 * The core knows nothing of R.  It reports the three things a host must
 * handle through the functions below, which host.cpp defines once for the R
 * build (INHOMPP_R_HOST, set in src/Makevars) and once for the standalone
 * build:
 *
 *   concern             inside R                          standalone
 *   fatal stop          R error with the message line     the line on stdout,
 *                       (no final newline), raised after  exit status 1
 *                       the call's storage is released
 *   printing            Rprintf                           stdout
 *   out of memory       R error "cannot allocate ..."     std::bad_alloc reaches
 *                                                         the caller
 *
 * Inside R the stop travels as a C++ exception up to the entry point, so
 * every owner of working storage on the way releases it; guarded_call()
 * catches it there and hands the message to R from a frame that owns
 * nothing, since R's error jumps over C++ frames without unwinding them.
 */
#ifndef INHOMPP_HOST_H
#define INHOMPP_HOST_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace inhompp {

/* Thrown, inside R only, by fatal_stop(); carries the message line. */
struct HostStop {
    std::string line;
};

/* Thrown by a long call when the user asks R to interrupt it. */
struct HostInterrupt {};

/* The fatal stop: formats one message line (printf format, ending in '\n').
 * Inside R this throws HostStop; standalone it prints the line to standard
 * output and ends the process with status 1. */
[[noreturn]] void fatal_stop(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* Formatted output to the host's console (Rprintf or stdout). */
void host_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* Allocation failure of working storage: throws std::bad_alloc in both
 * builds; inside R guarded_call() turns it into an R error. */
[[noreturn]] void out_of_memory();

/* Raises the host's error with `message` (R build); never returns. */
[[noreturn]] void raise_host_error(const char* message);

/* What a failed call leaves for the host: the message of its R error. */
struct CallFailure {
    bool failed = false;
    char message[1024];
};

/* Called inside a catch block for the exception in flight.  Inside R it
 * records a fatal stop, an interrupt or a failure of the standard library
 * (an allocation, say) in *failure; standalone it rethrows the exception
 * (host.cpp). */
void record_failure(CallFailure* failure);

/* Hands the warnings recorded during a call to the host: inside R one R
 * warning each, from a frame that owns nothing, since R may turn a warning
 * into an error (options(warn = 2)) and jump; standalone a line on standard
 * error.  guarded_call() calls it after the body. */
void flush_host_warnings();

/* Runs the body of an entry point.  Inside R a fatal stop, an interrupt or an
 * allocation failure has unwound the body (releasing its storage) when it
 * reaches this frame; the message is copied to plain storage and the R error
 * raised after the exception object is gone.  Standalone the exception goes
 * on to the caller.  The choice between the two builds is made in host.cpp
 * alone, so this header compiles the same in both. */
template <class Body>
void guarded_call(Body&& body) {
    CallFailure failure;
    try {
        body();
    } catch (...) {
        record_failure(&failure);
    }
    flush_host_warnings();
    if (failure.failed) raise_host_error(failure.message);
}

/* True when the host has a user interrupt pending (R build); always false
 * standalone, and false on any thread but the host's own (R is asked from
 * its own thread only). */
bool interrupt_pending();

/* The thread count the host sets for the pair estimators: inside R the
 * option inhompp.threads, else the environment variable INHOMPP_THREADS,
 * each used when it is a whole number from 1 to 1024; 0 when neither sets
 * one, so that the library chooses.  A setting that is there but
 * not usable ("abc", 0, 2.5) is passed over and recorded for one warning,
 * which names the value used instead; the same setting is not warned about
 * again until a usable one (or none) has been seen.  Host thread only. */
int host_thread_setting();

/* The machine's cores (at least 1): the most threads a call chooses itself. */
int machine_cores();

}  // namespace inhompp

#endif
