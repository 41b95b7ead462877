#!/usr/bin/env bash
# Renders the same granular load with `edor` and, where Csound is installed,
# with Csound's `fog` opcode, as whole processes, runs alternating, and prints
# the median wall time of each and the ratios of the medians; then the
# real-time headroom of edor as whole processes on one thread.
#
# The load: 44.1 kHz, vector (ksmps) 64, 60 s, mono, 16-bit WAV out; a 4 s
# source of a 220 Hz sine plus pink noise (made with sox); 1000 grains per
# second of 100 ms, so that 100 overlap (edor: two instances at 500 Hz half a
# period apart, pools of 60); transposition 0.75; bandwidth 20 Hz; 25 ms rise
# and 25 ms decay; the read position scanning the first 3 s of the source once
# every 3 s; amplitude 0.005 per grain. edor renders it with --jobs 1 and with
# its default (the cores available, at most one per instance), and the same
# grains from eight instances at 125 Hz with the default. Then ten times the
# grains, 1000 at once (twenty instances at 500 Hz), with --jobs 1 and the
# default; for both loads, the CPU time (user + system) and the wall time of
# the default over those of --jobs 1.
#
# Headroom: 200 fogs at once (four instances of 50) for 20 s, --jobs 1, for
# mono and ten outputs on a one-channel source, two outputs on a two-channel
# one and six on a four-channel one (the widths whose fogs sound); fogs per core
# in real time = 200 x 20 s / the median wall time (process start and file
# writing included, so a little below what the perform routines alone allow).
#
# Long vectors: the same load at vectors of 128, 256 and 512, time per sample
# against 64.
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

for ch in 1 2 4; do
    sox -n -r 44100 -c $ch -b 16 source$ch.wav synth 4 sine 220 synth 4 pinknoise mix vol 0.5
done
cp source1.wav source.wav

# score INSTANCES F0 SECONDS OUTPUTS SOURCE POOL
score() {
    local n=$1 f0=$2 seconds=$3 outputs=$4 source=$5 pool=$6
    local end=$((seconds * 1000))
    echo "# $n instances at $f0 Hz, evenly out of phase: 100 ms fogs, $((n * f0 / 10)) at once."
    echo "buffer src $source"
    for ((i = 0; i < n; i++)); do
        echo "new i$i $outputs src $pool"
        echo "0 i$i env 100 1 20 2 1"
        echo "0 i$i transp 0.75"
        echo "0 i$i amp 0.005"
        echo "0 i$i sig 0 $f0"
        echo "0 i$i f0phase $(awk -v i=$i -v n=$n 'BEGIN { print i / n }')"
    done
    # The offset (ms) scans the first 3 s once every 3 s.
    for ((t = 0; t < end; t += 3000)); do
        for ((i = 0; i < n; i++)); do
            echo "$t i$i sig 1 5"
            echo "$t i$i sig 1 3000 3000"
        done
    done
    echo "$end end"
}
score 2 500 60 1 source.wav 60 > load.score
score 8 125 60 1 source.wav 20 > load8.score
score 20 500 60 1 source.wav 60 > load1000.score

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

# render SCORE OUT [OPTIONS...]
render() {
    local s=$1 out=$2
    shift 2
    "$edor" render "$s" -o "$out" --sr 44100 --vs 64 --format pcm16 --quiet "$@" >/dev/null 2>"$out.log"
}
run_edor1() { render load.score edor1.wav --jobs 1; }
run_edor() { render load.score edor.wav; }
run_edor8() { render load8.score edor8.wav; }
run_edor1000_1() { render load1000.score edor1000_1.wav --jobs 1; }
run_edor1000() { render load1000.score edor1000.wav; }
run_head() { render head.score head.wav --jobs 1; }
run_head_vs() { render head.score head.wav --jobs 1 --vs "$vs"; }
run_fog() { csound load.csd >/dev/null 2>fog.log; }

