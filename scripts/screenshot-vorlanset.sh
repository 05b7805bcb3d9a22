#!/usr/bin/env bash
# Refreshes docs/screenshots/vorlanset.png: the Vorlanset dialog rendered on the xcb
# platform inside a virtual X server (xvfb-run) with a window manager (openbox), so that its
# title bar and frame show, filled from a settings file of its own.
# Usage: scripts/screenshot-vorlanset.sh [build folder, default build/default]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build/default}")
out="$(pwd)/docs/screenshots/vorlanset.png"
[ -d "$build" ] || cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target vorlanset-screenshot >/dev/null
mkdir -p docs/screenshots
status=$(mktemp)
trap 'rm -f "$status"' EXIT
# openbox starts the program once it manages the screen, and leaves when the program ends.
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" \
  openbox --startup "env QT_QPA_PLATFORM=xcb sh -c '\"\$0\" --screenshot \"\$1\"; echo \$? >\"\$2\"; openbox --exit' $build/tests/vorlanset-screenshot $out $status" 2>/dev/null
[ "$(cat "$status")" = 0 ] || { echo "screenshot failed" >&2; exit 1; }
echo "wrote docs/screenshots/vorlanset.png"
