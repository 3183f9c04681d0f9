#!/usr/bin/env bash
# Measures what the door costs at rest: a telnet caller logs in through
# `vorli-node serve` and sits at the text teller menu while the door's processor
# time and wake-ups are sampled from /proc. With "maintenance", the system operator
# logs in instead and sits at the maintenance menu, a wait that polls for a key;
# with "list", the system operator lists forty accounts and sits at the list's
# "--Pausing--".
#
# usage: tools/measure-door-idle.sh [idle-seconds] [teller|maintenance|list]   (default 10, teller)
# Needs build/vorli and build/vorli-node (tools/test.sh builds them) and python3.
set -euo pipefail
cd "$(dirname "$0")/.."

idle=${1:-10}
place=${2:-teller}
case "$place" in teller | maintenance | list) ;; *) echo "usage: $0 [idle-seconds] [teller|maintenance|list]" >&2; exit 2 ;; esac
patience=10  # seconds; every wait for the server, the caller or the door is capped
host=build/vorli-node

[ -x "$host" ] && [ -x build/vorli ] || { echo "measure-door-idle: build/vorli and $host not built" >&2; exit 1; }
command -v python3 >/dev/null || { echo "measure-door-idle: python3 not found" >&2; exit 1; }

work=$(mktemp -d)
server=""
caller=""
door=""

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# Waits up to $patience seconds for process $1 to end; kills it when it does not.
reap() {
  local i
  for ((i = 0; i < patience * 10; i++)); do alive "$1" || break; sleep 0.1; done
  alive "$1" && kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null || true
}

