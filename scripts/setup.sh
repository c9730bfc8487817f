#!/usr/bin/env bash
# Installs what the project needs and builds it into .venv: the Debian packages
# of the build and of the groups named as arguments (scripts/debian_packages.sh),
# a Python 3.12 virtual environment with the pinned packages, then the module.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

bash "$ROOT/scripts/debian_packages.sh" "$@"

find_python312() {
    local root
    root="$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")"
    local candidate
    candidate="$(ls -d "$root"/versions/3.12*/bin/python3.12 2>/dev/null | sort -V | tail -1)"
    if [[ -n "$candidate" ]]; then echo "$candidate"; return; fi
    if python3.12 -c "" 2>/dev/null; then command -v python3.12; fi
}

if [[ ! -x "$VENV/bin/python" ]]; then
    PYTHON312="$(find_python312)"
    if [[ -z "$PYTHON312" ]]; then
        echo "error: Python 3.12 is needed (python3.12 on PATH or under pyenv)" >&2
        exit 1
    fi
    "$PYTHON312" -m venv "$VENV"
fi

STAMP="$VENV/.requirements"
if ! cmp -s "$ROOT/requirements.txt" "$STAMP"; then
    "$VENV/bin/python" -m pip install -q -r "$ROOT/requirements.txt"
    cp "$ROOT/requirements.txt" "$STAMP"
fi

# Incremental: scikit-build-core keeps its build tree under build/.
"$VENV/bin/python" -m pip install -q --no-build-isolation --no-deps "$ROOT"
