#!/usr/bin/env bash
# The BBS directory on a GlusterFS volume mounted twice, as two hosts mount it:
# glusterd and one brick in a temporary directory, two FUSE clients each with its
# own connection to the brick (each client, and the server, in a network
# namespace of its own where the machine allows; else all on this host's
# loopback), then the two-mount cases (build/two_mounts) and `accounts check
# --shared` over it, twice:
#   - with the volume and mount options of docs/sysop.md's "Nodes on several
#     hosts", read from there: every case must hold and the check must pass;
#   - with the volume's default options and a plain mount: the cases report what
#     goes wrong (minutes minted or lost, stale reads) without failing, and the
#     check must say that the directory does not keep up.
# Skips (exit 77, one line) without root, FUSE or the GlusterFS packages. Always
# cleans up: unmounts, stops and deletes the volume, ends the daemons by their ids.
#   usage: tools/two-mounts.sh [BUILD_DIR]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source_dir=$PWD
build=$(realpath "${1:-build}")
started=$SECONDS

skip() {
  echo "two-mounts: skipped: $*"
  exit 77
}
fail() {
  echo "two-mounts: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root for glusterd and the mounts"
[ -c /dev/fuse ] && grep -qw fuse /proc/filesystems || skip "no FUSE on this machine"
for program in glusterd gluster glusterfs mount.glusterfs; do
  command -v "$program" >/dev/null || skip "no $program (Debian's glusterfs-server and glusterfs-client)"
done
[ -x "$build/two_mounts" ] && [ -x "$build/vorli-node" ] || fail "no $build/two_mounts or vorli-node: build first"

# The documented options, from the guide's own command lines.
guide=$source_dir/docs/sysop.md
mapfile -t volume_options < <(sed -n 's/^gluster volume set vorli \([^ ]*\) \([^ ]*\)$/\1 \2/p' "$guide")
mount_options=$(sed -n 's/^mount -t glusterfs -o \([^ ]*\) gluster1:\/vorli \/srv\/bbs$/\1/p' "$guide")
fstab_options=$(sed -n 's/^gluster1:\/vorli  \/srv\/bbs  glusterfs  \([^ ]*\),_netdev  0 0$/\1/p' "$guide")
((${#volume_options[@]} > 0)) && [ -n "$mount_options" ] || fail "no gluster volume set or mount -t glusterfs lines in $guide"
[ "$mount_options" = "$fstab_options" ] || fail "$guide: the fstab line's options are not the mount line's"

tmp=$(mktemp -d /tmp/vorli-two-mounts-XXXXXX)
run=$tmp/run
mkdir -p "$tmp/work" "$run" "$tmp/log" "$tmp/a" "$tmp/b"
tag=v$$
namespaces=()
glusterd_pid=""
volume=""
brick_pids=()
client_pids=()

in_ns() { # in_ns NAMESPACE COMMAND...: the network namespace only (mounts stay shared)
  if [ -n "$1" ]; then nsenter --net="/run/netns/$1" "${@:2}"; else "${@:2}"; fi
}
cli() { timeout 60 gluster --mode=script --glusterd-sock="$run/glusterd.socket" --log-file="$tmp/log/cli.log" "$@"; }
alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }
# Waits up to 10 s for process $1 to end, then kills it.
end_process() {
  local pid=$1
  alive "$pid" || return 0
  kill "$pid" 2>/dev/null
  for _ in $(seq 100); do alive "$pid" || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
}
# The FUSE client serving mount point $1: the glusterfs process whose last argument it is.
client_of() {
  local proc args
  for proc in /proc/[0-9]*; do
    { mapfile -d '' -t args <"$proc/cmdline"; } 2>/dev/null || continue
    ((${#args[@]} > 1)) && [ "${args[0]}" = /usr/sbin/glusterfs ] && [ "${args[-1]}" = "$1" ] && echo "${proc#/proc/}"
  done
}

# The processes below $1, by their parent links (a process the test program
# starts may put itself in a group or session of its own).
descendants() {
  local -A parent
  local stat pid rest queue=("$1") found=()
  for stat in /proc/[0-9]*/stat; do
    { read -r pid rest <"$stat"; } 2>/dev/null || continue
    rest=${rest##*) }
    parent[$pid]=${rest#* }
    parent[$pid]=${parent[$pid]%% *}
  done
  while ((${#queue[@]})); do
    local p=${queue[0]}
    queue=("${queue[@]:1}")
    for pid in "${!parent[@]}"; do
      [ "${parent[$pid]}" = "$p" ] && found+=("$pid") && queue+=("$pid")
    done
  done
  echo "${found[@]}"
}
# run COMMAND...: in the background, waited for, so that a signal to this script
# is taken at once and the cleanup can end the command and what it started.
child=""
run() {
  "$@" &
  child=$!
  wait "$child"
  local code=$?
  child=""
  return $code
}
end_child() {
  local pid
  [ -n "$child" ] || return 0
  local below
  below=$(descendants "$child")
  # shellcheck disable=SC2086 # the pids, one word each
  kill "$child" $below 2>/dev/null
  for pid in $child $below; do end_process "$pid"; done
  child=""
}

unmount_all() {
  local m pid
  for m in "$tmp/a" "$tmp/b"; do
    mountpoint -q "$m" && { umount "$m" 2>/dev/null || umount -l "$m"; }
  done
  for pid in "${client_pids[@]}"; do end_process "$pid"; done
  client_pids=()
}
drop_volume() {
  local pid
  [ -n "$volume" ] || return 0
  cli volume stop "$volume" force >/dev/null 2>&1
  cli volume delete "$volume" >/dev/null 2>&1
  for pid in "${brick_pids[@]}"; do end_process "$pid"; done
  brick_pids=()
  volume=""
}
cleanup() {
  local ns
  end_child
  unmount_all
  drop_volume
  end_process "$glusterd_pid"
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  rm -f /var/log/glusterfs/bricks/"${tmp//\//-}"-brick-*.log 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the hosts ----------------------------------------------------------------
server_ns="" ns_a="" ns_b="" server=""
if ip netns add "$tag-srv" 2>/dev/null; then
  namespaces+=("$tag-srv")
  ok=true
  for side in a b; do
    ip netns add "$tag-$side" 2>/dev/null || ok=false
    namespaces+=("$tag-$side")
  done
  n=1
  $ok && for side in a b; do
    ip -n "$tag-$side" link set lo up &&
      ip link add "${tag}s$side" netns "$tag-srv" type veth peer name "${tag}c$side" netns "$tag-$side" &&
      ip -n "$tag-srv" addr add "10.231.$n.1/24" dev "${tag}s$side" && ip -n "$tag-srv" link set "${tag}s$side" up &&
      ip -n "$tag-$side" addr add "10.231.$n.2/24" dev "${tag}c$side" && ip -n "$tag-$side" link set "${tag}c$side" up &&
      ip -n "$tag-$side" route add default via "10.231.$n.1" || ok=false
    n=$((n + 1))
  done
  $ok && ip -n "$tag-srv" link set lo up && ip -n "$tag-srv" addr add 10.231.0.1/32 dev lo || ok=false
  if $ok; then
    server_ns=$tag-srv ns_a=$tag-a ns_b=$tag-b server=10.231.0.1
  else
    for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
    namespaces=()
  fi
fi
if [ -z "$server" ]; then
  # No namespaces: glusterd refuses a brick on "127.0.0.1" by that name, not by
  # this host's name when it stands for a loopback address.
  server=$(hostname)
  getent hosts "$server" | grep -q '^127\.' || skip "no network namespaces, and $server is no loopback name"
  hosts="one host's loopback (no network namespaces here)"
else
  hosts="three network namespaces: the server, and one for each mount"
fi

cat >"$tmp/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $tmp/work
    option run-directory $run
    option glusterd-sockfile $run/glusterd.socket
    option transport-type socket
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
    option max-port 60999
end-volume
EOF
in_ns "$server_ns" glusterd -f "$tmp/glusterd.vol" -p "$run/glusterd.pid" -l "$tmp/log/glusterd.log" ||
  fail "glusterd did not start (see $tmp/log/glusterd.log)"
for _ in $(seq 100); do [ -S "$run/glusterd.socket" ] && [ -s "$run/glusterd.pid" ] && break; sleep 0.1; done
glusterd_pid=$(cat "$run/glusterd.pid" 2>/dev/null)
alive "$glusterd_pid" || fail "glusterd did not start"
for _ in $(seq 100); do cli volume list >/dev/null 2>&1 && break; sleep 0.1; done

# start_volume NAME: a volume on a brick of its own, started, with the options
# that follow as "KEY VALUE" words.
start_volume() {
  local name=$1 option pidfile
  shift
  mkdir -p "$tmp/brick-$name"
  cli volume create "$name" "$server:$tmp/brick-$name" force >/dev/null || fail "volume create $name failed"
  volume=$name
  for option in "$@"; do
    # shellcheck disable=SC2086 # KEY VALUE
    cli volume set "$name" $option >/dev/null || fail "volume set $name $option failed"
  done
  cli volume start "$name" >/dev/null || fail "volume start $name failed"
  for pidfile in "$run/vols/$name"/*.pid; do brick_pids+=("$(cat "$pidfile")"); done
}
# mount_both NAME OPTIONS: the volume on $tmp/a and $tmp/b, each by a client of its own.
mount_both() {
  local name=$1 options=$2 side ns o
  for side in a b; do
    ns=$ns_a
    [ "$side" = b ] && ns=$ns_b
    o="log-file=$tmp/log/client-$name-$side.log"
    [ -z "$options" ] || o="$options,$o"
    in_ns "$ns" timeout 60 mount -t glusterfs -o "$o" "$server:/$name" "$tmp/$side" ||
      fail "mount of $name on $side failed"
    client_pids+=("$(client_of "$tmp/$side")")
  done
}

# phase LABEL NAME MOUNT_OPTIONS REPORT_ONLY VOLUME_OPTIONS...
phase() {
  local label=$1 name=$2 options=$3 report=$4 phase_start=$SECONDS code
  shift 4
  start_volume "$name" "$@"
  mount_both "$name" "$options"
  echo "== $label"
  VORLI_MOUNT_A=$tmp/a VORLI_MOUNT_B=$tmp/b VORLI_MOUNT_BRICK=$tmp/brick-$name VORLI_MOUNTS_REPORT=$report \
    run timeout 600 "$build/two_mounts" --gtest_brief=1
  code=$?
  ((code == 0)) || fail "$label: the two-mount cases failed (exit code $code)"
  local check_dir="$tmp/a/check" shared
  mkdir -p "$check_dir"
  run timeout 120 "$build/vorli-node" accounts check --shared "$check_dir" "$tmp/b/check" >"$tmp/check.out"
  code=$?
  shared=$(cat "$tmp/check.out")
  echo "accounts check --shared: $shared (exit code $code)"
  if [ "$report" = 1 ]; then
    ((code == 1)) || fail "$label: accounts check --shared did not tell that the directory falls behind"
  else
    ((code == 0)) || fail "$label: accounts check --shared failed on the documented options"
  fi
  # Through one mount alone the handles share one client's caches: the check
  # must not pass the directory as if it had seen another host.
  run timeout 120 "$build/vorli-node" accounts check --shared "$check_dir" >"$tmp/check.out"
  code=$?
  shared=$(cat "$tmp/check.out")
  echo "accounts check --shared, one mount: $shared (exit code $code)"
  ((code != 0)) || [[ "$shared" == *"name a second mount"* ]] ||
    fail "$label: accounts check --shared through one mount passed it without a word of the second mount"
  unmount_all
  drop_volume
  echo "-- $label: $((SECONDS - phase_start)) s"
}

echo "two-mounts: GlusterFS $(glusterfs --version | sed -n '1s/glusterfs //p'), $hosts"
phase "documented options (${#volume_options[@]} volume options; mount -o $mount_options)" \
  vorli "$mount_options" 0 "${volume_options[@]}"
phase "the volume's default options, a plain mount (reported, not asserted)" vorlidefault "" 1
echo "two-mounts: passed in $((SECONDS - started)) s"
