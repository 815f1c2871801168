#!/usr/bin/env bash
# Builds the .deb and its -dbgsym as a distribution would (prefix /usr,
# Debian's hardening flags, no tests) into build-deb/, then checks the
# package with lintian: any error fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR="${PACKAGE_BUILD_DIR:-build-deb}"
extra=()
if [ "${CI:-}" = "true" ]; then extra+=(-DAMPORA_WERROR=ON); fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DAMPORA_HARDENING=ON -DAMPORA_BUILD_TESTS=OFF -DAMPORA_BUILD_BENCH=OFF "${extra[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
rm -f "$BUILD_DIR"/ampora_*.deb "$BUILD_DIR"/ampora-dbgsym_*.ddeb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
deb=$(ls "$BUILD_DIR"/ampora_*.deb)
echo "package: $deb"
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "package: lintian reports no errors"
