#!/usr/bin/env bash
# Installs the Debian 12 packages the suite needs to build, test and run. As root it runs
# apt-get; as another user it only says what is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  dbus dbus-daemon cron util-linux iproute2
  xvfb xauth openbox libxcb1-dev imagemagick fonts-dejavu-core
  time procps clang-format python3-dbus xdg-utils curl
  qt6-translations-l10n xdotool
  dpkg-dev file lintian appstream shellcheck desktop-file-utils
  clang libclang-rt-14-dev
  # qt6-httpserver-dev's CMake files need qt6-websockets-dev, which it does not depend on
  qt6-httpserver-dev qt6-websockets-dev libqt6sql6-sqlite libqt6sql6-psql postgresql chromium
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages (run this script as root to install them): ${missing[*]}" >&2
  exit 1
fi
