#!/usr/bin/env bash
# The Debian package end to end: built once by CPack from this build tree, its
# contents and control fields checked, unpacked into a scratch root (dpkg -x);
# the vorli-node found there makes a sample BBS, runs the door beside it for a
# local logon, and serves the web page from the installed share/vorli/web (and
# without it stops with one line naming where it looked); lintian finds no error;
# man renders both manual pages without a warning.
#   package_test.sh BUILD_DIR CPACK
# Exits 77 (skipped), with one line, when a tool it needs is not installed.
set -euo pipefail
build=$1 cpack=$2

for tool in dpkg-deb dpkg-shlibdeps lintian man curl readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (tools/setup.sh --tests installs it)"
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorli-package.XXXXXX")
server=""
cleanup() {
  if [ -n "$server" ]; then kill -KILL "$server" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
# Waits (at most 20 s) until FILE holds a line matching the regular expression,
# while process PID runs.
await_line() {
  local file=$1 pattern=$2 pid=$3
  for _ in $(seq 200); do
    grep -Eq "$pattern" "$file" && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$file" >&2; fail "process $pid ended before a line matching \"$pattern\""; }
    sleep 0.1
  done
  cat "$file" >&2
  fail "no line matching \"$pattern\" in $file within 20 s"
}

# The package, built once.
"$cpack" -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB"; }
debs=("$scratch"/out/vorli_*_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no vorli_*.deb"
deb=${debs[0]}
echo "built $(basename "$deb")"

# What it holds, where Debian wants it.
dpkg-deb -c "$deb" | awk '{print $6}' >"$scratch/contents"
for file in ./usr/bin/vorli ./usr/bin/vorli-logon ./usr/bin/vorli-node \
  ./usr/share/vorli/web/{index.html,vorli.js,vorli.css,xterm.js,xterm.css,dejavu-mono.woff2} \
  ./usr/share/man/man1/vorli.1.gz ./usr/share/man/man1/vorli-node.1.gz \
  ./usr/share/doc/vorli/{copyright,changelog.gz,README.md,sysop.md} ./usr/share/lintian/overrides/vorli \
  ./usr/lib/systemd/system/{vorli-node.service,vorli-node.socket,vorli-node-ssh.socket,vorli-node-web.socket} \
  ./etc/logrotate.d/vorli; do
  grep -qxF "$file" "$scratch/contents" || fail "the package lacks $file"
done
# Every file in /etc is a conffile, and only those.
dpkg-deb -e "$deb" "$scratch/control"
diff <(grep '^\./etc/.*[^/]$' "$scratch/contents" | sed 's/^\.//' | sort) <(sort "$scratch/control/conffiles") ||
  fail "the conffiles are not the files in /etc"
# The user the service runs as is made at installation.
grep -q 'adduser --system --group --home /srv/bbs' "$scratch/control/postinst" || fail "postinst makes no user vorli"
# The dependencies come from the shared libraries the node host uses (adduser: postinst's).
depends=$(dpkg-deb -f "$deb" Depends)
for library in adduser libc6 libssh-4 libsodium23 libsystemd0 libwebsockets; do
  [[ "$depends" == *"$library"* ]] || fail "Depends has no $library: $depends"
done

dpkg -x "$deb" "$scratch/root"
root=$scratch/root
for program in vorli vorli-logon vorli-node; do
  ! readelf -S "$root/usr/bin/$program" | grep -Eq '\.(debug_info|symtab)\b' || fail "$program is not stripped"
done
grep -qx 'ExecStart=/usr/bin/vorli-node serve --bbs /srv/bbs' "$root/usr/lib/systemd/system/vorli-node.service" ||
  fail "the service does not start the installed program: $(grep ExecStart "$root/usr/lib/systemd/system/vorli-node.service")"

# The installed programs: a sample BBS; the unpacked door beside the unpacked node
# host, for a local logon that quits at once; serve with the web page from
# share/vorli/web.
"$root/usr/bin/vorli-node" sample "$scratch/bbs" >"$scratch/sample.out" || fail "vorli-node sample"
grep -q 'Alice Smith' "$scratch/sample.out" || fail "sample printed no password for Alice Smith"
status=0
printf Q | (cd "$scratch" && timeout 30 "$root/usr/bin/vorli-node" demo "$scratch/demo-bbs") >"$scratch/demo.out" 2>&1 ||
  status=$?
[ "$status" -eq 0 ] || { tail -5 "$scratch/demo.out" >&2; fail "the installed demo exited $status"; }
grep -q 'Alice Smith has [0-9]* minutes left\.' "$scratch/demo.out" || fail "the installed door did not run the logon"
serve=("$root/usr/bin/vorli-node" serve --bbs "$scratch/bbs" --listen 127.0.0.1:0 --listen-web 127.0.0.1:0
  --no-log-time)
"${serve[@]}" 2>"$scratch/serve.log" &
server=$!
await_line "$scratch/serve.log" 'the web page on http://127\.0\.0\.1:[0-9]+/' "$server"
port=$(grep -Eo 'the web page on http://127\.0\.0\.1:[0-9]+/' "$scratch/serve.log" | grep -Eo '[0-9]+/$' | tr -d /)
curl -fsS --max-time 10 -o "$scratch/page.html" "http://127.0.0.1:$port/" || fail "GET / on port $port"
grep -qF '<script src="/xterm.js"' "$scratch/page.html" || fail "GET / is not the page: $(head -c 300 "$scratch/page.html")"
curl -fsS --max-time 10 -o "$scratch/xterm.js" "http://127.0.0.1:$port/xterm.js" || fail "GET /xterm.js"
cmp -s "$scratch/xterm.js" "$root/usr/share/vorli/web/xterm.js" || fail "GET /xterm.js is not the installed file"
kill -TERM "$server"
for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
kill -0 "$server" 2>/dev/null && fail "serve did not stop within 10 s of SIGTERM"
status=0
wait "$server" || status=$?
server=""
[ "$status" -eq 0 ] || { cat "$scratch/serve.log" >&2; fail "serve exited $status after SIGTERM"; }
echo "the installed serve answered / and /xterm.js on port $port"

# Without the installed page's files: one line naming both places looked in, exit 1.
mv "$root/usr/share/vorli/web" "$root/usr/share/vorli/elsewhere"
status=0
"${serve[@]}" 2>"$scratch/missing.log" || status=$?
[ "$status" -eq 1 ] || fail "serve without the page's files exited $status, not 1"
[ "$(wc -l <"$scratch/missing.log")" -eq 1 ] || fail "not one line: $(cat "$scratch/missing.log")"
for place in "$root/usr/bin/web" "$root/usr/share/vorli/web"; do
  grep -qF "$place" "$scratch/missing.log" || fail "the line does not name $place: $(cat "$scratch/missing.log")"
done
mv "$root/usr/share/vorli/elsewhere" "$root/usr/share/vorli/web"

# lintian: no error (its warnings, if any, are shown). It answers 1 for errors,
# more when it could not check at all.
status=0
lintian "$deb" >"$scratch/lintian.out" 2>&1 || status=$?
grep -v 'running with root privileges' "$scratch/lintian.out" || true
[ "$status" -le 1 ] || fail "lintian could not check the package (exit $status)"
if [ "$status" -ne 0 ] || grep -q '^E: ' "$scratch/lintian.out"; then fail "lintian found errors"; fi

# Both manual pages render, without a warning, from the package's own files.
for page in vorli:'vorli [--help | --version]' vorli-node:'vorli-node serve --bbs DIR [options]'; do
  name=${page%%:*} wanted=${page#*:}
  MAN_DISABLE_SECCOMP=1 MANWIDTH=80 man --nh --nj --warnings -l "$root/usr/share/man/man1/$name.1.gz" >"$scratch/$name.txt" \
    2>"$scratch/$name.err" || fail "man -l $name.1.gz"
  [ ! -s "$scratch/$name.err" ] || fail "man warns about $name(1): $(cat "$scratch/$name.err")"
  grep -q '^DESCRIPTION' "$scratch/$name.txt" || fail "$name(1) has no description"
  grep -qF -- "$wanted" "$scratch/$name.txt" || fail "$name(1) does not say $wanted"
done
echo "lintian found no error; man renders vorli(1) and vorli-node(1)"
