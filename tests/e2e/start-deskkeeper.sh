#!/usr/bin/env bash
# Starts deskkeeper.exe (see there) detached from CTest: in a session of its own, with no
# descriptor of CTest's left open, then waits until it holds the desktop.
#   start-deskkeeper.sh <wine-run.sh> <deskkeeper.exe>
run=$1
keeper=$2
for fd in /proc/$$/fd/*; do
  n=${fd##*/}
  # 255 is bash's own hold on this script.
  [ "$n" -gt 2 ] 2>/dev/null && [ "$n" != 255 ] && eval "exec $n>&-"
done
setsid "$run" "$keeper" </dev/null >/dev/null 2>&1 &
exec "$run" "$keeper" wait </dev/null
