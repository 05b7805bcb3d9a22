# shellcheck shell=bash
# Sourced by the scripts that run a session bus of their own.
#
# write_bus_config FILE FOLDER SERVICES: a session bus configuration listening on a socket in
# FOLDER that activates the .service files in SERVICES, with no policy in the way (the bus is
# the script's alone).
write_bus_config() {
  cat >"$1" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$2</listen>
  <servicedir>$3</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}
