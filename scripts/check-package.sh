#!/usr/bin/env bash
# Builds the Debian package from the release preset and checks it: its contents, lintian
# (each override is explained in packaging/debian/lintian-overrides), the AppStream data, and
# the unpacked tree at work: its Mendwell, activated by its own bus file on a private session
# bus, stores a report.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/bus-config.sh
. scripts/bus-config.sh
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
rm -f build/release/halvorn*.deb
cpack --preset release >/dev/null
deb=$(ls build/release/halvorn_*_amd64.deb)
dbgsym=$(ls build/release/halvorn-dbgsym_*_amd64.d*deb)
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB), symbols: $dbgsym"

fail() {
  echo "check-package: $*" >&2
  exit 1
}

# Contents: every program with its man page, the desktop entry, the bus file, the metadata.
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in \
  ./usr/bin/Vorlan ./usr/bin/Vorlanset ./usr/bin/Mendwell \
  ./usr/bin/router-sim ./usr/bin/make-draytek-db ./usr/bin/report-sink \
  ./usr/share/man/man1/Vorlan.1.gz ./usr/share/man/man1/Vorlanset.1.gz \
  ./usr/share/man/man1/Mendwell.1.gz ./usr/share/man/man1/router-sim.1.gz \
  ./usr/share/man/man1/make-draytek-db.1.gz ./usr/share/man/man1/report-sink.1.gz \
  ./usr/bin/report-server ./usr/share/man/man1/report-server.1.gz \
  ./usr/lib/systemd/system/halvorn-report-server.service \
  ./usr/share/applications/vorlanset.desktop \
  ./usr/share/dbus-1/services/Mendwell.General.service \
  ./usr/share/metainfo/com.halvorn.Vorlanset.metainfo.xml \
  ./usr/share/doc/halvorn/copyright ./usr/share/doc/halvorn/changelog.Debian.gz; do
  grep -qxF "$path" <<<"$contents" || fail "$path is missing from the package"
done
# The shared folders are the maintainer scripts' (with their group), not files of the package.
if grep -qE '^\./(var|etc)/' <<<"$contents"; then
  fail "the package ships files under /var or /etc"
fi
dpkg-deb -I "$deb" postinst | grep -qF 'chmod 2770 ' || fail "postinst does not make the data folder"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6core6' || fail "no library dependencies computed"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6sql6-sqlite' || fail "report-server's SQLite driver is not a dependency"
# The report server's unit is installed, never enabled or started by the package.
if dpkg-deb -I "$deb" postinst | grep -qE 'systemctl|deb-systemd'; then
  fail "postinst enables or starts a service"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/halvorn-report-server.service |
  grep -qxF "ExecStart=/usr/bin/report-server \$REPORT_SERVER_ARGS" || fail "the unit does not start /usr/bin/report-server"

lintian --fail-on error,warning --suppress-tags-from-file packaging/debian/lintian-overrides "$deb"
appstreamcli validate --no-net packaging/com.halvorn.Vorlanset.metainfo.xml
desktop-file-validate packaging/vorlanset.desktop

# The unpacked tree at work.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/stage"
file "$work/stage/usr/bin/Vorlan" | grep -q ', stripped' || fail "Vorlan is not stripped"
"$work/stage/usr/bin/Vorlan" --version | grep -q '^Vorlan ' || fail "Vorlan --version"
mkdir -p "$work/services" "$work/registry" "$work/appdata"
sed "s|^Exec=/usr/bin/Mendwell$|Exec=$work/stage/usr/bin/Mendwell|" \
  "$work/stage/usr/share/dbus-1/services/Mendwell.General.service" >"$work/services/Mendwell.General.service"
grep -q "^Exec=$work/stage/usr/bin/Mendwell$" "$work/services/Mendwell.General.service" ||
  fail "the bus file does not start /usr/bin/Mendwell"
write_bus_config "$work/bus.conf" "$work" "$work/services"
# No display: the service stores the report ("Show" is unset).
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work" HALVORN_REGISTRY_ROOT="$work/registry" \
  HALVORN_COMMON_APPDATA="$work/appdata" QT_QPA_PLATFORM=offscreen \
  timeout 120 dbus-run-session --config-file="$work/bus.conf" -- /usr/bin/python3 -c '
import dbus
bus = dbus.SessionBus()
path = bus.get_object("Mendwell.General", "/").Create(dbus_interface="Mendwell.Factory")
general = bus.get_object("Mendwell.General", path)
general.Report("Halvorn Software", "Vorlan", "Main", "Main", "package check",
               dbus_interface="Mendwell.General", timeout=60)
general.Release(dbus_interface="Mendwell.General")
'
store="$work/appdata/Zozo07/ErrorReport.txt"
[ -f "$store" ] || fail "the unpacked service stored no report"
grep -q 'package check' "$store" || fail "the stored report is not the one sent"

# The unpacked report-server receives a report and lists it.
"$work/stage/usr/bin/report-server" --version | grep -q '^report-server ' || fail "report-server --version"
exec 3< <("$work/stage/usr/bin/report-server" --listen 127.0.0.1:0 --http 127.0.0.1:0 \
  --database "sqlite://$work/server/reports.db" 2>"$work/server.log")
read -r -t 30 listening <&3 || fail "report-server did not start: $(cat "$work/server.log")"
read -r -t 30 http <&3 || fail "report-server did not start its page"
printf '2026-12-10 08:00:01#ana#Vorlan#modMain#frmSend#Ligar#package check#' \
  >"/dev/tcp/127.0.0.1/${listening##*:}"
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:${http##*:}/api/problems" | grep -q '"count":1' && break
  sleep 0.1
done
curl -sf "http://127.0.0.1:${http##*:}/api/problems" | grep -q '"procedure":"Ligar"' ||
  fail "the unpacked report-server does not list the report it received"
pkill -TERM -f "$work/stage/usr/bin/report-server" || true
echo "package check: contents, lintian, AppStream, a report stored by the unpacked service and listed by the unpacked report-server: ok"

