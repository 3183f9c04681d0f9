#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing, and the web
# page's terminal files from npm at the versions web/package.json pins (into
# web/node_modules); help2man makes the manual pages, dpkg-dev's dpkg-shlibdeps
# the package's dependencies (cpack -G DEB). With --fuzz: also clang and its
# runtimes, for the libFuzzer targets. With --tests: also what only the tests use:
# Debian's chromium and puppeteer-core, for the test that calls from a real
# browser, faketime, for the tests run on other dates, lintian, man-db and curl,
# for the test of the package, fail2ban, whose fail2ban-regex tests the filter in
# contrib/fail2ban/, and GlusterFS's server and client, for the tests across two
# mounts of one volume (tools/two-mounts.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libtelnet-dev libvterm-dev zlib1g-dev libsodium-dev libssh-dev libsystemd-dev libwebsockets-dev clang-format help2man dpkg-dev)
fuzz_packages=(clang libclang-rt-14-dev)
test_packages=(chromium faketime lintian man-db curl fail2ban glusterfs-server glusterfs-client)
browser=false
case "${1:-}" in
  --fuzz) packages+=("${fuzz_packages[@]}") ;;
  --tests) packages+=("${test_packages[@]}"); browser=true ;;
  "") ;;
  *) echo "usage: $0 [--fuzz|--tests]" >&2; exit 2 ;;
esac
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# The npm packages web/package.json pins, each at its version (the test's driver
# too with --tests); npm runs only when one is missing or another version.
web_ready() {
  node -e '
    const p = require("./web/package.json");
    const want = Object.assign({}, p.dependencies, process.argv[1] === "dev" ? p.devDependencies : {});
    for (const [name, version] of Object.entries(want)) {
      try {
        if (require(`./web/node_modules/${name}/package.json`).version !== version) process.exit(1);
      } catch { process.exit(1); }
    }' "$1"
}
if $browser; then
  web_ready dev || (cd web && npm install --no-package-lock --no-audit --no-fund --loglevel=error)
else
  web_ready prod || (cd web && npm install --omit=dev --no-package-lock --no-audit --no-fund --loglevel=error)
fi
