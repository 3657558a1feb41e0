#!/usr/bin/env bash
# What each input and output format costs quenvar-render: whole renders of ten minutes of the
# example signal (stereo, 48 kHz), timed with hyperfine side by side with the WAV-to-WAV render
# in the same run. Prints hyperfine's tables and the ratios to the WAV render.
#
#   benchmarks/render-formats.sh [build/quenvar-render] [runs]
set -euo pipefail

tool=$(realpath "${1:-build/quenvar-render}")
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$tool" --generate-example example.wav
ffmpeg -nostdin -v error -stream_loop 19 -i example.wav -c:a pcm_s24le in.wav
ffmpeg -nostdin -v error -i in.wav in.flac
ffmpeg -nostdin -v error -i in.wav -c:a libmp3lame -b:a 128k in.mp3
ffmpeg -nostdin -v error -i in.wav -c:a libopus -b:a 96k in.opus
ffmpeg -nostdin -v error -i in.wav -c:a pcm_s24le -f w64 in.w64
ffmpeg -nostdin -v error -i in.wav -c:a pcm_s24le -rf64 always -f wav in.rf64

render="$tool --quiet"
hyperfine --warmup 1 --runs "$runs" --export-json reading.json \
    -n "wav -> wav" "$render in.wav out.wav" \
    -n "flac -> wav" "$render in.flac out.wav" \
    -n "mp3 -> wav" "$render in.mp3 out.wav" \
    -n "opus -> wav" "$render in.opus out.wav" \
    -n "w64 -> wav" "$render in.w64 out.wav" \
    -n "rf64 -> wav" "$render in.rf64 out.wav" \
    -n "stdin wav -> wav" "cat in.wav | $render - out.wav"
hyperfine --warmup 1 --runs "$runs" --export-json writing.json \
    -n "wav -> wav" "$render in.wav out.wav" \
    -n "wav -> flac" "$render in.wav out.flac" \
    -n "wav -> ogg" "$render in.wav out.ogg" \
    -n "wav -> mp3 128" "$render in.wav out.mp3" \
    -n "wav -> opus 96" "$render in.wav out.opus" \
    -n "wav -> m4a aac 128" "$render in.wav out.m4a" \
    -n "wav -> m4a alac" "$render in.wav out.m4a --codec alac" \
    -n "wav -> w64" "$render in.wav out.w64" \
    -n "wav -> rf64" "$render in.wav out.rf64" \
    -n "wav -> stdout wav" "$render in.wav - | cat > /dev/null"

python3 - reading.json writing.json <<'PY'
import json, sys
for path in sys.argv[1:]:
    results = json.load(open(path))["results"]
    reference = results[0]["median"]
    print(f"\n{path}: median seconds and ratio to '{results[0]['command']}'")
    for result in results:
        print(f"  {result['command']:<20} {result['median']:7.3f} s  {result['median'] / reference:5.2f}x")
PY
