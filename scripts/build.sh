#!/usr/bin/env bash
# Configures and builds into build/ (Release with debug info): everything,
# or only the targets named (scripts/build.sh ampora ampora-catalog-server).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
extra=()
if [ "${CI:-}" = "true" ]; then extra+=(-DAMPORA_WERROR=ON); fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
targets=()
if [ $# -gt 0 ]; then targets=(--target "$@"); fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" "${targets[@]}"
