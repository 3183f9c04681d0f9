#!/usr/bin/env bash
# Sets up and runs the door's demo: a sample BBS in ./demo-bbs (made once) and a
# local logon of its first caller in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target vorli vorli-node
exec build/vorli-node demo "${1:-demo-bbs}"
