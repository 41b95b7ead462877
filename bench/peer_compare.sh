#!/usr/bin/env bash
# Renders the same granular load with `edor` and, where Csound is installed,
# with Csound's `fog` opcode, as whole processes, runs alternating, and prints
# the median wall time of each and the ratio of the medians.
#
# The load: 44.1 kHz, vector (ksmps) 64, 60 s, mono, 16-bit WAV out; a 4 s
# source of a 220 Hz sine plus pink noise (made with sox); 1000 grains per
# second of 100 ms, so that 100 overlap (edor: two instances at 500 Hz half a
# period apart, pools of 60); transposition 0.75; bandwidth 20 Hz; 25 ms rise
# and 25 ms decay; the read position scanning the first 3 s of the source once
# every 3 s; amplitude 0.005 per grain.
#
# usage: bench/peer_compare.sh [EDOR_BINARY] [RUNS]   (defaults: build/edor, 7)
set -euo pipefail

edor=${1:-build/edor}
runs=${2:-7}
[ -x "$edor" ] || { echo "peer_compare: no edor binary at $edor (build it, or name it)" >&2; exit 2; }
command -v sox >/dev/null || { echo "peer_compare: sox is needed to make the source" >&2; exit 2; }
edor=$(cd "$(dirname "$edor")" && pwd)/$(basename "$edor")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

sox -n -r 44100 -c 1 -b 16 source.wav synth 4 sine 220 synth 4 pinknoise mix vol 0.5

{
    echo "# Two instances at 500 Hz, half a period apart: 100 fogs of 100 ms at once."
    echo "buffer src source.wav"
    for name in a b; do
        echo "new $name 1 src 60"
        echo "0 $name env 100 1 20 2 1"
        echo "0 $name transp 0.75"
        echo "0 $name amp 0.005"
        echo "0 $name sig 0 500"
    done
    echo "0 b f0phase 0.5"
    # The offset (ms) scans the first 3 s once every 3 s.
    for ((t = 0; t < 60000; t += 3000)); do
        for name in a b; do
            echo "$t $name sig 1 5"
            echo "$t $name sig 1 3000 3000"
        done
    done
    echo "60000 end"
} > load.score

cat > load.csd <<'CSD'
<CsoundSynthesizer>
<CsOptions>
-d -m0 -W -s -o fog.wav
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = 64
nchnls = 1
0dbfs = 1

instr 1
  ipart = 3 * 44100 / ftlen(1)
  aspd phasor 1 / 3
  a1 fog 0.005, 1000, 0.75, aspd * ipart, 0, 20, 0.025, 0.1, 0.025, 120, 1, 2, p3
  out a1
endin
</CsInstruments>
<CsScore>
f 1 0 262144 1 "source.wav" 0 0 0
f 2 0 1024 19 0.5 0.5 270 0.5
i 1 0 60
e
</CsScore>
</CsoundSynthesizer>
CSD

have_csound=0
command -v csound >/dev/null && have_csound=1

run_edor() { "$edor" render load.score -o edor.wav --sr 44100 --vs 64 --format pcm16 --quiet >/dev/null 2>edor.log; }
run_fog() { csound load.csd >/dev/null 2>fog.log; }

# Seconds of one run of a function, from bash's own clock.
timed() {
    local start=$EPOCHREALTIME
    "$@"
    awk -v a="$EPOCHREALTIME" -v b="$start" 'BEGIN { printf "%.6f\n", a - b }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One untimed run of each: warm caches, and a check that each renders.
run_edor && [ -s edor.wav ] || { echo "peer_compare: edor rendered nothing:" >&2; cat edor.log >&2; exit 1; }
if [ $have_csound = 1 ]; then
    run_fog && [ -s fog.wav ] || { echo "peer_compare: csound rendered nothing:" >&2; tail fog.log >&2; exit 1; }
fi

: > edor.times
: > fog.times
for ((i = 0; i < runs; i++)); do
    timed run_edor >> edor.times
    if [ $have_csound = 1 ]; then timed run_fog >> fog.times; fi
done

edor_median=$(median < edor.times)
printf 'edor render:       median %.3f s of %d runs (60 s of audio: %.1f x real time)\n' \
    "$edor_median" "$runs" "$(awk -v m="$edor_median" 'BEGIN { print 60 / m }')"
printf '  output: %s\n' "$(soxi -d edor.wav 2>/dev/null || echo '?') $(soxi -b edor.wav 2>/dev/null || echo '?')-bit"
if [ $have_csound = 1 ]; then
    fog_median=$(median < fog.times)
    printf 'csound fog:        median %.3f s of %d runs\n' "$fog_median" "$runs"
    printf '  output: %s\n' "$(soxi -d fog.wav 2>/dev/null || echo '?') $(soxi -b fog.wav 2>/dev/null || echo '?')-bit"
    printf 'edor / csound fog: %.3f (ratio of the medians)\n' "$(awk -v a="$edor_median" -v b="$fog_median" 'BEGIN { print a / b }')"
else
    echo "csound is not installed: no peer figure (apt-get install csound)"
fi
