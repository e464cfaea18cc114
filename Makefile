# `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps deps-clang deps-test configure build run test test-sanitize fuzz screenshot install package bench bench-long clean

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
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The whole suite again, built with AddressSanitizer and UBSan.
build-asan/CMakeCache.txt:
	@sh scripts/install-deps.sh
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTROW_WERROR=ON \
		-DKESTROW_SANITIZE=ON -DKESTROW_BUILD_BENCH=OFF -DKESTROW_BUILD_SCREENSHOT=OFF

test-sanitize: build-asan/CMakeCache.txt deps-test
	cmake --build build-asan -j $(JOBS)
	cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# libFuzzer targets for the receive buffer and the display rule, a fixed number of runs.
fuzz: deps-clang
	bash scripts/run-fuzz.sh build-fuzz

screenshot:
	sh scripts/screenshot.sh

install: build
	cmake --install $(BUILD_DIR)

# $(BUILD_DIR)/kestrow_<version>_amd64.deb from the same install rules;
# dpkg-shlibdeps, from dpkg-dev, works out its Depends line.
package: build
	@sh scripts/install-deps.sh dpkg-dev
	cd $(BUILD_DIR) && cpack -G DEB

bench: build
	QT_QPA_PLATFORM=offscreen ./$(BUILD_DIR)/bench/kestrow_bench

# A day of traffic in minutes: 2 GB of lines, 512 MB with no line break, and
# 2 GB of lines with a CONNECT every 100 MB.
bench-long: build
	QT_QPA_PLATFORM=offscreen ./$(BUILD_DIR)/bench/kestrow_bench long

clean:
	rm -rf $(BUILD_DIR) build-asan build-fuzz
