#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quenvar needs, and only those missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git patch
    juce-modules-source
    libasound2-dev libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxcomposite-dev libpng-dev libjpeg-dev
    libflac-dev libvorbis-dev libogg-dev
    ffmpeg sox
    libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
    libebur128-dev
    googletest libgtest-dev libbenchmark-dev
    libcli11-dev
    clang libclang-rt-14-dev
    xvfb xauth fonts-dejavu-core
    help2man dpkg-dev file lintian python3
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
else
    as_root=(sudo)
fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
