#!/usr/bin/env bash
# Installs what is missing, builds the tool with its tests and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build-tests -G Ninja -DTARVO_BUILD_TESTS=ON
cmake --build build-tests
cd build-tests
ctest --output-on-failure -j "$(nproc)" "$@"
