# Helpers of the smoke scripts that drive the staged program from outside with xdotool.
# Every wait is a bounded poll; none decides a result by sleeping.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is not installed"
    done
    [ -n "${DISPLAY:-}" ] || fail "no X display (run under xvfb-run)"
}

# A throw-away folder with a private HOME and registry, removed on exit.
make_scratch() {
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexa-smoke.XXXXXX")
    trap 'cleanup_scratch' EXIT
    mkdir -p "$scratch/home" "$scratch/registry"
    export HOME="$scratch/home"
    export VEXA_REGISTRY_DIR="$scratch/registry"
    unset XDG_CONFIG_HOME
}

cleanup_scratch() {
    local pid
    for pid in ${smoke_pids:-}; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in ${smoke_pids:-}; do
        poll 10 is_gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}

# Copies the staged installation, so that its logs, registry and driver.ini stay untouched.
copy_installation() {
    local stage="$1" to="$2"
    [ -x "$stage/bin/VexaFlash" ] || fail "$stage/bin/VexaFlash is missing"
    cp -a "$stage" "$to"
}

# poll <seconds> <command...>: true once the command succeeds within the time.
poll() {
    local seconds="$1"
    shift
    local end=$((SECONDS + seconds))
    while [ "$SECONDS" -lt "$end" ]; do
        if "$@"; then
            return 0
        fi
        sleep 0.1
    done
    "$@"
}

# The id of the visible window whose title matches the pattern exactly, within 20 s.
window_id() {
    local pattern="$1" ids
    find_window() { ids=$(xdotool search --onlyvisible --name "^${pattern}\$" 2>/dev/null); }
    poll 20 find_window || fail "no window named \"$pattern\""
    echo "$ids" | head -n 1
}

# Gives the window the keyboard focus (there is no window manager) and types the keys.
press() {
    local window="$1"
    shift
    xdotool windowfocus --sync "$window" || fail "cannot focus window $window"
    xdotool key --clearmodifiers "$@"
}

# A whole-screen shot (X window dump) in the artifacts folder the test names.
shot() {
    local folder="${VEXA_SMOKE_ARTIFACTS:-}"
    [ -n "$folder" ] || return 0
    mkdir -p "$folder"
    xwd -root -silent -out "$folder/$1.xwd" || fail "no screen shot $1"
}

# Gone, or ended and not yet reaped.
is_gone() {
    local state
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || true
    [ -z "$state" ] || [ "$state" = Z ]
}

# Waits (20 s or the given seconds) for a child process of this shell to end and sets
# exit_status to its exit code.
wait_exit() {
    local pid="$1" seconds="${2:-20}"
    poll "$seconds" is_gone "$pid" || fail "process $pid did not end"
    exit_status=0
    wait "$pid" || exit_status=$?
}
