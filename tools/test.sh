#!/usr/bin/env bash
# Sets up, builds and runs every test: each test alone (CTest), then each test
# program once more as one process with its tests in a random order, so that a
# test that leans on state another left behind shows. Without an option it first
# checks the include layers and the layout of the sources.
#   --sanitize  the same under AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/)
#   --strict    the same built with every warning an error (build-strict/)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
case "${1:-}" in
  --sanitize) preset=sanitize ;;
  --strict) preset=strict ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--strict]" >&2; exit 2 ;;
esac

tools/setup.sh --tests
if [ "$preset" = default ]; then
  tools/check-layers.sh
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"

build_dir=build
[ "$preset" = default ] || build_dir="build-$preset"
for program in "$build_dir"/*_tests; do
  echo "== $(basename "$program"), shuffled in one process"
  "$program" --gtest_shuffle --gtest_brief=1
done
