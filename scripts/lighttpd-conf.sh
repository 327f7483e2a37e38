#!/usr/bin/env bash
# Prints the lighttpd configuration that serves the sample application:
# the one make demo runs and the end-to-end tests check
# (docs/web-servers.md explains it).
#
#   scripts/lighttpd-conf.sh PORT DOCUMENT_ROOT APPLICATION_DIR
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 PORT DOCUMENT_ROOT APPLICATION_DIR" >&2
  exit 2
fi
cat <<CONF
server.modules = ("mod_access", "mod_alias", "mod_cgi")
server.bind = "127.0.0.1"
server.port = $1
server.document-root = "$2"
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html; charset=utf-8")

# The application's directory as /cgi-bin/: *.cgi runs as a CGI program,
# the templates beside it are not served as files.
alias.url = ("/cgi-bin/" => "$3/")
\$HTTP["url"] =~ "^/cgi-bin/" {
  cgi.assign = (".cgi" => "")
  url.access-deny = (".htm")
}

# Request limits: bodies up to 2 MiB, request lines and header fields up
# to 16 KiB.
server.max-request-size = 2048
server.max-request-field-size = 16384
CONF
