#!/usr/bin/env bash
# scripts/run in a real X server with a copy of the staged installation: the program opens
# the demo project on the simulated chip, Ctrl+P programs and verifies it, and Ctrl+Q ends
# the program and the simulator. The chip's flash, written by the simulator when it stops,
# must hold the demo image. Arguments: the source tree, the staged installation.
set -euo pipefail
source "$(dirname "$0")/smoke_lib.sh"

need_tools xdotool xwd srec_cat cmp
source_dir="$1"
make_scratch
copy_installation "$2" "$scratch/inst"
log="$scratch/inst/LogFiles/VexaFlashLog.txt"
dump="$scratch/flash.bin"

"$source_dir/scripts/run" --no-build --stage "$scratch/inst" --sim-dump "$dump" \
    2>"$scratch/run.err" &
pid=$!
smoke_pids="$pid"
main=$(window_id "Korvane Plexo Flash Programmer : .*/examples/demo\.kvrproj")
sim_pid=$(sed -n 's/^scripts\/run: vexa-sim (pid \([0-9]*\)).*/\1/p' "$scratch/run.err")
[ -n "$sim_pid" ] || fail "scripts/run named no simulator: $(cat "$scratch/run.err")"
smoke_pids="$pid $sim_pid"

press "$main" ctrl+p
flashed() { [ -f "$log" ] && grep -q "Successful Flashing\.\.\." "$log"; }
failed() { [ -f "$log" ] && grep -qi "error" "$log"; }
finished() { flashed || failed; }
poll 60 finished || fail "the run did not end: $(cat "$log" 2>/dev/null)"
grep -q "File Flashed with Verification: demo.hex" "$log" || fail "no verification: $(cat "$log")"
last=$(tr -d '\r' <"$log" | sed '/^[[:space:]]*$/d' | tail -n 1)
[ "$last" = "Successful Flashing..." ] || fail "log ends with \"$last\": $(cat "$log")"
shot smoke_run_after_program_verify

press "$main" ctrl+q
wait_exit "$pid" 30
[ "$exit_status" -eq 0 ] || fail "scripts/run: exit code $exit_status, expected 0: $(cat "$scratch/run.err")"
is_gone "$sim_pid" || fail "the simulator still runs"
grep -q "vexa-sim ended with exit code" "$scratch/run.err" && fail "$(cat "$scratch/run.err")"

# The whole flash: the image, every other byte erased.
srec_cat "$scratch/inst/examples/demo.hex" -intel -fill 0xFF 0x0000 0x10000 \
    -o "$scratch/expected.bin" -binary
cmp "$scratch/expected.bin" "$dump" || fail "the chip does not hold the demo image"
echo "PASS"
