#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it from its own folder.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# A fresh build folder gets the tool alone; one that demo.sh or a developer
# configured keeps its settings (with the tests and the virtual bench).
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build >/dev/null
else
  cmake -S . -B build -G Ninja -DTARVO_BUILD_TESTS=OFF
fi
cmake --build build --target TarvoUpgradeTool manual
cd build/bin
exec ./TarvoUpgradeTool "$@"
