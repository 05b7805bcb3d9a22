#!/usr/bin/env bash
# From a router failure to a report: set-up, build, then the whole chain with the real
# programs, inside an unprivileged network namespace of its own (only loopback, so nothing
# leaves the machine and no root is needed).
#
# router-sim on 127.0.0.1:23 answers Vorlan's login with "Bad login, access denied"; Vorlan
# hands that failure to Mendwell, which a private session bus starts on demand, with its
# registry and data folder in a temporary folder; report-server, the maker's side, listens
# on a free port named in the registry value "ReportServer" and serves its page on another.
#
#   scripts/demo-report.sh               "Show" unset: the report is stored; prints the store
#   scripts/demo-report.sh --show        "Show" = 1: Mendwell runs under xvfb-run and shows
#                                        its error dialog; the script presses "Enviar
#                                        relatório de erros", OK and "Fechar" through the
#                                        service's test hooks, then prints the problem as
#                                        report-server's page lists it
#   scripts/demo-report.sh --screenshot  as --show, and saves the dialog to
#                                        docs/screenshots/error-dialog.png
#   scripts/demo-report.sh --pending     "Show" unset: the report is stored; then a client
#                                        calls CheckReports, the pending-reports window
#                                        offers the store (under xvfb-run), the script
#                                        presses "Enviar Dados" and OK, and prints the store
#                                        left behind and the problem on report-server's page
#
# Vorlan waits for 5 s of router silence before each answer; a run takes about 15 s.
# Exit code 0 when the report arrived where it should.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/bus-config.sh
. scripts/bus-config.sh
root=$(pwd)
# HALVORN_DEMO_BUILD points the namespace part at another build folder (for trying it out).
build="${HALVORN_DEMO_BUILD:-$root/build/default}"

inside=0
show=0
screenshot=0
pending=0
for arg in "$@"; do
  case "$arg" in
    --inside-namespace) inside=1 ;;
    --show) show=1 ;;
    --screenshot) show=1 screenshot=1 ;;
    --pending) pending=1 ;;
    *)
      echo "usage: $0 [--show | --screenshot | --pending]" >&2
      exit 64
      ;;
  esac
done
flags=()
[ "$show" -eq 1 ] && flags+=(--show)
[ "$screenshot" -eq 1 ] && flags+=(--screenshot)
[ "$pending" -eq 1 ] && flags+=(--pending)
# Windows on a virtual X server: the error dialog, or the pending-reports window.
on_screen=$((show | pending))

if [ "$inside" -eq 0 ]; then
  scripts/setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target Vorlan router-sim make-draytek-db Mendwell \
    mendwell-test-service report-server
  if ! unshare -rn true 2>/dev/null; then
    echo "demo-report: cannot create an unprivileged network namespace (unshare -rn failed)." >&2
    echo "demo-report: user namespaces seem disabled here (see sysctl user.max_user_namespaces," >&2
    echo "demo-report: or kernel.unprivileged_userns_clone); the demo does not run without them." >&2
    exit 2
  fi
  echo
  if [ "$on_screen" -eq 1 ]; then
    if [ "$show" -eq 1 ]; then
      echo "== a router failure, shown and sent (own network namespace, virtual X server) =="
    else
      echo "== a router failure, stored, then offered and sent (own network namespace, virtual X server) =="
    fi
    # A display outside the namespace is hard to reach from inside it: the whole inside
    # part runs with a virtual X server of its own, which Mendwell inherits through the bus.
    exec unshare -rn xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" \
      "$root/scripts/demo-report.sh" --inside-namespace "${flags[@]}"
  fi
  echo "== a router failure, stored (own network namespace, loopback only) =="
  exec unshare -rn "$root/scripts/demo-report.sh" --inside-namespace
fi

# --- from here on: inside the namespace, where we are root of an empty network ---
ip link set lo up

work=$(mktemp -d)
pids=()
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # The service outlives its last client by a minute; it goes with the demo.
  if [ -n "${bus_address:-}" ]; then
    service_pid=$(dbus-send --bus="$bus_address" --print-reply --dest=org.freedesktop.DBus \
      / org.freedesktop.DBus.GetConnectionUnixProcessID string:Mendwell.General 2>/dev/null |
      awk '/uint32/ {print $2}') || true
    if [ -n "${service_pid:-}" ]; then kill "$service_pid" 2>/dev/null || true; fi
  fi
  if [ -n "${bus_pid:-}" ]; then kill "$bus_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "demo-report: $*" >&2
  exit 1
}

# Reads the first line a background program prints into a fifo, on descriptor $1.
first_line() {
  local line
  IFS= read -r -t 30 line <&"$1" || return 1
  printf '%s' "$line"
}

key="$work/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Halvorn/Shared/Mendwell"
store="$work/appdata/Zozo07/ErrorReport.txt"
mkdir -p "$key" "$work/appdata" "$work/services" "$work/stage"

