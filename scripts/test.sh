#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the optimised build,
# the AddressSanitizer + UndefinedBehaviorSanitizer build, and a short run of
# each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

cmake --preset default
cmake --build --preset default
ctest --preset default

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

cmake --preset fuzz
cmake --build --preset fuzz
./scripts/run-fuzzers.sh build/fuzz
