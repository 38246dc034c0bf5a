#!/usr/bin/env bash
# Sets up KRXFS on a Debian 12 machine: installs the packages it needs,
# fetches the panel's script with npm, and builds into build/.
#
#   ./setup.sh                 set up and build
#   ./setup.sh --demo [OPTS]   ... then generate demo/recordings and mount it on
#                              demo/mnt (OPTS go to krxfs, e.g. --port=8001)
#   ./setup.sh --test          ... with the test tools, then run the test suite
#   ./setup.sh --packages [--test]
#                              print the packages set-up would install, one a
#                              line, and change nothing
#
# Set-up never removes a package: apt-get runs with --no-remove and stops
# instead. Works as root and as a user with sudo.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Building and running.
BUILD_PACKAGES=(
    build-essential cmake pkg-config git
    libfuse-dev liblzma-dev libcivetweb-dev libturbojpeg0-dev
)
# The tests, the benchmarks and the decoders they check the files with.
TEST_PACKAGES=(
    googletest libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    chromium
    dcraw libraw-bin libimage-exiftool-perl
    sox ffmpeg mediainfo gifsicle imagemagick python3 python3-pil
    procps psmisc rsync
)

# KRXFS_DPKG_ADMINDIR lets a check ask about another machine's package state.
installed() {
    dpkg-query ${KRXFS_DPKG_ADMINDIR:+--admindir="$KRXFS_DPKG_ADMINDIR"} -W -f='${Status}' "$1" 2>/dev/null \
        | grep -q "install ok installed"
}

# The packages to install for a mode ("" or --test), one a line.
package_choice() {
    local wanted=("${BUILD_PACKAGES[@]}")
    # The FUSE 2 tools (fuse) and the FUSE 3 tools (fuse3) exclude each other,
    # and a desktop's portals, sshfs and gvfs need fuse3. The program is built
    # against libfuse 2, which mounts through the fusermount of either, so
    # whichever is there stays; a machine with neither gets fuse3.
    installed fuse || installed fuse3 || wanted+=(fuse3)
    [ "${1:-}" = --test ] && wanted+=("${TEST_PACKAGES[@]}")
    local p
    for p in "${wanted[@]}"; do
        installed "$p" || echo "$p"
    done
    # Node.js may come from elsewhere than Debian (its npm then conflicts with
    # Debian's): only ask for it when there is no npm at all.
    command -v npm >/dev/null 2>&1 || printf '%s\n' nodejs npm
}

install_packages() {
    local missing
    mapfile -t missing < <(package_choice "$1")
    if [ ${#missing[@]} -gt 0 ]; then
        echo "setup: installing ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-remove "${missing[@]}"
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

MODE=${1:-}
case "$MODE" in
    --packages)
        package_choice "${2:-}"
        exit 0
        ;;
    ""|--demo|--test) ;;
    *)
        echo "usage: $0 [--demo [KRXFS OPTIONS]|--test|--packages [--test]]" >&2
        exit 2
        ;;
esac

install_packages "$MODE"
install_node_modules
build

case "$MODE" in
    --demo)
        shift
        exec "$ROOT/scripts/demo.sh" "$@"
        ;;
    --test)
        cd build
        exec ctest --output-on-failure -j"$(( $(nproc) < 4 ? $(nproc) : 4 ))"
        ;;
    *)
        echo "setup: built build/krxfs"
        ;;
esac
