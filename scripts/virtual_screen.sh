#!/usr/bin/env bash
# Runs a command with DISPLAY set to a virtual X screen of its own, stopped when
# the command ends. Xvfb picks a free display number itself and reports it once
# it accepts connections (-displayfd), so runs side by side never race for one;
# -noreset keeps it from resetting whenever its last client disconnects, which
# refused the connections opened meanwhile.
set -euo pipefail
log="$(mktemp)"
coproc XVFB { exec Xvfb -displayfd 1 -noreset -screen 0 1280x1024x24 2>"$log"; }
xvfb_pid=$XVFB_PID
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -f "$log"' EXIT
if ! read -r -t 60 display <&"${XVFB[0]}"; then
    echo "error: Xvfb did not start:" >&2
    cat "$log" >&2
    exit 1
fi
DISPLAY=":$display" "$@"
