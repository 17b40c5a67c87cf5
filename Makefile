# SPDX-License-Identifier: GPL-3.0-or-later
# The two ways in: `make run` opens the window, `make test` runs every test.
# Both install what is missing first.

BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
TSAN_DIR  ?= build-tsan
FUZZ_DIR  ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS      ?= $(shell nproc)
CMAKE_GEN := -G Ninja
# The sanitizer builds' compiler: clang builds them with about a third less CPU than GCC.
# `make test SANITIZER_CXX=g++` for GCC's sanitizers.
SANITIZER_CXX ?= clang++

.PHONY: run test deps configure build build-asan build-tsan test-plain test-asan test-tsan package test-package bench fuzz format format-check clean

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the program: the tests and benchmarks are not needed to open the window.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target video-converter
	./$(BUILD_DIR)/src/gui/video-converter

test-plain: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVC_SANITIZER=address \
		-DCMAKE_CXX_COMPILER=$(SANITIZER_CXX)
	cmake --build $(ASAN_DIR) -j $(JOBS)

# intercept_tls_get_addr=0: with Debian 12's glibc, LeakSanitizer can take a block of a dlopen'ed
# library's thread-local storage for an older glibc's and crash at exit scanning a range that is
# not there ("Tracer caught signal 11"; google/sanitizers#1322). The reader's FFmpeg libraries are
# dlopen'ed: without it, a test that had read media now and then failed after passing (about
# one run in twenty of one footage test).
test-asan: build-asan
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
		ctest --output-on-failure -j $(JOBS)

# The thread code under ThreadSanitizer: the tests labelled "threads", and only what they need
# is built.
build-tsan: deps
	cmake -S . -B $(TSAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVC_SANITIZER=thread -DVC_BUILD_GUI=OFF \
		-DCMAKE_CXX_COMPILER=$(SANITIZER_CXX)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target thread-tests

test-tsan: build-tsan
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
		ctest --output-on-failure -j $(JOBS) -L threads

# The parsers of what ffmpeg, ffprobe and yt-dlp print, and the window's arguments, each fuzzed
# for FUZZ_SECONDS under clang's libFuzzer with ASan and UBSan; then each target's executions per
# second. A crash's input goes into tests/fuzz/regressions/<target>/, which `make test` replays
# with the seeds.
fuzz: deps
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang: apt-get install clang"; exit 1; }
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVC_BUILD_GUI=OFF -DVC_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz-targets
	./tests/fuzz/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

# One style for every source file; `make format` applies it.
SOURCES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')

format-check: deps
	clang-format --dry-run --Werror $(SOURCES)

format: deps
	clang-format -i $(SOURCES)

# The Debian package, $(BUILD_DIR)/video-converter_<version>_<arch>.deb: only the programs and
# their files are built, not the tests, with Debian's hardening flags (dist/debian/build-flags.cmake).
package: configure
	cmake -S . -B $(BUILD_DIR) -DVC_DEBIAN_BUILD_FLAGS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS) --target packaged-files
	cd $(BUILD_DIR) && cpack -G DEB

# The package's files validate, its programs run from it, and it depends on the tools they run.
test-package: package
	./scripts/check-package $(BUILD_DIR)

# The style, every test under AddressSanitizer and UndefinedBehaviorSanitizer (the fuzz
# targets' seeds and saved crashes among them), the thread tests again under ThreadSanitizer,
# and the package. `make test-plain` runs the same tests on the optimised build.
test: format-check test-asan test-tsan test-package

XVFB := xvfb-run -a -s "-screen 0 1280x1024x24"

# Figures, not pass or fail: one progress poll by file size, one core conversion against bare
# ffmpeg (with its ffprobe count), the HDR tone-map against SDR, the command line and a card of
# 100 clips (a dry run, a run that skips what is converted), a whole job against bare ffmpeg,
# a chosen file to its preview in the window, and start-up time and memory of the window.
bench: configure
	cmake -S . -B $(BUILD_DIR) -DVC_BUILD_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	./$(BUILD_DIR)/bench/progress_bench
	./$(BUILD_DIR)/bench/convert_bench 5
	./$(BUILD_DIR)/bench/hdr_bench 5
	./$(BUILD_DIR)/bench/cli_bench 5
	./$(BUILD_DIR)/bench/card_bench 3
	./$(BUILD_DIR)/bench/share_bench 3
	$(XVFB) ./$(BUILD_DIR)/bench/job_bench 5
	$(XVFB) ./$(BUILD_DIR)/bench/preview_bench 11
	$(XVFB) python3 bench/startup/startup.py $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
