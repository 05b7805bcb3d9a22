#!/usr/bin/env bash
# The demo: set-up, build, then Vorlan restarts a simulated router.
#
# Inside an unprivileged network namespace of its own (only loopback, so nothing leaves the
# machine and no root is needed) it starts router-sim on 127.0.0.1:23, stages a copy of
# Vorlan in a temporary folder with a Draytek.db for 127.0.0.1 (the password enciphered by
# the suite's own cipher for this machine), runs Vorlan and shows the conversation and its
# log lines. Vorlan waits for 5 s of router silence before each answer, so this takes a
# little over 20 s. Exit code 0 only when the router received "sys reboot".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# HALVORN_DEMO_BUILD points the namespace part at another build folder (for trying it out).
build="${HALVORN_DEMO_BUILD:-$root/build/default}"

if [ "${1:-}" != "--inside-namespace" ]; then
  scripts/setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default
  if ! unshare -rn true 2>/dev/null; then
    echo "demo: cannot create an unprivileged network namespace (unshare -rn failed)." >&2
    echo "demo: user namespaces seem disabled here (see sysctl user.max_user_namespaces," >&2
    echo "demo: or kernel.unprivileged_userns_clone); the demo does not run without them." >&2
    exit 2
  fi
  echo
  echo "== Vorlan against the simulated router (own network namespace, loopback only) =="
  exec unshare -rn "$root/scripts/demo.sh" --inside-namespace
fi

# --- from here on: inside the namespace, where we are root of an empty network ---
ip link set lo up

work=$(mktemp -d)
sim_pid=
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The password travels in the environment only, never on a command line.
export ROUTER_SIM_PASSWORD="Demo-Pass-42"

cp "$build/bin/Vorlan" "$work/Vorlan"
"$build/bin/make-draytek-db" --folder "$work" --host 127.0.0.1 --hour 6 \
  --password-env ROUTER_SIM_PASSWORD
echo "staged: $work/Vorlan and $work/Draytek.db (address 127.0.0.1, password enciphered)"

# router-sim prints "listening ..." once it accepts connections: read that line from a
# pipe before starting Vorlan, then let the rest of the conversation stream through.
mkfifo "$work/sim.out"
"$build/bin/router-sim" --listen 127.0.0.1 --port 23 --once --timeout-ms 90000 \
  >"$work/sim.out" &
sim_pid=$!
exec 3<"$work/sim.out"
if ! IFS= read -r first <&3; then
  echo "demo: router-sim did not start" >&2
  exit 1
fi
echo "router-sim: $first"
sed -u 's/^/router-sim: /' <&3 &
printer_pid=$!

# No session bus in the demo: should Vorlan report anything, the report and its five texts
# appear in its log line ("error report not delivered ...") on standard error.
echo "Vorlan: started (the log lines below are its own)"
set +e
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$work" HALVORN_LOG_STDERR=1 \
  "$work/Vorlan" 2>&1 | sed -u 's/^/Vorlan log: /'
vorlan_status=${PIPESTATUS[0]}
wait "$sim_pid"
sim_status=$?
sim_pid=
wait "$printer_pid"
set -e

echo "Vorlan: ended with exit code $vorlan_status"
if [ "$sim_status" -eq 0 ]; then
  echo "== outcome: router restarted =="
  exit 0
fi
echo "== outcome: failure: the router did not receive \"sys reboot\" (router-sim exit code $sim_status) =="
exit 1
