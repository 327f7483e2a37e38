#!/usr/bin/env bash
# Installs the Debian packages (and npm packages) the build, the tests or the
# demo need, skipping those already present. Uses sudo when not root.
#   scripts/install-deps.sh build|test|demo|fuzz|bench|package
set -euo pipefail
cd "$(dirname "$0")/.."

build=(g++ cmake make pkg-config gnucobol3)
package=("${build[@]}" dpkg-dev)
test=("${package[@]}" googletest libgtest-dev libbenchmark-dev g++-multilib
      clang-format valgrind lighttpd apache2-bin nginx fcgiwrap curl wrk chromium nodejs npm
      libfcgi-bin libfcgi-dev spawn-fcgi libapache2-mod-fcgid nlohmann-json3-dev)
demo=("${build[@]}" lighttpd)
fuzz=(clang libclang-rt-14-dev nlohmann-json3-dev)
bench=("${build[@]}" libbenchmark-dev valgrind)

case "${1:-test}" in
  build) want=("${build[@]}") ;;
  test) want=("${test[@]}") ;;
  demo) want=("${demo[@]}") ;;
  fuzz) want=("${fuzz[@]}") ;;
  bench) want=("${bench[@]}") ;;
  package) want=("${package[@]}") ;;
  *) echo "usage: $0 build|test|demo|fuzz|bench|package" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  case "$p" in
    # Node.js may come from elsewhere than Debian; any node/npm on PATH does.
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q || true
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

# Browser tooling for the end-to-end tests: playwright-core only, driving
# the system's Chromium (no browser download).
if [ "${1:-test}" = test ] && [ -f package.json ] && [ ! -d node_modules/playwright-core ]; then
  if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi
fi
