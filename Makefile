# The two commands of a fresh Debian machine: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
GLUE_BUILD ?= build-glue-asan
DEMO_BUILD ?= build-demo
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build run test unit-asan glue-asan fuzz fuzz-build fuzz-smoke bench clean demo install package

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-shell.sh $(BUILD)/quelt-plotmark

# The demo variant of the shell on its own demo panel; without a display, a scripted walk
# through it under a virtual display, with screenshots.
demo: deps
	DEMO_BUILD=$(DEMO_BUILD) JOBS=$(JOBS) bash scripts/demo.sh

# The program, its desktop entry and its icons under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package of the shipped program, in $(BUILD)/package/.
package: build
	cd $(BUILD) && cpack --config CPackConfig.cmake

# Every test: the unit, glue and end-to-end suites of the normal build (the glue and
# end-to-end ones under a virtual display when there is none), the unit and glue tests again
# under ASan and UBSan, the Debian package installed, started and removed (as root only), the
# demo walk, and a few seconds of each fuzz target so they keep building and their seeds stay clean. The demo is
# built before the suites, whose benchmark smoke run starts it.
test: build unit-asan glue-asan fuzz-smoke
	DEMO_BUILD=$(DEMO_BUILD) JOBS=$(JOBS) bash scripts/demo.sh --build-only
	QUELT_BENCH_DEMO=$(DEMO_BUILD) bash scripts/with-display.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	bash scripts/with-display.sh bash scripts/package-test.sh $(BUILD)
	DEMO_BUILD=$(DEMO_BUILD) JOBS=$(JOBS) bash scripts/demo.sh --walk

unit-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DQUELT_SANITIZE=ON -DQUELT_WITH_HOST=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L unit

# The engine glue's own tests (tests/glue: window lifetimes with the real toolkit and engine)
# under ASan and UBSan, under a virtual display, in a build of their own with the host. Leaks
# are checked too, but for what the font configuration and the engine's script runtime keep
# for the life of the process (tests/glue/lsan.supp).
glue-asan: deps
	cmake -S . -B $(GLUE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DQUELT_SANITIZE=ON
	cmake --build $(GLUE_BUILD) -j $(JOBS) --target glue_test
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/glue/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  bash scripts/with-display.sh ctest --test-dir $(GLUE_BUILD) --output-on-failure -j $(JOBS) -L glue

# The libFuzzer targets of tests/fuzz, with ASan and UBSan, in their own build directory.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DQUELT_FUZZ=ON -DQUELT_WITH_HOST=OFF -DQUELT_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

# Each fuzz target for FUZZ_SECONDS on a copy of its seeds in $(FUZZ_BUILD)/fuzz/; a crash
# fails and prints the reproducer's path. `make fuzz FUZZ_SECONDS=600 FUZZ_TARGETS=base64`.
fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TARGETS)

fuzz-smoke: fuzz-build
	FUZZ_SECONDS=3 bash tests/fuzz/run.sh $(FUZZ_BUILD)

# The demo build is the shipped program the start-up row measures as users start it.
bench: build
	DEMO_BUILD=$(DEMO_BUILD) JOBS=$(JOBS) bash scripts/demo.sh --build-only
	bash scripts/with-display.sh bash bench/run.sh $(BUILD) --demo $(DEMO_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(GLUE_BUILD) $(DEMO_BUILD) $(FUZZ_BUILD)
