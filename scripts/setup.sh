#!/usr/bin/env bash
# Installs what is missing, builds the VST3 plug-in in Release and runs it on an example.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target Quenvar_VST3 quenvar-render

bundle="$PWD/build/Quenvar_artefacts/Release/VST3/Quenvar.vst3"
echo
echo "Built the plug-in: $bundle"
echo "To use it in a DAW, copy it into your VST3 folder:"
echo "    mkdir -p ~/.vst3 && cp -r \"$bundle\" ~/.vst3/"

# --- The example: a 30 s test signal levelled through the bundle just built ------------------
example="$PWD/build/example"
mkdir -p "$example"
build/quenvar-render --generate-example "$example/example-input.wav"
echo
echo "Rendering the example with the default settings into $example/ (input, output, plot, meters):"
build/quenvar-render "$example/example-input.wav" "$example/example-output.wav" \
    --plot "$example/example-plot.png" --meters "$example/example-meters.csv"
