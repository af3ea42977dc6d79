#!/usr/bin/env bash
# The small volume of the full-disk scenarios: a tmpfs of 64 MiB for the installation.
#   space-volume.sh mount DIR | umount DIR
set -euo pipefail
dir=$2
# Mounting needs root; another user gets it through sudo when that asks for no password.
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo -n "$@"; fi; }
case $1 in
  mount)
    # One left by a run that was cut short goes first.
    if mountpoint -q "$dir"; then as_root umount "$dir" || as_root umount -l "$dir"; fi
    mkdir -p "$dir"
    as_root mount -t tmpfs -o size=64m,mode=0777 orvex-space "$dir" || { echo "cannot mount a tmpfs on $dir" >&2; exit 1; }
    ;;
  umount)
    if mountpoint -q "$dir"; then as_root umount "$dir" || as_root umount -l "$dir"; fi
    rmdir "$dir" 2>/dev/null || true
    ;;
  *) echo "usage: $0 mount|umount DIR" >&2; exit 2 ;;
esac
