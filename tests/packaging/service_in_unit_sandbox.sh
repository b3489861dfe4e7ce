#!/bin/bash
# Zorvan_Server --service in the sandbox its unit describes (unit_sandbox.py: the system-call
# filter with EPERM, no writable and executable memory, the address families, no capabilities,
# an unprivileged user in `dialout`, a read-only system, a /proc of its own), driven from
# outside: it must connect to a console on a pseudo-terminal that only `dialout` may open,
# tell systemd it is ready, relay an alarm, take DC-09 panels' messages (AES over UDP, plain
# over TCP) and read their accounts again on SIGHUP, answer zorvan-ctl with a link test passed, and end
# with status 0 on SIGTERM, having been refused no system call beyond the one it is known to
# live without. Needs root (the console's link in /dev, the sandbox's mounts) and
# python3-seccomp; exits 77 (skipped) without them.
#   service_in_unit_sandbox.sh UNIT GATEWAY ZORVAN_CTL CONSOLE_SIM COMMUNICATOR_SIM
set -euo pipefail
unit=$(realpath "$1")
gateway=$2
ctl=$3
console_sim=$4
communicator_sim=$5
sandbox=$(dirname "$(realpath "$0")")/unit_sandbox.py
patience=20 # seconds for anything to happen; a slow machine waits, it does not fail

if [ "$(id -u)" -ne 0 ]; then
  echo "needs root: the console is linked into /dev and the sandbox mounts its own /proc"
  exit 77
fi
if ! /usr/bin/python3 -c 'import seccomp' 2>/dev/null; then
  echo "needs python3-seccomp (scripts/install-deps)"
  exit 77
fi

