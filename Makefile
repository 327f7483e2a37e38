# Entry points for contributors. `make test` sets up a fresh Debian machine
# and runs every test; `make demo` serves the examples.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test test-main test-asan test-m32 demo bench fuzz load memcheck format check-format install uninstall package clean deps

# Configures and builds the main build directory ($(BUILD)).
define BUILD_MAIN
	cmake -S . -B $(BUILD) -DCGIBIND_WERROR=ON -DCGIBIND_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)
endef

all: build

deps:
	bash scripts/install-deps.sh test

build:
	bash scripts/install-deps.sh build
	$(BUILD_MAIN)

# Every test: the main build (unit, host, process, COBOL, end-to-end and
# browser tests, packages), the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, the unit and process tests of a 32-bit build,
# and the format check; the last line counts them all (scripts/test-all.sh).
test: deps
	BUILD=$(BUILD) bash scripts/test-all.sh $(BUILD)

test-main:
	$(BUILD_MAIN)
	ctest --test-dir $(BUILD) --no-tests=error --output-on-failure -j$(JOBS)

test-asan:
	cmake -S . -B build-asan -DCGIBIND_WERROR=ON -DCGIBIND_SANITIZE=address,undefined \
	  -DCGIBIND_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j$(JOBS)
	ctest --test-dir build-asan --no-tests=error --output-on-failure -j$(JOBS)

test-m32:
	cmake -S . -B build-m32 -DCGIBIND_WERROR=ON -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
	  -DCGIBIND_COBOL_TESTS=OFF -DCGIBIND_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build build-m32 -j$(JOBS)
	ctest --test-dir build-m32 --no-tests=error --output-on-failure -j$(JOBS) -LE e2e

demo:
	bash scripts/demo.sh

# 64 connections for 30 seconds against the sample application beside a
# fixed C page; make test runs a short version.
load:
	bash scripts/load.sh

# The process and COBOL tests again under valgrind memcheck (also part of
# make test).
memcheck:
	$(BUILD_MAIN)
	ctest --test-dir $(BUILD) --no-tests=error --output-on-failure -j$(JOBS) -L memcheck

bench:
	bash scripts/install-deps.sh bench
	$(BUILD_MAIN)
	bash scripts/bench.sh $(BUILD)
	bash scripts/growth.sh $(BUILD)

fuzz:
	bash scripts/fuzz.sh

FORMAT_FILES = $(shell git ls-files '*.c' '*.cpp' '*.h' '*.inc')

format:
	clang-format -i $(FORMAT_FILES)

check-format:
	clang-format --dry-run --Werror $(FORMAT_FILES)

# Installs into /usr/local (needs root); PREFIX=... picks another prefix.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what make install (or cmake --install $(BUILD)) installed.
uninstall:
	bash scripts/uninstall.sh $(BUILD)/install_manifest.txt

# The Debian packages libcgibind1 and libcgibind-dev, in build-package/.
package:
	bash scripts/install-deps.sh package
	cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_INSTALL_DOCDIR=share/doc/libcgibind-dev -DCGIBIND_WERROR=ON \
	  -DCGIBIND_TESTS=OFF -DCGIBIND_EXAMPLES=OFF -DCGIBIND_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build build-package -j$(JOBS) --target cgibind cgibind_static cgibind-request
	cd build-package && cpack -G DEB

clean:
	rm -rf $(BUILD) build-asan build-m32 build-fuzz build-package
