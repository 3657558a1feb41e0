#!/usr/bin/env bash
# Installs what is missing, builds the VST3 plug-in in Release and runs it on an example.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target Quenvar_VST3 quenvar-render quenvar_presets

echo
echo "Built the plug-in: $PWD/build/Quenvar_artefacts/Release/VST3/Quenvar.vst3"
echo "To install it where VST3 hosts look, and quenvar-render on your PATH:"
echo "    sudo cmake --install build --prefix /usr/local"
echo "(or 'cmake --install build --prefix ~/.local' for yourself alone; see the README)"

# --- The example: a 30 s test signal levelled through the bundle just built ------------------
example="$PWD/build/example"
mkdir -p "$example"
build/quenvar-render --generate-example "$example/example-input.wav"
echo
echo "Rendering the example for podcast delivery (-16 LUFS, -1 dBTP) into $example/ (input, output, plot, meters):"
build/quenvar-render "$example/example-input.wav" "$example/example-output.wav" --preset podcast \
    --plot "$example/example-plot.png" --meters "$example/example-meters.csv"
echo
echo "Checking the output against the podcast delivery, as for a folder of deliveries:"
build/quenvar-render --analyse --preset podcast "$example/example-output.wav"
