#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Windows host
# cross-built with its tests under Wine, the optimised Linux build (which also
# drives the Windows host whole through Wine), the AddressSanitizer +
# UndefinedBehaviorSanitizer build, and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

cmake --preset windows
cmake --build --preset windows
ctest --preset windows

cmake --preset default -DTAVRIN_WINDOWS_BUILD="$PWD/build/windows"
cmake --build --preset default
ctest --preset default

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

cmake --preset fuzz
cmake --build --preset fuzz
./scripts/run-fuzzers.sh build/fuzz