# Seconds of one run of KIND's function, from bash's own clock; its CPU
# seconds (user + system, from a subshell's `times`) go into KIND.cpu.
timed() {
    local start=$EPOCHREALTIME out
    out=$(if run_$1; then echo "$EPOCHREALTIME"; else echo failed; fi; times)
    if [ "${out%%$'\n'*}" = failed ]; then
        echo "peer_compare: run_$1 failed:" >&2
        cat ./*.log >&2
        exit 1
    fi
    # out: the end, the subshell's own times, its children's (0m6.310s 0m0.052s).
    awk -v b="$start" -v cpu="$1.cpu" 'NR == 1 { printf "%.6f\n", $1 - b }
        NR == 3 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += 60 * t[1] + t[2] } print s >> cpu }' <<<"$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# One untimed run of each: warm caches, and a check that each renders.
for r in run_edor1 run_edor run_edor8 run_edor1000_1 run_edor1000; do
    $r || { echo "peer_compare: edor failed ($r):" >&2; cat ./*.wav.log >&2; exit 1; }
done
cmp -s edor1.wav edor.wav && cmp -s edor1000_1.wav edor1000.wav ||
    { echo "peer_compare: --jobs 1 and the default rendered different files" >&2; exit 1; }
if [ $have_csound = 1 ]; then
    run_fog && [ -s fog.wav ] || { echo "peer_compare: csound rendered nothing:" >&2; tail fog.log >&2; exit 1; }
fi

cores=$(nproc)
kinds=(edor1 edor edor8 edor1000_1 edor1000)
[ $have_csound = 1 ] && kinds+=(fog)
for k in "${kinds[@]}"; do : > $k.times; : > $k.cpu; done
for ((i = 0; i < runs; i++)); do
    for k in "${kinds[@]}"; do timed $k >> $k.times; done
done
for k in "${kinds[@]}"; do
    declare "${k}_median=$(median < $k.times)"
    declare "${k}_cpu=$(median < $k.cpu)"
done

line() { printf '%-44s median %.3f s of %d runs (60 s of audio: %.1f x real time)\n' "$1" "$2" "$runs" \
    "$(awk -v m="$2" 'BEGIN { print 60 / m }')"; }
line "edor render --jobs 1:" "$edor1_median"
line "edor render (default: $cores cores, 2 used):" "$edor_median"
line "edor render, 8 instances (default):" "$edor8_median"
line "edor render, 1000 grains, --jobs 1:" "$edor1000_1_median"
line "edor render, 1000 grains (default):" "$edor1000_median"
echo "the default --jobs against --jobs 1 (ratios of the medians; CPU: user + system):"
printf '  100 grains:  CPU time %s, wall time %s\n' "$(ratio "$edor_cpu" "$edor1_cpu")" "$(ratio "$edor_median" "$edor1_median")"
printf '  1000 grains: CPU time %s, wall time %s\n' "$(ratio "$edor1000_cpu" "$edor1000_1_cpu")" \
    "$(ratio "$edor1000_median" "$edor1000_1_median")"
printf '  output: %s\n' "$(soxi -d edor.wav 2>/dev/null || echo '?') $(soxi -b edor.wav 2>/dev/null || echo '?')-bit"
if [ $have_csound = 1 ]; then
    line "csound fog:" "$fog_median"
    printf '  output: %s\n' "$(soxi -d fog.wav 2>/dev/null || echo '?') $(soxi -b fog.wav 2>/dev/null || echo '?')-bit"
    echo "ratios of the medians:"
    printf '  edor --jobs 1 / csound fog:              %s\n' "$(ratio "$edor1_median" "$fog_median")"
    printf '  edor default / csound fog:               %s\n' "$(ratio "$edor_median" "$fog_median")"
    printf '  edor default, 8 instances / csound fog:  %s\n' "$(ratio "$edor8_median" "$fog_median")"
else
    echo "csound is not installed: no peer figure (apt-get install csound)"
fi

echo "real-time headroom at 44.1 kHz, vector 64, one thread (whole processes, median of 3):"
for width in 1:1 10:1 2:2 6:4; do
    outputs=${width%:*} ch=${width#*:}
    score 4 500 20 $outputs source$ch.wav 60 > head.score
    : > head.times
    for ((i = 0; i < 3; i++)); do timed head >> head.times; done
    m=$(median < head.times)
    printf '  %2d output%s, %d-channel source: %6.0f fogs per core\n' $outputs "$([ $outputs = 1 ] && echo ' ' || echo s)" \
        $ch "$(awk -v m="$m" 'BEGIN { print 200 * 20 / m }')"
done

# Long vectors: the headroom load (mono) at vectors of 128, 256 and 512 against 64.
echo "long vectors, the same load at --vs N against --vs 64 (time per sample, median of 3):"
score 4 500 20 1 source1.wav 60 > head.score
for vs in 64 128 256 512; do
    : > vs$vs.times
    for ((i = 0; i < 3; i++)); do timed head_vs >> vs$vs.times; done
done
for vs in 128 256 512; do
    printf '  --vs %3d / --vs 64: %s\n' $vs "$(ratio "$(median < vs$vs.times)" "$(median < vs64.times)")"
done
