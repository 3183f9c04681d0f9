#!/usr/bin/env bash
# Every include points down the layers: a folder includes only itself and the
# folders below it. Prints each include that points up, and fails if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each folder, and what it may include besides itself.
declare -A below=(
  [door]="sysop teller caller bbs drivers common pc"
  [sysop]="teller caller bbs drivers common pc"
  [teller]="caller bbs drivers common pc"
  [caller]="bbs drivers common pc"
  [bbs]="drivers common pc"
  [drivers]="common pc"
  [common]="pc"
  [pc]=""
  [node]="bbs drivers common pc"
)

status=0
for folder in "${!below[@]}"; do
  allowed=" $folder ${below[$folder]} "
  while IFS=: read -r file line target; do
    if [[ "$allowed" != *" $target "* ]]; then
      echo "$file:$line: $folder/ includes $target/"
      status=1
    fi
  done < <(grep -rnoE '^#include "[a-z_]+/' "src/$folder" | sed -E 's/#include "([a-z_]+)\/$/\1/')
done
exit $status
