# The two commands of the README:
#   make demo    K-function of the bei tree pattern (table and plot), then the
#                walkthrough of the R functions and the cluster fits (figures
#                in build/figures)
#   make check   format check, C++ tests, a fixed-seed pass of the fuzzer, the
#                sanitized C++ tests, the R tests, R CMD check --as-cran
# Both first install missing Debian packages when run as root.

BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
RLIB       := $(abspath $(BUILD)/rlib)
PKG_STAGE  := $(BUILD)/pkg
PKG_FILES  := DESCRIPTION NAMESPACE configure cleanup .Rbuildignore R src man tests inst

export R_LIBS := $(RLIB)

.PHONY: all deps cpp cpp-test cpp-sanitize r-install r-test r-check format-check check demo bench \
        clean fuzz fuzz-check

all: cpp

deps:
	@bash tools/deps.sh

cpp: deps
	cmake -S . -B $(BUILD)/cpp -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/cpp -j $(JOBS)

cpp-test: cpp
	ctest --test-dir $(BUILD)/cpp -j $(JOBS) --output-on-failure

cpp-sanitize: deps
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DINHOMPP_SANITIZE=ON >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD)/asan -j $(JOBS) --output-on-failure

# The package is installed from a staged copy, so that no object files are
# left in src/.
r-install: deps
	rm -rf $(PKG_STAGE) && mkdir -p $(PKG_STAGE) $(RLIB)
	cp -r $(wildcard $(PKG_FILES)) $(PKG_STAGE)/
	MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-docs -l $(RLIB) $(PKG_STAGE) >$(BUILD)/r-install.log 2>&1 \
	  || (cat $(BUILD)/r-install.log; exit 1)

r-test: r-install
	Rscript tests/run_testthat.R

# The package check as CRAN runs it, without the manual (needs LaTeX) and
# the checks that need the network; fails on any error or warning.
r-check: r-install
	rm -rf $(BUILD)/rcheck && mkdir -p $(BUILD)/rcheck
	cd $(BUILD)/rcheck && R CMD build --no-build-vignettes $(abspath $(PKG_STAGE)) >build.log 2>&1 \
	  || (cat build.log; exit 1)
	cd $(BUILD)/rcheck && _R_CHECK_SYSTEM_CLOCK_=0 _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  _R_CHECK_FORCE_SUGGESTS_=false R CMD check --as-cran --no-manual inhompp_*.tar.gz >check.log 2>&1; \
	  grep -E '^(\* checking.*(NOTE|WARNING|ERROR)|Status:)' check.log; \
	  ! grep -Eq '^Status:.*(ERROR|WARNING)' check.log || (cat inhompp.Rcheck/00check.log | tail -40; exit 1)

# clang-format over every C++ source, where clang-format is installed.
format-check:
	@if command -v clang-format >/dev/null 2>&1; then \
	  clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h') && echo "clang-format: clean"; \
	else echo "clang-format not installed: format check skipped"; fi

check: format-check cpp-test fuzz-check cpp-sanitize r-test r-check

# The differential fuzzer (tests/fuzz): `make fuzz` runs libFuzzer (built
# with clang, ASan and UBSan where clang++ is present, else the seeded driver
# from a fresh seed) for FUZZ_SECONDS and prints the number of cases;
# fuzz-check, part of `make check`, runs a fixed seed's first
# FUZZ_CHECK_CASES cases (about a minute on two cores) and fails on a
# mismatch.
FUZZ_SECONDS     ?= 600
FUZZ_CHECK_CASES ?= 24000
CLANGXX          := $(shell command -v clang++ 2>/dev/null)

fuzz-check: cpp
	$(BUILD)/cpp/inhompp_fuzz --seed 1 --cases $(FUZZ_CHECK_CASES) --jobs $(JOBS)

ifneq ($(CLANGXX),)
fuzz: deps
	cmake -S . -B $(BUILD)/fuzz -DCMAKE_CXX_COMPILER=$(CLANGXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DINHOMPP_SANITIZE=ON -DINHOMPP_LIBFUZZER=ON -DINHOMPP_BENCHMARKS=OFF >/dev/null
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target inhompp_libfuzzer
	mkdir -p $(BUILD)/fuzz/corpus $(BUILD)/fuzz/found
	UBSAN_OPTIONS=print_stacktrace=1 $(BUILD)/fuzz/inhompp_libfuzzer -max_total_time=$(FUZZ_SECONDS) \
	  -max_len=8192 -len_control=0 -rss_limit_mb=0 -print_final_stats=1 -artifact_prefix=$(BUILD)/fuzz/found/ \
	  $(BUILD)/fuzz/corpus
else
fuzz: cpp
	$(BUILD)/cpp/inhompp_fuzz --seed $$(date +%s) --seconds $(FUZZ_SECONDS) --jobs $(JOBS)
endif

demo: r-install
	Rscript demo/bei.R $(BUILD)/bei-K.png
	Rscript demo/walkthrough.R $(BUILD)/figures
	Rscript demo/cluster_fit.R $(BUILD)/figures/bei-cluster-K.png

bench: cpp
	@for b in $(BUILD)/cpp/bench_*; do $$b; done

clean:
	rm -rf $(BUILD)
