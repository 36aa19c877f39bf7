#!/usr/bin/env bash
# check_release_install.sh SOURCE RELEASE_BUILD EXAMPLES C_COMPILER CXX_COMPILER [LINKER_FLAG]
# The README's install, as a user of the engine meets it: a plain (uninstrumented) build of the
# deliverables, installed into a fresh prefix, and a C99 host built with the system's plain `cc`
# against the installed header and library only, run on the example job. The build folder is
# kept between runs, so that a later run builds only what changed.
set -euo pipefail
source=$1 build=$2 examples=$3 c_compiler=$4 cxx_compiler=$5 linker_flag=${6:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/qorReleaseInstall-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The test's own runs of programs are plain: no sanitizer options reach them.
unset LSAN_OPTIONS ASAN_OPTIONS UBSAN_OPTIONS

# A Release build without tests, benchmarks or fuzz targets; optimisation is left out, since
# what a host meets is what the libraries are linked with, and it halves the compile.
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_CXX_COMPILER="$cxx_compiler" \
    "-DCMAKE_C_FLAGS_RELEASE=-O0 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O0 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="$linker_flag" -DCMAKE_SHARED_LINKER_FLAGS="$linker_flag" \
    -DQOR_SANITIZE=OFF -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_BENCH=OFF -DQOR_BUILD_FUZZ=OFF \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; exit 1; }
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"; exit 1; }

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags qorRipEngine) \
    "$source/qorRipEngine/interface/tests/qorRipEngineC99.c" -o "$work/host" \
    $(pkg-config --libs qorRipEngine) -Wl,-rpath,"$prefix/lib"
mkdir "$work/job"
cp "$examples/example.xml" "$examples/motif.tif" "$work/job/"
cd "$work"
export XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" HOME="$work"
output=$("$work/host" "$work/job/example.xml" 2>&1) || {
    echo "$output"; echo "FAILED: the plain host against the installed tree"; exit 1; }
echo "$output"
grep -q "^page 0: 1181 x 886, [0-9]* bytes, [1-9][0-9]* not white$" <<<"$output" || {
    echo "FAILED: the host's page of the example job"; exit 1; }
"$prefix/bin/qorre" render "$work/job/example.xml" -o "$work/page.tif" --quiet
[[ -s $work/page.tif ]] || { echo "FAILED: the installed qorre"; exit 1; }
echo "a plain host runs against the tree installed from a Release build"
