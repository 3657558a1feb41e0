#!/usr/bin/env bash
# The installed set-up and the Debian package, checked from outside as a user would see them.
#   packaging_tests.sh installed BUILD_DIR
#       installs into a staging prefix (DESTDIR), moves that prefix away from the build tree,
#       and runs the tool from there with an empty HOME;
#   packaging_tests.sh package BUILD_DIR PACKAGE_DIR
#       writes the .deb into PACKAGE_DIR with cpack and checks its files, dependencies, manual
#       page and, where lintian is installed, that lintian reports no error;
#   packaging_tests.sh without_tests BUILD_DIR
#       configures the tree as a packager does, without the tests, and checks that it would
#       still build and install the tool and the bundle.
set -euo pipefail

case_name=$1
build=$(cd "$2" && pwd)
source_root=$(cd "$(dirname "$0")/../.." && pwd)
tool="$build/quenvar-render"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail()
{
    echo "FAILED: $*" >&2
    exit 1
}

# version_of TOOL: its --version. Under AddressSanitizer the leak check is off for this one
# command: clang 14's LeakSanitizer crashes at exit on the thread-local slot of a module that
# was unloaded, and --version unloads the bundle it has described.
version_of()
{
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$1" --version
}

# expect_contains TEXT PART DESCRIPTION
expect_contains()
{
    [[ $1 == *"$2"* ]] || fail "$3: expected '$2' in: $1"
}

# The relative links (pages, pictures) of a Markdown file, without their #anchors.
relative_links_in()
{
    grep -o '](\([^)]*\))' "$1" | sed 's/^](\(.*\))$/\1/; s/#.*//' | grep -v -e '^[a-z]*:' -e '^$' || true
}

