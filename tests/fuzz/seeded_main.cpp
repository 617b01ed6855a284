// The seeded driver of the differential fuzzer: case k of seed s is the case
// that fuzz_case.h generates from bytes drawn from (s, k), so any case is
// reproduced from its two numbers alone.
//
//   inhompp_fuzz [--seed S] [--cases N] [--seconds T] [--jobs J]
//       runs cases 0, 1, 2, ... of seed S (default 1), in J worker processes
//       (default 1), until N cases are done or T seconds have passed
//       (default: 1000 cases); prints the first mismatches (--show M, default
//       5 per worker) and the count of cases, and fails when a case
//       mismatched.
//   inhompp_fuzz --seed S --case K     runs one case and prints it
//   inhompp_fuzz --replay FILE         runs the case of a file's bytes (an
//                                       input that libFuzzer saved)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz_case.h"

namespace {

using inhompp_fuzz::ByteSource;
using inhompp_fuzz::Case;

// Must stay a multiple of 8, because case_bytes fills the buffer with whole 8-byte copies. A case
// that reads further gets zeros from ByteSource, so changing this size changes such cases under
// the same seed and number.
constexpr std::size_t kCaseBytes = 16384;

// Seeds a fresh generator from both numbers, so a case depends on no earlier case and can be
// rebuilt alone. std::seed_seq keeps only 32 bits of each element, which is why each number goes
// in as a low and a high half.
std::vector<std::uint8_t> case_bytes(std::uint64_t seed, std::uint64_t k) {
    std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                      static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k >> 32)};
    std::mt19937_64 gen(seq);
    std::vector<std::uint8_t> bytes(kCaseBytes);
    // 16384 bytes take 2048 draws of 8 bytes each, laid down in the machine's byte order.
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        const std::uint64_t v = gen();
        std::memcpy(bytes.data() + at, &v, 8);
    }
    return bytes;
}

// ByteSource holds only a pointer into `bytes`, so the vector has to live until generate_case
// returns; the Case owns its own vectors and can outlive it.
Case case_of(std::uint64_t seed, std::uint64_t k) {
    const std::vector<std::uint8_t> bytes = case_bytes(seed, k);
    ByteSource s(bytes.data(), bytes.size());
    return inhompp_fuzz::generate_case(s);
}

// write may accept only part of the string, so the loop resumes at the first unsent byte. On an
// error or a zero return the rest is dropped without notice.
void put_all(int fd, const std::string& s) {
    for (std::size_t at = 0; at < s.size();) {
        const ssize_t wrote = write(fd, s.data() + at, s.size() - at);
        if (wrote <= 0) return;
        at += static_cast<std::size_t>(wrote);
    }
}

// A worker sends this struct through a pipe as raw bytes, so it must stay trivially copyable: no
// strings, vectors or pointers. The arrays have two slots per entry point, the even one for calls
// run in the worker itself and the odd one for calls run in forked children.
struct Counts {
    std::uint64_t cases = 0, mismatches = 0, stopping = 0;
    std::uint64_t count[2 * inhompp_fuzz::kEntries] = {};
    double seconds[2 * inhompp_fuzz::kEntries] = {};
};

// Worker w of `jobs`: cases w, w + jobs, ... below `limit`, until `deadline`.
Counts run_worker(std::uint64_t seed, int w, int jobs, std::uint64_t limit, std::uint64_t shown,
                  std::chrono::steady_clock::time_point deadline) {
    Counts n;
    for (std::uint64_t k = static_cast<std::uint64_t>(w); k < limit;
         k += static_cast<std::uint64_t>(jobs)) {
        // The deadline is tested only between cases, so a case already started runs to its end and
        // the run can last somewhat longer than asked.
        if (std::chrono::steady_clock::now() >= deadline) break;
        const Case c = case_of(seed, k);
        // The clock starts after generation, so the seconds cover only the check.
        const auto t0 = std::chrono::steady_clock::now();
        const std::string report = inhompp_fuzz::check_case(c);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // For example, Entry::Pcf has value 3, so its calls in children go to slot 3 * 2 + 1 = 7.
        const int slot =
            static_cast<int>(c.entry) * 2 + (inhompp_fuzz::runs_in_children(c) ? 1 : 0);
        n.count[slot] += 1;
        n.seconds[slot] += took;
        ++n.cases;
        if (report.empty()) continue;
        // Mismatches beyond `shown` are still counted; only their reports are left out.
        if (++n.mismatches <= shown) {
            put_all(1, report + "reproduce: inhompp_fuzz --seed " + std::to_string(seed) +
                           " --case " + std::to_string(k) + "\n\n");
        }
    }
    // The counter belongs to the process, and the parent checks no case before it forks, so this
    // is the worker's own share and the parent can add the shares up.
    n.stopping = inhompp_fuzz::stopping_cases;
    return n;
}

int usage() {
    std::fprintf(stderr,
                 "usage: inhompp_fuzz [--seed S] [--cases N] [--seconds T] [--jobs J] [--show M]\n"
                 "       inhompp_fuzz --seed S --case K\n"
                 "       inhompp_fuzz --replay FILE\n");
    return 2;
}

