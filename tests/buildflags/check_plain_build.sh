#!/bin/sh
# Configures the tree as a plain optimised build (no sanitizers, default options) with the given
# compilers and fails when any compile or link line carries coverage instrumentation: there is no
# runtime for it in such a build, and benchmarks would time instrumented code.
# Usage: check_plain_build.sh <source folder> <C compiler> <C++ compiler>
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$source_dir" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$2" -DCMAKE_CXX_COMPILER="$3" \
    -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_BENCH=OFF >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log"; exit 1; }
if grep -q -- '-fsanitize=fuzzer' "$work/build.ninja"; then
    echo "a plain build is instrumented for libFuzzer:"
    grep -m 3 -o -- '[^ ]*-fsanitize=fuzzer[^ ]*' "$work/build.ninja"
    exit 1
fi
echo "plain build: no coverage instrumentation"
