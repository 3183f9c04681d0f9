#!/usr/bin/env bash
# Every include points down the layers: a folder includes only itself and the
# folders below it. Prints each include that points up, and fails if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each folder, and what it may include besides itself. A folder inside another one
# with a row of its own (node/host) is a layer of its own: its files are not the
# outer folder's, and the outer folder may not include it.
declare -A below=(
  [door]="sysop teller caller bbs drivers common pc"
  [sysop]="teller caller bbs drivers common pc"
  [teller]="caller bbs drivers common pc"
  [caller]="bbs drivers common pc"
  [bbs]="drivers common pc"
  [drivers]="common pc"
  [common]="pc"
  [pc]=""
  [node/host]="node bbs drivers common pc"
  [node]="bbs drivers common pc"
)

# The files of a folder, without those of the folders inside it that have a row.
files_of() {
  local prune=()
  for other in "${!below[@]}"; do
    if [[ "$other" == "$1"/* ]]; then prune+=(-path "src/$other" -prune -o); fi
  done
  find "src/$1" "${prune[@]}" -type f -print
}

# The folder an included path lies in, into `target`: the longest one with a row
# that holds it, or else its first component.
folder_of() {
  target="${1%%/*}"
  for other in "${!below[@]}"; do
    if [[ "$1" == "$other"/* && ${#other} -gt ${#target} ]]; then target="$other"; fi
  done
}

status=0
for folder in "${!below[@]}"; do
  allowed=" $folder ${below[$folder]} "
  while IFS=: read -r file line path; do
    folder_of "$path"
    if [[ "$allowed" != *" $target "* ]]; then
      echo "$file:$line: $folder/ includes $target/"
      status=1
    fi
  done < <(files_of "$folder" | sort | xargs -r grep -HnoE '^#include "[a-z_]+/[a-z0-9_/.]+"' |
    sed -E 's/:#include "(.*)"$/:\1/')
done
exit $status
