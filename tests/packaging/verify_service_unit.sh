#!/bin/sh
# The service's unit as systemd reads it: `systemd-analyze verify` on a copy whose ExecStart
# leads to the gateway just built instead of the installed /usr/bin/Zorvan_Server (which verify
# wants to find). Nothing else in the copy differs.
#   verify_service_unit.sh UNIT PROGRAM
set -eu
unit=$1
program=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
sed "s|^ExecStart=/usr/bin/Zorvan_Server |ExecStart=$program |" "$unit" >"$folder/zorvan-server.service"
[ "$(diff "$unit" "$folder/zorvan-server.service" | grep -c '^[<>]')" -eq 2 ] || {
  echo "the unit's ExecStart is not /usr/bin/Zorvan_Server" >&2
  exit 1
}
systemd-analyze verify "$folder/zorvan-server.service"
