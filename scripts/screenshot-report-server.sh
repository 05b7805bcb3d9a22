#!/usr/bin/env bash
# Refreshes docs/screenshots/report-server-overview.png and report-server-problem.png: the
# pages of the built report-server as headless Chromium renders them, taken by the page
# test itself (tests/e2e/report_server) from the reports it sends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target report-server report_server_e2e_test
HALVORN_SCREENSHOT_DIR="$PWD/docs/screenshots" HALVORN_BIN_DIR="$PWD/build/default/bin" \
  build/default/tests/report_server_e2e_test \
  --gtest_filter='ReportServerPage.TheOverviewAndAProblemPageRenderInTheBrowser'
ls -l docs/screenshots/report-server-overview.png docs/screenshots/report-server-problem.png
