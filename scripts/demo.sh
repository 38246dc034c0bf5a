#!/usr/bin/env bash
# Generates a demo directory of recordings and mounts it with KRXFS.
#
#   scripts/demo.sh [KRXFS OPTIONS]    e.g. scripts/demo.sh --dual-iso --port=8001
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SRC="$ROOT/demo/recordings"
MNT="$ROOT/demo/mnt"

if mountpoint -q "$MNT" 2>/dev/null; then
    fusermount -u "$MNT" 2>/dev/null || umount "$MNT"
fi
mkdir -p "$MNT"
# A demo folder from before the dual-ISO recording is written anew.
if [ ! -f "$SRC/clip06_dual_iso.KRX" ]; then
    "$ROOT/build/tools/krx_write" --demo "$SRC"
fi

# Runs in the foreground of a background job so that its report lines land
# in demo/krxfs.log (a daemonized file system has no standard error).
# Eight frames rendered ahead of a player; a --read-ahead given to the
# script comes later and holds.
nohup "$ROOT/build/krxfs" --krx_dir="$SRC" --read-ahead=8 "$@" "$MNT" -f >"$ROOT/demo/krxfs.out" 2>"$ROOT/demo/krxfs.log" &

# The line krxfs prints once mounted names the panel's address in use.
for _ in $(seq 50); do
    mountpoint -q "$MNT" && grep -q '^krxfs: ' "$ROOT/demo/krxfs.out" && break
    sleep 0.1
done
if ! mountpoint -q "$MNT"; then
    cat "$ROOT/demo/krxfs.log" >&2
    echo "demo: krxfs did not mount $MNT" >&2
    exit 1
fi
PANEL=$(sed -n 's|^krxfs: .*, panel on \(http://[^ ]*\)$|\1|p' "$ROOT/demo/krxfs.out")
echo
echo "KRXFS mounted $SRC on $MNT"
echo
ls -l "$MNT"
echo
echo "  ls -l $MNT/*.KRX        recordings as folders of DNG frames, WAV, log and _PREVIEW.gif"
if [ -n "$PANEL" ]; then
    echo "  $PANEL  the control panel (another port: --port=N or -o port=N)"
else
    echo "  no control panel: $(grep -m1 'panel' "$ROOT/demo/krxfs.log" || echo 'see demo/krxfs.log')"
fi
echo "  clip06_dual_iso.KRX      rows at two ISOs: mount with --dual-iso-preview or --dual-iso"
echo "                           (scripts/demo.sh --dual-iso), or switch it in the panel"
echo "  fusermount -u $MNT      unmount (the log is in demo/krxfs.log)"
