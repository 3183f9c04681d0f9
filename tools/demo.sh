#!/usr/bin/env bash
# Sets up and runs the door's demo: a sample BBS and a local logon.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
echo "Built build/vorli. The sample BBS and the local logon come with the node host (build/vorli-node), not built yet."
