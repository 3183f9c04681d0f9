#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan, leaks detected) and runs each
# for FUZZ_SECONDS (30) from a copy of its committed seeds; fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}

tools/setup.sh --fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in build-fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  mkdir -p "$work/$name"
  cp -r "tests/fuzz/corpus/$name/." "$work/$name/" 2>/dev/null || true
  (cd "$work" && "$OLDPWD/$target" -max_total_time="$seconds" -timeout=10 "$work/$name" >"$work/$name.log" 2>&1) || {
    echo "$name: FAILED"; tail -40 "$work/$name.log"; exit 1; }
  echo "$name: $(grep -Eo 'Done [0-9]+ runs' "$work/$name.log" || echo ran)"
done
