#!/usr/bin/env bash
# Builds the module and the benchmarks' floor extension (in build/bench),
# installs the benchmarks' own pinned packages (bench/requirements.txt) into
# build/bench/packages, then runs the benchmarks of the hot paths; extra
# arguments go to the benchmark.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
BIN="$ROOT/.venv/bin"
BUILD="$ROOT/build/bench"
if [[ ! -f "$BUILD/CMakeCache.txt" ]]; then
    "$BIN/cmake" -S "$ROOT/bench/floor" -B "$BUILD" -G Ninja -DCMAKE_MAKE_PROGRAM="$BIN/ninja" \
                 -DPython_EXECUTABLE="$BIN/python" -Dpybind11_DIR="$("$BIN/python" -m pybind11 --cmakedir)"
fi
"$BIN/cmake" --build "$BUILD"

# Kept out of .venv, so that nothing but the benchmarks can come to depend on them.
PACKAGES="$BUILD/packages"
STAMP="$PACKAGES/.requirements"
if ! cmp -s "$ROOT/bench/requirements.txt" "$STAMP"; then
    rm -rf "$PACKAGES"
    "$BIN/python" -m pip install -q --no-deps --target "$PACKAGES" -r "$ROOT/bench/requirements.txt"
    cp "$ROOT/bench/requirements.txt" "$STAMP"
fi
PYTHONPATH="$BUILD:$PACKAGES" exec "$BIN/python" "$ROOT/bench/hot_paths.py" "$@"
