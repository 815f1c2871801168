#!/usr/bin/env bash
# Sets up, builds and runs Ampora against the sample catalog served on
# this machine. Without a display it saves screenshots instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Only what it runs: the tests and benchmarks are the test command's.
bash scripts/build.sh ampora ampora-catalog-server
BIN="${BUILD_DIR:-build}/bin"
PORT="${AMPORA_SAMPLE_PORT:-8765}"
# The featured designs (the default among them) at the size users get them;
# rendered once, and only again when the sample's generator changes.
SAMPLE=sample
if bash sample/generate.sh --hd "${BUILD_DIR:-build}/sample-hd"; then
  SAMPLE="${BUILD_DIR:-build}/sample-hd"
fi

"$BIN/ampora-catalog-server" --port "$PORT" "$SAMPLE" > "${BUILD_DIR:-build}/catalog-server.log" 2>&1 &
SERVER=$!
trap 'kill $SERVER 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  grep -q "listening" "${BUILD_DIR:-build}/catalog-server.log" 2>/dev/null && break
  sleep 0.1
done
export AMPORA_API_BASE_URL="http://127.0.0.1:$PORT/charge/api/"
export AMPORA_DESIGNS_BASE_URL="http://127.0.0.1:$PORT/charge/designs/"
export AMPORA_PRIVACY_URL="http://127.0.0.1:$PORT/privacy.html"
export AMPORA_TERMS_URL="http://127.0.0.1:$PORT/terms.html"
export AMPORA_STORE_URL="http://127.0.0.1:$PORT/"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Ampora is running against the sample catalog on port $PORT."
  echo "Try 'ampora charge' from another terminal: $BIN/ampora charge"
  "$BIN/ampora"
  exit $?
fi

# No display: show what the app shows as pictures, in a demo profile that
# leaves the user's own settings alone.
SHOTS="$PWD/screenshots"
DEMO="$(mktemp -d)"
mkdir -p "$SHOTS" "$DEMO/config/ampora" "$DEMO/runtime"
chmod 700 "$DEMO/runtime"
export XDG_CONFIG_HOME="$DEMO/config" XDG_CACHE_HOME="$DEMO/cache" XDG_DATA_HOME="$DEMO/data" XDG_RUNTIME_DIR="$DEMO/runtime"
export QT_QPA_PLATFORM=offscreen
echo "No display found: saving screenshots to $SHOTS instead of opening a window."
"$BIN/ampora" --screenshot "$SHOTS/onboarding.png" --screenshot-delay 2500
printf '[General]\nonboarding=true\nvisibility_icon=true\nvisibility_percentage=true\n' > "$DEMO/config/ampora/preferences.ini"
"$BIN/ampora" --screenshot "$SHOTS/home.png" --screenshot-delay 4000
printf 'charge=true\n' >> "$DEMO/config/ampora/preferences.ini"
"$BIN/ampora" --screenshot "$SHOTS/charging.png" --screenshot-delay 5000
rm -rf "$DEMO"
echo "Open $SHOTS/onboarding.png, $SHOTS/home.png and $SHOTS/charging.png to see them."
