#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (the GLFW
# tests under a virtual X screen). With --sanitize as the first argument, the
# suite runs against a build with AddressSanitizer and UndefinedBehaviorSanitizer
# in build/sanitize instead; the .venv build is left alone.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SANITIZE=0
if [[ "${1:-}" == "--sanitize" ]]; then
    SANITIZE=1
    shift
fi
bash "$ROOT/scripts/setup.sh" tests
cd "$ROOT"

BIN="$ROOT/.venv/bin"
PYTEST=("$BIN/python" -m pytest -q "$@")

configure() {
    local build="$1"
    shift
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        "$BIN/cmake" -S "$ROOT" -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$BIN/ninja" -DRENDERER_BUILD_TESTS=ON \
                     -DPython_EXECUTABLE="$BIN/python" -Dpybind11_DIR="$("$BIN/python" -m pybind11 --cmakedir)" "$@"
    fi
}

SCREEN=(bash "$ROOT/scripts/virtual_screen.sh")
if ((SANITIZE)); then
    # Libraries, modules and C++ tests in one tree; the modules and libraries are
    # installed flat into a prefix that goes first on the module search path.
    BUILD="$ROOT/build/sanitize"
    PREFIX="$BUILD/site"
    configure "$BUILD" -DRENDERER_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "$BIN/cmake" --build "$BUILD"
    "$BIN/cmake" --install "$BUILD" --prefix "$PREFIX" >/dev/null
    "$BIN/ctest" --test-dir "$BUILD" --output-on-failure

    # The interpreter is not instrumented: the ASan runtime must be loaded first,
    # and libstdc++ with it, so that ASan finds the C++ runtime it intercepts.
    runtime="$(readlink -f "$(gcc -print-file-name=libasan.so)"):$(readlink -f "$(g++ -print-file-name=libstdc++.so.6)")"
    SANITIZED_ENV=(
        RENDERER_SANITIZED=1
        PYTHONPATH="$PREFIX"
        # Python objects from malloc: ASan checks their bounds, and LeakSanitizer
        # scans them for pointers (it cannot see into pymalloc's arenas).
        PYTHONMALLOC=malloc
        LD_PRELOAD="$runtime:$BUILD/libkeep_libraries_loaded.so"
        # Without intercept_tls_get_addr=0, LeakSanitizer now and then takes a
        # dynamic TLS block of this glibc for a range it cannot read, and crashes.
        # A request too large for memory fails as it does without the sanitizer
        # (NumPy raises MemoryError) instead of ending the process.
        ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0:allocator_may_return_null=1"
        LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizer/lsan.supp:print_suppressions=0"
        UBSAN_OPTIONS="print_stacktrace=1"
    )
    if ! env "${SANITIZED_ENV[@]}" "$BIN/python" -c \
            "import renderer_bindings, sys; sys.exit(not renderer_bindings.__file__.startswith('$PREFIX/'))"; then
        echo "error: the sanitized module in $PREFIX is not the one Python imports" >&2
        exit 1
    fi
    "${SCREEN[@]}" env "${SANITIZED_ENV[@]}" "${PYTEST[@]}"
else
    # The C++ tests of the libraries, in a build tree of their own.
    NATIVE="$ROOT/build/native"
    configure "$NATIVE"
    "$BIN/cmake" --build "$NATIVE" --target native_tests
    "$BIN/ctest" --test-dir "$NATIVE" --output-on-failure
    "${SCREEN[@]}" "${PYTEST[@]}"
fi
