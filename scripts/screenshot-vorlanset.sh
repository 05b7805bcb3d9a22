#!/usr/bin/env bash
# Refreshes docs/screenshots/vorlanset.png: the Vorlanset dialog rendered on the xcb
# platform inside a virtual X server (xvfb-run), filled from a settings file of its own.
# Usage: scripts/screenshot-vorlanset.sh [build folder, default build/default]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/default}"
[ -d "$build" ] || cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target vorlanset-screenshot >/dev/null
mkdir -p docs/screenshots
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" \
  env QT_QPA_PLATFORM=xcb "$build/tests/vorlanset-screenshot" \
  --screenshot docs/screenshots/vorlanset.png
echo "wrote docs/screenshots/vorlanset.png"
