#!/usr/bin/env bash
# Set-up, build and the whole test suite under one preset (default: "default"). The fast
# tests run two at a time (the machine's cores); the end-to-end tests, which mostly wait on
# the programs' real timers, each in a network namespace of its own, run more at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
e2e_jobs="${HALVORN_E2E_JOBS:-4}"
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" --label-exclude e2e
ctest --preset "$preset" --label-regex e2e --parallel "$e2e_jobs"
