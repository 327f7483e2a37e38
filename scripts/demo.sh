#!/usr/bin/env bash
# make demo: serves the sample application (examples/order) with lighttpd
# on http://127.0.0.1:8080/ (PORT=... picks another port), as a CGI
# program; make demo MODE=fastcgi serves the same binary as a FastCGI
# program, 4 processes that lighttpd starts itself (mod_fastcgi).
#
# On a fresh Debian machine it first installs what is missing (g++, cmake,
# GnuCOBOL, lighttpd; through sudo when not root), builds the library and
# the application into build/ (BUILD=... picks another directory), and
# writes the server's configuration into build/demo/. The server runs in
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
cmake --build "$BUILD" -j"$(nproc 2>/dev/null || echo 2)" --target order_example

build=$(cd "$BUILD" && pwd)
app="$build/examples/order"
[ -x "$app/order.cgi" ] || { echo "the sample application was not built ($app/order.cgi)" >&2; exit 1; }

# --- Server configuration ----------------------------------------------------
demo="$build/demo"
mkdir -p "$demo/htdocs"
cat >"$demo/htdocs/index.html" <<'HTML'
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>cgibind demo</title>
<meta http-equiv="refresh" content="0; url=/cgi-bin/order.cgi"></head>
<body><p><a href="/cgi-bin/order.cgi">The order form</a></p></body>
</html>
HTML
if [ "$MODE" = fastcgi ]; then
  mkdir -p "$demo/sockets"
  bash scripts/lighttpd-conf.sh "$PORT" "$demo/htdocs" "$app" "$demo" 4 "$demo/sockets" >"$demo/lighttpd.conf"
else
  bash scripts/lighttpd-conf.sh "$PORT" "$demo/htdocs" "$app" "$demo" >"$demo/lighttpd.conf"
fi
"$lighttpd" -tt -f "$demo/lighttpd.conf"

# Something already listening there would make lighttpd fail to start.
if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
  echo "127.0.0.1:$PORT is in use; pick another port: make demo PORT=8081" >&2
  exit 1
fi

echo
echo "Serving the sample application as a $MODE program; open"
echo
echo "    http://127.0.0.1:$PORT/cgi-bin/order.cgi"
echo
echo "Ctrl-C stops the server. Configuration: $demo/lighttpd.conf"
echo "Logs: $demo/error.log (the server's), $demo/cgi-stderr.log (the programs' standard error)"
echo
# In the foreground, in place of this shell: Ctrl-C reaches the server
# (and any CGI process it is running) directly.
exec "$lighttpd" -D -f "$demo/lighttpd.conf"
