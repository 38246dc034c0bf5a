#!/usr/bin/env bash
# Sets up KRXFS on a Debian 12 machine: installs the packages it needs,
# fetches the panel's script with npm, and builds into build/.
#
#   ./setup.sh           set up and build
#   ./setup.sh --demo    ... then generate demo/recordings and mount it on demo/mnt
#   ./setup.sh --test    ... then run the test suite
#
# Works as root and as a user with sudo.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

PACKAGES=(
    build-essential cmake pkg-config git
    libfuse-dev fuse liblzma-dev libcivetweb-dev libturbojpeg0-dev
    googletest libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    chromium
    dcraw libraw-bin libimage-exiftool-perl
    sox ffmpeg mediainfo gifsicle imagemagick python3 python3-pil
    procps psmisc
)

install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    # Node.js may come from elsewhere than Debian (its npm then conflicts with
    # Debian's): only ask for it when there is no npm at all.
    command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
    if [ ${#missing[@]} -gt 0 ]; then
        echo "setup: installing ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
}

install_node_modules() {
    # jQuery for the panel and the browser driver of the tests, pinned by package-lock.json
    if [ ! -d node_modules/jquery ] || [ package-lock.json -nt node_modules ]; then
        npm ci --no-audit --no-fund --loglevel=error
    fi
}

build() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$(nproc)"
}

install_packages
install_node_modules
build

case "${1:-}" in
    --demo)
        exec "$ROOT/scripts/demo.sh"
        ;;
    --test)
        cd build
        exec ctest --output-on-failure -j"$(( $(nproc) < 4 ? $(nproc) : 4 ))"
        ;;
    "")
        echo "setup: built build/krxfs"
        ;;
    *)
        echo "usage: $0 [--demo|--test]" >&2
        exit 2
        ;;
esac
