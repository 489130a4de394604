# Entry points: make demo, make test, make windows (see README.md).
JOBS ?= $(shell nproc)
LINUX_BUILD := build/linux
ASAN_BUILD := build/linux-asan
WINDOWS_BUILD := build/windows
FUZZ_BUILD := build/linux-fuzz
# Seconds each fuzzer runs in `make fuzz`; an input that runs longer than
# FUZZ_TIMEOUT seconds is a finding (a hang).
FUZZ_TIME ?= 60
FUZZ_TIMEOUT ?= 30

# Test programs that also run under ThreadSanitizer (label tsan); the
# end-to-end tests bring the sanitized library and tarvo-host, of which the
# tree runs the flash road only (corvex_e2e_flash_road).
TSAN_TARGETS ?= corvex_runtime_tests varn_common_tests varn_core_tests corvex_entry_tests varn_library_tests \
                corvex_e2e_tests

# What the plain Linux tree ships: the library, the host and the benchmarks.
PRODUCT_TARGETS := corvexfw tarvo-host benchmarks

.PHONY: all deps build build-product demo demo-reset bench test test-linux test-asan test-tsan test-sweep test-sweep-full fuzz fuzz-short fuzz-tails windows \
        test-windows clean

all: build

deps:
	@scripts/install-deps.sh

# Everything of the plain tree, its test programs included.
build: deps
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux -j $(JOBS)

# The plain tree without its test programs.
build-product: deps
	@cmake --preset linux >/dev/null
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
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux -j $(JOBS) --target benchmarks
	@set -e; found=0; for b in $(LINUX_BUILD)/bench/bench_*; do \
	  [ -x "$$b" ] || continue; found=1; echo "bench: $$(basename $$b)"; "$$b"; \
	done; [ $$found = 1 ] || { echo "make bench: no benchmarks built (Google Benchmark missing?)"; exit 1; }

# Every test program of the plain (optimised) tree.
test-linux: build
	@ctest --preset linux

# Every test program in a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer (LeakSanitizer included): the run make test
# makes of the Linux tests.
test-asan: deps
	@cmake --preset linux-asan >/dev/null
	@cmake --build --preset linux-asan -j $(JOBS)
	@ctest --preset linux-asan

# One fault at a time on the requests of a clean update of the demo server
# and of the example servers the demo package updates, each also with its
# devices on the package's version, a newer one and mixed, at load and on
# the flash road: a deterministic slice of about 700 runs that covers every
# kind of request, every kind of fault and every variant, in the plain tree
# (the sanitizer run takes every 12th of it). test-sweep-full runs every case
# (about 100,000 runs, four at a time: about three and a half hours). A run that breaks a
# rule only through a known product fault (kKnownFaults in the test) is
# counted, not failed. The sweep's judge has a table test of its own
# (corvex_sweep_judge_tests, label sweep).
test-sweep: build-product
	@cmake --build --preset linux -j $(JOBS) --target corvex_fault_sweep corvex_sweep_judge_tests
	@ctest --preset linux -L sweep

test-sweep-full: build-product
	@cmake --build --preset linux -j $(JOBS) --target corvex_fault_sweep
	@CORVEX_FAULT_SWEEP=full $(LINUX_BUILD)/tests/e2e/corvex_fault_sweep --gtest_brief=1

test-tsan: deps
	@cmake --preset linux-tsan >/dev/null
	@cmake --build --preset linux-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@ctest --preset linux-tsan -L tsan

# libFuzzer targets (clang): each runs FUZZ_TIME seconds from its seed corpus
# fuzz/corpus/<room>/ (the part of its name before the first "_"); new inputs
# go to $(FUZZ_BUILD)/corpus, crashes to $(FUZZ_BUILD)/artifacts.
fuzz:
	@scripts/install-deps.sh fuzz
	@cmake --preset linux-fuzz >/dev/null
	@cmake --build --preset linux-fuzz -j $(JOBS) --target fuzzers
	@mkdir -p $(FUZZ_BUILD)/artifacts
	@set -e; for f in $(FUZZ_BUILD)/fuzz/*_fuzz; do \
	  name=$$(basename $$f); room=$${name%%_*}; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  echo "fuzz: $$name for $(FUZZ_TIME) s"; \
	  $$f -max_total_time=$(FUZZ_TIME) -timeout=$(FUZZ_TIMEOUT) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$name- \
	    $(FUZZ_BUILD)/corpus/$$name fuzz/corpus/$$room; \
	done

# A bounded fuzz run for CI: each fuzzer's output goes to a log and only a
# failure shows it.
fuzz-short:
	@$(MAKE) --no-print-directory fuzz FUZZ_TIME=$(or $(FUZZ_SHORT_TIME),20) > $(FUZZ_BUILD).log 2>&1 \
	  || { tail -60 $(FUZZ_BUILD).log; echo "make: fuzzing failed (log: $(FUZZ_BUILD).log)"; exit 1; }
	@grep -E '^fuzz:|stat::number_of_executed_units' $(FUZZ_BUILD).log

# The inventory fuzzer's seed inputs, each run twice: the second time every
# byte of a reply buffer that no answer filled is A5h, and every command's
# answer buffer is A5h before it is sent. A tree that differs means the
# library read bytes that never came back. The seeds are named one by one,
# so that each runs once (the corpus driver runs some again).
fuzz-tails:
	@scripts/install-deps.sh fuzz
	@cmake --preset linux-fuzz >/dev/null
	@cmake --build --preset linux-fuzz -j $(JOBS) --target inventory_fuzz
	@echo "fuzz-tails: the inventory fuzzer's seeds, compared"
	@INVENTORY_FUZZ_TAILS=compare $(FUZZ_BUILD)/fuzz/inventory_fuzz -timeout=$(FUZZ_TIMEOUT) \
	  fuzz/corpus/inventory/* > $(FUZZ_BUILD)-tails.log 2>&1 \
	  || { tail -60 $(FUZZ_BUILD)-tails.log; echo "make: fuzz-tails failed (log: $(FUZZ_BUILD)-tails.log)"; exit 1; }
	@echo "fuzz-tails: $$(grep -c '^Executed' $(FUZZ_BUILD)-tails.log) seeds alike"

windows:
	@scripts/build-windows.sh

test-windows: windows
	@ctest --preset windows

# Everything: the thread-sanitizer run, a bounded fuzz run, the inventory
# fuzzer's seeds compared for bytes read past the replies, the plain Linux
# product (library, host, benchmarks) and the fault sweep over it, every
# Linux test program under
# AddressSanitizer and UndefinedBehaviorSanitizer (a Debug build, so the
# test programs are compiled once, unoptimised), then (where mingw-w64 and
# Wine are present or installable) the optimised Windows build of every
# test under Wine.
test: test-tsan fuzz-short fuzz-tails build-product test-sweep test-asan
	@if scripts/build-windows.sh --check; then $(MAKE) --no-print-directory test-windows; \
	 else echo "make test: Windows build skipped (no mingw-w64 or Wine on this machine)"; fi

clean:
	rm -rf build