# Not under /tmp, which the sandbox replaces with its own, nor under a home folder, which it hides.
folder=$(mktemp -d "$PWD/unit-sandbox.XXXXXX")
case "$folder $(realpath "$gateway")" in
  /tmp/* | /var/tmp/* | /home/* | /root/* | *" /tmp/"* | *" /var/tmp/"* | *" /home/"* | *" /root/"*)
    rm -rf "$folder"
    echo "the build tree is where the sandbox hides (/tmp, /var/tmp or a home folder)"
    exit 77
    ;;
esac
chmod 755 "$folder"
mkdir "$folder/etc" "$folder/state" "$folder/run"
link=/dev/ttyVsandbox$$
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$folder"
}
trap cleanup EXIT

failures=0
check() { # check WHAT COMMAND...: runs COMMAND, says WHAT failed when it fails
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
eventually() { # eventually COMMAND...: true once COMMAND succeeds within the patience
  local deadline=$((SECONDS + patience))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# The console: a pseudo-terminal owned as a real serial port is, root:dialout 0660.
"$console_sim" --link="$link" >"$folder/console.log" 2>&1 &
pids+=($!)
eventually test -e "$link" || {
  cat "$folder/console.log"
  echo "console-sim made no link $link" >&2
  exit 1
}
pts=$(readlink -f "$link")
chgrp dialout "$pts"
chmod 660 "$pts"
position=$(("$("$console_sim" --list-ports | grep -n -x "${link#/dev/}" | cut -d: -f1)" - 1))
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# A port free for TCP and UDP both, for DC-09.
dc09_port=$(/usr/bin/python3 -c '
import socket
while True:
    t = socket.socket()
    t.bind(("127.0.0.1", 0))
    n = t.getsockname()[1]
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        u.bind(("127.0.0.1", n))
        print(n)
        break
    except OSError:
        pass
')
key=000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F
cat >"$folder/etc/Zorvan_Server.conf" <<EOF
[General]
cbPort.ItemIndex=$position
AdvMaskEdit_IP_ADR.Text=127.0.0.1
AdvEdit_PortServer.Text=$port
AdvEditPerHeart.Text=1000

[DC09]
Port=$dc09_port
EOF
printf 'C3D4 0428 %s\n' "$key" >"$folder/etc/dc09-accounts.conf"
printf 'Objects under supervision\n:1234 sandbox    180\n' >"$folder/state/Zorvan_Server.txt"

# systemd's notify socket, played by socat.
socat -u "UNIX-RECV:$folder/notify" "OPEN:$folder/notify.log,creat" &
pids+=($!)
eventually test -S "$folder/notify" || {
  echo "socat made no notify socket" >&2
  exit 1
}
chmod 666 "$folder/notify"

(cd "$folder/state" && exec env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
  NOTIFY_SOCKET="$folder/notify" STATE_DIRECTORY="$folder/state" RUNTIME_DIRECTORY="$folder/run" \
  "$sandbox" --denied "$folder/refused.log" --writable "$folder/state" --writable "$folder/run" \
  "$unit" -- "$gateway" --service --config "$folder/etc/Zorvan_Server.conf" \
  --control "$folder/run/control" --journal "$folder/state/journal.sqlite") \
  >"$folder/gateway.log" 2>&1 &
service=$!
pids+=("$service")

status_says() { "$ctl" --control "$folder/run/control" status | grep -qxE "$1"; }
check "the service connects to its console" eventually status_says 'connected: yes'
check "the service tells systemd it is ready" eventually grep -q 'READY=1' "$folder/notify.log"
reply=$("$communicator_sim" --port "$port" --timeout 5000 '5010 181234E13001005\x14' 2>&1 || true)
check "an alarm is acknowledged: $reply" grep -q '^ *1  ack ' <<<"$reply"
check "the console received the alarm's frame" eventually grep -q 'event  object 1234' "$folder/console.log"
check "zorvan-ctl hears that the link test passed" eventually status_says 'link-test: passed [0-9]+ s ago'

reply=$("$communicator_sim" --dc09 --port "$dc09_port" --udp --account C3D4 --key "$key" \
  --event E130 --zone 007 --timeout 5000 2>&1 || true)
check "an encrypted DC-09 alarm over UDP is acknowledged: $reply" grep -q '^ *1  ack ' <<<"$reply"
check "the console received the DC-09 alarm's frame" eventually grep -q 'event  object 0428' "$folder/console.log"
reply=$("$communicator_sim" --dc09 --port "$dc09_port" --account 0427 --timeout 5000 2>&1 || true)
check "a DC-09 NULL over TCP is acknowledged: $reply" grep -q '^ *1  ack ' <<<"$reply"
loads() { test "$(grep -c '1 DC-09 account from' "$folder/gateway.log")" -ge "$1"; }
check "SIGHUP reads the DC-09 accounts again" kill -HUP "$service"
check "the accounts were read again" eventually loads 2

check "the service still runs when SIGTERM comes" kill -TERM "$service"
deadline=$((SECONDS + patience))
while kill -0 "$service" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
exit_status=0
wait "$service" || exit_status=$?
check "SIGTERM ends the service with status 0 (not $exit_status)" test "$exit_status" -eq 0
check "the service says it stopped" grep -q '<5>stopped' "$folder/gateway.log"

# getaddrinfo() asks the kernel over netlink which address families have addresses (the host
# name's check at start); refused, the C library takes both as present. Anything else refused
# is a call the gateway makes and the unit forbids.
unexpected=$(grep -v '^refused socket(0x10, ' "$folder/refused.log" 2>/dev/null || true)
check "no system call refused but netlink's: ${unexpected:-}" test -z "$unexpected"

if [ "$failures" -ne 0 ]; then
  for log in gateway.log console.log notify.log; do
    echo "--- $log"
    cat "$folder/$log" 2>/dev/null || true
    echo
  done
  echo "--- refused system calls, counted"
  sed 's/ in [0-9]*:/:/' "$folder/refused.log" 2>/dev/null | sort | uniq -c || true
  exit 1
fi
echo "relayed, answered and stopped in the unit's sandbox; refused: $(wc -l <"$folder/refused.log" 2>/dev/null || echo 0) netlink probe(s)"
