# `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps deps-clang deps-test configure build run test test-sanitize fuzz screenshot installed-files install package bench bench-long soak clean

all: build

deps:
	@sh scripts/install-deps.sh

deps-clang:
	@sh scripts/install-deps.sh clang libclang-rt-14-dev

# The suite checks the port locks against the real minicom and picocom, and
# holds a port with flock(1) from util-linux.
deps-test:
	@sh scripts/install-deps.sh minicom picocom util-linux

# Configured once, when the build folder is new: the packages are checked
# then, and `cmake --build` re-runs the configure step by itself whenever a
# CMakeLists.txt changes. `make configure` forces both again.
configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKESTROW_WERROR=ON

$(BUILD_DIR)/CMakeCache.txt:
	@$(MAKE) --no-print-directory configure

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/kestrow

test: build deps-test
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The whole suite again, built with AddressSanitizer and UBSan.
build-asan/CMakeCache.txt:
	@sh scripts/install-deps.sh
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTROW_WERROR=ON \
		-DKESTROW_SANITIZE=ON -DKESTROW_BUILD_BENCH=OFF -DKESTROW_BUILD_SCREENSHOT=OFF

test-sanitize: build-asan/CMakeCache.txt deps-test
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# libFuzzer targets for the receive buffer and the display rule, each a CTest
# test with a fixed seed and number of runs (FUZZ_RUNS, FUZZ_SEED).
FUZZ_RUNS ?= 200000
FUZZ_SEED ?= 1
fuzz: deps-clang
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKESTROW_WERROR=ON -DKESTROW_BUILD_FUZZ=ON -DKESTROW_BUILD_TESTS=OFF \
		-DKESTROW_FUZZ_RUNS=$(FUZZ_RUNS) -DKESTROW_FUZZ_SEED=$(FUZZ_SEED)
	cmake --build build-fuzz -j $(JOBS) --target kestrow_fuzzers
	cd build-fuzz && ctest --output-on-failure -j $(JOBS) -L fuzz

screenshot:
	sh scripts/screenshot.sh

# Only what is installed: the program and the files generated beside it.
installed-files: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kestrow kestrow_dist

install: installed-files
	cmake --install $(BUILD_DIR)

# $(BUILD_DIR)/kestrow_<version>_amd64.deb from the same install rules;
# dpkg-shlibdeps, from dpkg-dev, works out its Depends line.
package: installed-files
	cd $(BUILD_DIR) && cpack -G DEB

# Exits non-zero when a figure misses its target or a stream arrived
# incomplete or out of order.
bench: build
	./$(BUILD_DIR)/bench/kestrow_bench

# A day of traffic in minutes: 2 GB of lines, 512 MB with no line break, and
# 2 GB of lines with a CONNECT every 100 MB.
bench-long: build
	./$(BUILD_DIR)/bench/kestrow_bench long

# The model run of the window for SOAK_SECONDS, a new seed each sequence;
# stops at the first failure with the sequence shortened and how to replay it.
SOAK_SECONDS ?= 3600
soak: build deps-test
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ./tests/tst_model --soak $(SOAK_SECONDS)

clean:
	rm -rf $(BUILD_DIR) build-asan build-fuzz