# The README and docs/ are installed together, so that every link that works in the source tree
# works in the installed copy too.
check_installed_documents()
{
    local doc_dir=$1 document link
    for document in README.md docs/*.md; do
        [ -f "$doc_dir/$document" ] || fail "$document is not installed in $doc_dir"
        while IFS= read -r link; do
            if [ -e "$source_root/$(dirname "$document")/$link" ] &&
                [ ! -e "$doc_dir/$(dirname "$document")/$link" ]; then
                fail "the installed $document links $link, which is not installed"
            fi
        done < <(relative_links_in "$source_root/$document")
    done
}

installed()
{
    DESTDIR="$work/stage" cmake --install "$build" --prefix /usr/local >/dev/null
    # Moved away, so that nothing of the build tree or of the staging path can be reached.
    mv "$work/stage/usr/local" "$work/prefix"
    mkdir "$work/home"
    export HOME="$work/home"
    local installed_tool="$work/prefix/bin/quenvar-render"
    local installed_bundle="$work/prefix/lib/vst3/Quenvar.vst3"

    local version
    version=$(version_of "$installed_tool")
    [[ $version =~ ^quenvar-render\ [0-9]+\.[0-9]+\.[0-9]+$'\n'plug-in:\ Quenvar\ [0-9]+\.[0-9]+\.[0-9]+,\ "$installed_bundle"$ ]] ||
        fail "--version should give the tool's version and the installed bundle's: $version"

    "$installed_tool" --generate-example "$work/in.wav"
    local summary
    summary=$(cd "$work" && "$installed_tool" in.wav out.wav)
    expect_contains "$summary" "out.wav: 30.0 s" "the installed tool renders the example"
    [ -s "$work/out.wav" ] || fail "no output written"

    # Without the bundle beside it, the per-user folder comes next.
    mkdir "$HOME/.vst3"
    mv "$installed_bundle" "$HOME/.vst3/"
    version=$(version_of "$installed_tool")
    expect_contains "$version" "$HOME/.vst3/Quenvar.vst3" "--version names the bundle in ~/.vst3"

    # Without any bundle the tool must fail and name where it looked, unless this machine has
    # one installed system-wide. Finding the build tree's bundle here would mean a path compiled in.
    rm -rf "$HOME/.vst3/Quenvar.vst3"
    if [ ! -e /usr/local/lib/vst3/Quenvar.vst3 ] && [ ! -e /usr/lib/vst3/Quenvar.vst3 ]; then
        local status=0 error
        error=$("$installed_tool" "$work/in.wav" "$work/again.wav" 2>&1) || status=$?
        [ "$status" -eq 1 ] || fail "exit status $status without a bundle, expected 1: $error"
        expect_contains "$error" "$installed_bundle" "the error names the place beside the tool"
        expect_contains "$error" "$HOME/.vst3/Quenvar.vst3" "the error names ~/.vst3"
        expect_contains "$error" "/usr/lib/vst3/Quenvar.vst3" "the error names /usr/lib/vst3"
        [ ! -e "$work/again.wav" ] || fail "an output was written without a plug-in"

        status=0
        version=$(version_of "$installed_tool" 2>/dev/null) || status=$?
        [ "$status" -eq 1 ] || fail "--version without a bundle: exit status $status, expected 1"
        [[ $version =~ ^quenvar-render\ [0-9.]+$ ]] || fail "--version without a bundle printed: $version"
    fi

    (cd "$source_root" && check_installed_documents "$work/prefix/share/doc/quenvar")

    # Bash completion offers the tool's own options.
    # shellcheck disable=SC1091
    source "$work/prefix/share/bash-completion/completions/quenvar-render"
    COMP_WORDS=("$installed_tool" --plu)
    COMP_CWORD=1
    _quenvar_render
    [ "${COMPREPLY[*]}" = "--plugin" ] || fail "completion of --plu gave '${COMPREPLY[*]}'"

    # ... and the values of the options that take names.
    local option typed expected
    while read -r option typed expected; do
        COMP_WORDS=("$installed_tool" "$option" "$typed")
        COMP_CWORD=2
        _quenvar_render
        [ "${COMPREPLY[*]}" = "$expected" ] || fail "completion of $option $typed gave '${COMPREPLY[*]}'"
    done <<'CASES'
--format o ogg opus
--format f flac
--format m mp3 m4a
--codec a aac alac
--bits 2 24
--bits 3 32
--preset p podcast
CASES
}

# Configured only: building JUCE once more would cost minutes, and the install rules show what
# the build would hold and install.
without_tests()
{
    local scratch="$work/without-tests" generator
    generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")
    cmake -S "$source_root" -B "$scratch" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
        -DQUENVAR_BUILD_TESTS=OFF >/dev/null

    local rules
    rules=$(find "$scratch" -name cmake_install.cmake -exec cat {} +)
    expect_contains "$rules" "/bin\" TYPE EXECUTABLE FILES \"$scratch/quenvar-render\"" \
        "without the tests, quenvar-render is installed"
    expect_contains "$rules" "/lib/vst3/Quenvar.vst3/Contents/" "without the tests, the bundle is installed"
    expect_contains "$rules" "/share/man/man1\"" "without the tests, the manual page is installed"
    [ ! -e "$scratch/CTestTestfile.cmake" ] || fail "a build without the tests has tests"
}

# The options a text names, one per line.
options_in()
{
    grep -o -- '--[a-z][a-z-]*' | sort -u
}

package()
{
    local package_dir
    package_dir=$(realpath -m "$3")
    rm -rf "$package_dir"
    (cd "$build" && cpack -G DEB -B "$package_dir" >/dev/null)
    local deb
    deb=$(ls "$package_dir"/quenvar_*.deb)

    local listing
    listing=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
    local expected
    for expected in \
        ./usr/bin/quenvar-render \
        "./usr/lib/vst3/Quenvar.vst3/Contents/$(uname -m)-linux/Quenvar.so" \
        ./usr/share/doc/quenvar/README.md \
        ./usr/share/doc/quenvar/docs/editor.png \
        ./usr/share/doc/quenvar/docs/example-plot.png \
        ./usr/share/doc/quenvar/LICENSE \
        ./usr/share/doc/quenvar/copyright \
        ./usr/share/doc/quenvar/changelog.Debian.gz \
        ./usr/share/man/man1/quenvar-render.1.gz \
        ./usr/share/bash-completion/completions/quenvar-render \
        ./usr/share/vst3/presets/Morwain/Quenvar/Speech.vstpreset \
        ./usr/share/vst3/presets/Morwain/Quenvar/Podcast.vstpreset \
        ./usr/share/vst3/presets/Morwain/Quenvar/Broadcast.vstpreset \
        ./usr/share/vst3/presets/Morwain/Quenvar/Music.vstpreset; do
        grep -qx -- "$expected" <<<"$listing" || fail "the package lacks $expected; it holds: $listing"
    done
    local outside
    outside=$(grep -v '^\./usr/' <<<"$listing" || true)
    [ -z "$outside" ] || fail "files outside /usr: $outside"

    # Dependencies from dpkg-shlibdeps: the C and C++ runtimes and the codecs the tool links.
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    expect_contains "$depends" "libc6 (>=" "Depends"
    expect_contains "$depends" "libstdc++6 (>=" "Depends"
    expect_contains "$depends" "libflac" "Depends"
    expect_contains "$depends" "libswresample4" "Depends"
    [[ $depends != *libsndfile* ]] || fail "Depends: libsndfile, which the tool no longer links: $depends"
    expect_contains "$depends" "libavformat59" "Depends"
    expect_contains "$depends" "libavcodec59" "Depends"

    # The manual page documents exactly the options of --help.
    dpkg-deb -x "$deb" "$work/root"
    local manual_options help_options
    manual_options=$(zcat "$work/root/usr/share/man/man1/quenvar-render.1.gz" | sed 's/\\-/-/g' | options_in)
    help_options=$("$tool" --help | options_in)
    [ "$manual_options" = "$help_options" ] || fail "the manual page's options differ from --help:
$(diff <(echo "$help_options") <(echo "$manual_options"))"

    # ... and has every section a manual page is read for, with each form of --help's usage in its
    # synopsis.
    local page section forms
    page=$(MANWIDTH=200 man -l "$work/root/usr/share/man/man1/quenvar-render.1.gz" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
        grep -q -x "$section" <<<"$page" || fail "the manual page has no $section section"
    done
    forms=$("$tool" --help | grep -c -E '^ *(Usage|or): quenvar-render ')
    [ "$forms" -ge 3 ] || fail "--help shows $forms forms of usage"
    [ "$(sed -n '/^SYNOPSIS$/,/^DESCRIPTION$/p' <<<"$page" | grep -c 'quenvar-render ')" = "$forms" ] ||
        fail "the manual page's synopsis lacks forms of usage: $(sed -n '/^SYNOPSIS$/,/^DESCRIPTION$/p' <<<"$page")"

    # ... laid out as --help is: each option above its description, not run into it; each preset's
    # values on lines of their own, not run into its use; the places searched for the plug-in all
    # entries of one list.
    local term
    while IFS= read -r term; do
        grep -q -x -F -- "       $term" <<<"$page" || fail "the manual page runs --help's '$term' into its text"
    done < <("$tool" --help | sed -n '/^Options:$/,/^$/p' | grep -E '^  -' | awk -F '  +' '{ print $2 }')
    [ "$(grep -c -E '^ +--min ' <<<"$page")" = "$("$tool" --help | grep -c -E '^ +--min ')" ] ||
        fail "the manual page runs presets' values into their uses: $(grep -E -e '--min ' <<<"$page")"
    [ "$(grep -E '^ +[0-9]\. ' <<<"$page" | sed -E 's/[^ ].*//' | sort -u | wc -l)" = 1 ] ||
        fail "the manual page's places of the plug-in stand at different indents: $(grep -E '^ +[0-9]\. ' <<<"$page")"

    if command -v lintian >/dev/null; then
        local report
        report=$(lintian "$deb" 2>/dev/null || true)
        if grep -q '^E:' <<<"$report"; then
            fail "lintian reports errors: $report"
        fi
    fi
}

"$case_name" "$@"
echo "passed: $case_name"
