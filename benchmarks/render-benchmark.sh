#!/usr/bin/env bash
# Times quenvar-render against a plain copy and other levellers on the same generated files, in
# one run, and prints the ratios. Builds nothing: it uses the tool of an existing build.
#
#   benchmarks/render-benchmark.sh [build/quenvar-render] [runs] [earlier/quenvar-render]
#
# Then how each ride meets take changes (quenvar_take_changes, built beside the tool under
# benchmarks/), on the project's take-change material and the setup example.
#
# Each command's wall time and processor time (user + system, its children's included) are the
# best of `runs` (default 3), each taken on its own. The commands take turns, a round of each
# after the other, so that a busy spell on a shared machine slows a round of all of them rather
# than every run of one. An earlier build of the tool, when given, is timed in the same rounds.
# Needs sox, ffmpeg and /usr/bin/time (scripts/install-deps.sh installs them).
set -euo pipefail

tool=$(realpath "${1:-build/quenvar-render}")
runs=${2:-3}
earlier=${3:+$(realpath "$3")}
cores=$(nproc)
first_core=$(taskset -cp $$ | sed 's/.*: *//; s/[-,].*//')
jobs=$((cores < 6 ? cores : 6))

for built in "$tool" ${earlier:+"$earlier"}; do
    if [ ! -x "$built" ]; then
        echo "no quenvar-render at $built: build it first" >&2
        exit 2
    fi
done

