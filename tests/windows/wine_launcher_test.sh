#!/usr/bin/env bash
# The launcher (the x64 build of its sources) under Wine, on a simulated bus.
#   wine_launcher_test.sh <case> <Run.exe> <vyr.dll> <setup_stand_in.exe>
#                         <window_check.exe> <work folder>
# Cases:
#   installer    the adapter is on the bus: Run, in a folder whose name holds
#                blanks, starts RP392F\Install\Setup.exe of its own folder
#                (quoted whole, from that folder as current directory), and
#                never the program named by the path's part before a blank
#   needs_vyr    without vyr.dll beside it the program does not start
#   message_box  (with a display) no adapter: the box "No supported hardware
#                detected." captioned "Error", a screenshot of it; copies
#                started while it is open end at once without a port access;
#                OK ends the first copy; the next start runs again
# Environment: WINEPREFIX, QEL_WINE and QEL_WINESERVER (see WineTests.cmake).
set -euo pipefail
: "${WINEPREFIX:?}" "${QEL_WINE:?}"
case_name=$1 run_exe=$2 vyr_dll=$3 setup_exe=$4 window_check=$5
work=$6/launcher_$case_name
export WINEDEBUG=-all

fail() { echo "FAIL: $*" >&2; exit 1; }
dos() { local p=$1; echo "Z:${p//\//\\}"; }  # a host path as Wine names it

# The supported adapter at 03:00.0, beside another function.
adapter_bus="00:00.0 8086 1237 0000 0000
03:00.0 14e4 43b1 1a3b 2123"
no_adapter_bus="00:00.0 8086 1237 0000 0000
03:00.0 14e4 43b1 1a3b 2124"

# Run <folder>: the launcher copy in <folder>, with the given extra
# environment; prints nothing, returns Wine's exit code of the program.
run_copy() {
  local folder=$1; shift
  env "$@" "$QEL_WINE" "$folder/Run.exe" </dev/null
}

rm -rf "$work"
mkdir -p "$work"

