#!/usr/bin/env bash
# The site that make demo serves: every example of a build tree
# (BUILD_DIR/examples/NAME/NAME.cgi and its templates) in one application
# directory, an index page that lists them, and the lighttpd configuration
# of scripts/lighttpd-conf.sh for MODE (cgi, or fastcgi: 4 processes of
# each program, their sockets in DEMO_DIR/sockets), with the settings
# example's request setting (APP_TITLE, mod_setenv) after it.
#
#   scripts/demo-site.sh BUILD_DIR DEMO_DIR PORT MODE
#
# Writes DEMO_DIR/cgi-bin/, DEMO_DIR/htdocs/index.html and
# DEMO_DIR/lighttpd.conf; the logs go to DEMO_DIR. Prints the examples it
# serves, one a line: the program's path under the site, then what it is.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 BUILD_DIR DEMO_DIR PORT MODE" >&2
  exit 2
fi
build=$1 demo=$2 port=$3 mode=$4
case "$mode" in
  cgi | fastcgi) ;;
  *) echo "MODE must be cgi or fastcgi, not '$mode'" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)

# What each example is, for the index page and the start line.
describe() {
  case $1 in
    order) echo "the order form: a form with repeating fields, cookies, templates" ;;
    upload) echo "a CSV file uploaded into a field (multipart/form-data)" ;;
    jsonorder) echo "a page that posts JSON with fetch() and shows the JSON reply" ;;
    settings) echo "where a program finds its settings, as CGI and as FastCGI" ;;
    *) echo "examples/$1" ;;
  esac
}

# The application directory: each example's program and templates. A
# fresh copy each time, so that a rebuilt example is served.
rm -rf "$demo/cgi-bin"
mkdir -p "$demo/cgi-bin" "$demo/htdocs"
examples=()
for dir in "$build"/examples/*/; do
  name=$(basename "$dir")
  [ -x "$dir/$name.cgi" ] || continue
  cp "$dir/$name.cgi" "$demo/cgi-bin/"
  for template in "$dir"/*.htm; do
    [ -e "$template" ] && cp "$template" "$demo/cgi-bin/"
  done
  examples+=("$name")
done
if [ ${#examples[@]} -eq 0 ]; then
  echo "no examples built in $build/examples" >&2
  exit 1
fi

# The index page: a link to each example.
{
  cat <<'HTML'
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>cgibind demo</title></head>
<body>
<h1>cgibind demo</h1>
HTML
  echo "<p>The examples, served as $([ "$mode" = cgi ] && echo CGI || echo FastCGI) programs:</p>"
  echo "<ul>"
  for name in "${examples[@]}"; do
    echo "<li><a href=\"/cgi-bin/$name.cgi\">$name.cgi</a>: $(describe "$name")</li>"
  done
  echo "</ul>"
  echo "</body>"
  echo "</html>"
} >"$demo/htdocs/index.html"

# The server's configuration.
if [ "$mode" = fastcgi ]; then
  mkdir -p "$demo/sockets"
  bash "$here/lighttpd-conf.sh" "$port" "$demo/htdocs" "$demo/cgi-bin" "$demo" 4 "$demo/sockets"
else
  bash "$here/lighttpd-conf.sh" "$port" "$demo/htdocs" "$demo/cgi-bin" "$demo"
fi >"$demo/lighttpd.conf"
cat >>"$demo/lighttpd.conf" <<'CONF'

# A setting of every request, which the settings example shows.
server.modules += ("mod_setenv")
setenv.add-environment = ("APP_TITLE" => "cgibind demo")
CONF

for name in "${examples[@]}"; do
  echo "/cgi-bin/$name.cgi $(describe "$name")"
done