for needed in sox ffmpeg taskset /usr/bin/time; do
    command -v "$needed" >/dev/null 2>&1 || { echo "the benchmark needs $needed (scripts/install-deps.sh)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# --- Test files: the tool's speech-like example, repeated ----------------------------------------
"$tool" --generate-example example.wav >/dev/null

# concatenate OUT SECONDS: the example repeated to SECONDS, 16-bit stereo 48 kHz.
concatenate() {
    local inputs=()
    for ((i = 0; i < ($2 + 29) / 30; ++i)); do inputs+=(example.wav); done
    sox "${inputs[@]}" -b 16 -c 2 "$1" trim 0 "$2"
}

concatenate ten-minutes.wav 600
concatenate one-minute.wav 60
concatenate twenty-minutes.wav 1200
sox example.wav -c 1 short.wav trim 3 1.5

# Four one-minute files per core for the batches, twelve for the scaling, 200 short ones.
mkdir -p batch minutes shorts out
for ((i = 1; i <= 4 * cores; ++i)); do ln one-minute.wav "batch/file-$i.wav"; done
for i in $(seq -w 1 12); do ln one-minute.wav "minutes/episode-$i.wav"; done
for i in $(seq -w 1 200); do ln short.wav "shorts/line-$i.wav"; done

# --- Timing --------------------------------------------------------------------------------------
# time_command NAME COMMAND...: runs it once (outputs removed before) and keeps its shortest wall
# and processor times so far, in seconds.
declare -A wall cpu
time_command() {
    local name=$1
    shift
    rm -rf out.* out/* p.png m.csv r.json
    /usr/bin/time -f '%e %U %S' -o times.txt "$@" >/dev/null 2>&1
    read -r elapsed user system < times.txt
    wall[$name]=$(echo "$elapsed ${wall[$name]:-1e9}" | awk '{ print ($1 < $2 ? $1 : $2) }')
    cpu[$name]=$(echo "$user $system ${cpu[$name]:-1e9}" | awk '{ t = $1 + $2; print (t < $3 ? t : $3) }')
}

# add GROUP NAME COMMAND...: a command for the rounds, which run each command once, $runs times
# over; its name goes into the array GROUP too, for show.
names=()
declare -A commands
add() {
    local -n group=$1
    local name=$2
    shift 2
    group+=("$name")
    names+=("$name")
    commands[$name]=$(printf '%q ' "$@")
}
rounds() {
    local run name
    for ((run = 0; run < runs; ++run)); do
        for name in "${names[@]}"; do
            eval "time_command \"\$name\" ${commands[$name]}"
        done
    done
}
show() { # NAME...
    local name
    for name in "$@"; do
        printf '  %-44s wall %7.3f s   cpu %7.3f s\n' "$name" "${wall[$name]}" "${cpu[$name]}"
    done
}

ratio() { echo "$1 $2" | awk '{ printf "%.2f", $1 / $2 }'; }

# xargs -P CORES over the batch, one file a command, the output named as the input in out/.
printf '%s\n' batch/*.wav > batch.txt
printf '#!/bin/sh\nexec sox "$1" "out/${1##*/}"\n' > copy-one
printf '#!/bin/sh\nexec ffmpeg -v error -y -i "$1" -af dynaudnorm "out/${1##*/}"\n' > dynaudnorm-one
chmod +x copy-one dynaudnorm-one

single=() batches=() earliers=()
add single copy sox ten-minutes.wav out.wav
add single render "$tool" ten-minutes.wav out.wav
add single "render --report" "$tool" ten-minutes.wav out.wav --report r.json
add single "render --preset podcast" "$tool" ten-minutes.wav out.wav --preset podcast
add single "render --preset podcast --no-look-ahead" "$tool" ten-minutes.wav out.wav --preset podcast --no-look-ahead
# The same render with its threads held to one core: what spreading them over the cores costs.
add single "render, held to one core" taskset -c "$first_core" "$tool" ten-minutes.wav out.wav
add single "render --plot --meters" "$tool" ten-minutes.wav out.wav --plot p.png --meters m.csv
add single ffmpeg-dynaudnorm ffmpeg -v error -y -i ten-minutes.wav -af dynaudnorm out.wav
add single sox-compand sox ten-minutes.wav out.wav compand 0.3,1 6:-70,-60,-20 -5 -90 0.2

batch="quenvar-render, default -j"
add batches "$batch" "$tool" --quiet --output-dir out batch/*.wav
add batches "xargs -P $cores sox" xargs -a batch.txt -P "$cores" -n 1 ./copy-one
add batches "xargs -P $cores ffmpeg dynaudnorm" xargs -a batch.txt -P "$cores" -n 1 ./dynaudnorm-one
add batches "12 x 1 min, -j 1" "$tool" --quiet -j 1 --output-dir out minutes/*.wav
add batches "12 x 1 min, -j $jobs" "$tool" --quiet -j "$jobs" --output-dir out minutes/*.wav
add batches "200 x 1.5 s mono, -j $jobs" "$tool" --quiet -j "$jobs" --output-dir out shorts/*.wav

if [ -n "$earlier" ]; then
    add earliers "earlier: render" "$earlier" ten-minutes.wav out.wav
    add earliers "earlier: render --report" "$earlier" ten-minutes.wav out.wav --report r.json
    add earliers "earlier: batch, default -j" "$earlier" --quiet --output-dir out batch/*.wav
fi

echo "quenvar-render benchmark: $(basename "$tool"), best of $runs rounds, $cores cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
rounds
echo "10-minute 16-bit stereo 48 kHz file:"
show "${single[@]}"
echo "Batch of $((4 * cores)) one-minute files:"
show "${batches[@]}"

if [ -n "$earlier" ]; then
    echo "The earlier build ($earlier), in the same rounds:"
    show "${earliers[@]}"
fi

# peak NAME FILE [OPTIONS...]: the render's peak resident memory in kB. (Drawing the plot takes a
# few MB more, depending on the picture, not on the file's length.)
declare -A peak
peak() {
    rm -f out.wav
    /usr/bin/time -f '%M' -o peak.txt "$tool" "$2" out.wav --quiet "${@:3}" 2>/dev/null
    peak[$1]=$(cat peak.txt)
    printf '  %-44s %8d kB\n' "$1" "${peak[$1]}"
}

echo "Peak memory:"
peak "1 minute" one-minute.wav
peak "20 minutes" twenty-minutes.wav
peak "1 minute, --preset podcast" one-minute.wav --preset podcast
peak "20 minutes, --preset podcast" twenty-minutes.wav --preset podcast

# --- Ratios against the targets ------------------------------------------------------------------
check() { # DESCRIPTION VALUE OPERATOR TARGET
    local verdict
    verdict=$(echo "$2 $4" | awk -v op="$3" '{ ok = (op == "<=") ? ($1 <= $2) : ($1 >= $2); print ok ? "met" : "MISSED" }')
    printf '  %-52s %6s   (target %s %s)  %s\n' "$1" "$2" "$3" "$4" "$verdict"
}

compare() { # DESCRIPTION VALUE: a ratio shown beside the targets, with none of its own
    printf '  %-52s %6s   (for comparison)\n' "$1" "$2"
}

echo "Ratios:"
check "cpu: render / sox copy" "$(ratio "${cpu[render]}" "${cpu[copy]}")" "<=" 2.0
check "cpu: render --report / sox copy" "$(ratio "${cpu[render --report]}" "${cpu[copy]}")" "<=" 2.5
check "cpu: render --preset podcast / render" "$(ratio "${cpu[render --preset podcast]}" "${cpu[render]}")" "<=" 3.0
compare "cpu: the same --no-look-ahead / render" \
    "$(ratio "${cpu[render --preset podcast --no-look-ahead]}" "${cpu[render]}")"
check "cpu: render / ffmpeg dynaudnorm" "$(ratio "${cpu[render]}" "${cpu[ffmpeg-dynaudnorm]}")" "<=" 0.5
compare "cpu: render held to one core / sox copy" \
    "$(ratio "${cpu[render, held to one core]}" "${cpu[copy]}")"
compare "cpu: render / the same held to one core" \
    "$(ratio "${cpu[render]}" "${cpu[render, held to one core]}")"
compare "wall: render held to one core / sox copy" \
    "$(ratio "${wall[render, held to one core]}" "${wall[copy]}")"
compare "cpu: sox compand / render" "$(ratio "${cpu[sox-compand]}" "${cpu[render]}")"
check "wall: batch / xargs sox" "$(ratio "${wall[$batch]}" "${wall[xargs -P $cores sox]}")" "<=" 2.0
check "wall: batch / xargs ffmpeg dynaudnorm" \
    "$(ratio "${wall[$batch]}" "${wall[xargs -P $cores ffmpeg dynaudnorm]}")" "<=" 0.5
check "wall: render / sox copy" "$(ratio "${wall[render]}" "${wall[copy]}")" "<=" 1.2
check "wall: render --plot --meters / sox copy" "$(ratio "${wall[render --plot --meters]}" "${wall[copy]}")" "<=" 1.5
compare "wall: 12 files, -j 1 / -j $jobs" \
    "$(ratio "${wall[12 x 1 min, -j 1]}" "${wall[12 x 1 min, -j $jobs]}")"
check "200 short files: ms per file at -j $jobs" \
    "$(echo "${wall[200 x 1.5 s mono, -j $jobs]}" | awk '{ printf "%.2f", $1 * 1000 / 200 }')" "<=" 6
check "peak memory: 20 minutes / 1 minute" "$(ratio "${peak[20 minutes]}" "${peak[1 minute]}")" "<=" 1.2
check "peak memory, --preset podcast: 20 minutes / 1 minute" \
    "$(ratio "${peak[20 minutes, --preset podcast]}" "${peak[1 minute, --preset podcast]}")" "<=" 1.2
if [ -n "$earlier" ]; then
    for name in "render" "render --report"; do
        compare "cpu: $name / the earlier build's" \
            "$(ratio "${cpu[$name]}" "${cpu[earlier: $name]}")"
    done

    compare "cpu: batch / the earlier build's" \
        "$(ratio "${cpu[$batch]}" "${cpu[earlier: batch, default -j]}")"
fi

echo "Throughput: $(echo "${wall[$batch]} $cores" | awk -v n=$((4 * cores)) '{ printf "%.0f", n * 60 / $1 / $2 }')x real time per core (the batch at the default -j)"

# --- Take changes --------------------------------------------------------------------------------
# How each ride meets the changes of take or talker with --preset podcast, over the first 5 s of
# each take, as ffmpeg decodes the file written (tests/rigs/TakeChanges.h has the measure).
measure=$(dirname "$tool")/benchmarks/quenvar_take_changes
if [ ! -x "$measure" ]; then
    echo "Take changes: no $measure (build the target quenvar_take_changes)"
    exit 0
fi

"$measure" write takes.wav takes.txt
printf '0.5 8\n11 20\n20 30\n' > example.txt # its passages, from the first syllable
for material in takes example; do
    echo "Take changes, $material.wav (--preset podcast):"
    printf '  %-34s %s\n' "the input itself" "$("$measure" measure "$material.wav" "$material.txt" "$material.wav")"
    for ride in --look-ahead --no-look-ahead; do
        for format in wav flac mp3 opus; do
            "$tool" "$material.wav" "ride.$format" --preset podcast "$ride" --report ride.json --quiet
            ffmpeg -v error -y -i "ride.$format" -ar 48000 -c:a pcm_s24le decoded.wav
            figures=$("$measure" measure "$material.wav" "$material.txt" decoded.wav ride.json)
            printf '  %-34s %s\n' "$ride, $format" "$figures"
        done
    done
done
