#!/usr/bin/env bash
# Refreshes docs/screenshots/pending-reports.png and pending-reports-options.png: the
# pending-reports window over a store of its own, rendered on the xcb platform inside a
# virtual X server (xvfb-run), as offered and with its options panel shown.
# Usage: scripts/screenshot-pending-reports.sh [build folder, default build/default]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/default}"
[ -d "$build" ] || cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target pending-reports-screenshot >/dev/null
mkdir -p docs/screenshots
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" \
  env QT_QPA_PLATFORM=xcb "$build/tests/pending-reports-screenshot" docs/screenshots
echo "wrote docs/screenshots/pending-reports.png and pending-reports-options.png"