cleanup() {
  touch "$work/done" 2>/dev/null || true
  if alive "$caller"; then kill "$caller" 2>/dev/null || true; fi
  [ -n "$caller" ] && reap "$caller"
  if alive "$door"; then kill -TERM "$door" 2>/dev/null || true; fi
  if alive "$server"; then kill -TERM "$server" 2>/dev/null || true; fi
  [ -n "$server" ] && reap "$server"
  if alive "$door"; then kill -KILL "$door" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() { echo "measure-door-idle: $*" >&2; exit 1; }

# Polls for up to $patience seconds until the command "$@" succeeds.
await() {
  local i
  for ((i = 0; i < patience * 20; i++)); do "$@" && return 0; sleep 0.05; done
  return 1
}

# The caller: a telnet terminal in character mode. It logs in as Alice Smith (ANSI
# yes, RIPscrip no), waits for the teller menu, says so in $work/ready, waits for
# $work/done, then quits and reads up to the host's goodbye.
cat > "$work/caller.py" <<'PY'
import os, socket, sys, time

port, work, idle, patience = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
place = sys.argv[5]
maintenance = place != "teller"
password = sys.argv[6].encode()
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
AGREED = {0, 1, 3}  # binary, echo (by the server), no go-ahead

conn = socket.create_connection(("127.0.0.1", port), timeout=patience)
text = bytearray()
state, verb, answered = "data", 0, set()

def take(data):
    global state, verb
    for b in data:
        if state == "data":
            if b == IAC: state = "command"
            else: text.append(b)
        elif state == "command":
            state = "data"
            if b == IAC: text.append(b)
            elif WILL <= b <= DONT: verb, state = b, "option"
            elif b == SB: state = "sub"
        elif state == "option":
            state = "data"
            if verb in (WILL, DO) and (verb, b) not in answered:
                answered.add((verb, b))
                agree = b in AGREED and not (verb == DO and b == 1)
                reply = (DO if agree else DONT) if verb == WILL else (WILL if agree else WONT)
                conn.sendall(bytes([IAC, reply, b]))
        elif state == "sub":
            if b == IAC: state = "subiac"
        elif state == "subiac":
            state = "data" if b == SE else "sub"

def wait_for(wanted, start):
    deadline = time.monotonic() + patience
    while text.find(wanted, start) < 0:
        if time.monotonic() > deadline: sys.exit("caller: no " + repr(wanted))
        data = conn.recv(4096)
        if not data: sys.exit("caller: hung up before " + repr(wanted))
        take(data)
    return text.find(wanted, start) + len(wanted)

at = wait_for(b"Name: ", 0)
conn.sendall(b"Sysop\r\n" if maintenance else b"Alice Smith\r\n")
at = wait_for(b"Password: ", at)
conn.sendall(password + b"\r\n")
at = wait_for(b"\x1b[6n", at)  # the character-set probe, answered as a CP437 terminal does
conn.sendall(b"\x1b[5;3R")
at = wait_for(b"ANSI graphics (Y/N)? ", at)
conn.sendall(b"Y\r\n")
at = wait_for(b"RIPscrip graphics (Y/N)? ", at)
conn.sendall(b"N\r\n")
if not maintenance:
    at = wait_for(b"Transfer Time", at)  # the screen goes out by difference: blanks are skipped
at = wait_for(b"\xc4\xc4> " if maintenance else b"\xc4" * 13 + b">", at)
if place == "list":
    conn.sendall(b"l")
    at = wait_for(b"--Pausing--", at)
open(os.path.join(work, "ready"), "w").close()

deadline = time.monotonic() + idle + 3 * patience
while not os.path.exists(os.path.join(work, "done")) and time.monotonic() < deadline:
    time.sleep(0.05)
conn.sendall(b"  q" if place == "list" else b"q")  # the list: on past its pause and its end
try:
    while True:
        data = conn.recv(4096)
        if not data: break
        take(data)
except socket.timeout:
    pass
tail = bytes(text[at:]).decode("cp437")
print(tail[tail.find("You have"):].strip() if "You have" in tail else "no goodbye from the host")
PY

"$host" sample "$work/bbs" > "$work/sample.out"
who="Alice Smith"
[ "$place" = teller ] || who="Sysop"
password=$(sed -n "s/^  $who: *//p" "$work/sample.out")
[ -n "$password" ] || fail "no password for $who in: $(cat "$work/sample.out")"
if [ "$place" = list ]; then  # forty accounts of 34 bytes: the name as a length and 25 bytes, the balance
  python3 -c '
import struct, sys
with open(sys.argv[1], "wb") as f:
    for i in range(1, 41):
        name = b"CALLER %d" % i
        f.write(bytes([len(name)]) + name.ljust(25, b"\0") + struct.pack("<h", i) + bytes(6))
' "$work/bbs/DOOR/VORLI.DAT"
fi
"$host" serve --bbs "$work/bbs" --listen 127.0.0.1:0 2> "$work/server.log" &
server=$!
await grep -q "listening on" "$work/server.log" || fail "the server did not start: $(cat "$work/server.log")"
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
[ -n "$port" ] || fail "no port in: $(cat "$work/server.log")"

python3 "$work/caller.py" "$port" "$work" "$idle" "$patience" "$place" "$password" > "$work/caller.out" &
caller=$!
await test -e "$work/ready" || fail "the caller did not reach the teller menu"

# The door: the process named vorli whose parent or grandparent is the server.
find_door() {
  local stat pid parent grand
  for stat in /proc/[0-9]*/stat; do
    pid=$(awk '$2 == "(vorli)" { print $1 }' "$stat" 2>/dev/null) || continue
    [ -n "$pid" ] || continue
    parent=$(awk '{ print $4 }' "/proc/$pid/stat" 2>/dev/null) || continue
    grand=$(awk '{ print $4 }' "/proc/$parent/stat" 2>/dev/null) || continue
    if [ "$parent" = "$server" ] || [ "$grand" = "$server" ]; then echo "$pid"; return 0; fi
  done
  return 1
}
door=$(find_door) || fail "no door process below the server"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$door/stat"; }
wakeups() { awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n }' "/proc/$door/status"; }
now_ns() { date +%s%N; }

ticks_per_second=$(getconf CLK_TCK)
t0=$(now_ns); c0=$(cpu_ticks); w0=$(wakeups)
sleep "$idle"
t1=$(now_ns); c1=$(cpu_ticks); w1=$(wakeups)
alive "$door" || fail "the door ended while idle"

touch "$work/done"
reap "$caller"
caller=""

where="the $place menu"
[ "$place" = list ] && where="the list's pause"
awk -v place="$where" -v c="$((c1 - c0))" -v hz="$ticks_per_second" -v ns="$((t1 - t0))" -v n="$idle" -v w="$((w1 - w0))" 'BEGIN {
  seconds = ns / 1e9
  printf "door idle at %s: %.2f%% of one core over %s s (%d clock ticks of 1/%d s)\n", place, 100 * c / hz / seconds, n, c, hz
  printf "door wake-ups at %s: %d in %.1f s\n", place, w, seconds
}'
echo "caller's last line: $(cat "$work/caller.out")"

# The write calls of the menu screen are counted inside the door's process by the
# driver's own test, over a socket pair, where every write call of the link is seen.
echo "write calls for the text teller's menu screen: from tests/node/driver_test.cpp,"
if [ -x build/node_tests ]; then
  timeout 60 build/node_tests --gtest_filter='DriverTest.MenuScreenGoesOutInFewWrites' 2>/dev/null |
    sed -n 's/^\[ figures  \] /  /p'
else
  echo "  (build/node_tests not built; it prints \"[ figures  ] text teller up to its menu: ...\")"
fi
