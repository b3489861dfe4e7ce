#!/bin/sh
# The service's sandbox as systemd rates it (`systemd-analyze security --offline=true`): fails
# when the overall exposure is above LIMIT (default 2.0), printing the rating and the settings
# that cost the most; and fails when a setting that would cut the gateway off from what it
# needs (the network, its Unix sockets, the serial ports) has crept in to lower the figure.
#   service_unit_security.sh UNIT [LIMIT]
set -eu
unit=$1
limit=${2:-2.0}
report=$(systemd-analyze security --offline=true --no-pager "$unit")
rating=$(printf '%s\n' "$report" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p')
[ -n "$rating" ] || {
  printf '%s\n' "$report"
  echo "no overall exposure level in the report above" >&2
  exit 1
}
echo "overall exposure: $rating (at most $limit)"
echo "what costs the most:"
# The lines that cost something end in their exposure; the dearest first.
printf '%s\n' "$report" | grep '^✗' |
  awk '{ text = $3; for (i = 4; i < NF; ++i) text = text " " $i
         printf "%s  %-44s %s\n", $NF, $2, substr(text, 1, 100) }' | sort -k1,1nr -s | head -n 12 |
  sed 's/^/  /'

status=0
if awk -v r="$rating" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
  echo "the unit's exposure $rating is above $limit" >&2
  status=1
fi

# What the gateway needs, as systemd reads the unit: a line that must stay a cross (allowed).
needs='RestrictAddressFamilies=~AF_(INET|INET6);the TCP and UDP listeners, IPv4 and IPv6
RestrictAddressFamilies=~AF_UNIX;the control socket and sd_notify
PrivateNetwork=;communicators on the host'"'"'s network
IPAddressDeny=;communicators from any address
PrivateDevices=;the serial ports in /dev'
echo "$needs" | while IFS=';' read -r setting why; do
  printf '%s\n' "$report" | grep -qF "✗ $setting " || {
    echo "the unit no longer allows $setting ($why)" >&2
    exit 1
  }
done || status=1
devices=$(printf '%s\n' "$report" | sed -n 's/^✗ DeviceAllow= .*devices: \(.*[^ ]\) .*/\1/p')
for driver in char-ttyS char-ttyUSB char-ttyACM char-pts; do
  case "$devices" in
    *" $driver:rw"*) ;;
    *)
      echo "the unit's device list lacks $driver rw (the console's and the modem's ports): ${devices:-none}" >&2
      status=1
      ;;
  esac
done
exit $status
