# The two commands: `make demo` and `make test`. Both install (as root) or
# name the system packages they need.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo bench soak clean

all: build

deps:
	@bash scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/edor demo -o demo.wav

# The soak test at full length: an hour of a random score (CI renders two minutes).
soak: build
	EDOR_SOAK_SECONDS=3600 $(BUILD)/test_cli --gtest_filter='Soak.*'

# Benchmarks in their own optimised build.
bench:
	@bash scripts/deps.sh sox csound
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DEDOR_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench_*; do echo "== $$b"; $$b; done
	@echo "== whole-process comparison with Csound's fog"
	bash bench/peer_compare.sh build-bench/edor

clean:
	rm -rf $(BUILD)
