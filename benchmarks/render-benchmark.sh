#!/usr/bin/env bash
# Times quenvar-render against a plain copy and other levellers on the same generated files, in
# one run, and prints the ratios. Builds nothing: it uses the tool of an existing build.
#
#   benchmarks/render-benchmark.sh [build/quenvar-render] [runs]
#
# Each figure is the best of `runs` (default 3) wall-clock times. Needs sox or ffmpeg to make
# the test files; ffmpeg's dynaudnorm and sox's compand are timed where installed.
set -euo pipefail

tool=$(realpath "${1:-build/quenvar-render}")
runs=${2:-3}
cores=$(nproc)
jobs=$((cores < 6 ? cores : 6))

if [ ! -x "$tool" ]; then
    echo "no quenvar-render at $tool: build it first" >&2
    exit 2
fi

have() { command -v "$1" >/dev/null 2>&1; }

if ! have sox && ! have ffmpeg; then
    echo "the benchmark needs sox or ffmpeg to make its test files" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# --- Test files: the tool's speech-like example, repeated ----------------------------------------
"$tool" --generate-example example.wav >/dev/null

# concatenate OUT SECONDS: the example repeated to SECONDS, 16-bit stereo 48 kHz.
concatenate() {
    local out=$1 seconds=$2 repeats=$(( ($2 + 29) / 30 ))
    if have sox; then
        local inputs=()
        for ((i = 0; i < repeats; ++i)); do inputs+=(example.wav); done
        sox "${inputs[@]}" -b 16 -c 2 "$out" trim 0 "$seconds"
    else
        ffmpeg -v error -y -stream_loop $((repeats - 1)) -i example.wav -t "$seconds" -ac 2 -c:a pcm_s16le "$out"
    fi
}

concatenate ten-minutes.wav 600
concatenate one-minute.wav 60
concatenate twenty-minutes.wav 1200

if have sox; then
    sox example.wav -c 1 short.wav trim 3 1.5
else
    ffmpeg -v error -y -ss 3 -t 1.5 -i example.wav -ac 1 -c:a pcm_s16le short.wav
fi

mkdir -p minutes shorts out
for i in $(seq -w 1 12); do cp one-minute.wav "minutes/episode-$i.wav"; done
for i in $(seq -w 1 200); do cp short.wav "shorts/line-$i.wav"; done

# --- Timing --------------------------------------------------------------------------------------
# best NAME COMMAND...: the shortest of $runs runs, in seconds; outputs are removed before each.
declare -A seconds
best() {
    local name=$1
    shift
    local fastest=""
    for ((run = 0; run < runs; ++run)); do
        rm -rf out.* out/* p.png m.csv
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        fastest=$(echo "$start $end ${fastest:-1e9}" | awk '{ t = $2 - $1; print (t < $3 ? t : $3) }')
    done
    seconds[$name]=$fastest
    printf '  %-34s %8.3f s\n' "$name" "$fastest"
}

ratio() { echo "${seconds[$1]} ${seconds[$2]}" | awk '{ printf "%.2f", $1 / $2 }'; }

echo "quenvar-render benchmark: $(basename "$tool"), best of $runs, $cores cores"
echo "10-minute 16-bit stereo 48 kHz file:"

if have sox; then
    best copy sox ten-minutes.wav out.wav
else
    best copy ffmpeg -v error -y -i ten-minutes.wav -c:a pcm_s16le out.wav
fi

best render "$tool" ten-minutes.wav out.wav
best render-plot-meters "$tool" ten-minutes.wav out.wav --plot p.png --meters m.csv
have ffmpeg && best ffmpeg-dynaudnorm ffmpeg -v error -y -i ten-minutes.wav -af dynaudnorm out.wav
have sox && best sox-compand sox ten-minutes.wav out.wav compand 0.3,1 6:-70,-60,-20 -5 -90 0.2

echo "Batch:"
best "12 x 1 min, -j 1" "$tool" --quiet -j 1 --output-dir out minutes/*.wav
best "12 x 1 min, -j $jobs" "$tool" --quiet -j "$jobs" --output-dir out minutes/*.wav
best "200 x 1.5 s mono, -j $jobs" "$tool" --quiet -j "$jobs" --output-dir out shorts/*.wav

# peak NAME FILE VARIABLE: the plain render's peak resident memory in kB. (Drawing the plot
# takes a few MB more, depending on the picture, not on the file's length.)
peak() {
    rm -f out.wav
    /usr/bin/time -f '%M' -o peak.txt "$tool" "$2" out.wav --quiet 2>/dev/null
    printf '  %-34s %8d kB\n' "$1" "$(cat peak.txt)"
    eval "peak_$3=$(cat peak.txt)"
}

if [ -x /usr/bin/time ]; then
    echo "Peak memory:"
    peak "1 minute" one-minute.wav one
    peak "20 minutes" twenty-minutes.wav twenty
fi

# --- Ratios against the targets ------------------------------------------------------------------
check() { # DESCRIPTION VALUE OPERATOR TARGET
    local verdict
    verdict=$(echo "$2 $4" | awk -v op="$3" '{ ok = (op == "<=") ? ($1 <= $2) : ($1 >= $2); print ok ? "met" : "MISSED" }')
    printf '  %-48s %8s   (target %s %s)  %s\n' "$1" "$2" "$3" "$4" "$verdict"
}

echo "Ratios:"
check "render / plain copy" "$(ratio render copy)" "<=" 1.2
check "render --plot --meters / plain copy" "$(ratio render-plot-meters copy)" "<=" 1.5
[ -n "${seconds[ffmpeg-dynaudnorm]:-}" ] && check "ffmpeg dynaudnorm / render" "$(ratio ffmpeg-dynaudnorm render)" ">=" 2
[ -n "${seconds[sox-compand]:-}" ] && printf '  %-48s %8s   (for comparison)\n' "sox compand / render" "$(ratio sox-compand render)"
check "12 files: -j 1 / -j $jobs" "$(ratio "12 x 1 min, -j 1" "12 x 1 min, -j $jobs")" ">=" 4
check "200 short files: ms per file at -j $jobs" \
    "$(echo "${seconds[200 x 1.5 s mono, -j $jobs]}" | awk '{ printf "%.2f", $1 * 1000 / 200 }')" "<=" 6
if [ -n "${peak_one:-}" ]; then
    check "peak memory: 20 minutes / 1 minute" "$(echo "$peak_twenty $peak_one" | awk '{ printf "%.2f", $1 / $2 }')" "<=" 1.2
fi
echo "Throughput: $(echo "${seconds["12 x 1 min, -j $jobs"]} $jobs" | awk '{ printf "%.0f", 720 / $1 / $2 }')x real time per core (12 files at -j $jobs)"
