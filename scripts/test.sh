#!/usr/bin/env bash
# Builds with AddressSanitizer and UBSan and runs every test, then each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset asan
cmake --build --preset asan -j "$(nproc)"
ctest --preset asan -j "$(nproc)"
scripts/fuzz.sh --seconds 5
