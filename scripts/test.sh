#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Windows host
# cross-built with its tests under Wine, the optimised Linux build (which also
# drives the Windows host whole through Wine), the AddressSanitizer +
# UndefinedBehaviorSanitizer build, and a short run of each fuzz target.
# The tests that start Windows programs run with one wineserver kept in
# their Wine prefix throughout (scripts/wine-phase.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

cmake --preset windows
cmake --build --preset windows
./scripts/wine-phase.sh build/windows/wine/prefix ctest --preset windows

cmake --preset default -DTAVRIN_WINDOWS_BUILD="$PWD/build/windows"
cmake --build --preset default
./scripts/wine-phase.sh build/default/tests/wine/prefix ctest --preset default

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

cmake --preset fuzz
cmake --build --preset fuzz
./scripts/run-fuzzers.sh build/fuzz
