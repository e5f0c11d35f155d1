#!/usr/bin/env bash
# Installs what is missing, checks the product code's formatting, builds the
# tool with its tests and runs the whole suite.
#
#   ./scripts/test.sh [ctest arguments...]                 plain build in build-tests/
#   ./scripts/test.sh --sanitize address|thread [ctest arguments...]
#       the same under AddressSanitizer (with UndefinedBehaviorSanitizer and
#       LeakSanitizer) in build-asan/, or ThreadSanitizer in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-tests
sanitize=""
if [[ "${1:-}" == "--sanitize" ]]; then
  sanitize="${2:-}"
  shift 2 || { echo "usage: $0 --sanitize address|thread [ctest arguments...]" >&2; exit 2; }
  case "$sanitize" in
    address) build=build-asan ;;
    thread) build=build-tsan ;;
    *) echo "usage: $0 --sanitize address|thread [ctest arguments...]" >&2; exit 2 ;;
  esac
fi

./scripts/install-deps.sh
# Unformatted product code fails the run before anything is built.
./scripts/check-format.sh
cmake -S . -B "$build" -G Ninja -DTARVO_BUILD_TESTS=ON -DTARVO_SANITIZE="$sanitize"
cmake --build "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
