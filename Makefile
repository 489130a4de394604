# Entry points: make demo, make test, make windows (see README.md).
JOBS ?= $(shell nproc)
LINUX_BUILD := build/linux
WINDOWS_BUILD := build/windows

.PHONY: all deps build demo test test-linux test-tsan windows test-windows clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux -j $(JOBS)

demo: build
	@scripts/demo.sh $(LINUX_BUILD)

test-linux: build
	@ctest --preset linux

test-tsan: deps
	@cmake --preset linux-tsan >/dev/null
	@cmake --build --preset linux-tsan -j $(JOBS)
	@ctest --preset linux-tsan -L tsan

windows:
	@scripts/build-windows.sh

test-windows: windows
	@ctest --preset windows

# Everything: Linux, then (where mingw-w64 and Wine are present or
# installable) the Windows build under Wine.
test: test-linux
	@if scripts/build-windows.sh --check; then $(MAKE) --no-print-directory test-windows; \
	 else echo "make test: Windows build skipped (no mingw-w64 or Wine on this machine)"; fi

clean:
	rm -rf build
