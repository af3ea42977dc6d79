#!/usr/bin/env bash
# The small volume of the full-disk scenarios: a tmpfs of 16 MiB for the installation.
#   space-volume.sh mount DIR | umount DIR
set -euo pipefail
dir=$2
case $1 in
  mount)
    # One left by a run that was cut short goes first.
    if mountpoint -q "$dir"; then umount "$dir" || umount -l "$dir"; fi
    mkdir -p "$dir"
    mount -t tmpfs -o size=16m,mode=0777 orvex-space "$dir"
    ;;
  umount)
    if mountpoint -q "$dir"; then umount "$dir" || umount -l "$dir"; fi
    rmdir "$dir" 2>/dev/null || true
    ;;
  *) echo "usage: $0 mount|umount DIR" >&2; exit 2 ;;
esac
