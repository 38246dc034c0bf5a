#!/usr/bin/env bash
# Generates a demo directory of recordings and mounts it with KRXFS.
#
#   scripts/demo.sh [KRXFS OPTIONS]    e.g. scripts/demo.sh --dual-iso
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

for _ in $(seq 50); do mountpoint -q "$MNT" && break; sleep 0.1; done
echo
echo "KRXFS mounted $SRC on $MNT"
echo
ls -l "$MNT"
echo
echo "  ls -l $MNT/*.KRX        recordings as folders of DNG frames, WAV, log and _PREVIEW.gif"
echo "  http://127.0.0.1:8000/  the control panel"
echo "  clip06_dual_iso.KRX      rows at two ISOs: mount with --dual-iso-preview or --dual-iso"
echo "                           (scripts/demo.sh --dual-iso), or switch it in the panel"
echo "  fusermount -u $MNT      unmount (the log is in demo/krxfs.log)"
