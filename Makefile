# Entry points: make demo, make test, make windows (see README.md).
JOBS ?= $(shell nproc)
# Test programs (and fuzzers) side by side: one a core.
TEST_JOBS ?= $(JOBS)
TIMED := scripts/timed.sh
# ccache in its depend mode: a compile it has not seen is not run through the
# preprocessor first (its key is taken from the headers the compiler names),
# so a build with an empty cache, as CI's, takes less time (on two
# processors: the plain tree's product 5 % less, the AddressSanitizer
# tree's programs by clang up to 15 % less); a file it has seen is found as in
# its direct mode.
export CCACHE_DEPEND ?= 1
# ccache caches a compile that reads a precompiled header (the clang trees'
# test programs) only with this sloppiness; the header's content stays part
# of its key.
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime
# Configures a preset's tree where it was never configured, the presets
# changed or its cache holds another value than its preset sets; the build configures it again by itself where another input of
# the configure changed (a CMake file, a source the unity batches read).
CONFIGURE := scripts/configure.sh
LINUX_BUILD := build/linux
ASAN_BUILD := build/linux-asan
WINDOWS_BUILD := build/windows
FUZZ_BUILD := build/linux-fuzz
# Seconds each fuzzer runs in `make fuzz`; an input that runs longer than
# FUZZ_TIMEOUT seconds is a finding (a hang).
FUZZ_TIME ?= 60
FUZZ_TIMEOUT ?= 30

# Test programs that also run under ThreadSanitizer (label tsan); the
# end-to-end program of the flash road (corvex_e2e_flash_road) brings the
# sanitized library and tarvo-host.
TSAN_TARGETS ?= corvex_runtime_tests varn_common_tests varn_core_tests corvex_entry_tests varn_library_tests \
                corvex_e2e_flash_road

# What the plain Linux tree ships: the library, the host and the benchmarks.
PRODUCT_TARGETS := corvexfw tarvo-host benchmarks

.PHONY: all deps build build-product demo demo-reset bench test test-linux test-asan test-tsan test-sweep test-sweep-full fuzz fuzz-short fuzz-tails windows \
        test-windows clean

all: build

deps:
	@scripts/install-deps.sh

# Everything of the plain tree, its test programs included.
build: deps
	@$(CONFIGURE) linux
	@cmake --build --preset linux -j $(JOBS)

# The plain tree without its test programs.
build-product: deps
	@$(CONFIGURE) linux
	@cmake --build --preset linux -j $(JOBS) --target $(PRODUCT_TARGETS)

# The demo package against the bundled simulated server; what it flashes is
# kept in $(LINUX_BUILD)/demo/server-state.json until `make demo-reset`.
demo: build-product
	@samples/demo.sh $(LINUX_BUILD)

demo-reset:
	@rm -f $(LINUX_BUILD)/demo/server-state.json
	@echo "simulated server reset"

# Builds the benchmarks of bench/ and runs each one, which prints its figures.
bench: deps
	@$(CONFIGURE) linux
	@cmake --build --preset linux -j $(JOBS) --target benchmarks
	@set -e; found=0; for b in $(LINUX_BUILD)/bench/bench_*; do \
	  [ -x "$$b" ] || continue; found=1; echo "bench: $$(basename $$b)"; "$$b"; \
	done; [ $$found = 1 ] || { echo "make bench: no benchmarks built (Google Benchmark missing?)"; exit 1; }

# Every test program of the plain (optimised) tree.
test-linux: build
	@ctest --preset linux -j $(TEST_JOBS)

# Every test program in a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer (LeakSanitizer included), compiled by clang,
# which compiles the tree's instrumented test programs in less than half
# GCC's time: the run make test makes of the Linux tests. The product
# (library, host, simulator) is built -O1, the test programs' own code -O0.
# A heap report names the allocation's and the free's ten innermost frames
# (malloc_context_size=10 in the test preset, 30 by default): a run of
# tarvo-host stored some 150,000 distinct stacks of thirty frames, a quarter
# of the end-to-end shards' time; what is checked is the same.
test-asan: deps
	@scripts/install-deps.sh fuzz
	@$(CONFIGURE) linux-asan
	@$(TIMED) "test-asan: build" cmake --build --preset linux-asan -j $(JOBS)
	@$(TIMED) "test-asan: tests" ctest --preset linux-asan -j $(TEST_JOBS)

