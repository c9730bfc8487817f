#!/usr/bin/env bash
# Makes sure that the Debian packages of the build are installed, and those of
# the groups named as arguments: tests (what the test suite drives), screen (a
# virtual X screen, for a GLFW window without a display). When nothing is
# missing it changes nothing; what is missing is installed as root or through
# sudo, and without either it stops with the command to run.
set -euo pipefail

# The build's tools and libraries, and the Mesa drivers that the module draws with.
# libxrandr-dev: GLFW's X11 native interface includes its header, and
# libglfw3-dev only recommends it.
BUILD_PACKAGES=(build-essential git libegl-dev libgl-dev libglfw3-dev libspdlog-dev libfmt-dev
                libx11-dev libxrandr-dev libpng-dev libturbojpeg0-dev libjpeg62-turbo-dev libstb-dev
                libegl-mesa0 libgl1-mesa-dri)
TEST_PACKAGES=(xvfb xdotool valgrind qemu-user)
SCREEN_PACKAGES=(xvfb)

wanted=("${BUILD_PACKAGES[@]}")
for group in "$@"; do
    case "$group" in
        tests) wanted+=("${TEST_PACKAGES[@]}") ;;
        screen) wanted+=("${SCREEN_PACKAGES[@]}") ;;
        *) echo "error: no group of Debian packages is called '$group' (groups: tests, screen)" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${wanted[@]}"; do
    [[ " ${missing[*]} " == *" $package "* ]] && continue
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
((${#missing[@]})) || exit 0

if [[ $(id -u) -eq 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [[ -t 0 ]]; }; then
    as_root=(sudo)
else
    echo "error: these Debian packages are missing: ${missing[*]}; as root, run:" >&2
    echo "    apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
echo "Installing Debian packages: ${missing[*]}"
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