# report-server on free ports, with a database of the demo's own; its first two lines say
# which ports.
mkfifo "$work/server.out"
"$build/bin/report-server" --listen 127.0.0.1:0 --http 127.0.0.1:0 \
  --database "sqlite://$work/reports.db" >"$work/server.out" \
  2> >(sed -u 's/^/report-server log: /' >&2) &
pids+=("$!")
exec 3<"$work/server.out"
listening=$(first_line 3) || fail "report-server did not start"
page=$(first_line 3) || fail "report-server did not start its page"
page="http://${page#http }"
echo "report-server: $listening, page $page"
endpoint="127.0.0.1:${listening##*:}"
printf '%s' "$endpoint" >"$key/ReportServer"
if [ "$show" -eq 1 ]; then
  printf '1' >"$key/Show"
  echo "registry: Show = 1, ReportServer = $endpoint"
else
  echo "registry: Show unset, ReportServer = $endpoint"
fi

# A session bus of the demo's own that starts the built Mendwell on its first call, in an
# environment pointing the registry and the data folder at the temporary ones.
# The windows are answered through the test hooks, which only the test variant of the
# service has; the stored path runs the product itself.
service_exec="$build/bin/Mendwell"
[ "$on_screen" -eq 1 ] && service_exec="$build/test-service/Mendwell"
cat >"$work/services/Mendwell.General.service" <<EOF
[D-BUS Service]
Name=Mendwell.General
Exec=$service_exec
EOF
write_bus_config "$work/bus.conf" "$work" "$work/services"
if [ "$on_screen" -eq 1 ]; then
  # A window manager, so that the windows have their title bars and frames (screenshots);
  # it says when it manages the screen by making a file.
  openbox --startup "touch $work/wm-ready" >/dev/null 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do [ -e "$work/wm-ready" ] && break; sleep 0.1; done
  [ -e "$work/wm-ready" ] || fail "the window manager did not start"
  # Windows on the virtual X server, and the hooks through which this script presses buttons.
  service_env=(-u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb HALVORN_TEST_HOOKS=1)
else
  # A display all the same (an offscreen one), so that it is "Show" that stores the report.
  service_env=(-u WAYLAND_DISPLAY -u DISPLAY QT_QPA_PLATFORM=offscreen)
fi
service_env+=(HALVORN_REGISTRY_ROOT="$work/registry" HALVORN_COMMON_APPDATA="$work/appdata"
  HALVORN_LOG_STDERR=1 XDG_RUNTIME_DIR="$work/runtime")
mkdir -m 0700 "$work/runtime"
mkfifo "$work/bus.out"
# Left out of the daemon's messages: that namespace root may not raise its file limit, and
# its notes on the script's own monitor.
noise='Failed to set fd limit|became a monitor|Monitoring connection'
env "${service_env[@]}" dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 \
  >"$work/bus.out" 2> >(grep -v --line-buffered -E "$noise" >&2) &
bus_pid=$!
exec 4<"$work/bus.out"
bus_address=$(first_line 4) || fail "dbus-daemon did not start"
echo "bus: $bus_address (Mendwell is started by its first call)"

if [ "$on_screen" -eq 1 ]; then
  # The Shown(kind, text) signals of the service's test hooks, one message after another.
  mkfifo "$work/monitor.out"
  dbus-monitor --address "$bus_address" \
    "type='signal',path='/Test',interface='Mendwell.Test',member='Shown'" >"$work/monitor.out" &
  pids+=($!)
  exec 5<"$work/monitor.out"
fi

# Waits until the service shows a window whose signal contains $1.
wait_for_window() {
  local line
  while IFS= read -r -t 60 line <&5; do
    if [[ "$line" == *"$1"* ]]; then return 0; fi
  done
  return 1
}

# Presses a button through the hooks; the service answers true when the button was there.
press() {
  dbus-send --bus="$bus_address" --print-reply --dest=Mendwell.General /Test \
    "Mendwell.Test.$1" "${@:2}" | grep -q 'boolean true'
}

# Vorlan staged with a Draytek.db whose password the router refuses. The passwords travel
# in the environment only, never on a command line.
export ROUTER_SIM_PASSWORD="Demo-Pass-42"
export DEMO_WRONG_PASSWORD="Not-The-Pass-7"
cp "$build/bin/Vorlan" "$work/stage/Vorlan"
"$build/bin/make-draytek-db" --folder "$work/stage" --host 127.0.0.1 --hour 6 \
  --password-env DEMO_WRONG_PASSWORD
echo "staged: $work/stage/Vorlan and Draytek.db (address 127.0.0.1, a wrong password)"

mkfifo "$work/sim.out"
"$build/bin/router-sim" --listen 127.0.0.1 --port 23 --once --bad-reply --timeout-ms 90000 \
  >"$work/sim.out" &
