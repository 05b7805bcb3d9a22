#!/usr/bin/env bash
# Refreshes docs/screenshots/notice-{reconnect,connected,disconnected}.png: the three
# connection notices rendered on the xcb platform inside a virtual X server (xvfb-run).
# Usage: scripts/screenshot-notices.sh [build folder, default build/default]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/default}"
[ -d "$build" ] || cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target notices-screenshot >/dev/null
mkdir -p docs/screenshots
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" \
  env QT_QPA_PLATFORM=xcb "$build/tests/notices-screenshot" docs/screenshots
echo "wrote docs/screenshots/notice-reconnect.png, notice-connected.png, notice-disconnected.png"
