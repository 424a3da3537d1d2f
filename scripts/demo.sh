#!/usr/bin/env bash
# The main job until the command-line client arrives: builds the default
# configuration, then
#   1. runs a peer discovery through libqelwlanapi.so against the simulated
#      adapter (default scenario, or the scenario file named by QEL_SCENARIO),
#      with the diagnostic log switched on, and shows the log;
#   2. runs the launcher Run on this machine's real PCI bus.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target discovery_demo Run >/dev/null
bin=build/default/bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
cat > "$work/registry.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Quenvale\802.11]
"EnableFileLog"=dword:00000001
REG

echo "== Peer discovery through libqelwlanapi.so"
env QEL_REGISTRY_FILE="$work/registry.reg" TMP="$work/tmp" "$bin/discovery_demo"
echo
echo "== Its diagnostic log (Log/qelwlanapi.log under the temporary folder)"
tr -d '\r' < "$work/tmp/Log/qelwlanapi.log"
echo
echo "== Run on this machine's PCI bus"
"$bin/Run" </dev/null && echo "Run ended with exit code 0"
