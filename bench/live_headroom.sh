#!/usr/bin/env bash
# How many fogs at once edor plays live, beside how many it renders offline in
# real time, in the same build: 48 kHz, vector and period 64, mono and 10
# outputs.
#
# The load: K instances, each with 50 fogs of 100 ms sounding at once (F0
# 500 Hz, pools of 60), reading a 4 s built-in noise at a moving offset.
#
# Live: `edor play --seconds 20` on a JACK dummy server of this script's own
# (real time, not freewheeling); a load passes with at most 3 xruns more than
# the same 20 s of a score that plays nothing had just before (a busy machine
# loses cycles whatever edor does). Offline: `edor render --jobs 1 --seconds
# 20`, on one thread as play renders; a load passes at 1x real time or
# faster. Each figure is the largest passing load of a binary search over K,
# in fogs; the live search stays below the offline figure, which it cannot
# pass.
#
# usage: bench/live_headroom.sh [EDOR_BINARY] [SECONDS]   (defaults: build-bench/edor, 20)
set -euo pipefail

edor=${1:-build-bench/edor}
seconds=${2:-20}
allowed_xruns=3
[ -x "$edor" ] || { echo "live_headroom: no edor binary at $edor (build it, or name it)" >&2; exit 2; }
command -v jackd >/dev/null || { echo "live_headroom: jackd (jackd2) is needed" >&2; exit 2; }
edor=$(cd "$(dirname "$edor")" && pwd)/$(basename "$edor")

work=$(mktemp -d)
export JACK_DEFAULT_SERVER=edor_bench_$$ JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 64 >"$work/jackd.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 10 >/dev/null 2>&1 || { cat "$work/jackd.log"; exit 1; }

# score K OUTPUTS: K instances of 50 fogs at once.
score() {
    local k=$1 outputs=$2 i
    echo "buffer src noise 4000"
    for ((i = 0; i < k; i++)); do
        echo "new i$i $outputs src 60"
        echo "0 i$i env 100 1 20 2 1"
        echo "0 i$i transp 0.75"
        echo "0 i$i amp 0.002"
        echo "0 i$i f0phase 0.$((i % 10))"
        echo "0 i$i sig 0 500"
        echo "0 i$i sig 1 5"
        echo "0 i$i sig 1 3000 $((seconds * 1000))"
    done
}

# Exit 0 when K instances pass: live (mode play) or offline (mode render).
passes() {
    local mode=$1 k=$2 outputs=$3 log
    score "$k" "$outputs" >"$work/load.score"
    log=$work/run.log
    if [ "$mode" = play ]; then
        "$edor" play "$work/load.score" --no-connect --seconds "$seconds" >"$log" 2>&1 || true
        local xruns
        xruns=$(grep -Eo '[0-9]+ xruns?' "$log" | tail -1 | grep -Eo '^[0-9]+' || echo 999)
        echo "  play   $((k * 50)) fogs: $xruns xruns (idle: $idle_xruns)" >&2
        [ "$xruns" -le $((idle_xruns + allowed_xruns)) ]
    else
        "$edor" render "$work/load.score" --sr 48000 --vs 64 --jobs 1 --seconds "$seconds" -o "$work/out.wav" >"$log" 2>&1
        local speed
        speed=$(grep -Eo '[0-9.]+x real time' "$log" | grep -Eo '^[0-9.]+')
        echo "  render $((k * 50)) fogs: ${speed}x real time" >&2
        awk -v s="$speed" 'BEGIN { exit !(s >= 1.0) }'
    fi
}

# The largest passing K: doubling (or from the bound HIGH given), then
# halving the gap.
largest() {
    local mode=$1 outputs=$2 low=0 high=${3:-1}
    if [ -z "${3:-}" ]; then
        while passes "$mode" "$high" "$outputs"; do low=$high; high=$((high * 2)); done
    fi
    while [ $((high - low)) -gt 1 ]; do
        local mid=$(((low + high) / 2))
        if passes "$mode" "$mid" "$outputs"; then low=$mid; else high=$mid; fi
    done
    echo $((low * 50))
}

for outputs in 1 10; do
    echo "== $outputs output(s)"
    offline=$(largest render "$outputs")
    echo "0 edor amp 0" >"$work/idle.score"
    "$edor" play "$work/idle.score" --no-connect --seconds "$seconds" >"$work/idle.log" 2>&1 || true
    idle_xruns=$(grep -Eo '[0-9]+ xruns?' "$work/idle.log" | tail -1 | grep -Eo '^[0-9]+' || echo 0)
    live=$(largest play "$outputs" $((offline / 50 + 1)))
    ratio=$(awk -v l="$live" -v o="$offline" 'BEGIN { printf "%.0f", (o > 0 ? 100 * l / o : 0) }')
    echo "$outputs output(s): live $live fogs at once, offline $offline in real time: live is $ratio % of offline"
done
