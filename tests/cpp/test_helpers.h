// Helpers that the GoogleTest suites share: bit-for-bit comparison of
// doubles, reading a file, and the standard output of a call that must end
// with the fatal stop.
#ifndef INHOMPP_TEST_HELPERS_H
#define INHOMPP_TEST_HELPERS_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace inhompp_test {

// The same bits, so that NaN payloads and the signs of zeros count.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `body` in a death-test child whose standard output goes to a file,
// expects exit status 1 (a body that returns exits with 0) and returns the
// whole output.
inline std::string stop_output(const std::function<void()>& body) {
    static int serial = 0;
    const std::string path = testing::TempDir() + "inhompp_stop_" + std::to_string(getpid()) + "_" +
                             std::to_string(serial++);
    std::remove(path.c_str());
    EXPECT_EXIT(
        {
            if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(99);
            body();
            std::fflush(stdout);
            std::_Exit(0);
        },
        testing::ExitedWithCode(1), "");
    const std::string printed = read_file(path);
    std::remove(path.c_str());
    return printed;
}

}  // namespace inhompp_test

#endif
