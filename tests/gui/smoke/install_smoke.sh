#!/usr/bin/env bash
# cmake --install into a fresh folder gives the staged tree, and the installed program runs
# from there: the usage box of a bad command line, and exit code 1 once it is dismissed.
# Arguments: the build folder, the staged installation.
set -euo pipefail
source "$(dirname "$0")/smoke_lib.sh"

need_tools xdotool cmake
build="$1"
stage="$2"
make_scratch
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    fail "cmake --install failed: $(tail -n 5 "$scratch/install.log")"

# Every file and folder of the staged tree, and nothing else; what the programs write into
# logs/ and LogFiles/ at run time is no part of either.
tree() {
    (cd "$1" && find . -mindepth 1 ! -path './logs/*' ! -path './LogFiles/*' | LC_ALL=C sort)
}
tree "$stage" >"$scratch/stage.txt"
tree "$prefix" >"$scratch/installed.txt"
diff "$scratch/stage.txt" "$scratch/installed.txt" >"$scratch/tree.diff" ||
    fail "installed tree differs from the staged one: $(cat "$scratch/tree.diff")"
for program in bin/VexaFlash bin/vexa-sim; do
    [ -x "$prefix/$program" ] || fail "$program is not executable"
done

# Started from another folder, as an installed program is.
program="$prefix/bin/VexaFlash"
(cd "$scratch/home" && exec "$program" -x) &
pid=$!
smoke_pids="$pid"
box=$(window_id "Information")
shot install_usage
press "$box" Return
wait_exit "$pid"
[ "$exit_status" -eq 1 ] || fail "-x: exit code $exit_status, expected 1"
echo "PASS"
