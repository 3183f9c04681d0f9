#!/usr/bin/env bash
# tools/check-layers.sh on a scratch copy of src/ with one include planted at a
# time: each include that points up (node/ including node/host/ among them) fails
# the check with its line, each that points down passes. Usage: SOURCE_DIR
set -euo pipefail
source_dir="$1"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vorli-layers-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tools"
cp "$source_dir/tools/check-layers.sh" "$scratch/tools/"
cp -r "$source_dir/src" "$scratch/src"

failures=0
# The file the include goes into, the include, and the line the check prints (none: it passes).
while IFS='|' read -r file include expected; do
  [ -n "$file" ] || continue
  cp "$scratch/src/$file" "$scratch/kept"
  sed -i "1i #include \"$include\"" "$scratch/src/$file"
  status=0
  output="$("$scratch/tools/check-layers.sh" 2>&1)" || status=$?
  mv "$scratch/kept" "$scratch/src/$file"
  if [ -n "$expected" ]; then
    if [ "$status" -eq 0 ] || [ "$output" != "src/$file:1: $expected" ]; then
      echo "FAIL: $include in $file: expected \"src/$file:1: $expected\", exit $status: $output"
      failures=$((failures + 1))
    fi
  elif [ "$status" -ne 0 ]; then
    echo "FAIL: $include in $file: expected to pass, exit $status: $output"
    failures=$((failures + 1))
  fi
done <<'CASES'
node/mirror.cpp|node/host/server.h|node/ includes node/host/
node/link.h|node/host/call_session.h|node/ includes node/host/
common/text.cpp|node/host/accounts.h|common/ includes node/host/
teller/menus.cpp|node/terminal.h|teller/ includes node/
node/host/demo.cpp|teller/journal.h|node/host/ includes teller/
node/host/server.cpp|door/door.h|node/host/ includes door/
node/host/server.cpp|node/mirror.h|
node/host/accounts.cpp|common/account_record.h|
node/mirror.cpp|common/account_record.h|
node/host/passwd.cpp|node/host/secret.h|
CASES

# The tree as it stands passes.
if ! output="$("$scratch/tools/check-layers.sh" 2>&1)"; then
  echo "FAIL: the unchanged tree: $output"
  failures=$((failures + 1))
fi
exit $((failures > 0))
