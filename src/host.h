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
#include <memory>
#include <new>
#include <string>
#include <type_traits>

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

/* Runs body(context) as guarded_call() runs the body of an entry point
 * (host.cpp: inside R within the handlers below, standalone plainly). */
void run_guarded(void (*body)(void*), void* context);

/* Runs the body of an entry point.  Inside R a fatal stop, an interrupt or an
 * allocation failure has unwound the body (releasing its storage) when it
 * reaches run_guarded()'s frame; the message is copied to plain storage and
 * the R error raised after the exception object is gone.  The choice between
 * the two builds is made in host.cpp alone, so this header compiles the
 * same in both. */
template <class Body>
void guarded_call(Body&& body) {
    using Callable = std::remove_reference_t<Body>;
    run_guarded([](void* context) { (*static_cast<Callable*>(context))(); },
                const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}

/* True when the host has a user interrupt pending (R build); always false
 * standalone.  Call only from the host's own thread. */
bool interrupt_pending();

/* The number of threads the host asks the pair estimators to use: inside R
 * the option inhompp.threads when it is a positive number, else the
 * environment variable INHOMPP_THREADS when it is a positive integer, else
 * the machine's cores (at least 1).  Call only from the host's own thread. */
int host_thread_count();

}  // namespace inhompp

#endif
