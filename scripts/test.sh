#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"

# The editor tests open real windows: give them a display of their own when there is none.
if [ -z "${DISPLAY:-}" ]; then
    display=":$((90 + RANDOM % 400))"
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
    export DISPLAY="$display"
    sleep 1
fi

ctest --test-dir build --output-on-failure -j "$jobs"

# --- Sanitizer builds ---------------------------------------------------------------------------
# Each sanitizer gets a build directory of its own, JUCE included, built with clang; only the
# targets its tests need are built there.

# sanitizer_build DIR SANITIZERS TARGET...
sanitizer_build() {
    local dir=$1 sanitizers=$2
    shift 2
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUENVAR_SANITIZERS="$sanitizers"
    cmake --build "$dir" -j "$jobs" --target "$@"
}

# ThreadSanitizer over the tests labelled "concurrency": the state methods against the audio thread.
run_thread_sanitizer() {
    sanitizer_build build-tsan thread state_concurrency_tests

    # Some kernels map memory where ThreadSanitizer cannot work while addresses are randomised.
    local fixed_layout=()
    if setarch "$(uname -m)" -R true 2>/dev/null; then
        fixed_layout=(setarch "$(uname -m)" -R)
    fi

    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        "${fixed_layout[@]}" ctest --test-dir build-tsan -L concurrency --output-on-failure -j "$jobs"
}

run_thread_sanitizer
