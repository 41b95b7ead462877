# The two commands: `make demo` and `make test`. Both install (as root) or
# name the system packages they need.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
WEB_BUILD ?= build-web
WEB_PORT ?= 8080

PREFIX ?= /usr/local

.PHONY: all deps configure build test demo python install bench soak clean web web-serve web-test

all: build

deps:
	@bash scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DBUILD_TESTING=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The web tests run where emscripten (and for the page, chromium) is
# installed, and say so where not.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@bash scripts/web.sh test $(BUILD) $(WEB_BUILD)

# Only what the demo needs: the command, without the tests and their libraries.
demo:
	@bash scripts/deps.sh --demo
	cmake -S . -B $(BUILD) -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target edor
	$(BUILD)/edor demo -o demo.wav

# The Python module edor in $(BUILD)/python (PYTHONPATH=$(BUILD)/python), for
# the python3 that EDOR_PYTHON_EXECUTABLE names (default: Debian's).
python: configure
	cmake --build $(BUILD) -j $(JOBS) --target edor_python
	@test -f $(BUILD)/python/edor/__init__.py || { echo "no Python module: see the configure lines above"; exit 1; }

# edor, its man page, the docs and examples, and the Pd external when built.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The soak test at full length: an hour of a random score (CI renders two minutes).
soak: build
	EDOR_SOAK_SECONDS=3600 $(BUILD)/test_cli --gtest_filter='Soak.*'

# Benchmarks in their own optimised build.
bench:
	@bash scripts/deps.sh sox csound supercollider-server
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DEDOR_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench_*; do echo "== $$b"; $$b; done
	@if [ -f build-bench/python/edor/__init__.py ]; then echo "== the vowel set from Python"; \
	  PYTHONPATH=build-bench/python /usr/bin/python3 bench/python_dataset.py; \
	  echo "== engines on Python threads"; PYTHONPATH=build-bench/python /usr/bin/python3 bench/python_engines.py; fi
	@echo "== whole-process comparison with Csound's fog and partikkel and scsynth's GrainBuf"
	bash bench/peer_compare.sh build-bench/edor
	@echo "== live headroom against offline, periods 64, 256 and 1024"
	bash bench/live_headroom.sh build-bench/edor
	@echo "== 64-bit ARM lanes against the plain path, in instructions under qemu"
	JOBS=$(JOBS) bash bench/arm_instructions.sh build-bench-arm
	@if [ -f web/gen/edor.wasm ]; then echo "== the web module against the command (node, then the page)"; \
	  node $$(node --experimental-wasm-relaxed-simd -e 0 2>/dev/null && echo --experimental-wasm-relaxed-simd) \
	    bench/web_speed.mjs build-bench && node bench/web_page.mjs; \
	else echo "== web module: skipped (make web builds it)"; fi

# The WebAssembly module (web/gen/) and the playground on 127.0.0.1.
web:
	@bash scripts/web.sh deps
	JOBS=$(JOBS) bash scripts/web.sh build $(WEB_BUILD)

web-serve: web
	node web/serve.mjs $(WEB_PORT)

web-test: build
	@bash scripts/web.sh deps browser
	@bash scripts/web.sh test $(BUILD) $(WEB_BUILD)

clean:
	rm -rf $(BUILD) $(WEB_BUILD) web/gen
