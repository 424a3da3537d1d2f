#!/usr/bin/env bash
# qelsimd started the way the user unit qelsimd.socket starts it, without a
# service manager: systemd-socket-activate listens on a sequential-packet
# socket and runs qelsimd with it on the first program's call.
#   socket_activation_test.sh QELSIMD QELWLAN WORK_DIR SCENARIO [PROGRAM ARGS...]
# SCENARIO is the value of --scenario (as the unit passes it, one argument,
# empty for the embedded default world). PROGRAM, when given, is a second
# program run against the service after the client's first call.
# Checks: nothing runs before the first call; qelsimd runs after it; what one
# client process changed, the next one sees; `sim status` and `sim stop` say
# the manager started it; qelsimd leaves the manager's socket in place. Then
# the checks qelsimd keeps with an inherited socket: a folder that others
# can enter, and a socket folder whose lock another service holds, are refused; and
# a qelsimd started by hand never takes the manager's socket over.
set -euo pipefail
qelsimd=$1 qelwlan=$2 work=$3 scenario=$4
shift 4
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/run/qelsim"
chmod 700 "$work/run" "$work/run/qelsim"
socket=$work/run/qelsim/socket
export QEL_SIM_SOCKET=$socket QEL_SIM=service QEL_SCENARIO= QEL_TRACE=

# Starts systemd-socket-activate on $socket in the background ($manager).
activate() {
  rm -f "$socket"
  systemd-socket-activate --seqpacket -l "$socket" "$qelsimd" --scenario "$scenario" \
    >"$work/activate.log" 2>&1 &
  manager=$!
  for _ in $(seq 200); do
    if [ -S "$socket" ]; then
      manager_inode=$(stat -c %i "$socket")
      return
    fi
    sleep 0.05
  done
  fail "systemd-socket-activate did not listen: $(cat "$work/activate.log")"
}
trap 'kill $manager 2>/dev/null || true' EXIT
# Another service's lock: held on the socket's folder while it runs (here
# by this shell, on descriptor 9).
hold_lock() { exec 9<"$work/run/qelsim"; flock -n 9; }
release_lock() { exec 9<&-; }

activate
# The manager waits for the first program.
[ "$(cat /proc/$manager/comm)" != qelsimd ] || fail "qelsimd started before any program called"
"$qelwlan" vendor-ie add --oui 00:11:22 --data "01 02 03 04"
[ "$(cat /proc/$manager/comm)" = qelsimd ] || fail "the first call did not start qelsimd"
if [ $# -gt 0 ]; then
  out=$("$@" 2>&1) || fail "$1 against the service: $out"
  echo "$out"
fi
out=$("$qelwlan" vendor-ie list)
echo "$out"
grep -q "oui 00-11-22" <<<"$out" || fail "the next program does not see the element the first added: $out"
out=$("$qelwlan" sim status)
echo "$out"
grep -q "pid $manager\$" <<<"$out" || fail "sim status names another process: $out"
grep -q "^Started: *by the service manager (socket activation)" <<<"$out" ||
  fail "sim status does not say that the service manager started it: $out"
out=$("$qelwlan" --json sim status)
grep -Eq '"socket_activated": *true' <<<"$out" || fail "sim status --json: $out"
out=$("$qelwlan" sim stop)
echo "$out"
grep -q "systemctl --user stop qelsimd.socket qelsimd.service" <<<"$out" ||
  fail "sim stop does not say how to stop the socket unit for good: $out"
wait $manager || fail "qelsimd did not end cleanly: $(cat "$work/activate.log")"
[ -S "$socket" ] || fail "qelsimd removed the service manager's socket"
cat "$work/activate.log"

# The checks qelsimd keeps with the manager's socket, case by case: the
# change before the start, and what qelsimd must say when it refuses.
while IFS='|' read -r name setup undo expected; do
  eval "$setup"
  activate
  QEL_SIM=service "$qelwlan" interfaces >/dev/null 2>&1 && fail "$name: a program was served"
  rc=0
  wait $manager || rc=$?
  [ $rc -eq 1 ] || fail "$name: qelsimd exited $rc, expected 1: $(cat "$work/activate.log")"
  grep -q "$expected" "$work/activate.log" || fail "$name: $(cat "$work/activate.log")"
  eval "$undo"
  echo "refused as expected ($name): $(grep qelsimd: "$work/activate.log")"
done <<'CASES'
folder open to others|chmod 755 "$work/run/qelsim"|chmod 700 "$work/run/qelsim"|other users can enter the socket folder
lock held by another service|hold_lock|release_lock|a simulated service already runs on
CASES

# A qelsimd started by hand while the manager listens leaves the manager's
# socket alone (its probe may start the manager's qelsimd, which is then
# ended here).
activate
rc=0
timeout 30 "$qelsimd" --socket "$socket" >"$work/by-hand.log" 2>&1 || rc=$?
[ $rc -eq 1 ] || fail "qelsimd by hand beside the manager's socket exited $rc: $(cat "$work/by-hand.log")"
grep -q "already runs on $socket" "$work/by-hand.log" || fail "$(cat "$work/by-hand.log")"
[ -S "$socket" ] && [ "$(stat -c %i "$socket")" = "$manager_inode" ] ||
  fail "the manager's socket was replaced"
echo "refused as expected (by hand beside the manager): $(cat "$work/by-hand.log")"
kill $manager 2>/dev/null || true
wait $manager 2>/dev/null || true

# `sim stop` never signals a listener that is not qelsimd: the kernel names
# the maker of a socket as its listener, which for a socket unit is the
# service manager. Here the manager runs a program that never answers.
rm -f "$socket"
systemd-socket-activate --seqpacket -l "$socket" sleep 60 >"$work/activate.log" 2>&1 &
manager=$!
for _ in $(seq 200); do [ -S "$socket" ] && break; sleep 0.05; done
for force in "" --force; do
  rc=0
  # shellcheck disable=SC2086
  out=$(QEL_SIM_TIMEOUT_MS=300 QEL_SIMD_STOP_GRACE_MS=300 "$qelwlan" sim stop $force 2>&1) || rc=$?
  [ $rc -ne 0 ] || fail "sim stop $force succeeded against a listener that is not qelsimd: $out"
  grep -q "not by qelsimd" <<<"$out" || fail "sim stop $force: $out"
  kill -0 $manager 2>/dev/null || fail "sim stop $force signalled the listener that is not qelsimd"
  echo "refused as expected (sim stop $force, listener not qelsimd): $out"
done
kill $manager 2>/dev/null || true
wait $manager 2>/dev/null || true
trap - EXIT
rm -rf "$work"
echo "socket activation: started on the first call, shared, stopped; unsafe starts refused"
