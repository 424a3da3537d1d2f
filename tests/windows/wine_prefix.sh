#!/usr/bin/env bash
# The tests' Wine prefix ($WINEPREFIX, a folder of the build).
#   wine_prefix.sh setup  creates it once (wineboot), then applies the
#                         settings of wine-prefix.reg
#                         and keeps the prefix's Wine server running
#   wine_prefix.sh stop   ends the prefix's Wine server
# Environment: WINEPREFIX, QEL_WINE (the wine64 loader), QEL_WINESERVER.
set -euo pipefail
: "${WINEPREFIX:?}" "${QEL_WINE:?}" "${QEL_WINESERVER:?}"
here=$(cd "$(dirname "$0")" && pwd)
export WINEDEBUG=-all WINEARCH=win64
unset DISPLAY

case "${1:-}" in
  setup)
    ready=$WINEPREFIX/.qel-prefix-ready
    log=$(dirname "$WINEPREFIX")/wine-prefix-setup.log
    if [ ! -f "$ready" ]; then
      rm -rf "$WINEPREFIX"
      mkdir -p "$WINEPREFIX"
      # No Mono or Gecko installer runs while the prefix is made.
      WINEDLLOVERRIDES="mscoree,mshtml=" "$QEL_WINE" wineboot.exe --init >>"$log" 2>&1
      "$QEL_WINESERVER" -w
      touch "$ready"
    fi
    # One server for all the tests (the stop step ends it): each program then
    # starts without the prefix's start-up. The server and the prefix's
    # services outlive this script, so none of them may hold its output.
    "$QEL_WINESERVER" -p </dev/null >>"$log" 2>&1
    "$QEL_WINE" regedit.exe /S "Z:${here//\//\\}\\wine-prefix.reg" </dev/null >>"$log" 2>&1
    echo "Wine prefix ready: $WINEPREFIX"
    ;;
  stop)
    "$QEL_WINESERVER" -k 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 setup|stop" >&2
    exit 2
    ;;
esac
