#!/usr/bin/env bash
# Where the web build's C library (emscripten's musl) and the native one
# (glibc) give different cos, sin, exp, pow, log10 on the arguments the
# examples and the soak score actually pass, and whether it shows in float.
#   bash bench/libm/run.sh      (needs emscripten; a few minutes)
set -euo pipefail
cd "$(dirname "$0")/../.."
work=build-libm
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs:/usr/lib/nodejs}
mkdir -p "$work"
cc -O2 -c bench/libm/wrap.c -o "$work/wrap.o"
wraps=-Wl,--wrap=cos,--wrap=sin,--wrap=exp,--wrap=pow,--wrap=log10,--wrap=cosf,--wrap=sinf,--wrap=expf,--wrap=powf
cmake -S . -B "$work" -DBUILD_TESTING=ON "-DCMAKE_EXE_LINKER_FLAGS=$wraps $PWD/$work/wrap.o" >/dev/null
cmake --build "$work" -j "$(nproc)" --target edor test_cli >/dev/null
emcc -O2 bench/libm/probe.c -o "$work/probe.mjs" -sMODULARIZE=1 -sEXPORT_ES6=1 -sENVIRONMENT=node \
    -sEXPORTED_FUNCTIONS=_libm_call
EDOR_SOAK_SECONDS=60 EDOR_SOAK_SCORE="$work/soak.score" "$work/test_cli" --gtest_filter='Soak.*' >/dev/null
logs=()
for score in examples/*.score "$work/soak.score"; do
    name=$(basename "$score" .score)
    LIBM_LOG="$work/$name.log" "$work/edor" render "$score" -o "$work/$name.wav" --quiet >/dev/null 2>&1
    logs+=("$work/$name.log")
done
node --no-experimental-fetch bench/libm/compare.mjs "$PWD/$work/probe.mjs" "${logs[@]}"
