# Two entry points: `make run` and `make test`. Both install what is missing,
# then configure and build with CMake and Ninja. `make fuzz` runs the fuzz
# targets with libFuzzer in a clang build of their own (scripts/fuzz.sh).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
# A deployment file (see README) for the release build; the example one otherwise.
DEPLOYMENT ?= $(CURDIR)/cmake/deployment.example.cmake

.PHONY: all deps page build run test fuzz bench format clean

all: build

deps:
	@scripts/install-deps.sh

# npm ci only when the lock file changed since the last install.
frontend/node_modules/.installed: frontend/package-lock.json
	cd frontend && npm ci --no-audit --no-fund
	@touch $@

page: deps
	@if [ -f frontend/package-lock.json ]; then $(MAKE) --no-print-directory frontend/node_modules/.installed; fi

build: page
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBREVANTO_DEPLOYMENT=$(DEPLOYMENT) -DBREVANTO_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	./$(RELEASE_DIR)/Brevanto

test: page
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVANTO_SANITIZE=ON \
	  -DBREVANTO_DEPLOYMENT=$(CURDIR)/cmake/deployment.test.cmake -DBREVANTO_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure --no-label-summary -j $(JOBS) --timeout 600

# FUZZ_SECONDS per target, FUZZ_JOBS at once, FUZZ_TARGETS to choose.
fuzz: page
	@scripts/install-deps.sh fuzz
	JOBS=$(JOBS) scripts/fuzz.sh

bench: page
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DBREVANTO_DEPLOYMENT=$(CURDIR)/cmake/deployment.test.cmake -DBREVANTO_TESTS=ON
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

format:
	find src tests bench fuzz -name '*.[ch]pp' -print0 | xargs -0 clang-format -i

clean:
	rm -rf build
