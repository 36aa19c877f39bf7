#!/usr/bin/env bash
# check_install.sh BUILD SOURCE CC [CFLAG...]
# Installs the build into a fresh prefix and checks what a user of each deliverable gets: the
# libraries with their version links, headers and pkg-config files; a C99 host of the engine
# built against the installed headers with pkg-config, run on the example job; and the installed
# programs started while the build and source trees are out of reach.
set -euo pipefail
build=$1 source=$2 cc=$3
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/qorInstall-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log"; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
libraries="qorRipEngine qorColor qorPDF qorRapport qorCMM qorUtilities qornet"
headers="qorRipEngine.h qorColor.h qorPDF.h qorRapport.h qorCMM.h qorutilities.h qorNet.h
         qorExport.h qorTypes.h"
for lib in $libraries; do
    real=$prefix/lib/lib$lib.so.$version
    [[ -f $real && ! -L $real ]] || fail "lib/lib$lib.so.$version"
    [[ $(readlink "$prefix/lib/lib$lib.so.${version%%.*}") == lib$lib.so.$version ]] ||
        fail "lib/lib$lib.so.${version%%.*} -> lib$lib.so.$version"
    [[ -L $prefix/lib/lib$lib.so ]] || fail "lib/lib$lib.so"
    [[ -f $prefix/lib/pkgconfig/$lib.pc ]] || fail "lib/pkgconfig/$lib.pc"
done
for header in $headers; do
    [[ -f $prefix/include/qor/$header ]] || fail "include/qor/$header"
done
for file in bin/qorre bin/qorRipEngineCGI bin/qorMatch lib/qorPDFps \
            share/applications/qorMatch.desktop share/icons/hicolor/64x64/apps/qorMatch.png \
            share/qorRipEngine/fonts/HelveticaLight.ttf share/qormatch/Spectrum380-730.png \
            share/qormatch/qorMatchIcon.tiff share/qormatch/caution.tif; do
    [[ -e $prefix/$file ]] || fail "$file"
done
grep -q '^Icon=qorMatch$' "$prefix/share/applications/qorMatch.desktop" || fail "desktop icon"

# The installed engine library consults nothing of the trees it was built from: no path of them
# in what it loads (its debugging sections aside, which name the sources for a debugger). Under
# AddressSanitizer the instrumented globals name their source files, for its reports: there only
# the build tree is looked for.
engine=$prefix/lib/libqorRipEngine.so.$version
loaded=$work/libqorRipEngine.loaded
objcopy -O binary "$engine" "$loaded" || fail "objcopy of the library"
trees=("$build" "$source")
# grep reads all of nm's output: with -q it would stop early, and pipefail take nm's SIGPIPE.
if nm -D "$engine" | grep ' U __asan_init' >/dev/null; then
    trees=("$build")
fi
for tree in "${trees[@]}"; do
    if found=$(strings -a "$loaded" | grep -F -- "$tree"); then
        fail "lib/libqorRipEngine.so.$version holds $tree: $(head -3 <<<"$found")"
    fi
done

# Every installed pkg-config file answers for its library.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
for lib in $libraries; do
    [[ $(pkg-config --modversion "$lib") == "$version" ]] || fail "pkg-config $lib"
done

# The C99 host against the installed header and library only.
# shellcheck disable=SC2046
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$@" $(pkg-config --cflags qorRipEngine) \
    "$source/qorRipEngine/interface/tests/qorRipEngineC99.c" -o "$work/host" \
    $(pkg-config --libs qorRipEngine) -Wl,-rpath,"$prefix/lib" || fail "C99 host build"
mkdir "$work/job"
cp "$build/examples/example.xml" "$build/examples/motif.tif" "$work/job/"

# A suppression file of the sanitizers stays readable once the trees are out of reach.
if [[ ${LSAN_OPTIONS:-} =~ suppressions=([^:]+) ]]; then
    cp "${BASH_REMATCH[1]}" "$work/lsan.supp"
    export LSAN_OPTIONS=${LSAN_OPTIONS/${BASH_REMATCH[1]}/$work/lsan.supp}
fi

# Out of reach: the build and source trees are empty folders in a mount namespace of our own.
cat >"$work/run.sh" <<RUN
set -e
mount -t tmpfs none "$build"
mount -t tmpfs none "$source"
cd "$work"
export XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" HOME="$work"
"$work/host" "$work/job/example.xml"
"$prefix/bin/qorre" --help >"$work/help.txt"
"$prefix/bin/qorre" render "$work/job/example.xml" -o "$work/page.tif"
RUN
if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "this machine makes no mount namespace (unshare): the programs ran with the trees in reach"
    sed -i '/^mount /d' "$work/run.sh"
fi
if output=$(unshare --mount --propagation private bash "$work/run.sh" 2>&1); then
    echo "$output"
    grep -q "^page 0: 1181 x 886, [0-9]* bytes, [1-9][0-9]* not white$" <<<"$output" ||
        fail "the host's page of the example job"
    grep -q "qorre render JOB" "$work/help.txt" || fail "qorre --help"
    [[ -s $work/page.tif ]] || fail "qorre render"
else
    echo "$output"
    fail "the installed programs"
fi

if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "installed and checked under $prefix"
