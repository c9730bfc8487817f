#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (the GLFW
# tests under a virtual X screen).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
cd "$ROOT"

# The C++ tests of the libraries, in a build tree of their own.
NATIVE="$ROOT/build/native"
BIN="$ROOT/.venv/bin"
if [[ ! -f "$NATIVE/CMakeCache.txt" ]]; then
    "$BIN/cmake" -S "$ROOT" -B "$NATIVE" -G Ninja -DCMAKE_MAKE_PROGRAM="$BIN/ninja" -DRENDERER_BUILD_TESTS=ON \
                 -DPython_EXECUTABLE="$BIN/python" -Dpybind11_DIR="$("$BIN/python" -m pybind11 --cmakedir)"
fi
"$BIN/cmake" --build "$NATIVE" --target native_tests
"$BIN/ctest" --test-dir "$NATIVE" --output-on-failure
xvfb-run -a -s "-screen 0 1280x1024x24" "$ROOT/.venv/bin/python" -m pytest -q tests "$@"
