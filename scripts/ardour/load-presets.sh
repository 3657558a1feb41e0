#!/usr/bin/env bash
# Loads the four factory presets into the built bundle in Ardour 7, headless (Debian package
# ardour, "None (Dummy)" backend), and checks the values Ardour reads back. Nothing of the user's
# own setup is touched: HOME and Ardour's folders point at a throw-away folder. Not part of
# scripts/test.sh (Ardour is a large install); run it by hand after a change to how the plug-in
# loads a state, on a Release build in build/:
#     scripts/ardour/load-presets.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bundle="$build/Quenvar_artefacts/Release/VST3/Quenvar.vst3"
scanner=/usr/lib/ardour7/ardour-vst3-scanner

for needed in "$bundle" "$build/presets/Speech.vstpreset" "$scanner" /usr/bin/ardour7-lua; do
    if [ ! -e "$needed" ]; then
        echo "load-presets.sh: $needed is missing (build in Release; apt-get install ardour)" >&2
        exit 2
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
presets="$HOME/.vst3/presets/Morwain/Quenvar"
mkdir -p "$presets" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
cp -r "$bundle" "$HOME/.vst3/"
cp "$build"/presets/*.vstpreset "$presets/"

# Ardour trusts its scan cache only for a bundle older than the cache.
find "$HOME/.vst3" -exec touch -h -d '-2 minutes' {} +
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$HOME/.vst3/Quenvar.vst3" >"$scratch/scan.log" 2>&1 ||
    { cat "$scratch/scan.log" >&2; exit 1; }

status=0
QUENVAR_SESSION_DIR="$scratch/session" timeout 60 ardour7-lua scripts/ardour/load-presets.lua \
    >"$scratch/lua.log" 2>&1 || status=$?
grep -v '^\[WARNING\]' "$scratch/lua.log" || true
if [ "$status" -eq 124 ]; then
    echo "load-presets.sh: Ardour did not come back within 60 s: the plug-in made it wait" >&2
fi
exit "$status"
