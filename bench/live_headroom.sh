#!/usr/bin/env bash
# How much of the offline speed edor keeps live: 48 kHz, mono, periods 64,
# 256 and 1024 of a JACK dummy server of this script's own.
#
# The load: K instances, each with 50 fogs of 100 ms sounding at once (F0
# 500 Hz, pools of 60), reading a 4 s built-in noise at a moving offset.
#
# Offline: `edor render --jobs 1 --vs 64` of 40 instances for SECONDS, the
# median wall time of three whole processes: fogs in real time = 2000 x
# SECONDS / that time (process start and file writing in it).
#
# Live: `edor play --timing-log` at 50, 70, 80 and 90 % of the offline fogs, the
# loads interleaved, REPEATS rounds; at each load the median over the rounds
# of the p99 of each cycle's start delay (from the cycle's start as JACK
# reports it to the callback's) plus its callback time, as a share of the
# period. Headroom: the load at which that p99 reaches 85 % of the period,
# interpolated between the loads measured (a bound when none or all reach
# it). Beside it, the live mean callback time over what the offline speed
# gives for a cycle of that load (1: as fast as offline).
#
# The engine's own variation: two runs freewheeling (no clock paces them) at
# 80 %, each cycle's callback time the lesser of its two runs (the machine's
# interruptions seldom fall on the same cycle twice), the first second left
# out; the largest over the mean.
#
# usage: bench/live_headroom.sh [EDOR_BINARY] [SECONDS] [REPEATS]   (defaults: build-bench/edor, 10, 3)
set -euo pipefail

edor=${1:-build-bench/edor}
seconds=${2:-10}
repeats=${3:-3}
rate=48000
[ -x "$edor" ] || { echo "live_headroom: no edor binary at $edor (build it, or name it)" >&2; exit 2; }
command -v jackd >/dev/null || { echo "live_headroom: jackd (jackd2) is needed" >&2; exit 2; }
edor=$(cd "$(dirname "$edor")" && pwd)/$(basename "$edor")

work=$(mktemp -d)
export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
server=
stop_server() {
    if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    server=
}
trap 'stop_server; rm -rf "$work"' EXIT

# start_server PERIOD
start_server() {
    export JACK_DEFAULT_SERVER=edor_bench_$$_$1
    jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r $rate -p "$1" >"$work/jackd.log" 2>&1 &
    server=$!
    jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 10 >/dev/null 2>&1 || { cat "$work/jackd.log"; exit 1; }
}

# score K: K instances of 50 fogs at once.
score() {
    local k=$1 i
    echo "buffer src noise 4000"
    for ((i = 0; i < k; i++)); do
        echo "new i$i 1 src 60"
        echo "0 i$i env 100 1 20 2 1"
        echo "0 i$i transp 0.75"
        echo "0 i$i amp 0.002"
        echo "0 i$i f0phase 0.$((i % 10))"
        echo "0 i$i sig 0 500"
        echo "0 i$i sig 1 5"
        echo "0 i$i sig 1 3000 $((seconds * 1000))"
    done
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The offline speed, in fogs at once rendered in real time on one thread.
score 40 >"$work/offline.score"
: >"$work/offline.times"
for ((i = 0; i < 3; i++)); do
    start=$EPOCHREALTIME
    "$edor" render "$work/offline.score" --sr $rate --vs 64 --jobs 1 --seconds "$seconds" --quiet \
        -o "$work/offline.wav" >/dev/null 2>&1
    awk -v a="$EPOCHREALTIME" -v b="$start" 'BEGIN { print a - b }' >>"$work/offline.times"
done
offline=$(median <"$work/offline.times" | awk -v s="$seconds" '{ printf "%.0f", 2000 * s / $1 }')
echo "offline, one thread, vector 64: $offline fogs at once in real time"

# play K [--freewheel]: the p99 of both (percent of the period) and the mean
# callback (microseconds) of the cycles that played (the first SECONDS of
# them: after the end, the callback only writes silence until play stops),
# on one line; each cycle's log in $work/cycles.
play() {
    local k=$1
    shift
    score "$k" >"$work/live.score"
    "$edor" play "$work/live.score" --no-connect --seconds "$seconds" --timing-log "$work/cycles" "$@" \
        >"$work/play.log" 2>&1 || { cat "$work/play.log" >&2; exit 1; }
    head -n "$cycles" "$work/cycles" >"$work/played"
    local p99 mean
    p99=$(awk -v p="$period_us" '{ print 100 * ($1 + $2) / p }' "$work/played" | sort -g |
        awk '{ v[NR] = $1 } END { r = int(NR * 0.99); if (r < NR * 0.99) r++; print v[r] }')
    mean=$(awk '{ s += $2 } END { print (NR ? s / NR : 0) }' "$work/played")
    echo "$p99 $mean"
}

for period in 64 256 1024; do
    echo "== period $period"
    start_server "$period"
    period_us=$(awk -v p="$period" -v r=$rate 'BEGIN { print 1e6 * p / r }')
    cycles=$((seconds * rate / period))
    shares=(50 70 80 90)
    for s in "${shares[@]}"; do : >"$work/p99.$s"; : >"$work/mean.$s"; done
    for ((r = 0; r < repeats; r++)); do
        for s in "${shares[@]}"; do
            k=$(((offline * s / 100 + 25) / 50))
            read -r p99 mean < <(play "$k")
            echo "$p99" >>"$work/p99.$s"
            # The offline cost of a cycle of this load: the period times K x 50 over the offline fogs.
            awk -v m="$mean" -v k="$k" -v o="$offline" -v p="$period_us" 'BEGIN { print m / (p * k * 50 / o) }' \
                >>"$work/mean.$s"
        done
    done
    : >"$work/curve"
    for s in "${shares[@]}"; do
        p99=$(median <"$work/p99.$s")
        ratio=$(median <"$work/mean.$s")
        printf '  at %d %% of offline: p99 of start delay + callback %5.1f %% of the period; live mean / offline %.3f\n' \
            "$s" "$p99" "$ratio"
        echo "$s $p99" >>"$work/curve"
    done
    awk '{ s[NR] = $1; p[NR] = $2 }
        END {
            if (p[1] >= 85) { printf "  headroom: below %d %% of offline (p99 already %.1f %% there)\n", s[1], p[1]; exit }
            for (i = 2; i <= NR; i++)
                if (p[i] >= 85) {
                    h = s[i - 1] + (s[i] - s[i - 1]) * (85 - p[i - 1]) / (p[i] - p[i - 1])
                    printf "  headroom: %.0f %% of offline (p99 reaches 85 %% of the period there)\n", h
                    exit
                }
            printf "  headroom: above %d %% of offline (p99 %.1f %% there)\n", s[NR], p[NR]
        }' "$work/curve"
    # The engine's own variation.
    k=$(((offline * 80 / 100 + 25) / 50))
    play "$k" --freewheel >/dev/null
    cp "$work/played" "$work/free1"
    play "$k" --freewheel >/dev/null
    paste -d ' ' "$work/free1" "$work/played" | awk -v skip=$((rate / period)) 'NR > skip { m = $2 < $4 ? $2 : $4; s += m; n++; if (m > top) top = m }
        END { if (n) printf "  freewheeling at 80 %%: the largest cycle over the mean, each the lesser of two runs: %.2f\n", top / (s / n) }'
    stop_server
done
