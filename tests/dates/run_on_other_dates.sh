#!/usr/bin/env bash
# The tests that read the date, run again on other dates under faketime: a leap
# day, ten seconds before a new year, and a night of the next decade. Each test
# program is dynamically linked (and so is the door these calls start), so the
# faked clock reaches every process. Exit 77 (skipped) without faketime.
#   run_on_other_dates.sh BUILD_DIR
set -uo pipefail
build=${1:?usage: $0 BUILD_DIR}
command -v faketime >/dev/null || { echo "faketime is not installed: the other dates are not tried"; exit 77; }

dates=('2028-02-29 12:00:00' '2026-12-31 23:59:50' '2031-07-15 03:00:00')
runs=(
  "pc_tests InterruptsTest.*:DosClockTest.*:DosTest.*"
  "door_tests TellerTest.*:Transactions/KillSweepTest.*"
  "node_tests Terminals/TerminalCallTest.*:SystemdUnitsTest.*:UsersTest.*"
)
failed=0
for date in "${dates[@]}"; do
  for run in "${runs[@]}"; do
    read -r program filter <<<"$run"
    if ! out=$(faketime "$date" "$build/$program" --gtest_filter="$filter" --gtest_brief=1 2>&1); then
      echo "== $program on $date"
      echo "$out"
      failed=1
    fi
  done
  echo "$date: $([ "$failed" = 0 ] && echo passed || echo FAILED)"
done
exit "$failed"
