// The libFuzzer driver of the differential fuzzer (clang -fsanitize=fuzzer):
// each input is a case of fuzz_case.h.  A mismatch prints the case and
// aborts, so that libFuzzer keeps the input (replay it with this program or
// with `inhompp_fuzz --replay FILE`).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_case.h"

namespace {

unsigned long long cases = 0;

void print_count() { std::fprintf(stderr, "fuzz: %llu cases\n", cases); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = std::atexit(print_count) == 0;
    (void)registered;
    inhompp_fuzz::ByteSource s(data, size);
    const inhompp_fuzz::Case c = inhompp_fuzz::generate_case(s);
    ++cases;
    const std::string report = inhompp_fuzz::check_case(c);
    if (!report.empty()) {
        std::fprintf(stderr, "%s", report.c_str());
        std::abort();
    }
    return 0;
}