// The result becomes the exit status of the program: 0 when the paths agree, 1 when they differ.
int run_one(const Case& c) {
    std::printf("%s", inhompp_fuzz::describe(c).c_str());
    const std::string report = inhompp_fuzz::check_case(c);
    std::printf("%s\n", report.empty() ? "both paths agree" : report.c_str());
    return report.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t seed = 1, cases = 0, one = 0, shown = 5;
    double seconds = 0;
    int jobs = 1;
    bool single = false;
    const char* replay = nullptr;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        // Every option takes a value, so an argument in last place without one ends in the usage
        // text and status 2.
        if (a + 1 >= argc) return usage();
        const char* value = argv[++a];
        if (arg == "--seed") {
            seed = std::strtoull(value, nullptr, 10);
        } else if (arg == "--cases") {
            cases = std::strtoull(value, nullptr, 10);
        } else if (arg == "--seconds") {
            seconds = std::strtod(value, nullptr);
        } else if (arg == "--show") {
            shown = std::strtoull(value, nullptr, 10);
        } else if (arg == "--jobs") {
            jobs = std::atoi(value);
        } else if (arg == "--case") {
            one = std::strtoull(value, nullptr, 10);
            single = true;
        } else if (arg == "--replay") {
            replay = value;
        } else {
            return usage();
        }
    }
    // A replay wins over --case and ignores the seed. An empty file is still a case, one whose
    // reads all give 0.
    if (replay != nullptr) {
        std::ifstream in(replay, std::ios::binary);
        if (!in) return usage();
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        ByteSource s(bytes.data(), bytes.size());
        return run_one(inhompp_fuzz::generate_case(s));
    }
    if (single) return run_one(case_of(seed, one));

    if (jobs < 1) jobs = 1;
    // The default count applies only when neither bound was given. With --seconds alone the limit
    // is UINT64_MAX and the deadline ends the run; with both, whichever comes first does.
    if (cases == 0 && seconds <= 0) cases = 1000;
    const std::uint64_t limit = cases > 0 ? cases : UINT64_MAX;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline =
        seconds > 0 ? start + std::chrono::milliseconds(static_cast<long long>(seconds * 1000))
                    : std::chrono::steady_clock::time_point::max();

    // Each worker sends its counts back through a pipe of its own.
    std::fflush(stdout);
    // Both vectors are indexed by worker number, so pids[w] and reads[w] belong together.
    std::vector<pid_t> pids;
    std::vector<int> reads;
    for (int w = 0; w < jobs; ++w) {
        int fds[2];
        if (pipe(fds) != 0) return 3;
        const pid_t pid = fork();
        if (pid < 0) return 3;
        if (pid == 0) {
            close(fds[0]);
            const Counts n = run_worker(seed, w, jobs, limit, shown, deadline);
            // _exit does not flush stdio buffers, so anything buffered in the worker has to go out
            // here.
            std::fflush(stdout);
            if (write(fds[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(3);
            _exit(0);
        }
        // The parent must drop its write end: otherwise the read below would never see the end of
        // the pipe if a worker died before sending, and later workers would inherit the open end.
        close(fds[1]);
        pids.push_back(pid);
        reads.push_back(fds[0]);
    }
    Counts total;
    bool failed = false;
    for (std::size_t w = 0; w < pids.size(); ++w) {
        Counts n;
        // Blocks until worker w sends its counts or ends. A worker that dies first gives a read of
        // 0 bytes, so `got` is false.
        const bool got = read(reads[w], &n, sizeof n) == static_cast<ssize_t>(sizeof n);
        close(reads[w]);
        int status = 0;
        waitpid(pids[w], &status, 0);
        // The counts of such a worker are left out of the totals, but the other workers are still
        // collected and the run as a whole fails.
        if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("worker %zu ended without its counts (status 0x%x)\n", w, status);
            failed = true;
            continue;
        }
        total.cases += n.cases;
        for (int e = 0; e < 2 * inhompp_fuzz::kEntries; ++e) {
            total.count[e] += n.count[e];
            total.seconds[e] += n.seconds[e];
        }
        total.mismatches += n.mismatches;
        total.stopping += n.stopping;
    }
    // The seconds are summed over the workers, so with several jobs they can exceed the elapsed
    // time printed below. e / 2 and e % 2 undo the slot number: 7 gives Entry::Pcf in children.
    if (std::getenv("INHOMPP_FUZZ_STATS") != nullptr) {
        for (int e = 0; e < 2 * inhompp_fuzz::kEntries; ++e) {
            std::printf("%-16s %-10s %8llu cases %8.2f s\n",
                        inhompp_fuzz::entry_name(static_cast<inhompp_fuzz::Entry>(e / 2)),
                        e % 2 ? "children" : "here",
                        static_cast<unsigned long long>(total.count[e]), total.seconds[e]);
        }
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "fuzz: %llu cases of seed %llu (%llu of them stopping) in %.1f s (%d jobs), %llu "
        "mismatches\n",
        static_cast<unsigned long long>(total.cases), static_cast<unsigned long long>(seed),
        static_cast<unsigned long long>(total.stopping), took, jobs,
        static_cast<unsigned long long>(total.mismatches));
    return failed || total.mismatches > 0 ? 1 : 0;
}
