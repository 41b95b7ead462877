#!/usr/bin/env bash
# The lane renderer on 64-bit ARM (NEON) against the plain one-fog path, as
# the ratio of guest instructions executed under qemu-user, where wall time
# says nothing. Cross-builds bench/arm/render_load.cpp, builds the counting
# plugin (bench/arm/count_instructions.c) with the host compiler, and runs one
# render per process: 100 fogs on a one-channel buffer into one output (mono)
# and on a two-channel buffer into two (two outputs), each on both paths, for
# SECONDS of audio and for none (the setup alone, subtracted). Both paths must
# give the same hash of the output samples, or the bench fails.
#
# Skipped, and says why, where the cross compiler, qemu-aarch64 or its plugin
# support is missing.
#
# usage: bench/arm_instructions.sh [BUILD_DIR] [SECONDS]   (defaults: build-bench-arm, 4)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench-arm}
seconds=${2:-4}
jobs=${JOBS:-$(nproc)}
sysroot=/usr/aarch64-linux-gnu

skip() {
    echo "ARM (qemu) instructions: skipped ($1)"
    exit 0
}
command -v aarch64-linux-gnu-g++ >/dev/null || skip "no aarch64-linux-gnu-g++: Debian's g++-aarch64-linux-gnu"
command -v qemu-aarch64 >/dev/null || skip "no qemu-aarch64: Debian's qemu-user"
command -v cc >/dev/null || skip "no host C compiler for the plugin"
qemu-aarch64 -h | grep -q -- '^-plugin' || skip "this qemu-aarch64 is built without plugins"

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DEDOR_COMMAND=OFF -DEDOR_BENCH=ON -DBUILD_TESTING=OFF >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; exit 1; }
rm -f "$build.configure.log"
cmake --build "$build" -j "$jobs" --target bench_arm_render >/dev/null
plugin=$build/count_instructions.so
cc -O2 -Wall -Wextra -shared -fPIC -o "$plugin" bench/arm/count_instructions.c

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "HASH SOUNDING COUNT" of one render: the program's output hash, its
# count of samples not zero, and the plugin's count of instructions.
run() {
    local out=$work/count.txt line
    rm -f "$out"
    line=$(qemu-aarch64 -L "$sysroot" -plugin "$plugin,outfile=$out" "$build/bench_arm_render" "$@")
    [ -s "$out" ] || { echo "arm_instructions: the plugin wrote no count for $*" >&2; return 1; }
    echo "$(echo "$line" | awk '{print $2, $6}') $(awk '{print $2}' "$out")"
}

declare -A ratio
for load in mono two; do
    declare -A hash=() count=()
    for path in plain lanes; do
        result=$(run "$path" "$load" 0)
        read -r _ _ empty <<<"$result"
        result=$(run "$path" "$load" "$seconds")
        read -r h sounding full <<<"$result"
        [ "$sounding" -gt 0 ] || { echo "arm_instructions: the $path path rendered silence ($load)" >&2; exit 1; }
        hash[$path]=$h
        count[$path]=$((full - empty))
        echo "  $load, $path: $full - $empty (setup) = ${count[$path]} instructions, output hash $h"
    done
    if [ "${hash[plain]}" != "${hash[lanes]}" ]; then
        echo "arm_instructions: the lanes and the plain path rendered different samples ($load)" >&2
        exit 1
    fi
    ratio[$load]=$(awk -v a="${count[lanes]}" -v b="${count[plain]}" 'BEGIN { printf "%.2f", a / b }')
done
echo "ARM (qemu) instructions, lanes / plain, $seconds s of 100 fogs: mono ${ratio[mono]}, two outputs ${ratio[two]} (same samples on both paths)"