case "$case_name" in
  installer)
    unset DISPLAY
    disc="$work/Disc One"
    mkdir -p "$disc/RP392F/Install"
    cp "$run_exe" "$vyr_dll" "$disc/"
    cp "$setup_exe" "$disc/RP392F/Install/Setup.exe"
    # What a command line cut at the first blank would start.
    cp "$setup_exe" "$work/Disc.exe"
    printf '%s\n' "$adapter_bus" >"$work/bus.txt"
    record=$work/started.txt
    rc=0
    run_copy "$disc" QEL_PCI_BUS_FILE="$(dos "$work/bus.txt")" \
      QEL_SETUP_RECORD="$(dos "$record")" QEL_PORT_TRACE="$(dos "$work/ports.txt")" || rc=$?
    [ "$rc" -eq 0 ] || fail "Run ended with $rc"
    # The installer runs on its own after Run has ended.
    for _ in $(seq 100); do [ -s "$record" ] && break; sleep 0.1; done
    [ -s "$record" ] || fail "no program was started"
    sleep 0.5
    cat "$record"
    [ "$(wc -l <"$record")" -eq 1 ] || fail "more than one program started"
    expected_module="$(dos "$disc")\\RP392F\\Install\\Setup.exe"
    expected="$expected_module|$(dos "$disc")|\"$expected_module\""
    [ "$(cat "$record")" = "$expected" ] || fail "started: $(cat "$record"), expected: $expected"
    # The scan stopped at the adapter: bus 3 was the last one addressed.
    last_address=$(grep '^out 0cf8' "$work/ports.txt" | tail -n 1)
    [ "$last_address" = "out 0cf8 8003002c" ] || fail "last address written: $last_address"
    echo "Setup.exe started from $(dos "$disc")"
    ;;

  needs_vyr)
    unset DISPLAY
    mkdir -p "$work/cd"
    cp "$run_exe" "$work/cd/"
    printf '%s\n' "$adapter_bus" >"$work/bus.txt"
    rc=0
    run_copy "$work/cd" QEL_PCI_BUS_FILE="$(dos "$work/bus.txt")" \
      QEL_SETUP_RECORD="$(dos "$work/started.txt")" 2>"$work/stderr.txt" || rc=$?
    [ "$rc" -ne 0 ] || fail "Run started without vyr.dll"
    [ ! -e "$work/started.txt" ] || fail "a program was started"
    echo "without vyr.dll the program does not start (exit code $rc)"
    ;;

  message_box)
    : "${DISPLAY:?needs a display (run under xvfb-run)}" "${QEL_WINESERVER:?}"
    # The prefix's running session was started without a display: its desktop
    # process draws nowhere, and a message box there fails at once. The
    # session is ended, so that the programs here start one on this display.
    "$QEL_WINESERVER" -k 2>/dev/null || true
    "$QEL_WINESERVER" -w 2>/dev/null || true
    mkdir -p "$work/cd"
    cp "$run_exe" "$vyr_dll" "$work/cd/"
    printf '%s\n' "$no_adapter_bus" >"$work/bus.txt"
    bus=$(dos "$work/bus.txt")
    # (Wine's console output ends its lines with CR LF.)
    check() { "$QEL_WINE" "$window_check" "$@" </dev/null | tr -d '\r'; }
    wait_for_exit() {  # <pid> <what>: its exit code, or fails after 30 s
      local pid=$1
      for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid"; return $?; }
        sleep 0.1
      done
      kill "$pid" 2>/dev/null || true
      fail "$2 did not end"
    }

    run_copy "$work/cd" QEL_PCI_BUS_FILE="$bus" QEL_PORT_TRACE="$(dos "$work/first.txt")" &
    first=$!
    if ! check wait Error 60000 >"$work/box.txt"; then
      cat "$work/box.txt"
      kill -0 "$first" 2>/dev/null && echo "the first copy is running" || echo "the first copy ended"
      echo "its port accesses: $(wc -l <"$work/first.txt" 2>/dev/null || echo none)"
      fail "no message box"
    fi
    cat "$work/box.txt"
    grep -qx 'text: No supported hardware detected.' "$work/box.txt" || fail "wrong text"
    read -r _ x y w h < <(grep '^rect: ' "$work/box.txt")
    import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage \
      "$work/message-box.png" || fail "no screenshot"
    echo "screenshot: $work/message-box.png"

    # Copies started while the box is open end at once, touching no port.
    for copy in second third; do
      rc=0
      timeout 60 env QEL_PCI_BUS_FILE="$bus" QEL_PORT_TRACE="$(dos "$work/$copy.txt")" \
        "$QEL_WINE" "$work/cd/Run.exe" </dev/null || rc=$?
      [ "$rc" -eq 0 ] || fail "the $copy copy ended with $rc"
      [ ! -e "$work/$copy.txt" ] || fail "the $copy copy accessed the ports"
    done
    [ "$(check count Error)" = "count: 1" ] || fail "more than one box: $(check count Error)"
    kill -0 "$first" 2>/dev/null || fail "the first copy ended while its box was open"

    check close Error || fail "cannot press OK"
    rc=0
    wait_for_exit "$first" "the first copy" || rc=$?
    [ "$rc" -eq 0 ] || fail "the first copy ended with $rc"
    # The whole range was scanned (130 buses x 32 devices x 8 functions), plus
    # one subsystem read for each of the two functions present.
    scans=$(grep -c '^out 0cf8' "$work/first.txt")
    [ "$scans" -eq $((33280 + 2)) ] || fail "$scans address writes"

    # With no copy left, the counter is back at its image value.
    run_copy "$work/cd" QEL_PCI_BUS_FILE="$bus" &
    again=$!
    check wait Error 60000 >/dev/null || fail "the next start showed no box"
    check close Error || fail "cannot press OK"
    rc=0
    wait_for_exit "$again" "the next start" || rc=$?
    [ "$rc" -eq 0 ] || fail "the next start ended with $rc"
    echo "message box shown, further copies ended at once, the next start ran again"
    ;;

  *)
    fail "unknown case $case_name"
    ;;
esac
