#!/usr/bin/env bash
# The web build and its tests.
#   scripts/web.sh deps [browser]   install (as root) or name emscripten, and
#                                   for the browser tests chromium and the
#                                   npm packages of web/package-lock.json
#   scripts/web.sh build DIR        the module into DIR and its build on the
#                                   fused multiply-add into DIR-fma, copied
#                                   to web/gen/
#   scripts/web.sh test BUILD DIR   the Node and browser tests against the
#                                   native command of BUILD; each part says
#                                   so when it is skipped
set -euo pipefail
cd "$(dirname "$0")/.."
# emscripten's own JavaScript tools (acorn and co.) are Debian's Node modules.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs:/usr/lib/nodejs}

# Commands, and the Debian package that brings each where it is missing
# (node may come with its own npm from elsewhere).
deps() {
    local want=(emcc:emscripten node:nodejs)
    [ "${1:-}" = browser ] && want+=(chromium:chromium npm:npm)
    local need=()
    for pair in "${want[@]}"; do
        command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
    done
    if [ ${#need[@]} -gt 0 ]; then
        if [ "$(id -u)" -ne 0 ]; then
            echo "missing system packages: ${need[*]}" >&2
            echo "install them with: sudo apt-get install -y --no-install-recommends ${need[*]}" >&2
            exit 1
        fi
        echo "installing: ${need[*]}" >&2
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
    fi
    if [ "${1:-}" = browser ] && [ ! -d web/node_modules/puppeteer-core ]; then
        # puppeteer-core downloads no browser: the tests drive Debian's chromium.
        (cd web && npm ci --no-audit --no-fund --loglevel=error)
    fi
}

build() {
    local dir=$1 fused
    for fused in OFF ON; do
        local into=$dir
        [ $fused = ON ] && into=$dir-fma
        emcmake cmake -S . -B "$into" -DEDOR_COMMAND=OFF -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
            -DEDOR_WASM_FUSED=$fused >/dev/null
        cmake --build "$into" -j "${JOBS:-$(nproc)}" --target edor_web
    done
    # One glue for both: they export the same.
    cmp -s "$dir/edor.mjs" "$dir-fma/edor.mjs" || { echo "web: the two builds' glue differs" >&2; exit 1; }
    mkdir -p web/gen
    cp "$dir/edor.mjs" "$dir/edor.wasm" web/gen/
    cp "$dir-fma/edor.wasm" web/gen/edor-fma.wasm
}

# Node 20 takes the relaxed instructions behind a flag; later ones without.
relaxed_flag() {
    if node --experimental-wasm-relaxed-simd -e 0 2>/dev/null; then echo --experimental-wasm-relaxed-simd; fi
}

run_tests() {
    local native=$1 dir=$2
    if [ "${EDOR_WEB_TESTS:-1}" = 0 ]; then
        echo "web tests: skipped (EDOR_WEB_TESTS=0)"
        return
    fi
    if ! command -v emcc >/dev/null; then
        echo "web tests: skipped, emscripten is not installed (scripts/web.sh deps installs it)"
        return
    fi
    build "$dir" >/dev/null
    # Each module on its own: the fused one only where the engine has it.
    EDOR_BUILD=$native EDOR_WASM=edor.wasm node --no-experimental-fetch --test web/test/module.test.mjs \
        web/test/serve.test.mjs
    local flag
    flag=$(relaxed_flag)
    if node $flag --input-type=module -e \
        "import { fusedMultiplyAdd } from './web/module-file.js'; process.exit(fusedMultiplyAdd() ? 0 : 1)"; then
        EDOR_BUILD=$native EDOR_WASM=edor-fma.wasm node $flag --no-experimental-fetch --test web/test/module.test.mjs
    else
        echo "web tests of edor-fma.wasm: skipped, this Node's relaxed multiply-add is not fused"
    fi
    if ! command -v "${EDOR_CHROMIUM:-chromium}" >/dev/null && ! command -v chromium-browser >/dev/null; then
        echo "browser tests: skipped, chromium is not installed (scripts/web.sh deps browser installs it)"
        return
    fi
    [ -d web/node_modules/puppeteer-core ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)
    EDOR_BUILD=$native node --test web/test/page.test.mjs
}

case "${1:-}" in
    deps) deps "${2:-}" ;;
    build) build "${2:?build folder}" ;;
    test) run_tests "${2:?native build folder}" "${3:?web build folder}" ;;
    *) echo "usage: scripts/web.sh deps [browser] | build DIR | test BUILD DIR" >&2; exit 2 ;;
esac
