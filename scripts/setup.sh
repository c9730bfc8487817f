#!/usr/bin/env bash
# Installs what the project needs and builds it into .venv: Debian packages,
# a Python 3.12 virtual environment with the pinned packages, then the module.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

DEBIAN_PACKAGES=(build-essential git libegl-dev libegl-mesa0 libgl1-mesa-dri libgl-dev libglfw3-dev
                 xvfb xauth xdotool libspdlog-dev libfmt-dev libx11-dev libxrandr-dev
                 libpng-dev libturbojpeg0-dev libjpeg62-turbo-dev valgrind qemu-user)

missing=()
for package in "${DEBIAN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing Debian packages: ${missing[*]}"
    SUDO=""
    [[ $(id -u) -eq 0 ]] || SUDO="sudo"
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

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
    "$VENV/bin/python" -m pip install -q --upgrade pip
    "$VENV/bin/python" -m pip install -q -r "$ROOT/requirements.txt"
    cp "$ROOT/requirements.txt" "$STAMP"
fi

# Incremental: scikit-build-core keeps its build tree under build/.
"$VENV/bin/python" -m pip install -q --no-build-isolation --no-deps "$ROOT"
