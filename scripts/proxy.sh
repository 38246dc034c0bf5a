#!/usr/bin/env bash
# Makes a proxy movie of one recording folder of a KRXFS mount: its DNG
# frames with the white balance they declare and a display gamma, and its
# WAV as the sound.
#
#   scripts/proxy.sh RECORDING_FOLDER OUTPUT [h264|prores]
#   e.g. scripts/proxy.sh /mnt/krx/clip01.KRX ~/clip01.mov prores
#
# Needs ffmpeg and exiftool. ffmpeg develops DNG files without their
# AsShotNeutral, which leaves them green: each channel is scaled by the
# green's share of the neutral, then raised to 1/2.2.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '6,7p' "$0" >&2; exit 2; }
DIR=${1%/}
OUT=$2
CODEC=${3:-h264}

FIRST=$(find "$DIR" -maxdepth 1 -name '*.dng' | sort | head -n 1)
[ -n "$FIRST" ] || { echo "proxy: no DNG frames in $DIR" >&2; exit 1; }
read -r R G B < <(exiftool -s3 -AsShotNeutral "$FIRST")
RATE=$(exiftool -s3 -FrameRate "$FIRST")
channel() { echo "maxval*pow(min($G/$1*val/maxval\\,1)\\,1/2.2)"; }
FILTER="format=rgb48le,lutrgb=r='$(channel "$R")':g='$(channel "$G")':b='$(channel "$B")'"

case "$CODEC" in
    h264) VIDEO=(-vf "$FILTER,format=yuv420p" -c:v libx264 -crf 18) AUDIO=(-c:a aac -b:a 192k) ;;
    prores) VIDEO=(-vf "$FILTER,format=yuv422p10le" -c:v prores_ks -profile:v 2) AUDIO=(-c:a pcm_s16le) ;;
    *) echo "proxy: codec is h264 or prores" >&2; exit 2 ;;
esac
SOUND=()
WAV=$(find "$DIR" -maxdepth 1 -name '*.wav' | head -n 1)
[ -n "$WAV" ] && SOUND=(-i "$WAV")

ffmpeg -hide_banner -loglevel error -y -framerate "${RATE:-25}" -pattern_type glob -i "$DIR/*.dng" \
    "${SOUND[@]}" "${VIDEO[@]}" ${SOUND:+"${AUDIO[@]}"} -shortest "$OUT"
