#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (the GLFW
# tests under a virtual X screen).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
cd "$ROOT"
xvfb-run -a -s "-screen 0 1280x1024x24" "$ROOT/.venv/bin/python" -m pytest -q tests "$@"
