#!/usr/bin/env bash
# What a newcomer does on a fresh copy of the project, checked as the README
# tells it: a `git clone` of the checkout (its committed state) into a
# scratch folder; the README's main command through the runner
# (scripts/qelwlan, which configures and builds on its first run); the
# README's shared-service example and its medium example, line by line as
# the README has them; `cmake --install` of the runner's build into a
# prefix, whose client then runs and whose documentation is there. On the
# way: an install from a build that lacks one of its generated files stops
# before it copies anything.
#   fresh_clone_test.sh SOURCE_DIR WORK_DIR
# The compiles go through ccache (the runner uses it when it is there), with
# the clone as its base folder, so that what the checkout's own build
# compiled is reused. Exit 77 (skipped) when SOURCE_DIR is not a git
# checkout.
set -euo pipefail
source_dir=$1 work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout: $source_dir"; exit 77; }
rm -rf "$work"
mkdir -p "$work/run" "$work/tmp" "$work/config"
chmod 700 "$work/run"
clone=$work/clone
git clone --quiet --no-hardlinks "$source_dir" "$clone"
echo "cloned $(git -C "$clone" log -1 --format='%h %s')"

# The user's world stays out of it: a private socket for the shared
# service, the registry file, temporary and configuration folders.
unset QEL_SIM QEL_SCENARIO QEL_SIM_HOST QEL_TRACE QEL_REGISTRY_FILE LD_LIBRARY_PATH
export QEL_SIM_SOCKET=$work/run/socket TMPDIR=$work/tmp TMP=$work/tmp XDG_CONFIG_HOME=$work/config
export CCACHE_BASEDIR=$clone CCACHE_NOHASHDIR=1
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
cd "$clone"
# A service left behind by a failed run is ended with the test.
trap '"$clone/build/default/bin/qelwlan" sim stop --force >/dev/null 2>&1 || true' EXIT

# Runs one of the README's lines as a shell runs it, with its output in $out.
run_line() {
  echo "\$ $1"
  if ! out=$(bash -c "set -e; $1" 2>&1); then
    echo "$out"
    fail "the README's line failed: $1"
  fi
  echo "$out"
}
# The README's indented block that starts with the line $1, up to the next
# blank line, each line without its comment.
readme_block() {
  awk -v first="    $1" '
    $0 == first { inside = 1 }
    inside && /^[[:space:]]*$/ { exit }
    inside { sub(/^    /, ""); sub(/[[:space:]]+#.*$/, ""); print }' README.md
}

start=$SECONDS
run_line "scripts/qelwlan discover"
grep -q "02:2a:11:00:00:01" <<<"$out" || fail "the main command found no peer"
echo "first run of the runner: $((SECONDS - start)) s"
# The demo programs the README names are built too.
for demo in $(grep -oE 'build/default/bin/[a-z_]+_demo' README.md | sort -u); do
  out=$(QEL_SIM=embedded "$demo" 2>&1) || fail "$demo: $out"
  echo "$demo: ran"
done

mapfile -t service_lines < <(readme_block "scripts/qelwlan sim start")
[ ${#service_lines[@]} -ge 4 ] || fail "the README's service example was not found"
all=""
for line in "${service_lines[@]}"; do
  run_line "$line"
  all+="$out"$'\n'
  case "$line" in
    *"vendor-ie list"*)
      grep -q "^1 vendor element added by the driver" <<<"$out" ||
        fail "vendor-ie list does not show the element added before it: $out" ;;
  esac
done
grep -q "^Simulated service started" <<<"$all" || fail "sim start: $all"
grep -q "^Vendor element added\." <<<"$all" || fail "vendor-ie add: $all"
grep -q "oui 00-11-22, oui type 1, data 02 03 04" <<<"$all" || fail "vendor-ie list: $all"
grep -q "^Simulated service stopped" <<<"$all" || fail "sim stop: $all"

mapfile -t medium_lines < <(readme_block "scripts/qelwlan sim start --scenario living-room")
[ ${#medium_lines[@]} -ge 3 ] || fail "the README's medium example was not found"
all=""
for line in "${medium_lines[@]}"; do
  run_line "$line"
  all+="$out"$'\n'
done
grep -q "^Group formed" <<<"$all" || fail "sim connect: $all"
grep -q "^Signal: " <<<"$all" || fail "rssi: $all"
[ -s room.svg ] || fail "sim map wrote no room.svg"
run_line "scripts/qelwlan sim stop"

# An install from a build that lacks a generated file copies nothing.
completion=build/default/tools/qelwlan/qelwlan.bash-completion
[ -f "$completion" ] || fail "the runner did not make $completion"
rm "$completion"
if cmake --install build/default --prefix "$work/half" >"$work/half.log" 2>&1; then
  fail "cmake --install went ahead without $completion"
fi
grep -q "qelwlan.bash-completion" "$work/half.log" || fail "the failed install does not name the file: $(cat "$work/half.log")"
if [ -d "$work/half" ] && [ -n "$(find "$work/half" -type f)" ]; then
  fail "the failed install left files: $(find "$work/half" -type f | head)"
fi
echo "an install without $completion: refused, nothing copied"

# The runner makes it again; then the install works.
run_line "scripts/qelwlan --version"
prefix=$work/prefix
cmake --install build/default --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$work/install.log")"
for file in bin/qelwlan bin/qelsimd share/man/man1/qelwlan.1.gz share/bash-completion/completions/qelwlan \
            share/doc/qelwlan/cli.md share/doc/qelwlan/medium.md share/qelwlan/scenarios/living-room.json; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
out=$(QEL_SIM=embedded "$prefix/bin/qelwlan" discover 2>&1) || fail "the installed client: $out"
grep -q "02:2a:11:00:00:01" <<<"$out" || fail "the installed client found no peer: $out"
echo "installed into $prefix; the installed client runs"
echo "fresh clone: $((SECONDS - start)) s in all"
trap - EXIT
cd /
rm -rf "$work"
