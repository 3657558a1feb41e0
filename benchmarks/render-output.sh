#!/usr/bin/env bash
# What the output's sample width and metadata cost quenvar-render, as whole commands timed by
# hyperfine side by side with the plain 24-bit WAV render of the same file.
#   benchmarks/render-output.sh [build folder, default build] [minutes of audio, default 10]
set -euo pipefail

build=${1:-build}
minutes=${2:-10}
render="$build/quenvar-render"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in hyperfine ffmpeg "$render"; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh, then a build)" >&2; exit 1; }
done

# A location recording: stereo pink noise at 48 kHz, 24 bits, with bext and tags.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "anoisesrc=d=$((minutes * 60)):c=pink:a=0.05:seed=3" \
    -ac 2 -ar 48000 -c:a pcm_s24le -write_bext 1 -metadata time_reference=172800000 \
    -metadata title="Scene 4 take 2" -metadata originator="Field recorder" "$work/in.wav"

hyperfine --warmup 1 --runs 5 --export-markdown "$work/times.md" \
    -n "wav 24-bit, no metadata (reference)" "$render $work/in.wav $work/ref.wav --quiet --no-metadata" \
    -n "wav 24-bit, metadata" "$render $work/in.wav $work/meta.wav --quiet" \
    -n "wav 16-bit, TPDF dither" "$render $work/in.wav $work/16.wav --quiet --bits 16" \
    -n "flac 24-bit, no metadata" "$render $work/in.wav $work/ref.flac --quiet --no-metadata" \
    -n "flac 24-bit, metadata" "$render $work/in.wav $work/meta.flac --quiet"

cat "$work/times.md"
