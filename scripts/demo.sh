#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo; a GLFW window (--glfw)
# gets a virtual X screen when no display is available.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEMO=("$ROOT/.venv/bin/python" "$ROOT/examples/demo.py" "$@")
if [[ " $* " == *" --glfw "* && -z "${DISPLAY:-}" ]]; then
    bash "$ROOT/scripts/setup.sh" screen
    # Nobody can use a window on a virtual screen: draw a fixed number of frames.
    [[ " $* " == *" --frames "* ]] || DEMO+=(--frames 60)
    exec bash "$ROOT/scripts/virtual_screen.sh" "${DEMO[@]}"
fi
bash "$ROOT/scripts/setup.sh"
exec "${DEMO[@]}"
