#!/usr/bin/env bash
# Builds the host and talks to it as the browser extension does, on the
# bundled sample contract.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target TavrinSignHost
python3 scripts/demo.py
