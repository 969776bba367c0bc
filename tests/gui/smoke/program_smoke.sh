#!/usr/bin/env bash
# The staged program started as a user starts it, in a real X server, driven with xdotool:
# the usage box of a bad command line, and a project opened from the command line, closed
# with Ctrl+Q. Arguments: the staged installation.
set -euo pipefail
source "$(dirname "$0")/smoke_lib.sh"

need_tools xdotool
make_scratch
copy_installation "$1" "$scratch/inst"
program="$scratch/inst/bin/VexaFlash"

# An unknown option: the usage box, and exit code 1 once it is dismissed.
"$program" -x &
pid=$!
smoke_pids="$pid"
box=$(window_id "Information")
press "$box" Return
wait_exit "$pid"
[ "$exit_status" -eq 1 ] || fail "-x: exit code $exit_status, expected 1"

# A project of the command line, named relative to the caller's folder, opens in the main
# window, whose title names it as typed; Ctrl+Q ends the program.
cp -a "$scratch/inst/examples" "$scratch/project"
(cd "$scratch/project" && exec "$program" demo.kvrproj) &
pid=$!
smoke_pids="$pid"
main=$(window_id "Korvane Plexo Flash Programmer : demo\.kvrproj")
press "$main" ctrl+q
wait_exit "$pid"
[ "$exit_status" -eq 0 ] || fail "Ctrl+Q: exit code $exit_status, expected 0"
log="$scratch/inst/LogFiles/VexaFlashLog.txt"
[ -s "$log" ] || fail "no log file $log"
echo "PASS"
