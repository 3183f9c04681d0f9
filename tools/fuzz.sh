#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan, in build-fuzz/) and runs each
# for FUZZ_SECONDS (or the first argument; 30 by default) from a copy of its seeds in
# tests/fuzz/corpus/. Fails when any target finds a crash, a leak or a timeout.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-30}}"
# Larger inputs than libFuzzer's 4096 bytes, where a file's blocks or fields need them.
declare -A max_len=([bbs_files]=16384 [text_file]=12288 [limits_file]=12288 [picture]=8192)

tools/setup.sh --fuzz
cmake --preset fuzz >/dev/null
if ! build_log="$(cmake --build --preset fuzz --target fuzz_targets 2>&1)"; then
  echo "$build_log"
  exit 1
fi

# Everything a run writes stays here: the corpora, the logs, the targets' own
# temporary directories; it goes when every target ran clean.
work="$(mktemp -d "${TMPDIR:-/tmp}/vorli-fuzz-run-XXXXXX")"
failed=()
for source in tests/fuzz/*_fuzz.cpp; do
  name="$(basename "$source" _fuzz.cpp)"
  corpus="$work/$name"
  mkdir -p "$corpus"
  if [ -d "tests/fuzz/corpus/$name" ]; then cp -r "tests/fuzz/corpus/$name/." "$corpus/"; fi
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$work/$name-")
  if [ -n "${max_len[$name]:-}" ]; then options+=(-max_len="${max_len[$name]}"); fi
  log="$work/$name.log"
  if TMPDIR="$work" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "build-fuzz/${name}_fuzz" "${options[@]}" "$corpus" >"$log" 2>&1; then
    printf '%-16s ok     %10s executions\n' "$name" "$(sed -n 's/^stat::number_of_executed_units: //p' "$log")"
  else
    printf '%-16s FAILED (log: %s)\n' "$name" "$log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix)' "$log" | sed 's/^/    /' || true
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  echo "Failed: ${failed[*]}; logs and inputs are kept in $work"
  exit 1
fi
rm -rf "$work"
