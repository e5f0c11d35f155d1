#!/usr/bin/env bash
# Draws the links between the product's libraries and the tool itself
# (docs/build-graph.dot and docs/build-graph.svg) from CMake's own graph:
# tests, the virtual bench, benchmarks and outside libraries are left out.
# Needs graphviz (in scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cat > "$build/CMakeGraphVizOptions.cmake" <<'OPTS'
set(GRAPHVIZ_GRAPH_NAME "TarvoUpgradeTool")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "tarvo_resources;tarvo_manual.*;ui_screenshot")
OPTS
cmake -S . -B "$build" -G Ninja -DTARVO_BUILD_TESTS=OFF --graphviz="$build/graph.dot" > /dev/null
cp "$build/graph.dot" docs/build-graph.dot
dot -Tsvg docs/build-graph.dot -o docs/build-graph.svg
echo "docs/build-graph.svg written"
