#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it from its own folder.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DTARVO_BUILD_TESTS=OFF
cmake --build build
cd build/bin
exec ./TarvoUpgradeTool "$@"
