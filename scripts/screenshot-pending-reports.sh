#!/usr/bin/env bash
# Refreshes docs/screenshots/pending-reports.png and pending-reports-options.png: the
# pending-reports window over a store of its own, rendered on the xcb platform inside a
# virtual X server (xvfb-run) with a window manager (openbox) for the title bar and frame,
# as offered and with its options panel shown.
# Usage: scripts/screenshot-pending-reports.sh [build folder, default build/default]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build/default}")
out="$(pwd)/docs/screenshots"
[ -d "$build" ] || cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target pending-reports-screenshot >/dev/null
mkdir -p docs/screenshots
status=$(mktemp)
trap 'rm -f "$status"' EXIT
# openbox starts the program once it manages the screen, and leaves when the program ends.
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" \
  openbox --startup "env QT_QPA_PLATFORM=xcb sh -c '\"\$0\" \"\$1\"; echo \$? >\"\$2\"; openbox --exit' $build/tests/pending-reports-screenshot $out $status" 2>/dev/null
[ "$(cat "$status")" = 0 ] || { echo "screenshot failed" >&2; exit 1; }
echo "wrote docs/screenshots/pending-reports.png and pending-reports-options.png"
