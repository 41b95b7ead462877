#!/usr/bin/env bash
# Renders the same granular load with `edor` and with its peers where they are
# installed: Csound's `fog` and `partikkel` opcodes, and SuperCollider's
# GrainBuf in scsynth's non-real-time mode. As whole processes, runs
# alternating, it prints the median wall time of each, the ratios of the
# medians and a table of edor over each peer; then the real-time headroom of
# edor as whole processes on one thread.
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
# The peers render both loads on one thread. fog is a FOF grain like edor's
# (its decay counts from the end of the rise, so its grains sound louder);
# partikkel and GrainBuf have no bandwidth decay, and read the envelope from
# tables. partikkel at 1000 grains renders 20 s, its times scaled to 60 (it is
# slow). scsynth's command file and SynthDef come from bench/grainbuf_nrt.py,
# once a run, untimed. Each peer's warm-up run is checked: its full length,
# not silent, no error in its log.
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
here=$(cd "$(dirname "$0")" && pwd)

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

# csd NAME GRAIN_RATE OVERLAPS SECONDS: the load in Csound, NAME's opcode
# writing NAME.wav (fog or partikkel; OVERLAPS: the most grains at once it
# makes room for).
csd() {
    local name=$1 rate=$2 overlaps=$3 seconds=$4 opcode
    case $name in
    fog*) opcode="a1 fog 0.005, p4, 0.75, apos, 0, 20, 0.025, 0.1, 0.025, p5, 1, 2, p3" ;;
    # The closest partikkel comes to edor's grains: the same sine rise and
    # decay (from tables) around a flat middle, but no bandwidth decay (the
    # grain holds its level), and the source read with linear interpolation,
    # not cubic.
    pk*) opcode="a1 partikkel p4, 0, -1, a(0), 0, -1, 3, 4, 0.5, 0.5, 100, 0.005, -1, \\
    sr / ilen, 0, -1, -1, a(0), -1, -1, 5, 100, 1, 1, -1, 0, 1, 1, 1, 1, 6, \\
    apos, apos, apos, apos, 0.75, 1, 1, 1, p5" ;;
    esac
    cat <<CSD
<CsoundSynthesizer>
<CsOptions>
-d -m0 -W -s -o $name.wav
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = 64
nchnls = 1
0dbfs = 1

instr 1
  ilen = ftlen(1)
  apos phasor 1 / 3
  apos = apos * 3 * sr / ilen
  $opcode
  out a1
endin
</CsInstruments>
<CsScore>
f 1 0 262144 -1 "source.wav" 0 0 0
f 2 0 1024 19 0.5 0.5 270 0.5
f 3 0 8193 19 0.5 0.5 270 0.5
f 4 0 8193 19 0.5 0.5 90 0.5
f 5 0 8193 11 1
f 6 0 8 -2 0 0 1 0 0 0 0
i 1 0 $seconds $rate $overlaps
e
</CsScore>
</CsoundSynthesizer>
CSD
}

have_csound=0
command -v csound >/dev/null && have_csound=1
have_sc=0
command -v scsynth >/dev/null && command -v python3 >/dev/null && have_sc=1

# The seconds each peer renders: partikkel at 1000 grains takes some 30 s for
# 60, so it renders 20 and its times are scaled to 60.
declare -A seconds=([fog]=60 [fog1000]=60 [pk]=60 [pk1000]=20 [sc]=60 [sc1000]=60)
if [ $have_csound = 1 ]; then
    csd fog 1000 120 ${seconds[fog]} > fog.csd
    csd fog1000 10000 1200 ${seconds[fog1000]} > fog1000.csd
    csd pk 1000 120 ${seconds[pk]} > pk.csd
    csd pk1000 10000 1200 ${seconds[pk1000]} > pk1000.csd
fi
if [ $have_sc = 1 ]; then
    python3 "$here/grainbuf_nrt.py" source.wav 1000 ${seconds[sc]} sc.osc
    python3 "$here/grainbuf_nrt.py" source.wav 10000 ${seconds[sc1000]} sc1000.osc
fi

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
run_csound() { csound "$1.csd" >/dev/null 2>"$1.log"; }
# The synthdef path: none of the user's own defs load.
run_scsynth() { SC_SYNTHDEF_PATH=$PWD scsynth -N "$1.osc" _ "$1.wav" 44100 WAV int16 -o 1 -z 64 >"$1.log" 2>&1; }
run_fog() { run_csound fog; }
run_fog1000() { run_csound fog1000; }
run_pk() { run_csound pk; }
run_pk1000() { run_csound pk1000; }
run_sc() { run_scsynth sc; }
run_sc1000() { run_scsynth sc1000; }

# check PEER: its render lasts as long as asked (to within the last buffer),
# is not silent and logged no error.
check() {
    local peak length
    peak=$(sox "$1.wav" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
    length=$(soxi -D "$1.wav" 2>/dev/null || true)
    if ! awk -v p="${peak:-0}" -v l="${length:-0}" -v s="${seconds[$1]}" 'BEGIN { exit !(p > 0 && l > s - 0.01) }' ||
        grep -q -E 'ERROR|FAILURE|exception' "$1.log"; then
        echo "peer_compare: $1 rendered nothing or failed (peak ${peak:-?}, ${length:-?} s of ${seconds[$1]}):" >&2
        tail "$1.log" >&2
        exit 1
    fi
}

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
peers=()
[ $have_csound = 1 ] && peers+=(fog fog1000 pk pk1000)
[ $have_sc = 1 ] && peers+=(sc sc1000)
for p in "${peers[@]}"; do
    run_$p || { echo "peer_compare: run_$p failed:" >&2; tail $p.log >&2; exit 1; }
    check $p
done

cores=$(nproc)
kinds=(edor1 edor edor8 edor1000_1 edor1000 "${peers[@]}")
for k in "${kinds[@]}"; do : > $k.times; : > $k.cpu; done
for ((i = 0; i < runs; i++)); do
    for k in "${kinds[@]}"; do timed $k >> $k.times; done
done
for k in "${kinds[@]}"; do
    declare "${k}_median=$(median < $k.times | awk -v s="${seconds[$k]:-60}" '{ print $1 * 60 / s }')"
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
    line "csound fog, 1000 grains:" "$fog1000_median"
    line "csound partikkel:" "$pk_median"
    line "csound partikkel, 1000 grains (${seconds[pk1000]} s, scaled):" "$pk1000_median"
else
    echo "csound is not installed: no fog or partikkel figure (apt-get install csound)"
fi
if [ $have_sc = 1 ]; then
    line "scsynth GrainBuf:" "$sc_median"
    line "scsynth GrainBuf, 1000 grains:" "$sc1000_median"
else
    echo "scsynth or python3 is missing: no GrainBuf figure (apt-get install supercollider-server python3)"
fi
# row NAME EDOR PEER...: edor's median over each peer's, or - for a missing peer.
row() {
    local e=${2}_median p v
    printf '  %-27s' "$1"
    shift 2
    for p in "$@"; do
        v=${p}_median
        printf ' %18s' "$([ -n "${!v:-}" ] && ratio "${!e}" "${!v}" || echo -)"
    done
    echo
}
echo "edor / peer (ratios of the medians; 60 s, 44.1 kHz, vector 64, mono):"
printf '  %-27s %18s %18s %18s\n' "" "Csound partikkel" "SC GrainBuf" "Csound fog"
row "100 grains, --jobs 1" edor1 pk sc fog
row "1000 grains, --jobs 1" edor1000_1 pk1000 sc1000 fog1000
row "1000 grains, default jobs" edor1000 pk1000 sc1000 fog1000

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
