#!/bin/sh
# Measures what the door's key wait costs: processor time while nothing is typed,
# and how long after a key is written the waiting program sees it.
#
# usage: tools/measure-idle.sh [idle-seconds] [modes...]   (default: 5 poll read)
# The program is build/idle_wait, or $IDLE_WAIT.
set -eu

idle=${1:-5}
[ $# -gt 0 ] && shift
modes=${*:-poll read}
program=${IDLE_WAIT:-build/idle_wait}

[ -x "$program" ] || { echo "measure-idle: $program not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One field of the program's report line: field NAME FILE
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" "$2"; }

for mode in $modes; do
  # The writer holds the pipe open while idle, then notes the time and types one key.
  ( sleep "$idle"; date +%s%N > "$work/written"; printf x ) |
    "$program" "$mode" > /dev/null 2> "$work/report" || true
  if ! grep -q '^idle_wait ' "$work/report"; then
    echo "mode $mode: no report from $program:" >&2
    cat "$work/report" >&2
    continue
  fi
  written=$(cat "$work/written")
  seen=$(field seen_ns "$work/report")
  wall=$(field wall_s "$work/report")
  cpu=$(field cpu_s "$work/report")
  awk -v mode="$mode" -v cpu="$cpu" -v wall="$wall" -v seen="$seen" -v written="$written" 'BEGIN {
    printf "mode %s: cpu %.2f%% of one core over %.1fs idle, key answered in %.1f ms\n",
      mode, (wall > 0 ? 100 * cpu / wall : 0), wall, (seen - written) / 1e6
  }'
done
