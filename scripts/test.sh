#!/usr/bin/env bash
# Sets up, builds and runs every test (headless).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --timeout 300 -j2
# CI also builds the .deb as a distribution would and holds it to lintian.
if [ "${CI:-}" = "true" ] || [ "${AMPORA_PACKAGE_CHECK:-}" = "1" ]; then
  bash scripts/package.sh
fi