# One fault at a time on the requests of a clean update of the demo server
# and of the example servers the demo package updates, in version variants
# (as they stand, on the package's version, a newer one, mixed, revisions of
# five to eight characters) and modes (/s, no /s, /s /e), at load and on the
# flash road, and two faults where the first spends a retry budget: a
# deterministic slice of about 760 runs that covers every kind of request,
# every kind of fault in every variant and every mode, in the plain tree (the
# sanitizer run takes every 12th of it). test-sweep-full runs every case
# (about 175,000 runs, SWEEP_THREADS at a time, 4 by default). Each run is
# judged by corvex-sweep-judge's judge (tests/e2e/sweep_judge.h), which has a
# table test of its own (corvex_sweep_judge_tests, label sweep); a run that
# breaks a rule only through a known product fault (kKnownFaults in the test)
# is counted, not failed. scripts/record-run.sh keeps one run in the judge's
# form (see README.md).
SWEEP_THREADS ?= 4
test-sweep: build-product
	@$(TIMED) "test-sweep: build" cmake --build --preset linux -j $(JOBS) --target corvex_fault_sweep corvex_sweep_judge_tests corvex-sweep-judge
	@$(TIMED) "test-sweep: tests" ctest --preset linux -L sweep -j $(TEST_JOBS)

test-sweep-full: build-product
	@cmake --build --preset linux -j $(JOBS) --target corvex_fault_sweep corvex-sweep-judge
	@CORVEX_FAULT_SWEEP=full CORVEX_FAULT_SWEEP_THREADS=$(SWEEP_THREADS) $(LINUX_BUILD)/tests/e2e/corvex_fault_sweep --gtest_brief=1 --gtest_filter=FaultSweep.*

test-tsan: deps
	@$(CONFIGURE) linux-tsan
	@$(TIMED) "test-tsan: build" cmake --build --preset linux-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@$(TIMED) "test-tsan: tests" ctest --preset linux-tsan -L tsan -j $(TEST_JOBS)

# libFuzzer targets (clang): each runs FUZZ_TIME seconds from its seed corpus
# fuzz/corpus/<room>/ (the part of its name before the first "_"), TEST_JOBS
# of them side by side; new inputs go to $(FUZZ_BUILD)/corpus, crashes to
# $(FUZZ_BUILD)/artifacts, each one's output to $(FUZZ_BUILD)/logs.
fuzz:
	@scripts/install-deps.sh fuzz
	@$(CONFIGURE) linux-fuzz
	@$(TIMED) "fuzz: build" cmake --build --preset linux-fuzz -j $(JOBS) --target fuzzers
	@$(TIMED) "fuzz: runs" scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_TIME) $(FUZZ_TIMEOUT) $(TEST_JOBS)

# A bounded fuzz run for CI: each fuzzer's figures, and the end of the log
# of one that fails.
fuzz-short:
	@$(MAKE) --no-print-directory fuzz FUZZ_TIME=$(or $(FUZZ_SHORT_TIME),20)

# The inventory fuzzer's seed inputs, each run twice: the second time every
# byte of a reply buffer that no answer filled is A5h, and every command's
# answer buffer is A5h before it is sent. A tree that differs means the
# library read bytes that never came back. The seeds are named one by one,
# so that each runs once (the corpus driver runs some again), in TEST_JOBS
# shares side by side.
fuzz-tails:
	@scripts/install-deps.sh fuzz
	@$(CONFIGURE) linux-fuzz
	@$(TIMED) "fuzz-tails: build" cmake --build --preset linux-fuzz -j $(JOBS) --target inventory_fuzz
	@echo "fuzz-tails: the inventory fuzzer's seeds, compared"
	@$(TIMED) "fuzz-tails: runs" scripts/fuzz-tails.sh $(FUZZ_BUILD) $(FUZZ_TIMEOUT) $(TEST_JOBS)

windows:
	@JOBS=$(JOBS) scripts/build-windows.sh

test-windows: windows
	@$(TIMED) "test-windows: tests" ctest --preset windows -j $(TEST_JOBS)

# Everything: the thread-sanitizer run, a bounded fuzz run, the inventory
# fuzzer's seeds compared for bytes read past the replies, the plain Linux
# product (library, host, benchmarks) and the fault sweep over it, every
# Linux test program under
# AddressSanitizer and UndefinedBehaviorSanitizer (a Debug build by clang,
# the product -O1, the test programs unoptimised), then (where mingw-w64 and
# Wine are present or installable) the optimised Windows build of every
# test under Wine. Each stage prints its wall time as it ends, and the run
# the table of them.
STAGES := test-tsan fuzz-short fuzz-tails build-product test-sweep test-asan windows?
test:
	@MAKE="$(MAKE)" scripts/stages.sh $(STAGES)

clean:
	rm -rf build
