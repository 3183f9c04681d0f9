#!/usr/bin/env bash
# The fail2ban filter of contrib/fail2ban/ over sample lines of the host's log:
# Debian's fail2ban-regex finds exactly the addresses of the failed passwords,
# the last word of each such line, and nothing in the other lines. Skipped (77)
# without fail2ban (tools/setup.sh --tests installs it).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
command -v fail2ban-regex >/dev/null || { echo "fail2ban-regex is not installed: skipped"; exit 77; }
[ -f /etc/fail2ban/filter.d/common.conf ] || { echo "no /etc/fail2ban/filter.d/common.conf: skipped"; exit 77; }

config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
mkdir "$config/filter.d"
cp "$source_dir/contrib/fail2ban/filter.d/vorli-node.conf" /etc/fail2ban/filter.d/common.conf "$config/filter.d/"

found="$(fail2ban-regex --config "$config" --out ip "$here/vorli-node.log" vorli-node)"
wanted="$(printf '%s\n' 127.0.0.1 127.0.0.1 ::1 10.0.0.5)"
if [ "$found" != "$wanted" ]; then
  echo "fail2ban-regex found:"; echo "$found"; echo "wanted:"; echo "$wanted"
  exit 1
fi
echo "the filter finds each failed password's address and no other line"