sim_pid=$!
pids+=("$sim_pid")
exec 6<"$work/sim.out"
echo "router-sim: $(first_line 6 || fail "router-sim did not start")"
sed -u 's/^/router-sim: /' <&6 &

echo "Vorlan: started (the log lines below are its own)"
env DBUS_SESSION_BUS_ADDRESS="$bus_address" XDG_RUNTIME_DIR="$work" HALVORN_LOG_STDERR=1 \
  "$work/stage/Vorlan" 2> >(sed -u 's/^/Vorlan log: /' >&2) &
vorlan_pid=$!
pids+=("$vorlan_pid")

if [ "$show" -eq 1 ]; then
  # The description Vorlan reports for the router's answer, line breaks included.
  description=$'Description = Router Says: \r\nBad login, access denied\r\n'
  sent_box="O Relatório de Erros foi enviado com sucesso!"
  wait_for_window 'string "frmMsg"' || fail "no error dialog appeared"
  echo "Mendwell: the error dialog \"Relatório de Erros\" is shown"
  if [ "$screenshot" -eq 1 ]; then
    # No event says when the X server has drawn the dialog: give it a moment.
    sleep 1
    mkdir -p "$root/docs/screenshots"
    import -window root -trim +repage "$root/docs/screenshots/error-dialog.png"
    echo "screenshot: docs/screenshots/error-dialog.png"
  fi
  press Send string:"$description" || fail "\"Enviar relatório de erros\" could not be pressed"
  echo "demo: pressed \"Enviar relatório de erros\"; the send window tries 3 s later"
  wait_for_window "$sent_box" || fail "the report was not sent (no success box)"
  echo "Mendwell: \"$sent_box\""
  press Close string:"$sent_box" || fail "OK on the box could not be pressed"
  press CloseSendWindow || fail "\"Fechar\" could not be pressed"
  echo "demo: pressed OK and \"Fechar\"; the connection closes and the dialog with it"
fi

set +e
wait "$vorlan_pid"
vorlan_status=$?
wait "$sim_pid"
sim_status=$?
set -e
echo "Vorlan: ended with exit code $vorlan_status; router-sim: $sim_status (1: no \"sys reboot\")"

if [ "$show" -eq 0 ]; then
  [ -s "$store" ] || fail "nothing was stored"
  echo
  echo "== the store $store (Windows-1252, eight lines per report) =="
  iconv -f CP1252 -t UTF-8 "$store" | sed 's/\r$//; s/^/| /'
  [ "$pending" -eq 1 ] || exit 0

  echo
  echo "== a program offers the stored reports: CheckReports =="
  DBUS_SESSION_BUS_ADDRESS="$bus_address" /usr/bin/python3 -c '
import dbus
bus = dbus.SessionBus()
general = bus.get_object("Mendwell.General", "/").Create(dbus_interface="Mendwell.Factory")
bus.get_object("Mendwell.General", general).CheckReports(dbus_interface="Mendwell.General")
' || fail "CheckReports could not be called"
  wait_for_window 'string "frmCheck"' || fail "no pending-reports window appeared"
  echo "Mendwell: the window \"Melhoramento de Software\" offers the store"
  press Click string:frmCheck string:Command1 || fail "\"Enviar Dados\" could not be pressed"
  echo "demo: pressed \"Enviar Dados\"; each report is followed by a pause of 1.2 s"
  all_sent="Todas as informações foram enviadas com sucesso!"
  wait_for_window "$all_sent" || fail "the reports were not sent (no success box)"
  echo "Mendwell: \"$all_sent\""
  press Close string:"$all_sent" || fail "OK on the box could not be pressed"
  echo "demo: pressed OK; the window closes, and the service ends"
  if [ -e "$store" ]; then
    fail "the store is still there after everything was sent"
  fi
  echo "store: gone, every report in it was sent"
fi

# The server commits what it receives within about a second: the page lists the problem
# once it has. Its API gives the same lists as CSV, easy to read in a terminal.
problems=""
for _ in $(seq 100); do
  problems=$(curl -sf "$page/api/problems?format=csv") || true
  [ "$(printf '%s\n' "$problems" | wc -l)" -gt 1 ] && break
  sleep 0.1
done
[ "$(printf '%s\n' "$problems" | wc -l)" -gt 1 ] || fail "the page lists no problem"
echo
echo "== the problems on report-server's page ($page/, as CSV from /api/problems) =="
printf '%s\n' "$problems" | sed 's/\r$//; s/^/| /'
id=$(printf '%s\n' "$problems" | sed -n '2s/,.*//p')
echo
echo "== its reports ($page/problems/$id, as CSV from /api/problems/$id/reports) =="
curl -sf "$page/api/problems/$id/reports?format=csv" | sed 's/\r$//; s/^/| /'
curl -sf "$page/" | grep -q "<svg" || fail "the overview has no chart"
echo
echo "(the page goes with the demo's namespace; README \"Receiving reports\" runs a server to browse)"
