#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Exits non-zero on any failure.
#
# Three builds, one function each:
#   release_stage  Release build in build/, every test, the Debian package's included (it is
#                  written to build/package/; nothing is installed on this machine);
#   asan_stage     AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/, every
#                  test but the package's, leaks included; any report fails the run;
#   tsan_stage     ThreadSanitizer build in build-tsan/, the tests labelled "concurrency".
# JOBS sets the number of parallel build and test jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}

# The editor tests open real windows: give every stage one display when there is none. A free
# display number is taken, and the run waits until the server answers there.
start_display()
{
    if [ -n "${DISPLAY:-}" ]; then
        return
    fi

    local number
    for number in $(seq 90 189); do
        if [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ]; then
            continue
        fi

        Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!

        for _ in $(seq 100); do
            if [ -S "/tmp/.X11-unix/X${number}" ]; then
                trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
                export DISPLAY=":$number"
                return
            fi
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.1
        done

        kill "$xvfb_pid" 2>/dev/null || true
    done

    echo "scripts/test.sh: could not start Xvfb for the editor tests" >&2
    exit 1
}

# configure_and_build DIR TARGET CMAKE_ARGS...
configure_and_build()
{
    local dir=$1 target=$2
    shift 2
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs" --target "$target"
}

# Both sanitizer builds use clang, whose sanitizer runtimes are installed.
# configure_and_build_sanitized DIR SANITIZERS TARGET
configure_and_build_sanitized()
{
    local dir=$1 sanitizers=$2 target=$3
    CC=clang CXX=clang++ configure_and_build "$dir" "$target" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENVAR_SANITIZERS="$sanitizers"
}

release_stage()
{
    configure_and_build build all -DCMAKE_BUILD_TYPE=Release
    ctest --test-dir build --output-on-failure -j "$jobs"
}

asan_stage()
{
    configure_and_build_sanitized build-asan address,undefined all
    ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE packaging
}

# Only the executables labelled "concurrency" (and what they load) are built here.
tsan_stage()
{
    configure_and_build_sanitized build-tsan thread concurrency_tests

    # Some kernels map memory where ThreadSanitizer cannot work while addresses are randomised.
    local fixed_layout=()
    if setarch "$(uname -m)" -R true 2>/dev/null; then
        fixed_layout=(setarch "$(uname -m)" -R)
    fi

    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        "${fixed_layout[@]}" ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L concurrency
}

scripts/install-deps.sh
start_display
release_stage
asan_stage
tsan_stage
