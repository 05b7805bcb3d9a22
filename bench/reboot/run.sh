#!/usr/bin/env bash
# Vorlan's benchmark in a network namespace of its own (loopback only, port 23 free, no
# root needed). Usage: bench/reboot/run.sh [build folder] [vorlan-bench options]
#   e.g. bench/reboot/run.sh build/default --startup-runs 20 --dialogue-runs 3
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/default}"
shift || true
cmake --build "$build" --target vorlan-bench >/dev/null
if ! unshare -rn true 2>/dev/null; then
  echo "run.sh: unprivileged network namespaces are unavailable (unshare -rn failed)" >&2
  exit 2
fi
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare -rn sh -c 'ip link set lo up && exec "$0" "$@"' "$build/bin/vorlan-bench" "$@"
