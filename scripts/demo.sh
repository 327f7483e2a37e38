#!/usr/bin/env bash
# make demo: serves every example (examples/order, examples/upload,
# examples/jsonorder, examples/settings) with lighttpd on http://127.0.0.1:8080/ (PORT=...
# picks another port), as CGI programs; make demo MODE=fastcgi serves the
# same binaries as FastCGI programs, 4 processes of each that lighttpd
# starts itself (mod_fastcgi). The index page lists them.
#
# On a fresh Debian machine it first installs what is missing (g++, cmake,
# GnuCOBOL, lighttpd; through sudo when not root), builds the library and
# the examples into build/ (BUILD=... picks another directory), and
# writes the site (scripts/demo-site.sh) into build/demo/. The server runs in
# the foreground: Ctrl-C stops it, and nothing is left running.
set -euo pipefail
cd "$(dirname "$0")/.."

PORT=${PORT:-8080}
BUILD=${BUILD:-build}
MODE=${MODE:-cgi}
case "$MODE" in
  cgi | fastcgi) ;;
  *) echo "MODE must be cgi or fastcgi, not '$MODE'" >&2; exit 2 ;;
esac
case "$PORT" in
  '' | *[!0-9]*) echo "PORT must be a number, not '$PORT'" >&2; exit 2 ;;
esac
if [ "$PORT" -lt 1 ] || [ "$PORT" -gt 65535 ]; then
  echo "PORT must be from 1 to 65535" >&2
  exit 2
fi

# --- What is missing -------------------------------------------------------
bash scripts/install-deps.sh demo

lighttpd=$(command -v lighttpd || true)
for d in /usr/sbin /sbin /usr/local/sbin; do
  [ -n "$lighttpd" ] || { [ -x "$d/lighttpd" ] && lighttpd=$d/lighttpd; }
done
[ -n "$lighttpd" ] || { echo "lighttpd is not installed" >&2; exit 1; }

# --- Build -----------------------------------------------------------------
cmake -S . -B "$BUILD"
cmake --build "$BUILD" -j"$(nproc 2>/dev/null || echo 2)" --target examples

build=$(cd "$BUILD" && pwd)
[ -x "$build/examples/order/order.cgi" ] ||
  { echo "the examples were not built ($build/examples/order/order.cgi)" >&2; exit 1; }

# --- The site: every example, the index page, the configuration --------------
demo="$build/demo"
served=$(bash scripts/demo-site.sh "$build" "$demo" "$PORT" "$MODE")
"$lighttpd" -tt -f "$demo/lighttpd.conf"

# Something already listening there would make lighttpd fail to start.
if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
  echo "127.0.0.1:$PORT is in use; pick another port: make demo PORT=8081" >&2
  exit 1
fi

echo
kind=CGI
[ "$MODE" = fastcgi ] && kind=FastCGI
echo "Serving the examples as $kind programs on http://127.0.0.1:$PORT/ (the index lists them):"
echo
while read -r path what; do
  printf '    http://127.0.0.1:%s%s\n        %s\n' "$PORT" "$path" "$what"
done <<<"$served"
echo
echo "Ctrl-C stops the server. Configuration: $demo/lighttpd.conf"
echo "Logs: $demo/error.log (the server's), $demo/cgi-stderr.log (the programs' standard error)"
echo
# In the foreground, in place of this shell: Ctrl-C reaches the server
# (and any CGI process it is running) directly. The FastCGI processes
# that lighttpd starts inherit its environment: APP_DATA_FILE is a setting
# of theirs, which the settings example shows (a CGI program gets only
# what the configuration gives it).
export APP_DATA_FILE="$demo/orders.dat"
exec "$lighttpd" -D -f "$demo/lighttpd.conf"
